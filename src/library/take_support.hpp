// Pieces shared by the take commands: starting the next take in memory and in storage, matching
// the open set to a project, and the trace lines they print.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "capture/take_state.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::library {

// Starts a take in memory (unless one is active), empties the recent events and stores the
// take's row. A new id that a stored take already holds moves on to the next free millisecond,
// so a new take never falls into an older one's row. `stop_first` also ends the current take
// in the same locked step without storing that end. With a project, the stored take is moved
// into it under the same storage lock.
std::expected<SessionStatus, std::string> begin_next_take(AppState& app, bool stop_first,
                                                          const std::optional<std::string>& project_id = {});

// Whether the set open in Live belongs to a project whose Live path is `project_path` (a folder,
// or a single .als file): letter case and separator direction do not count.
bool open_file_belongs_to_project(std::string_view project_path, std::string_view open_path);

// Prints one trace line to standard output at once.
void trace(std::string_view line);

}  // namespace tavrin::library
