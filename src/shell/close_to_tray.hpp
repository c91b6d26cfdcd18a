// Keep-in-tray: whether closing the window hides it (capture goes on) or ends the program.
// The flag lives in memory; "close-to-tray.json" in the app data folder keeps it across runs.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::close_to_tray {

inline constexpr const char* SETTINGS_FILE = "close-to-tray.json";
inline constexpr const char* HINT_MARKER = "tray-hint-shown";

struct CloseToTray {
  std::atomic<bool> enabled{false};

  // Sets the flag from the settings file; missing, unreadable or malformed means off.
  static void load(CloseToTray& flag, const std::filesystem::path& data_dir);
  // Writes the settings file, then sets the flag; on failure the flag keeps its value.
  static std::expected<void, std::string> save(CloseToTray& flag, const std::filesystem::path& data_dir, bool enabled);
};

// The settings text: `{\n  "keep_in_tray": true\n}` (no final line break).
std::string settings_text(bool enabled);
// The flag of a settings text, or nothing when the text is not a valid settings object.
std::expected<bool, std::string> parse_settings(std::string_view text);

// get_keep_in_tray, set_keep_in_tray and send_desktop_notification.
void register_close_to_tray_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::close_to_tray
