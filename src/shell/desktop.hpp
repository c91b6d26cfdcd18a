// The seam between the core and the window. The window, its web view, the tray and the native
// dialogs live in a library of their own (GTK and WebKit) that the program loads only when it makes
// a window, so door 2 and tavrin-cli start without those libraries.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/app_context.hpp"
#include "shell/dialogs.hpp"

namespace tavrin::shell {

class CommandRouter;

// What the core asks of the window library; main thread only unless noted.
struct Desktop {
  // false when there is no display to open a window on.
  bool (*open_display)(int* argc, char*** argv);
  std::expected<void, std::string> (*set_default_icon)(const config::RgbaIcon& icon);
  std::expected<void, std::string> (*build_tray)(const std::filesystem::path& icon);
  void (*create_main_window)(const config::WindowConfig& window, CommandRouter& router);
  void (*show_main_window)();
  // Any thread.
  void (*emit_to_page)(std::string name, std::string payload_json);
  void (*show_file_dialog)(const DialogOptions& options, std::function<void(DialogAnswer)> done);
  bool (*ask_second_instance)();
  // The web view's visible area as JPEG bytes, or a failure text; `done` runs at most once, later.
  void (*snapshot_jpeg)(std::function<void(std::expected<std::string, std::string>)> done);
};

// The name the window library exports its table under.
inline constexpr const char* DESKTOP_ENTRY = "tavrin_desktop";
inline constexpr const char* WINDOW_LIBRARY = "libtavrin_window.so";

// Loads the window library from beside the executable, once; the error names the file and why.
std::expected<const Desktop*, std::string> load_desktop();

// The loaded window library; nullptr in a run without a window.
const Desktop* desktop();

}  // namespace tavrin::shell
