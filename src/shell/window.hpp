// The one main window "main" with its web view (door 1: the "tavrin" scheme serves the page and
// carries commands) and its close handling. Part of the window library (see desktop.hpp). Main
// thread only.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

typedef struct _GtkWindow GtkWindow;

namespace tavrin::shell {

class CommandRouter;

inline constexpr std::string_view APP_ORIGIN = "tavrin://app";
inline constexpr std::string_view APP_PAGE = "tavrin://app/index.html";

// Builds the window and its web view and loads the page; the window is shown and focused.
void create_main_window(const config::WindowConfig& window, CommandRouter& router);

// nullptr until the window exists.
GtkWindow* main_window();

// Un-minimises, shows and focuses the window, then tells the page it is visible.
void show_main_window();

// Queues one event for the page (from any thread, never waiting on the page); the main thread
// delivers what waits in batches (shell/page_events.hpp).
void emit_to_page(std::string name, std::string payload_json);

// Called once on the main thread when the page's first command arrives (or, when the page sends
// none, a few seconds after it loaded).
void set_page_ready_handler(std::function<void(std::string_view first_command)> handler);

// Saves the web view's visible area as a PNG; `done` gets an empty text or the failure.
void snapshot_main_window(const std::string& png_path, std::function<void(std::string)> done);

// The web view's visible area as JPEG bytes (for a problem report), or the failure text.
void snapshot_main_window_jpeg(std::function<void(std::expected<std::string, std::string>)> done);

// Whether a navigation target stays inside the app's own origin.
bool is_app_url(std::string_view uri);

}  // namespace tavrin::shell
