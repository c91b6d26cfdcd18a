/*
 * Turns journal entries into JSON lines and back, and keeps one run's journal file on disk. An
 * entry passes through `entry_line` and `write_fields` to become text; `read_entries` splits
 * stored bytes and hands each line to `parse_entry_line`, which picks the entry type by its op
 * name. Both directions rest on `OP_NAMES` standing in the same order as the alternatives of
 * `Entry`. `Journal` joins the two: opening reads the stored entries, and appending writes text,
 * flushes it and only then adds to the list in memory. The remaining functions name run folders
 * and take the file state kept with copies.
 */
#include "organize/organize_journal.hpp"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "organize/organize_flush.hpp"
#include "organize/organize_system_calls.hpp"
#include "store/storage_state.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace jt = schema_projection::json_text;
using nlohmann::json;

// The field names and the op names, in declaration order of the entries.
constexpr const char* OP_NAMES[] = {
    "runStarted", "copyStarted", "copyDone",    "copyRemoved",       "projectStarted", "createdDir",
    "copied",     "moved",       "wroteSet",    "setVerified",       "archived",       "markedFolder",
    "historyMoved", "projectDone", "projectRolledBack", "projectUndone", "runEnded"};
// Only the count is checked here. The position of a name is its variant index, so swapping two
// names still compiles but gives both ops the wrong type.
static_assert(std::size(OP_NAMES) == std::variant_size_v<Entry>);

// Each field writes its own leading comma, so the object must already hold a member; `entry_line`
// writes "op" before creating the writer.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}
  void field(const char* key, std::string_view value) { jt::append_string(start(key), value); }
  void field(const char* key, uint64_t value) { jt::append_number(start(key), value); }
  void field(const char* key, bool value) { jt::append_bool(start(key), value); }

 private:
  std::string& start(const char* key) {
    out_ += ',';
    jt::append_string(out_, key);
    out_ += ':';
    return out_;
  }
  std::string& out_;
};

// Types without fields, such as `CopyDone`, match no branch and add nothing. A new type with
// fields needs a branch here and in `entry_for_op`; leaving it out compiles and drops its values.
void write_fields(LineWriter& w, const Entry& e) {
  std::visit(
      [&]<class T>(const T& v) {
        using namespace entry;
        if constexpr (std::is_same_v<T, RunStarted>) w.field("destination", v.destination);
        else if constexpr (std::is_same_v<T, CopyStarted> || std::is_same_v<T, CreatedDir> ||
                           std::is_same_v<T, WroteSet> || std::is_same_v<T, MarkedFolder>)
          w.field("path", v.path);
        else if constexpr (std::is_same_v<T, ProjectStarted>) {
          w.field("index", v.index);
          w.field("name", v.name);
        } else if constexpr (std::is_same_v<T, Copied> || std::is_same_v<T, Moved> || std::is_same_v<T, Archived>) {
          w.field("from", v.from);
          w.field("to", v.to);
          // Without a source neither key is written, and `entry_for_op` reads that absence back as
          // no source.
          if constexpr (std::is_same_v<T, Copied>)
            if (v.source) {
              w.field("bytes", v.source->bytes);
              w.field("mtimeNs", v.source->mtime_ns);
            }
        } else if constexpr (std::is_same_v<T, SetVerified>) {
          w.field("path", v.path);
          w.field("bytes", v.bytes);
          // The cast selects the `uint64_t` overload; a `uint32_t` converts equally well to
          // `bool`, so the call would be ambiguous without it.
          w.field("crc", static_cast<uint64_t>(v.crc));
        } else if constexpr (std::is_same_v<T, HistoryMoved> || std::is_same_v<T, ProjectDone> ||
                             std::is_same_v<T, ProjectUndone>)
          w.field("index", v.index);
        else if constexpr (std::is_same_v<T, ProjectRolledBack>) {
          w.field("index", v.index);
          w.field("reason", v.reason);
        } else if constexpr (std::is_same_v<T, RunEnded>) w.field("cancelled", v.cancelled);
      },
      e);
}

// Field readers: any missing field or value of the wrong type makes the whole line unreadable.
struct FieldReader {
  const json& object;
  // Once false it stays false, so `entry_for_op` can read all the fields of an entry and test the
  // outcome once at the end.
  bool ok = true;

  std::string text(const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return fail<std::string>();
    return found->get<std::string>();
  }
  // Accepts integers only, so 1.0 is refused although its value is whole. A value above `max`
  // fails instead of being cut down: a crc of 4294967296 would otherwise become 0 in 32 bits.
  uint64_t unsigned_number(const char* key, uint64_t max = UINT64_MAX) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return fail<uint64_t>();
    // A negative number would wrap in the conversion below, turning -1 into 18446744073709551615.
    if (!found->is_number_unsigned() && found->get<int64_t>() < 0) return fail<uint64_t>();
    uint64_t value = found->get<uint64_t>();
    if (value > max) return fail<uint64_t>();
    return value;
  }
  bool flag(const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return fail<bool>();
    return found->get<bool>();
  }
  template <class T>
  T fail() {
    ok = false;
    return T{};
  }
};

// Walks the op names at compile-time indexes until one matches, which makes the matching variant
// type known to the compiler. For "copied" the first six names differ, and I = 6 selects `Copied`.
// Running past the last name means the op is unknown.
template <size_t I = 0>
std::optional<Entry> entry_for_op(std::string_view op, FieldReader& r) {
  if constexpr (I == std::variant_size_v<Entry>) {
    return std::nullopt;
  } else {
    if (op != OP_NAMES[I]) return entry_for_op<I + 1>(op, r);
    using T = std::variant_alternative_t<I, Entry>;
    using namespace entry;
    T v{};
    if constexpr (std::is_same_v<T, RunStarted>) v.destination = r.text("destination");
    else if constexpr (std::is_same_v<T, CopyStarted> || std::is_same_v<T, CreatedDir> ||
                       std::is_same_v<T, WroteSet> || std::is_same_v<T, MarkedFolder>)
      v.path = r.text("path");
    else if constexpr (std::is_same_v<T, ProjectStarted>) {
      v.index = r.unsigned_number("index");
      v.name = r.text("name");
    } else if constexpr (std::is_same_v<T, Copied> || std::is_same_v<T, Moved> || std::is_same_v<T, Archived>) {
      v.from = r.text("from");
      v.to = r.text("to");
      // Journals written before the source's state was recorded have neither field.
      if constexpr (std::is_same_v<T, Copied>)
        if (r.object.contains("bytes") || r.object.contains("mtimeNs"))
          v.source = FileState{r.unsigned_number("bytes"), r.unsigned_number("mtimeNs")};
    } else if constexpr (std::is_same_v<T, SetVerified>) {
      v.path = r.text("path");
      v.bytes = r.unsigned_number("bytes");
      v.crc = static_cast<uint32_t>(r.unsigned_number("crc", UINT32_MAX));
    } else if constexpr (std::is_same_v<T, HistoryMoved> || std::is_same_v<T, ProjectDone> ||
                         std::is_same_v<T, ProjectUndone>)
      v.index = r.unsigned_number("index");
    else if constexpr (std::is_same_v<T, ProjectRolledBack>) {
      v.index = r.unsigned_number("index");
      v.reason = r.text("reason");
    } else if constexpr (std::is_same_v<T, RunEnded>) v.cancelled = r.flag("cancelled");
    // One bad field rejects the whole entry. This includes a `Copied` line holding just one of
    // "bytes" and "mtimeNs", since either key makes both required.
    if (!r.ok) return std::nullopt;
    return Entry{std::move(v)};
  }
}

// Writes all of the bytes, going on after short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = system::write(fd, bytes.data(), bytes.size(), system::WriteKind::JournalLine);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would repeat forever. `errno` is set because the caller builds
    // its message from it, and a zero return doesn't set it.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<std::string, std::string> read_whole(int fd) {
  std::string bytes;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error ends the reading; what came before still counts.
      return bytes;
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<entry::FileState> file_state(const fs::path& path) {
  struct stat st {};
  // A time before the epoch is refused because its negative seconds would wrap when cast to
  // unsigned.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtim.tv_sec < 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  return entry::FileState{static_cast<uint64_t>(st.st_size),
                          static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                              static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

std::expected<fs::path, std::string> organize_journal_dir(const StorageState& storage) {
  auto dir = storage.app_data_dir_path();
  if (!dir) return std::unexpected(fmt::format("Tavrin couldn't find its data folder: {}", dir.error()));
  return *dir / "organize";
}

std::string make_run_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return make_run_id(ms);
}

// Two calls in one process within the same millisecond give the same id.
std::string make_run_id(int64_t ms) { return fmt::format("{}-{}", ms < 0 ? 0 : ms, ::getpid()); }

std::expected<fs::path, std::string> run_folder(const fs::path& journal_dir, std::string_view run_id) {
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it.
  bool unsafe = run_id.empty() || run_id == "." || run_id == ".." ||
                run_id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
  if (unsafe) return std::unexpected(fmt::format("\"{}\" isn't the name of an organize run", utf8::lossy(run_id)));
  return journal_dir / std::string(run_id);
}

// `HistoryMoved` with index 3 gives {"op":"historyMoved","index":3}.
std::string entry_line(const Entry& e) {
  std::string out;
  out.reserve(128);
  out += "{\"op\":";
  jt::append_string(out, OP_NAMES[e.index()]);
  LineWriter writer(out);
  write_fields(writer, e);
  out += '}';
  return out;
}

// Parsing runs with exceptions off, so a torn line comes back as a discarded value. Keys that the
// entry type doesn't read are ignored.
std::optional<Entry> parse_entry_line(std::string_view line) {
  json object = json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  auto op = object.find("op");
  if (op == object.end() || !op->is_string()) return std::nullopt;
  FieldReader reader{object};
  return entry_for_op(op->get<std::string>(), reader);
}

std::vector<Entry> read_entries(std::string_view bytes) {
  std::vector<Entry> entries;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // Without a line feed the rest is the last line and is consumed whole; `npos` + 1 is 0, which
    // would never advance the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!utf8::is_valid(line)) break;
    if (auto entry = parse_entry_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<Journal, std::string> Journal::create(const fs::path& path) {
  // Private like everything under the data folder; never an existing journal.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("Tavrin couldn't start its journal: {}", os_error_text(errno)));
  // The new journal's name must survive a crash, and so must its run folder's.
  fs::path run = path.parent_path();
  flush_folder(run);
  flush_folder(run.parent_path());
  return Journal(fd, {}, false);
}

std::expected<Journal, std::string> Journal::open(const fs::path& path) {
  // `O_NONBLOCK` keeps the open from waiting for another process if the path is a FIFO; it makes
  // no difference to a regular file.
  int reading = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (reading < 0) return std::unexpected(fmt::format("couldn't open the journal: {}", os_error_text(errno)));
  auto bytes = read_whole(reading);
  ::close(reading);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("couldn't open the journal: {}", os_error_text(errno)));
  // An empty journal isn't torn. A last line that is complete but lacks its line feed still yields
  // its entry, and the next append ends it.
  const bool torn = !bytes->empty() && bytes->back() != '\n';
  return Journal(fd, read_entries(*bytes), torn);
}

// The source is left with -1, so its destructor doesn't close the descriptor now owned here.
Journal::Journal(Journal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      entries_(std::move(other.entries_)),
      line_may_be_torn_(other.line_may_be_torn_) {}

Journal& Journal::operator=(Journal&& other) noexcept {
  // On self-assignment the descriptor would be closed and then kept as if still open.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    entries_ = std::move(other.entries_);
    line_may_be_torn_ = other.line_may_be_torn_;
  }
  return *this;
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> Journal::append(const Entry& e) { return append_all(std::span(&e, 1)); }

// An empty span succeeds without writing or flushing. On failure none of the lines enter
// `entries_`, though some may already be in the file and be read back by a later `open`.
std::expected<void, std::string> Journal::append_all(std::span<const Entry> lines) {
  if (lines.empty()) return {};
  std::string text;
  // Ends the fragment so that it spoils only its own line. If nothing was left behind, this makes
  // an empty line, which reading skips.
  if (line_may_be_torn_) text += '\n';
  for (const auto& e : lines) {
    text += entry_line(e);
    text += '\n';
  }
  if (!write_all(fd_, text)) {
    // Saved at once, because later calls may change `errno` before the message is built.
    int error = errno;
    line_may_be_torn_ = true;
    return std::unexpected(fmt::format("Tavrin couldn't write its journal: {}", os_error_text(error)));
  }
  // The text ended with a line feed and was written in full, so the flag is cleared even if the
  // flush below fails.
  line_may_be_torn_ = false;
  if (fsync_retrying(fd_) != 0)
    return std::unexpected(fmt::format("Tavrin couldn't write its journal: {}", os_error_text(errno)));
  for (const auto& e : lines) {
    entries_.push_back(e);
    system::reached(system::Point::JournalLineOnDisk);
  }
  return {};
}

void note_journal_problem(std::optional<std::string>& journal_problem, std::string_view error) {
  if (journal_problem) return;
  journal_problem = fmt::format(
      "Tavrin stopped organizing because it couldn't keep its record of this run, so Undo may not put "
      "everything back. {}",
      error);
}

}  // namespace tavrin::organize_execute
