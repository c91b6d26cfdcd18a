// Which run-time Live pointer is which track or device of the saved set, per take, and the
// small lookups over a take's stored events that the set linker and the schema read share.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/storage_state.hpp"

namespace tavrin::als_identity {

enum class LinkKind { Track, Device };

std::string_view to_string(LinkKind kind);

struct Link {
  LinkKind kind = LinkKind::Track;
  std::string live_ptr;
  std::string als_key;
};

}  // namespace tavrin::als_identity

namespace tavrin::storage {

// The links of one take: Live pointer -> .als key, for tracks and for devices.
struct AlsLinks {
  std::map<std::string, std::string> tracks;
  std::map<std::string, std::string> devices;
};

// Upserts the links in one transaction; returns the rows inserted or changed. When anything
// changed the take's projection marker is removed so its next materialisation rebuilds it.
std::expected<uint64_t, std::string> save_als_identity_links(const StorageState& state,
                                                             std::string_view session_id,
                                                             const std::vector<als_identity::Link>& links,
                                                             uint64_t linked_at_ms);

std::expected<AlsLinks, std::string> load_als_links(sqlite::Connection& connection, std::string_view session_id);

std::expected<std::set<std::string>, std::string> als_linked_track_ptrs(const StorageState& state,
                                                                        std::string_view session_id);

// The ids of the take's set snapshots (?1), newest first, found on the take's type index: their
// cost is the take's snapshots, not its events.
std::string take_snapshots_sql();

// The parsed payload of the take's newest set snapshot; none when it is missing, NULL or not JSON.
std::expected<std::optional<nlohmann::json>, std::string> latest_snapshot_payload(const StorageState& state,
                                                                                  std::string_view session_id);
// The same over every take.
std::expected<std::optional<nlohmann::json>, std::string> latest_snapshot_payload_any(const StorageState& state);

// The take's time signature (numerator, denominator) from its newest snapshot that carries one.
std::expected<std::optional<std::pair<int64_t, int64_t>>, std::string> session_meter(const StorageState& state,
                                                                                    std::string_view session_id);
std::expected<bool, std::string> session_meter_changed(const StorageState& state, std::string_view session_id);

// Distinct non-NULL track names of the take's events of one type. The error is the database's
// own text; callers put their step in front of it.
struct TrackNamesError {
  enum class Stage { Prepare, Read, Collect } stage;
  std::string message;
};
std::expected<std::set<std::string>, TrackNamesError> event_track_names(sqlite::Connection& connection,
                                                                         std::string_view session_id,
                                                                         std::string_view event_type);

}  // namespace tavrin::storage
