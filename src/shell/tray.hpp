// The tray icon (Ayatana AppIndicator, id "tavrin-studio") with "Open Tavrin" and "Quit Tavrin".
// Such indicators have no click event, so "Open Tavrin" comes first (and the middle click opens
// too). Without a tray host the indicator simply does not appear.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::shell {

inline constexpr const char* TRAY_ID = "tavrin-studio";
inline constexpr const char* TRAY_TOOLTIP = "Tavrin Studio";

// Main thread; `icon` is the window icon file. Fails when the menu cannot be made.
std::expected<void, std::string> build_tray(const std::filesystem::path& icon);

// The tray menu's choice by item id: "open" shows the window, "quit" ends with status 0.
void on_tray_menu(const std::string& id);

}  // namespace tavrin::shell
