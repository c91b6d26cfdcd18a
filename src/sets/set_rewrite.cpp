/*
 * Points the file references of a set at their new places and leaves the rest of its text as it
 * was. A set is inflated to text, a target map is built from the planned project, and one planning
 * step turns the references that have a target into replacements of value ranges. Those are either
 * spliced into a new text or compressed as they are spliced. The check afterwards pairs references
 * by their position in the document, so the moved indexes it gets must come from the same set.
 */
#include "sets/set_rewrite.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/command_error.hpp"
#include "core/utf8.hpp"
#include "sets/gzip_file.hpp"
#include "sets/xml_nesting.hpp"
#include "shell/logging.hpp"

namespace tavrin::organize_rewrite {
namespace fs = std::filesystem;
using organize_projects::ByteRange;
using organize_projects::LocatedRef;

std::expected<als::SetText, std::string> read_set_for_rewrite(const fs::path& path, size_t cap) {
  std::string shown = utf8::path_text(path);
  auto bytes = als::inflate_gzip_file(
      path, als::InflateLimits{.max_bytes = cap, .input_buffer = 64 << 10, .beside_text = als::SET_READ_BESIDE_TEXT});
  if (!bytes) {
    const auto& failure = bytes.error();
    switch (failure.kind) {
      case als::InflateFailure::Kind::Open:
        return std::unexpected(fmt::format("can't open {}: {}", shown, failure.detail));
      case als::InflateFailure::Kind::Read:
        return std::unexpected(fmt::format("can't read {}: {}", shown, failure.detail));
      case als::InflateFailure::Kind::Damaged:
      case als::InflateFailure::Kind::CutShort:
        shell::logger()->warn("can't read {}: {}", shown, failure.detail);
        return std::unexpected(fmt::format("can't read {}: {}", shown, als::plain_text(failure)));
      case als::InflateFailure::Kind::TooLarge:
        return std::unexpected(fmt::format("{} is larger than Tavrin will rewrite", shown));
      case als::InflateFailure::Kind::TooDeep:
        return std::unexpected(fmt::format("can't read {}: {}", shown, als::TOO_DEEP_TEXT));
    }
  }
  // Invalid text is refused, not repaired, because a repair would change bytes outside the moved
  // values.
  if (!utf8::is_valid(*bytes))
    return std::unexpected(fmt::format("{} has text Tavrin can't safely rewrite, so it was left alone", shown));
  return std::move(*bytes);
}

namespace {

// A path's components as Path::components sees them: the root, then names and "..", with
// empty and "." components dropped.
std::vector<std::string> components(const fs::path& path) {
  // For /p//Song/./a this gives "/", "p", "Song" and "a": the root is added once up front, and the
  // empty part before the first slash is then dropped by the loop.
  std::vector<std::string> out;
  std::string_view rest(path.native());
  if (!rest.empty() && rest[0] == '/') out.emplace_back("/");
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    out.emplace_back(part);
  }
  return out;
}

}  // namespace

// Whole components are compared, so /p/Song 2/a.wav isn't taken to lie in /p/Song. With the folder
// /p/Song (three components counting the root), the target /p/Song/Samples/a.wav gets the relative
// path Samples/a.wav. One file outside the folder fails the whole map.
std::expected<TargetMap, std::string> targets_for_project(const organize_plan::PlannedProject& project) {
  TargetMap targets;
  auto folder = components(fs::path(project.folder));
  for (const auto& op : project.files) {
    fs::path new_path = organize_projects::normalize(fs::path(op.to));
    auto parts = components(new_path);
    if (parts.size() < folder.size() || !std::equal(folder.begin(), folder.end(), parts.begin()))
      return std::unexpected(fmt::format("{} is outside its project folder {}", op.to, project.folder));
    std::string relative;
    for (size_t i = folder.size(); i < parts.size(); ++i) {
      if (i > folder.size()) relative += '/';
      relative += utf8::lossy(std::string_view(parts[i]));
    }
    // plan_rewrite looks files up by path_key too, and without the same key no reference would
    // match. If two entries share a source, the later one wins.
    std::string key = organize_projects::path_key(organize_projects::normalize(fs::path(op.from)));
    targets.insert_or_assign(std::move(key), Target{std::move(new_path), std::move(relative)});
  }
  return targets;
}

// Goes over the input once, so the ampersand of an entity it has just written isn't escaped again.
// Bytes above ASCII pass through, which keeps UTF-8 sequences whole.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Copies the text between the ranges and puts each replacement where its range was. In abcdef,
// replacing [1,3) with X and [4,5) with nothing gives a, X, d, f, so aXdf. The ranges are
// half-open offsets into the old text and must not overlap: start - pos is unsigned and would
// wrap.
std::string splice(std::string_view old_text, std::vector<Replacement> replacements) {
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.range.start < b.range.start; });
  std::string out;
  out.reserve(old_text.size() + 1024);
  size_t pos = 0;
  for (const auto& r : replacements) {
    out.append(old_text.substr(pos, r.range.start - pos));
    out.append(r.text);
    pos = r.range.end;
  }
  out.append(old_text.substr(pos));
  return out;
}

// For abcdef without [1,3) and [4,5) the pieces are a, d and f. Touching ranges leave an empty
// piece between them. The views point into the text, which must outlive them.
std::vector<std::string_view> outside(std::string_view text, std::vector<ByteRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::vector<std::string_view> pieces;
  pieces.reserve(ranges.size() + 1);
  size_t pos = 0;
  for (const auto& r : ranges) {
    pieces.push_back(text.substr(pos, r.start - pos));
    pos = r.end;
  }
  pieces.push_back(text.substr(pos));
  return pieces;
}

namespace {

struct PlannedRewrite {
  std::vector<LocatedRef> refs;
  std::vector<Replacement> replacements;
  std::vector<std::pair<size_t, fs::path>> moved;
};

// Decides what both kinds of rewrite change. A reference that can't be resolved or has no target
// stays as it is; one with a target must have all three value ranges, or the whole set is refused.
std::expected<PlannedRewrite, std::string> plan_rewrite(std::string_view xml, const fs::path& set_folder,
                                                        const TargetMap& targets) {
  auto refs = organize_projects::locate_file_refs(xml);
  if (!refs) return std::unexpected(std::move(refs.error()));
  for (const auto& ref : *refs)
    if (ref.raw.legacy && !ref.raw.in_default_preset)
      return std::unexpected(std::string("this set was saved in Live 10 or older, so Tavrin left it alone"));

  PlannedRewrite result;
  for (size_t index = 0; index < refs->size(); ++index) {
    const LocatedRef& ref = (*refs)[index];
    if (ref.raw.in_default_preset || ref.raw.relative_path_type == 7) continue;
    auto resolved = organize_projects::resolve(ref.raw, set_folder);
    if (!resolved) continue;
    auto target = targets.find(organize_projects::path_key(*resolved));
    if (target == targets.end()) continue;
    if (!ref.relative_path_type_value || !ref.relative_path_value || !ref.path_value)
      return std::unexpected(fmt::format("a reference to {} isn't in the shape Tavrin expects, so the set was left alone",
                                         utf8::path_text(*resolved)));
    std::string new_path = utf8::path_text(target->second.path);
    std::replace(new_path.begin(), new_path.end(), '\\', '/');
    // The three values change together, since they describe one location. Both paths are escaped
    // because they land inside XML.
    result.replacements.push_back({*ref.relative_path_type_value, "3"});
    result.replacements.push_back({*ref.relative_path_value, escape(target->second.relative)});
    result.replacements.push_back({*ref.path_value, escape(new_path)});
    result.moved.emplace_back(index, target->second.path);
  }
  // Moved last, because ref in the loop points into this vector.
  result.refs = std::move(*refs);
  return result;
}

// The value ranges of the moved references, which a rewrite may change.
std::vector<ByteRange> moved_ranges(const std::vector<LocatedRef>& refs,
                                    const std::vector<std::pair<size_t, fs::path>>& moved) {
  // Used on the old references and on the new ones: the offsets differ once a path grows or
  // shrinks, but the same indexes mark the same values.
  std::vector<ByteRange> ranges;
  for (const auto& [index, path] : moved) {
    if (index >= refs.size()) continue;
    const LocatedRef& ref = refs[index];
    for (const auto& range : {ref.relative_path_type_value, ref.relative_path_value, ref.path_value})
      if (range) ranges.push_back(*range);
  }
  return ranges;
}

// Every byte outside the ranges, each stretch led by its length, as one CRC-32 and a byte count.
std::pair<uint64_t, uint32_t> outside_digest(std::string_view text, std::vector<ByteRange> ranges) {
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t bytes = 0;
  for (std::string_view piece : outside(text, std::move(ranges))) {
    // The length in front tells apart the same bytes split at another place: the pieces ab, c and
    // a, bc would otherwise give one CRC.
    const uint64_t length = piece.size();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(&length), sizeof length);
    for (std::string_view rest = piece; !rest.empty();) {
      // zlib takes a 32-bit count, so a long stretch is fed in parts of at most 1 GiB; the CRC is
      // the same however it is cut.
      const size_t n = std::min<size_t>(rest.size(), 1u << 30);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(n));
      rest.remove_prefix(n);
    }
    bytes += length;
  }
  return {bytes, static_cast<uint32_t>(crc)};
}

SetBefore before_of(std::string_view xml, const std::vector<LocatedRef>& refs,
                    const std::vector<std::pair<size_t, fs::path>>& moved) {
  SetBefore before;
  before.refs.reserve(refs.size());
  for (const auto& ref : refs) before.refs.push_back(ref.raw);
  std::tie(before.outside_bytes, before.outside_crc) = outside_digest(xml, moved_ranges(refs, moved));
  return before;
}

// Compresses text handed over piece by piece, the way sets are written: header 1F 8B 08 00
// 00000000 00 FF, level 6.
class GzipStream {
 public:
  // Adding 16 to the window bits asks zlib for a gzip wrapper. The zero time keeps the clock out
  // of the output, so the same text gives the same bytes. A failed start is reported by the first
  // call that compresses.
  explicit GzipStream(size_t most_bytes) : most_(most_bytes) {
    ready_ = deflateInit2(&zs_, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!ready_) return;
    header_.time = 0;
    header_.os = 0xFF;
    // zlib keeps this pointer and reads header_ during a later deflate, so the object must stay
    // where it is; a copy would still point at the old one.
    deflateSetHeader(&zs_, &header_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() {
    if (ready_) deflateEnd(&zs_);
  }

  std::expected<void, std::string> add(std::string_view piece) {
    while (!piece.empty()) {
      const size_t n = std::min<size_t>(piece.size(), 1u << 30);
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      zs_.avail_in = static_cast<uInt>(n);
      if (auto run = deflate_all(Z_NO_FLUSH); !run) return run;
      piece.remove_prefix(n);
    }
    return {};
  }
  // Callable on an rvalue only, since it ends the stream and moves the output away. With no text
  // added it still gives a complete, empty gzip.
  std::expected<std::string, std::string> finish() && {
    if (auto run = deflate_all(Z_FINISH); !run) return std::unexpected(run.error());
    return std::move(out_);
  }
  // True when the compressed text grew past the most it may take.
  bool too_long() const { return too_long_; }

 private:
  // Without flushing, this runs until the input is used up and the buffer has room left, which
  // means zlib has no more to hand over for now. When finishing, it runs until the end of the
  // stream, as the last output may need several buffers.
  std::expected<void, std::string> deflate_all(int flush) {
    if (!ready_) return std::unexpected(std::string("cannot start the gzip encoder"));
    unsigned char buffer[65536];
    int ret = Z_OK;
    do {
      zs_.next_out = buffer;
      zs_.avail_out = sizeof buffer;
      ret = deflate(&zs_, flush);
      // Z_BUF_ERROR isn't a failure here: it can come when a full buffer forced one more round and
      // nothing was left to do.
      if (ret == Z_STREAM_ERROR) return std::unexpected(std::string("the gzip encoder failed"));
      out_.append(reinterpret_cast<const char*>(buffer), sizeof buffer - zs_.avail_out);
      // Checked after each buffer, so out_ can pass the limit by up to 64 KiB before the refusal;
      // exactly most_ bytes are still accepted.
      if (out_.size() > most_) {
        too_long_ = true;
        return std::unexpected(std::string("the compressed set is larger than Tavrin will hold"));
      }
    } while (flush == Z_FINISH ? ret != Z_STREAM_END : (zs_.avail_in > 0 || zs_.avail_out == 0));
    return {};
  }

  z_stream zs_{};
  gz_header header_{};
  bool ready_ = false;
  bool too_long_ = false;
  size_t most_;
  std::string out_;
};

}  // namespace

std::expected<Rewritten, std::string> rewrite_set_xml(std::string_view xml, const fs::path& set_folder,
                                                      const TargetMap& targets) {
  auto planned = plan_rewrite(xml, set_folder, targets);
  if (!planned) return std::unexpected(std::move(planned.error()));
  Rewritten result;
  result.moved = std::move(planned->moved);
  result.text = splice(xml, std::move(planned->replacements));
  return result;
}

// The comparison keeps the unsigned subtraction from wrapping. If the room were 100 and the
// overhead 10, a text of 60 would leave 30 and a text of 95 would leave 0, a limit under which
// rewrite_set_gzip refuses any output.
size_t gzip_room_beside(size_t text_bytes) {
  const size_t held = text_bytes + als::SET_READ_BESIDE_TEXT;
  return held < als::SET_READ_ROOM ? als::SET_READ_ROOM - held : 0;
}

std::expected<GzippedRewrite, std::string> rewrite_set_gzip(std::string_view xml, const fs::path& set_folder,
                                                            const TargetMap& targets, size_t most_gzip_bytes) {
  auto planned = plan_rewrite(xml, set_folder, targets);
  if (!planned) return std::unexpected(std::move(planned.error()));
  GzippedRewrite result;
  // Has to come before moved is handed on and the references are dropped, as it reads both.
  result.before = before_of(xml, planned->refs, planned->moved);
  result.moved = std::move(planned->moved);
  planned->refs = {};

  auto& replacements = planned->replacements;
  // The loop below takes the same steps as splice, with the compressor as destination, so the two
  // must be changed together.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) { return a.range.start < b.range.start; });
  GzipStream gzip(most_gzip_bytes);
  auto add = [&](std::string_view piece) {
    result.text_bytes += piece.size();
    return gzip.add(piece);
  };
  size_t pos = 0;
  for (const auto& r : replacements) {
    if (auto added = add(xml.substr(pos, r.range.start - pos)); !added) return std::unexpected(added.error());
    if (auto added = add(r.text); !added) return std::unexpected(added.error());
    pos = r.range.end;
  }
  if (auto added = add(xml.substr(pos)); !added) return std::unexpected(added.error());
  auto bytes = std::move(gzip).finish();
  if (!bytes) return std::unexpected(bytes.error());
  result.gzip = std::move(*bytes);
  return result;
}

std::expected<void, std::vector<std::string>> verify_rewritten(
    std::string_view before, std::string_view after, const fs::path& new_set_folder,
    const std::vector<std::pair<size_t, fs::path>>& moved) {
  auto old_refs = organize_projects::locate_file_refs(before);
  if (!old_refs) return std::unexpected(std::vector<std::string>{old_refs.error()});
  return verify_rewritten(before_of(before, *old_refs, moved), after, new_set_folder, moved);
}

// The counts must match first, as references are paired by index and a missing one would shift the
// later pairs. After that, problems are collected and returned together. A moved reference is
// judged by where it leads from the new folder, any other by its raw fields being equal.
std::expected<void, std::vector<std::string>> verify_rewritten(
    const SetBefore& before, std::string_view after, const fs::path& new_set_folder,
    const std::vector<std::pair<size_t, fs::path>>& moved) {
  auto new_refs = organize_projects::locate_file_refs(after);
  if (!new_refs) return std::unexpected(std::vector<std::string>{new_refs.error()});
  if (before.refs.size() != new_refs->size())
    return std::unexpected(std::vector<std::string>{
        fmt::format("the set had {} file references and now has {}", before.refs.size(), new_refs->size())});

  std::unordered_map<size_t, const fs::path*> planned;
  for (const auto& [index, path] : moved) planned[index] = &path;

  std::vector<std::string> problems;
  for (size_t index = 0; index < before.refs.size(); ++index) {
    auto hit = planned.find(index);
    if (hit != planned.end()) {
      const fs::path& plan = *hit->second;
      auto found = organize_projects::resolve((*new_refs)[index].raw, new_set_folder);
      if (!found) {
        problems.push_back(fmt::format("{} can't be found from the new set", utf8::path_text(plan)));
      } else if (organize_projects::path_key(*found) != organize_projects::path_key(organize_projects::normalize(plan))) {
        problems.push_back(fmt::format("{} points at {} instead", utf8::path_text(plan), utf8::path_text(*found)));
      }
    } else if (before.refs[index] != (*new_refs)[index].raw) {
      problems.push_back(fmt::format("a reference Tavrin didn't collect changed ({})", before.refs[index].path));
    }
  }

  // Covers what the loop can't see, the text around the references.
  if (outside_digest(after, moved_ranges(*new_refs, moved)) != std::pair{before.outside_bytes, before.outside_crc})
    problems.push_back("something other than a file path changed in the set");

  if (problems.empty()) return {};
  return std::unexpected(std::move(problems));
}

namespace {

// Cleans up on each way out of write_set_file. Clearing temp or setting keep stops the deletion,
// and an fd of -1 means there is nothing to close.
struct FileGuard {
  int fd = -1;
  fs::path temp;
  bool keep = false;
  ~FileGuard() {
    if (fd >= 0) ::close(fd);
    if (!keep && !temp.empty()) ::unlink(temp.c_str());
  }
};

// One write may take just part of the data, so the loop goes on from where it stopped; an
// interrupting signal only makes it try again.
bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> gzip_set_text(std::string_view text) {
  GzipStream gzip(SIZE_MAX);
  if (auto added = gzip.add(text); !added) return std::unexpected(added.error());
  return std::move(gzip).finish();
}

namespace {

std::atomic<uint64_t> temp_counter{0};

}  // namespace

std::expected<void, std::string> write_set_file(const fs::path& path, std::string_view text) {
  std::string shown = utf8::path_text(path);
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(fmt::format("can't create {}: {}", utf8::path_text(parent), os_error_text(ec)));
  }
  struct stat st {};
  // An early answer before any compression; the rename below still decides if the name appears in
  // between. lstat doesn't follow links, so a dangling link counts as existing.
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(fmt::format("can't create {}: {}", shown, os_error_text(EEXIST)));

  // The set is written beside its final place and only appears there whole and flushed.
  FileGuard file;
  // The same folder means the same file system, which a rename or hard link needs. Process id and
  // counter keep calls running at once from sharing a name.
  file.temp = (parent.empty() ? fs::path(".") : parent) /
              fmt::format(".{}.{}-{}.tavrin-part", path.filename().string(), ::getpid(), temp_counter.fetch_add(1));
  file.fd = ::open(file.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (file.fd < 0) {
    int error = errno;
    // With O_EXCL the name may belong to a file made by someone else, so the guard must not unlink
    // it.
    file.temp.clear();
    return std::unexpected(fmt::format("can't create {}: {}", shown, os_error_text(error)));
  }
  auto bytes = gzip_set_text(text);
  if (!bytes) return std::unexpected(fmt::format("can't write {}: {}", shown, bytes.error()));
  if (!write_all(file.fd, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()))
    return std::unexpected(fmt::format("can't write {}: {}", shown, os_error_text(errno)));
  // Flushed before the rename, so the final name can't reach the disk ahead of the contents.
  if (::fsync(file.fd) != 0) return std::unexpected(fmt::format("can't write {}: {}", shown, os_error_text(errno)));
  int fd = file.fd;
  // Given up before closing, so the guard can't close the same number again, which may by then be
  // another open file.
  file.fd = -1;
  if (::close(fd) != 0) return std::unexpected(fmt::format("can't write {}: {}", shown, os_error_text(errno)));

  if (::renameat2(AT_FDCWD, file.temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    // After a successful link the file has two names; the guard removes the temporary one on
    // return and the final one stays.
    if (error != EINVAL && error != ENOSYS)
      return std::unexpected(fmt::format("can't create {}: {}", shown, os_error_text(error)));
    // File systems without the no-replace rename: a hard link also refuses an existing name.
    if (::link(file.temp.c_str(), path.c_str()) != 0)
      return std::unexpected(fmt::format("can't create {}: {}", shown, os_error_text(errno)));
  } else {
    file.keep = true;
    file.temp.clear();
  }
  // The new name must survive a crash too.
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The file is already in place at this point, so a failure to flush the folder isn't reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tavrin::organize_rewrite
