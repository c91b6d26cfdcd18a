// The application's configuration as built into the program: identity, the one window, the
// content security policies, the updater's settings, the package information, the window icon and
// the command authority. Nothing here is read from a file or the environment at start-up.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/command_authority.hpp"
#include "shell/window_icon.hpp"

namespace tavrin::config {

inline constexpr std::string_view PRODUCT_NAME = "Tavrin";
inline constexpr std::string_view VERSION_TEXT = TAVRIN_VERSION;
inline constexpr std::string_view IDENTIFIER = "com.vantor.tavrin-studio";
inline constexpr std::string_view PACKAGE_NAME = "tavrin-studio";
inline constexpr std::string_view DESCRIPTION = "Session memory for Ableton Live";
inline constexpr std::string_view AUTHORS = "you";
inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";
inline constexpr std::string_view FRONTEND_DIST = "../dist";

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
  bool center = false;             // the window manager places it
  bool operator==(const WindowConfig&) const = default;
};

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  std::string text() const;
  bool operator==(const SemanticVersion&) const = default;
};

// "1.2.3", optionally "-pre.release" and "+build".
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

// The production policy: directive name and its sources, exactly as configured.
using Policy = std::vector<std::pair<std::string_view, std::string>>;
Policy production_policy(std::string_view extra_connect_source = {});

// The policy served with a page: script hashes added to script-src, style-src kept exactly as
// configured (a hash there would switch 'unsafe-inline' off).
std::string policy_header(const std::vector<std::string>& script_hashes, std::string_view extra_connect_source = {});

// The development policy: the production one with inline scripts and the development server's
// two web-socket ports allowed. Only `make dev` serves it.
Policy development_policy();
std::string policy_text(const Policy& policy);

struct SecuritySettings {
  Policy production = production_policy();
  Policy development = development_policy();
  // Directives served exactly as configured (a hash there would switch 'unsafe-inline' off).
  std::vector<std::string_view> served_as_configured = {"style-src"};
  bool freeze_prototype = false;
  bool local_file_protocol = false;  // pages get no access to local files by path
  bool isolation_page = false;       // the page calls the core directly
  bool operator==(const SecuritySettings&) const = default;
};

// The updater's one entry of the plug-in settings. The address and key are build options, empty
// in the repository; the updater refuses to start without them.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode = "passive";
  bool operator==(const UpdaterSettings&) const = default;
};

struct Configuration {
  std::string_view product_name = PRODUCT_NAME;
  std::string_view version = VERSION_TEXT;
  std::string_view identifier = IDENTIFIER;
  WindowConfig window;
  std::string dev_server_url;
  std::string_view frontend_dist = FRONTEND_DIST;
  SecuritySettings security;
  UpdaterSettings updater;
  bool operator==(const Configuration&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string_view authors = AUTHORS;
  std::string_view description = DESCRIPTION;
  std::string_view package_name = PACKAGE_NAME;
  bool operator==(const PackageInfo&) const = default;
};

// The interface's files as the context serves them: looked up by path, iterated, and the
// content-security hashes of a page.
class AssetProvider {
 public:
  explicit AssetProvider(std::span<const shell::EmbeddedAsset> table);
  // Called once when the shell has started; the embedded table needs nothing then.
  void setup() const {}
  std::optional<std::string> get(std::string_view path) const;
  std::vector<std::pair<std::string_view, std::string>> all() const;
  std::vector<std::string> csp_hashes(std::string_view path) const;

 private:
  std::span<const shell::EmbeddedAsset> table_;
  shell::AssetIndex index_;
};

struct AppContext {
  Configuration config;
  PackageInfo package;
  std::optional<RgbaIcon> app_icon;  // none
  RgbaIcon default_window_icon;
  std::optional<RgbaIcon> tray_icon;  // none: the start-up makes the tray
  CommandAuthority authority;
  std::shared_ptr<const AssetProvider> assets;
  std::vector<std::string> interface_scripts;  // none
};

// Built once per process before the shell starts; fails only when a built-in value does not parse.
std::expected<AppContext, std::string> build_app_context(std::span<const shell::EmbeddedAsset> table);

}  // namespace tavrin::config
