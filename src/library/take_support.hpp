// Pieces shared by the take commands: the capture-ownership check, starting the next take in
// memory and in storage, and the trace lines they print.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "session.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::library {

inline constexpr const char* HISTORY_ONLY_TEXT =
    "This Tavrin window is viewing history only because another Tavrin is already receiving from Ableton. Quit "
    "the other Tavrin from the system tray, then reopen this window before resuming or starting a take.";
inline constexpr const char* STORAGE_LOCK_FAILED = "Storage state lock failed";
inline constexpr const char* RECENT_EVENTS_LOCK_FAILED = "Recent events lock failed";

// Fails with the history-only text while another running copy owns the capture port.
std::expected<void, std::string> require_capture_owner(AppState& app);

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

// `Some("id")` or `None`, the form the console traces use for optional values.
std::string debug_form(const std::optional<std::string>& value);
// Prints one trace line to standard output at once.
void trace(std::string_view line);

}  // namespace tavrin::library
