/*
 * Builds the tray indicator with its two-item menu and turns a choice into a call on the window or
 * the exit. Both items share on_item, which receives the item's id as the signal's user data and
 * passes it to on_tray_menu. The indicator is made active last, once its icon, title and menu are
 * set.
 */
#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace tavrin::shell {
namespace {

AppIndicator* indicator_ = nullptr;

void on_item(GtkMenuItem*, gpointer id) { on_tray_menu(static_cast<const char*>(id)); }

}  // namespace

void on_tray_menu(const std::string& id) {
  if (id == "open") show_main_window();
  if (id == "quit") request_exit(0);
}

std::expected<void, std::string> build_tray(const std::filesystem::path& icon) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = gtk_menu_item_new_with_label("Open Tavrin");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit Tavrin");
  if (!menu || !open || !quit) return std::unexpected(std::string("the tray menu could not be created"));
  // The ids are string literals, so the pointers stay valid as long as the menu does; the cast
  // only satisfies gpointer, and on_item reads them as const.
  g_signal_connect(open, "activate", G_CALLBACK(on_item), const_cast<char*>("open"));
  g_signal_connect(quit, "activate", G_CALLBACK(on_item), const_cast<char*>("quit"));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);

  // The icon goes in as a theme name plus a search folder: /x/app.png becomes "app" looked up in
  // /x.
  indicator_ = app_indicator_new(TRAY_ID, icon.stem().c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return std::unexpected(std::string("the tray icon could not be created"));
  app_indicator_set_icon_theme_path(indicator_, icon.parent_path().c_str());
  app_indicator_set_icon_full(indicator_, icon.stem().c_str(), TRAY_TOOLTIP);
  app_indicator_set_title(indicator_, TRAY_TOOLTIP);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator_, open);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

}  // namespace tavrin::shell
