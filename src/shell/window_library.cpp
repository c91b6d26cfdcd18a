// The window library's entry: the table through which the core reaches the window (desktop.hpp).
#include <gtk/gtk.h>

#include "shell/desktop.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace tavrin::shell {
namespace {

bool open_display(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

std::expected<void, std::string> set_default_icon(const std::filesystem::path& icon) {
  GError* error = nullptr;
  if (gtk_window_set_default_icon_from_file(icon.c_str(), &error)) return {};
  std::string text = error ? error->message : icon.string();
  if (error) g_error_free(error);
  return std::unexpected(text);
}

const Desktop WINDOW_DESKTOP{
    .open_display = open_display,
    .set_default_icon = set_default_icon,
    .build_tray = build_tray,
    .create_main_window = create_main_window,
    .show_main_window = show_main_window,
    .emit_to_page = emit_to_page,
    .show_file_dialog = show_native_file_dialog,
    .ask_second_instance = ask_native_second_instance,
};

}  // namespace
}  // namespace tavrin::shell

extern "C" __attribute__((visibility("default"))) const tavrin::shell::Desktop* tavrin_desktop() {
  return &tavrin::shell::WINDOW_DESKTOP;
}
