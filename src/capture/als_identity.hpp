// Ties Live's run-time track and device pointers (from a set snapshot) to the permanent Ids of
// the saved set file, per take, when the two agree track by track. Runs on a short-lived thread
// per take; it never takes the shared storage lock and opens its own connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capture/als_links.hpp"
#include "store/storage_state.hpp"

namespace tavrin::als_identity {

inline constexpr const char* LOG_TARGET = "tavrin_studio_lib::als_identity";
// A save that could not be linked is tried once more after this pause (the file may still be
// being written).
inline constexpr std::chrono::milliseconds SAVED_RETRY_DELAY{2'000};

enum class LinkTrigger { Saved, Snapshot };
std::string_view to_string(LinkTrigger trigger);

struct LinkJob {
  std::string session_id;
  std::string als_path;
  StorageState storage;  // a copy of the handle's value, never the shared handle
  LinkTrigger trigger = LinkTrigger::Snapshot;
};

struct LiveDevice {
  std::string live_ptr;
  std::optional<std::string> class_name;
};

struct LiveTrack {
  std::string live_ptr;
  std::string name;
  std::optional<std::string> kind;  // "midi", "audio", "group" or "return"
  std::vector<LiveDevice> devices;
};

struct AlsDevice {
  std::string id;
  std::string element;  // the device's class
};

struct AlsTrack {
  std::string id;
  std::string name;
  std::string kind;
  std::vector<AlsDevice> devices;
};

// The tracks of a snapshot payload: "tracks" then "return_tracks"; entries without a usable id
// take no position.
std::vector<LiveTrack> live_tracks_from_snapshot(const nlohmann::json& payload);

// Streams the set's XML into its tracks and their top-level devices; "at byte N: message" on a
// reader error. DTD entity declarations are refused, never expanded.
std::expected<std::vector<AlsTrack>, std::string> walk_set_tracks(std::string_view xml);

// Trims white space, then drops a leading "<digits>-" (so "1-Bass" and "Bass" agree).
std::string normalize_track_name(std::string_view name);

// One linking attempt; the number of link rows new or changed, or an error text.
std::expected<uint64_t, std::string> link_session(const StorageState& storage, std::string_view session_id,
                                                  std::string_view als_path, LinkTrigger trigger, uint64_t now_ms);

// The whole job as a linking thread runs it: one attempt, logged; a failed Saved attempt is
// retried once after `retry_delay`. Returns the last attempt's outcome.
std::expected<uint64_t, std::string> run_link_job(const LinkJob& job,
                                                  std::chrono::milliseconds retry_delay = SAVED_RETRY_DELAY);

// Runs the job on a thread of its own (the outcome is only logged), one thread per take at a time:
// a job for a take that is being linked waits and runs on that thread next; true when a thread
// was started. Throws std::system_error when no thread can be started.
bool start_als_link(LinkJob job);

}  // namespace tavrin::als_identity
