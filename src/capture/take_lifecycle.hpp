// Which take each accepted event belongs to: opening, binding, rotating and closing takes as Live
// starts, opens, saves or switches sets, loses its file, idles for hours or goes silent. Every
// rotation prints a tagged line (RECONNECT, STALE-ROTATE, AUTO-ROTATE, ADOPT-ON-SAVE, UNSAVED-SET,
// DISCONNECT) to standard output. Shared locks are taken one at a time, never two together.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "capture/capture_listener.hpp"

namespace tavrin::capture_listener {

// A take idle longer than this is closed and replaced when the next event arrives.
inline constexpr uint64_t STALE_TAKE_MS = 14'400'000;
// Silence that closes the take: after a bridge stop, and otherwise since the last heartbeat.
inline constexpr uint64_t SILENCE_AFTER_STOP_MS = 60'000;
inline constexpr uint64_t SILENCE_MS = 300'000;
inline constexpr const char* DEFAULT_HEARTBEAT_MESSAGE = "Heartbeat Received";
inline constexpr const char* HISTORY_ONLY_TEXT =
    "This Tavrin window is viewing history only because another Tavrin is already receiving from Ableton. "
    "Quit the other Tavrin from the system tray, then reopen this window before resuming or starting a take.";

// The lifecycle steps of one accepted, normalised event, ending with `enqueue_event` for every
// event that is stored (heartbeats never are).
void run_take_lifecycle(nlohmann::json event, const CaptureHandles& handles, const EventSender& sender);

// Starts a fresh take for the set (or none) unless a take is active; `tag` prefixes the lines.
void start_fresh_take(const CaptureHandles& handles, const std::optional<std::string>& als_path, const std::string& tag);

// The watchdog's check: closes the active take at its last activity once the link went silent.
void close_take_if_ableton_gone(const CaptureHandles& handles, uint64_t now_ms, uint64_t listener_started_ms);

// Fails with HISTORY_ONLY_TEXT when another instance holds the capture port.
std::expected<void, std::string> ensure_capture_owner(const BridgeMetrics& metrics);

// The set path an event reports: its "project_path" when that names a set file (ends in ".als",
// any case, trailing slashes not counted), without trailing slashes; otherwise none.
std::optional<std::string> reported_set_path(std::string_view project_path);

// "Some(\"id\")" or "None", as the tagged lines write take ids.
std::string optional_id(const std::optional<std::string>& id);

}  // namespace tavrin::capture_listener
