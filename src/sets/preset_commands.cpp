/*
 * Answers two commands with a JSON array holding one row per accepted path. Both handlers first
 * pass the request through known_paths, which drops each path no stored take names, and only then
 * touch the files. A file that cannot be read does not fail the command: its row stays in the
 * reply with an empty list or null times.
 */
#include "sets/preset_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_set>

#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "commands/args.hpp"
#include "sets/als_presets.hpp"
#include "sets/track_presets.hpp"
#include "shell/logging.hpp"

namespace tavrin::commands {
namespace {

using nlohmann::ordered_json;

// The requested paths that some take's set path names exactly, in the given order (repeats kept).
// The storage lock is held only while the take metadata is read.
std::expected<std::vector<std::string>, CommandFailure> known_paths(const json& args, std::string_view command,
                                                                    CommandEnv& env) {
  auto paths = arg<std::vector<std::string>>(args, command, "paths");
  if (!paths) return std::unexpected(paths.error());
  std::unordered_set<std::string> anchored;
  {
    ReadLibrary reading(*env.app.storage);
    auto takes = storage::saved_session_metadata(reading.state, std::nullopt);
    if (!takes) return std::unexpected(CommandFailure{takes.error()});
    for (const auto& take : *takes)
      if (take.als_path) anchored.insert(*take.als_path);
  }
  // The match is on the exact string, so "/a/./x.als" is dropped when the take says "/a/x.als".
  // Dropped paths leave no row, so a caller must match rows by their path and not by position.
  std::vector<std::string> kept;
  for (auto& path : *paths)
    if (anchored.contains(path)) kept.push_back(std::move(path));
  return kept;
}

CommandResult get_als_presets(const json& args, CommandEnv& env) {
  auto paths = known_paths(args, "get_als_presets", env);
  if (!paths) return std::unexpected(paths.error());
  ordered_json rows = ordered_json::array();
  for (const auto& path : *paths) {
    ordered_json row;
    row["path"] = path;
    ordered_json presets = ordered_json::array();
    auto xml = als_presets::read_set_xml(path);
    if (xml) {
      for (const auto& preset : als_presets::read_presets(*xml)) presets.push_back(als_presets::track_preset_json(preset));
    } else {
      shell::logger()->warn("presets unreadable for {}: {}", path, xml.error());
    }
    // A readable set without presets and an unreadable one both give an empty list; the flag on
    // the next line tells them apart.
    row["presets"] = std::move(presets);
    row["readable"] = xml.has_value();
    rows.push_back(std::move(row));
  }
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw and lose the whole reply.
  return CommandReply{rows.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
}

// Milliseconds since the epoch, or null for a time the system cannot give or before 1970.
ordered_json millis(bool known, const struct statx_timestamp& t) {
  if (!known || t.tv_sec < 0) return nullptr;
  // Nanoseconds are cut down, not rounded: 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1'000'000;
}

CommandResult get_als_file_times(const json& args, CommandEnv& env) {
  auto paths = known_paths(args, "get_als_file_times", env);
  if (!paths) return std::unexpected(paths.error());
  ordered_json rows = ordered_json::array();
  for (const auto& path : *paths) {
    ordered_json row;
    row["path"] = path;
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) == 0) {
      // statx can succeed without supplying each requested field, as on a file system that keeps
      // no creation time. The returned mask says which fields are filled, so an absent one becomes
      // null instead of a false date.
      row["created_ms"] = millis(st.stx_mask & STATX_BTIME, st.stx_btime);
      row["modified_ms"] = millis(st.stx_mask & STATX_MTIME, st.stx_mtime);
    } else {
      row["created_ms"] = nullptr;
      row["modified_ms"] = nullptr;
    }
    rows.push_back(std::move(row));
  }
  return CommandReply{rows.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
}

}  // namespace

void register_als_preset_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_als_presets", get_als_presets);
  dispatcher.add("get_als_file_times", get_als_file_times);
}

}  // namespace tavrin::commands
