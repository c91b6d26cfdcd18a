// "Most Used": for every project of the library, the newest saved set its takes point to, read
// into its sound. Sets are read in parallel by a few workers through the set-sound cache; the
// storage lock is held only while the projects are listed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sets/als_sound.hpp"

namespace tavrin {
struct AppState;
struct SavedProject;
}
namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::signature {

inline constexpr const char* STATUS_READ = "read";
inline constexpr const char* STATUS_MISSING = "missing";
inline constexpr const char* STATUS_UNREADABLE = "unreadable";
inline constexpr size_t MAX_WORKERS = 4;
// Used when the processor count cannot be determined.
inline constexpr size_t FALLBACK_WORKERS = 2;

struct ProjectSignature {
  std::string project_id;
  std::string project_name;
  bool archived = false;
  std::optional<std::string> als_path;
  std::optional<uint64_t> modified_ms;
  uint64_t version_count = 0;
  std::string status = STATUS_MISSING;
  std::shared_ptr<const als_sound::SetSound> sound;
};

// A set file's modification time (whole milliseconds since the epoch) and size in bytes.
struct SetStamp {
  uint64_t modified_ms = 0;
  uint64_t size = 0;
};

// The stamp of an existing file (symbolic links followed); none when its metadata cannot be
// read or its time lies before the epoch.
std::optional<SetStamp> set_stamp(const std::string& path);

// A row under construction: the reply row and the chosen set's size (the cache key's second half).
struct PlannedRow {
  ProjectSignature row;
  uint64_t size = 0;
};

// The project's row before any set is read: its distinct set paths in byte order, and the newest
// existing one (on equal times the later path wins).
PlannedRow plan_row(const SavedProject& project);

// min(processors, 4); 2 when the count is unknown.
size_t worker_count(std::optional<size_t> processors);

// Reads the chosen set of every row with `workers` threads sharing one counter; failures turn
// the row "unreadable" and are logged. Rows come back in the order given.
std::vector<ProjectSignature> read_rows(std::vector<PlannedRow> rows, size_t workers);

// The whole command body: list projects (archived included) under the storage lock, then read.
std::expected<std::vector<ProjectSignature>, std::string> project_signatures(AppState& app);

void to_json(nlohmann::ordered_json& out, const ProjectSignature& row);

// Registers `get_signature`.
void register_signature_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::signature
