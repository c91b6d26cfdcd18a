// The window library's entry: the table through which the core reaches the window (desktop.hpp).
#include <gtk/gtk.h>

#include "shell/desktop.hpp"
#include "shell/native_dialogs.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace tavrin::shell {
namespace {

// With no display to open, gtk_init_check returns false, where gtk_init would end the program.
bool open_display(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

// The window manager reads this as the window's _NET_WM_ICON.
std::expected<void, std::string> set_default_icon(const config::RgbaIcon& icon) {
  // A 32 by 32 icon must hold 32 * 32 * 4 = 4096 bytes. The pixbuf reads by width and height, so a
  // shorter buffer would be read past its end.
  if (icon.width == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4)
    return std::unexpected(std::string("the built-in window icon is not a whole RGBA picture"));
  // g_bytes_new copies the pixels, so nothing below depends on `icon` after the return.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  // The pixbuf holds its own reference to the bytes.
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  return {};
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
    .snapshot_jpeg = snapshot_main_window_jpeg,
};

}  // namespace
}  // namespace tavrin::shell

// C linkage keeps the symbol's name unmangled, so it can be looked up by that plain name.
extern "C" __attribute__((visibility("default"))) const tavrin::shell::Desktop* tavrin_desktop() {
  return &tavrin::shell::WINDOW_DESKTOP;
}
