/*
 * Turns a fixed list of areas and commands into the table that the command authority consults.
 * Each listed command becomes one key with one entry, the same for all of them, and the URL
 * patterns for opening links are added at the end.
 */
#include "shell/command_permissions.hpp"

namespace tavrin::config {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// A name may recur across areas, such as register_listener under app and notification, because the
// area is part of the key. A shell command left out here has no key in the allowed table and is
// refused.
const std::vector<std::pair<std::string, std::vector<std::string>>>& granted_commands_by_area() {
  // The window area grants queries and the maximise toggle only: nothing that moves, resizes,
  // shows, hides, closes or retitles the window. Nothing of logging or the shell's updater.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> areas = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "tavrin_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",  "available_monitors", "current_monitor", "cursor_position",  "get_all_windows",
        "inner_position", "inner_size",         "internal_toggle_maximize",            "is_always_on_top",
        "is_closable",    "is_decorated",       "is_enabled",      "is_focused",       "is_fullscreen",
        "is_maximizable", "is_maximized",       "is_minimizable",  "is_minimized",     "is_resizable",
        "is_visible",     "monitor_from_point", "outer_position",  "outer_size",       "primary_monitor",
        "scale_factor",   "scene_identifier",   "theme",           "title"}},
  };
  return areas;
}

CommandPermissions build_command_permissions() {
  // The denied table and app_command_check keep their defaults, empty and false, so the program's
  // own commands need no entry when its own pages call them.
  CommandPermissions permissions;
  // In order: no scope key, the window pattern "main", no web view patterns, and a local origin
  // without a URL pattern. The authority accepts either label, so the empty web view list leaves
  // the decision to the window.
  const ResolvedEntry main_window_own_pages{std::nullopt, {"main"}, {}, EntryOrigin{true, ""}};
  // Area app and command version give the key plugin:app|version. The assignment replaces the
  // whole entry list, so a name listed twice would still leave one entry.
  for (const auto& [area, commands] : granted_commands_by_area())
    for (const auto& command : commands)
      permissions.allowed[std::string(SHELL_COMMAND_PREFIX) + area + "|" + command] = {main_window_own_pages};
  // The deny list is empty, so a URL passes when it fits one of the four patterns: mailto:someone
  // does, file:/x does not.
  permissions.global_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return permissions;
}

}  // namespace tavrin::config
