// Two small stores behind the interface's lists of takes: which control-surface script version
// ran during each take, and each sitting's change count as the core's worker of derived data
// counted it (`sitting_counts.*`), with the stamp of the takes it was counted from.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/storage_state.hpp"

namespace tavrin::storage {

struct CaptureScriptVersion {
  std::string session_id;
  std::optional<std::string> script_version;
  bool operator==(const CaptureScriptVersion&) const = default;
};

struct SessionChangeCount {
  std::string session_id;
  std::string stamp;
  uint64_t change_count = 0;
  bool operator==(const SessionChangeCount&) const = default;
};

nlohmann::ordered_json to_json(const CaptureScriptVersion& version);
nlohmann::ordered_json to_json(const SessionChangeCount& count);
std::string to_json_text(const std::vector<CaptureScriptVersion>& versions);
std::string to_json_text(const std::vector<SessionChangeCount>& counts);

// One count as the interface sends it: an object with the three keys (others ignored) or a
// three-element array in the same order. The error names what is wrong.
std::expected<SessionChangeCount, std::string> session_change_count_from_json(const nlohmann::json& value);

// The script version of a "bridge_started" payload: a string that is not blank, kept as stored.
std::optional<std::string> script_version_from_payload(const std::optional<std::string>& payload);

// One record per bridge start of the takes, in (time, row id) order. An empty list answers at
// once without opening the library.
std::expected<std::vector<CaptureScriptVersion>, std::string> get_capture_script_versions(
    const StorageState& state, const std::vector<std::string>& session_ids);

// Every stored count; a negative stored count reads 0.
std::expected<std::vector<SessionChangeCount>, std::string> get_session_change_counts(const StorageState& state);

// Stores all counts in one transaction (all or nothing); a count for a take that does not
// exist is skipped, an existing row is overwritten.
std::expected<void, std::string> save_session_change_counts(const StorageState& state,
                                                            const std::vector<SessionChangeCount>& counts);
// The same on a connection of the caller's (one opened, and closed, without the storage lock).
std::expected<void, std::string> save_session_change_counts(sqlite::Connection& connection,
                                                            const std::vector<SessionChangeCount>& counts);

}  // namespace tavrin::storage
