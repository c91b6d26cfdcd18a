// Anchoring takes to the Live Set they belong to (`als_path`) and linking them to library
// projects (`project_id`): adopting the saved set, relinking, finding or creating the take of
// the set open in Live, recording what Live reports, and turning a folder's sets into takes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/take_state.hpp"
#include "sets/set_listing.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// Anchors an unanchored take to the set unless another take holds that set. True when it did.
std::expected<bool, std::string> adopt_session_als_path(const StorageState& state, std::string_view session_id,
                                                        std::string_view als_path);

// Moves a take to another set file, absorbing a scanned take of the same project on that file.
std::expected<void, std::string> relink_take(const StorageState& state, std::string_view session_id,
                                             std::string_view als_path);

// The take to capture into for the set open in Live: found and resumed, or created.
std::expected<SessionStatus, std::string> activate_take_for_open_file(const StorageState& state,
                                                                      const std::optional<std::string>& project_id,
                                                                      const std::optional<std::string>& als_path);

// The newest open take of the project (or of no project).
std::expected<std::optional<SessionStatus>, std::string> active_session_for_project(
    const StorageState& state, const std::optional<std::string>& project_id);

std::expected<SessionStatus, std::string> start_fresh_session_for_open_file(
    const StorageState& state, const std::optional<std::string>& project_id, const std::optional<std::string>& als_path);

// Stores the set name and path Live reports for the take and ties the take to a matching
// project, creating one when none matches. A take that has a project keeps it.
std::expected<void, std::string> remember_ableton_project(const StorageState& state, std::string_view session_id,
                                                          const std::optional<std::string>& set_name,
                                                          const std::optional<std::string>& set_path);
// The same through an open connection: the capture writer's own, so that no other connection's
// commit makes it drop its page cache and read its pages again inside its next turn.
std::expected<void, std::string> remember_ableton_project(sqlite::Connection& connection, std::string_view session_id,
                                                          const std::optional<std::string>& set_name,
                                                          const std::optional<std::string>& set_path);

// Moves a take to a project, or detaches it when no project is given.
std::expected<void, std::string> assign_session_to_project(const StorageState& state, std::string_view session_id,
                                                           const std::optional<std::string>& project_id);

// Adds a scanned take for every set of the folder that no take of the project is anchored to.
std::expected<uint64_t, std::string> rescan_project_takes(const StorageState& state, std::string_view project_id,
                                                          const std::vector<set_listing::AlsFile>& files);

// Every distinct non-blank set path a take is anchored to.
std::expected<std::vector<std::string>, std::string> captured_set_paths(const StorageState& state);

// The name a take gets for an open set: the file stem when it is valid UTF-8, else "Take".
std::string take_name_for_path(std::string_view als_path);

}  // namespace tavrin::storage
