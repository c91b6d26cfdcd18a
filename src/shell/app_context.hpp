// The application's configuration as built into the program: identity, the one window, the
// content security policy. Nothing here is read from a file at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::config {

inline constexpr std::string_view PRODUCT_NAME = "Tavrin";
inline constexpr std::string_view VERSION_TEXT = TAVRIN_VERSION;
inline constexpr std::string_view IDENTIFIER = "com.vantor.tavrin-studio";
inline constexpr std::string_view PACKAGE_NAME = "tavrin-studio";
inline constexpr std::string_view DESCRIPTION = "Session memory for Ableton Live";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view url = "index.html";
  std::string_view title = "Tavrin";
  int width = 1280;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  bool resizable = true;
  bool drag_drop_enabled = false;  // dropped files reach the page as ordinary drag-and-drop events
};

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  std::string text() const;
};

// "1.2.3", optionally "-pre.release" and "+build".
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

struct AppContext {
  SemanticVersion version;
  WindowConfig window;
  std::string dev_server_url;
};

// Built once per process before the shell starts; fails only when a built-in value does not parse.
std::expected<AppContext, std::string> build_app_context();

// The production policy: directive name and its sources, exactly as configured.
using Policy = std::vector<std::pair<std::string_view, std::string>>;
Policy production_policy(std::string_view extra_connect_source = {});

// The policy served with a page: script hashes added to script-src, style-src kept exactly as
// configured (a hash there would switch 'unsafe-inline' off).
std::string policy_header(const std::vector<std::string>& script_hashes, std::string_view extra_connect_source = {});

}  // namespace tavrin::config
