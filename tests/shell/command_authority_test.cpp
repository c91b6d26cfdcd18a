/*
 * Pins down which commands a page may call and which addresses it may open.
 * build_command_permissions produces the table, CommandAuthority answers from it, and
 * wildcard_match decides the pattern comparisons tested at the end. One test asks the authority
 * about single callers, while another derives the expected table from permission identifiers and
 * compares it with the built one in full. A permission added or removed on one side only therefore
 * fails here, and both sides have to change together.
 */
#include "shell/command_authority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace tavrin::config {
namespace {

// A caller on the program's own interface: it has no remote address, and the window name serves
// for both labels.
Caller own_page(std::string window = "main") { return Caller{window, window, true, ""}; }
// The labels are those of the main window, so a refusal can come only from the page's origin.
Caller remote_page() { return Caller{"main", "main", false, "https://example.com/page"}; }

// Plugin commands need a listed key, the main window and the program's own page. Keys must match
// as written, so "listChannels" fails where "list_channels" passes, and "plugin:app:version" fails
// for want of the bar. Commands without the plugin prefix are open to the program's own page in
// any window, yet still refused to a remote page.
TEST(CommandAuthority, ChecksKeyWindowAndOriginBeforeAnythingRuns) {
  const CommandAuthority authority(build_command_permissions());
  struct Case {
    std::string key;
    Caller caller;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"plugin:dialog|open", own_page(), true},
      {"plugin:dialog|open", own_page("other"), false},
      {"plugin:notification|list_channels", own_page(), true},
      {"plugin:notification|listChannels", own_page(), false},
      {"plugin:app|version", own_page(), true},
      {"plugin:app|tavrin_version", own_page(), true},
      {"plugin:window|title", own_page(), true},
      {"plugin:window|set_title", own_page(), false},
      {"plugin:window|close", own_page(), false},
      {"plugin:app|app_hide", own_page(), false},
      {"plugin:updater|check", own_page(), false},
      {"plugin:log|log", own_page(), false},
      {"plugin:opener|open_path", own_page(), false},
      {"plugin:app:version", own_page(), false},
      {"plugin:dialog|open", remote_page(), false},
      {"plugin:opener|open_url", remote_page(), false},
      {"get_connection_status", remote_page(), false},
      {"get_connection_status", own_page(), true},
      {"get_connection_status", own_page("other"), true},
      {"no_such_command", own_page(), true},  // the dispatcher answers "not found"
  };
  for (const auto& c : cases) {
    auto checked = authority.check(c.key, c.caller);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.key << " from " << c.caller.window_label;
    if (!c.allowed) {
      // The refusal names the key exactly as the caller sent it, whichever check failed: an
      // unknown key, another window and a remote page all read the same.
      EXPECT_EQ(checked.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

// The four sets granted to the main window (the core set expands to its nine areas' default
// sets), as permission identifiers; the table must be exactly what they allow.
TEST(CommandAuthority, TheTableIsWhatTheGrantedDefaultSetsAllow) {
  // Written out by hand and not taken from the code under test, so that the comparison below is
  // between two independent lists. The map's key is the area that goes into the command key.
  const std::map<std::string, std::vector<std::string>> granted_sets = {
      {"app",
       {"allow-version", "allow-name", "allow-tavrin-version", "allow-identifier", "allow-bundle-type",
        "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
      {"event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"menu",
       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at", "allow-items",
        "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
        "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
        "allow-set-checked", "allow-set-icon"}},
      {"path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"resources", {"allow-close"}},
      {"tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
        "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
        "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
      {"webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"window",
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
        "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
        "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
        "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
        "allow-scene-identifier", "allow-internal-toggle-maximize"}},
      {"dialog", {"allow-message", "allow-save", "allow-open"}},
      {"notification",
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
        "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
        "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
        "allow-create-channel", "allow-permission-state"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
  };
  std::set<std::string> derived;
  // Counted apart from the set because a set hides repeats: an identifier listed twice in one area
  // would raise its count here but leave derived unchanged.
  std::map<std::string, size_t> per_area;
  for (const auto& [area, members] : granted_sets)
    for (const auto& member : members) {
      if (member == "allow-default-urls") continue;  // scope only, no command
      // Turns an identifier into a command key. In the "menu" area, "allow-set-as-app-menu" loses
      // its prefix, its dashes become underscores, and the result is
      // "plugin:menu|set_as_app_menu".
      std::string command = member.substr(std::string("allow-").size());
      std::replace(command.begin(), command.end(), '-', '_');
      // The area keeps equal names apart: "allow-new" occurs under image, menu and tray and gives
      // three different keys.
      derived.insert("plugin:" + area + "|" + command);
      ++per_area[area];
    }

  const CommandPermissions permissions = build_command_permissions();
  std::set<std::string> built;
  for (const auto& [key, entries] : permissions.allowed) {
    built.insert(key);
    // Exactly one entry for each key, and the assertion also guards the entries[0] below. That
    // entry must name the main window and the local origin, with no scope of its own.
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_EQ(entries[0], (ResolvedEntry{std::nullopt, {"main"}, {}, EntryOrigin{true, ""}})) << key;
  }
  EXPECT_EQ(built, derived);
  // The area counts below add up to the same 113. The opener counts 2 although three identifiers
  // are listed, since its URL scope is not a command.
  EXPECT_EQ(built.size(), 113u);
  EXPECT_EQ(per_area, (std::map<std::string, size_t>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"image", 5},
                                                     {"menu", 22}, {"notification", 16}, {"opener", 2}, {"path", 8},
                                                     {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}}));
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_TRUE(permissions.command_scopes.empty());
  // With this off, commands outside the table are not refused for being unlisted, which is why
  // "no_such_command" passes the authority in the test above.
  EXPECT_FALSE(permissions.app_command_check);
  ASSERT_EQ(permissions.global_scopes.size(), 1u);
  // This is where the skipped "allow-default-urls" shows up: four allowed patterns for the opener
  // and an empty second list.
  EXPECT_EQ(permissions.global_scopes.at("opener"), (UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}}));
}

TEST(CommandAuthority, TheOpenerOpensOnlyUrlsItsScopeAdmits) {
  const CommandAuthority authority(build_command_permissions());
  for (std::string_view url : {"https://tavrin.example/help", "http://localhost:1420/", "mailto:help@tavrin.example",
                               "tel:+4912345", "https://"})
    EXPECT_TRUE(authority.check_open_url(url)) << url;
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "ftp://x", "",
                               " https://x", "tavrin://app/index.html"})
    EXPECT_EQ(authority.check_open_url(url).error(), "Not allowed to open url " + std::string(url));
}

// A star matches any run of characters, even an empty one, and a question mark stands for one
// character in "m?in". Nothing may be left over at the end: "a*b*c" takes "aXbYc" but not "aXbY",
// which lacks the final c, and "main" does not match "main2".
TEST(CommandAuthority, WildcardsMatchTheWholeText) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "main2", false}, {"main", "Main", false}, {"*", "", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false}, {"m?in", "main", true}, {"**", "x", true},
      {"https://*", "https://", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace tavrin::config
