// An organize run's folder and its journal: every change a run makes is written as one line of
// "log.jsonl" and flushed to the device before the change is made, so roll-back, undo and
// recovery can always tell what may have been done.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin {
struct StorageState;
}

namespace tavrin::organize_execute {

inline constexpr const char* PLAN_FILE = "plan.json";
inline constexpr const char* JOURNAL_FILE = "log.jsonl";
inline constexpr const char* ORIGINALS_FOLDER = "originals";
inline constexpr const char* DATES_KEPT_MARKER = "dates-kept";
inline constexpr const char* FOLDERS_DATED_MARKER = "folders-dated";

// The app data folder joined with "organize" (not created here).
std::expected<std::filesystem::path, std::string> organize_journal_dir(const StorageState& storage);

// "{ms}-{pid}": the current time in milliseconds (0 before the epoch) and the process id.
std::string make_run_id();
// The same for a given time in milliseconds.
std::string make_run_id(int64_t ms);
// The run folder of a run id inside the journal folder. The id becomes a path, so one that is
// empty, "." or "..", or holds a separator or NUL, is refused.
std::expected<std::filesystem::path, std::string> run_folder(const std::filesystem::path& journal_dir,
                                                             std::string_view run_id);

// One journal line per operation, in the order the operations are declared.
namespace entry {
struct RunStarted { std::string destination; bool operator==(const RunStarted&) const = default; };
struct CopyStarted { std::string path; bool operator==(const CopyStarted&) const = default; };
struct CopyDone { bool operator==(const CopyDone&) const = default; };
struct CopyRemoved { bool operator==(const CopyRemoved&) const = default; };
struct ProjectStarted { uint64_t index = 0; std::string name; bool operator==(const ProjectStarted&) const = default; };
struct CreatedDir { std::string path; bool operator==(const CreatedDir&) const = default; };
// The size and modification time of a file (nanoseconds since the epoch).
struct FileState {
  uint64_t bytes = 0;
  uint64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};
// `source`: the source as it was when the line was written. A copy keeps its source's date, so a
// copy that still has this size and date is the one Tavrin made, whatever became of the source.
struct Copied {
  std::string from, to;
  std::optional<FileState> source;
  bool operator==(const Copied&) const = default;
};
struct Moved { std::string from, to; bool operator==(const Moved&) const = default; };
struct WroteSet { std::string path; bool operator==(const WroteSet&) const = default; };
struct SetVerified {
  std::string path;
  uint64_t bytes = 0;
  uint32_t crc = 0;
  bool operator==(const SetVerified&) const = default;
};
struct Archived { std::string from, to; bool operator==(const Archived&) const = default; };
struct MarkedFolder { std::string path; bool operator==(const MarkedFolder&) const = default; };
struct HistoryMoved { uint64_t index = 0; bool operator==(const HistoryMoved&) const = default; };
struct ProjectDone { uint64_t index = 0; bool operator==(const ProjectDone&) const = default; };
struct ProjectRolledBack { uint64_t index = 0; std::string reason; bool operator==(const ProjectRolledBack&) const = default; };
struct ProjectUndone { uint64_t index = 0; bool operator==(const ProjectUndone&) const = default; };
struct RunEnded { bool cancelled = false; bool operator==(const RunEnded&) const = default; };
}  // namespace entry

using Entry = std::variant<entry::RunStarted, entry::CopyStarted, entry::CopyDone, entry::CopyRemoved,
                           entry::ProjectStarted, entry::CreatedDir, entry::Copied, entry::Moved, entry::WroteSet,
                           entry::SetVerified, entry::Archived, entry::MarkedFolder, entry::HistoryMoved,
                           entry::ProjectDone, entry::ProjectRolledBack, entry::ProjectUndone, entry::RunEnded>;

// The size and date of a regular file (links followed); none when it can't be read.
std::optional<entry::FileState> file_state(const std::filesystem::path& path);

// The compact JSON line of an entry, "op" first, without the line feed.
std::string entry_line(const Entry& entry);
// An entry read back from one line; none for anything that is not a whole, known entry.
std::optional<Entry> parse_entry_line(std::string_view line);
// The entries of a journal's bytes: torn, empty and unknown lines skipped; a line that is not
// UTF-8 ends the reading.
std::vector<Entry> read_entries(std::string_view bytes);

// The journal of one run: the entries it holds, in file order, and the file open for appending.
class Journal {
 public:
  // Creates "log.jsonl" at `path` (refused when it exists) and flushes its folders.
  static std::expected<Journal, std::string> create(const std::filesystem::path& path);
  // Opens an existing journal and reads its entries back.
  static std::expected<Journal, std::string> open(const std::filesystem::path& path);

  Journal(Journal&& other) noexcept;
  Journal& operator=(Journal&& other) noexcept;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Writes the entry as one line and flushes it to the device; only then is it in entries().
  std::expected<void, std::string> append(const Entry& entry);
  // The same for several entries with one write and one flush: the lines of steps that are all
  // made after it.
  std::expected<void, std::string> append_all(std::span<const Entry> entries);
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  Journal(int fd, std::vector<Entry> entries, bool line_may_be_torn)
      : fd_(fd), entries_(std::move(entries)), line_may_be_torn_(line_may_be_torn) {}
  int fd_ = -1;
  std::vector<Entry> entries_;
  // A failed write or a power cut may have left part of a line: the next line starts on a line
  // of its own.
  bool line_may_be_torn_ = false;
};

// Keeps the first journal problem of a run (a later one never replaces it).
void note_journal_problem(std::optional<std::string>& journal_problem, std::string_view error);

}  // namespace tavrin::organize_execute
