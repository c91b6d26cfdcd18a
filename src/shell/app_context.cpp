/*
 * Builds the AppContext from values compiled into the program, and holds the version parser, the
 * content security policies and the access to embedded files that it draws on. Policies stay lists
 * of name and sources, so the page and development variants are edits of the production list, and
 * policy_text turns a list into header text. AssetProvider reads straight from the table it was
 * given. A built-in value that fails its check stops build_app_context with a message, so no
 * partial context gets out.
 */
#include "shell/app_context.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tavrin::config {
namespace {

// Takes plain decimal digits only: "0" passes, "01" does not, and a sign is refused because the
// target is unsigned. A value beyond 64 bits fails through the error code, and the end check
// refuses trailing characters as in "3x".
bool parse_number(std::string_view part, uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
  return error == std::errc() && end == part.data() + part.size();
}

// Checks the parts between dots one by one: "rc.1" passes, while "rc..1" and "rc." fail because
// one part is empty.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    auto ident = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return false;
    for (char c : ident)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// parse_version refuses an empty part after "-" or "+", so for a parsed version an empty string
// means the part was absent and its sign is left out.
std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  SemanticVersion version;
  auto core = text;
  // The build part is cut off first because it may contain hyphens: "1.2.3+a-b" has the build
  // "a-b" and no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::unexpected(fmt::format("invalid build metadata in \"{}\"", text));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release))
      return std::unexpected(fmt::format("invalid pre-release in \"{}\"", text));
    core = core.substr(0, dash);
  }
  uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected(fmt::format("invalid version \"{}\"", text));
    if (!parse_number(core.substr(0, dot), *fields[i])) return std::unexpected(fmt::format("invalid version \"{}\"", text));
    core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
  }
  return version;
}

// policy_header and development_policy find directives by name, so renaming "script-src" or
// "connect-src" here would silently drop what they add.
Policy production_policy(std::string_view extra_connect_source) {
  // "tavrin:" is this shell's command channel (the page's own scheme in the window);
  // the loopback server adds its own origin.
  std::string connect = "'self' tavrin:";
  if (!extra_connect_source.empty()) connect += fmt::format(" {}", extra_connect_source);
  // base-uri and form-action don't fall back to default-src in browsers, so they have to be
  // spelled out.
  return {
      {"base-uri", "'self'"},
      {"connect-src", connect},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

// Hashes are joined to the sources as given, so each must already have the quoted form that a
// content security policy expects.
std::string policy_header(const std::vector<std::string>& script_hashes, std::string_view extra_connect_source) {
  Policy policy = production_policy(extra_connect_source);
  for (auto& [name, sources] : policy)
    if (name == "script-src")
      for (const auto& hash : script_hashes) sources += " " + hash;
  return policy_text(policy);
}

Policy development_policy() {
  Policy policy = production_policy();
  for (auto& [name, sources] : policy) {
    if (name == "connect-src") sources += " ws://localhost:1420 ws://localhost:1421";
    // Replaced, not extended: browsers ignore 'unsafe-inline' once a hash stands beside it, so
    // none may be added to this list.
    if (name == "script-src") sources = "'self' 'unsafe-inline'";
  }
  return policy;
}

std::string policy_text(const Policy& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {}", name, sources);
  }
  return out;
}

// Both members refer to the caller's table without copying it, so the table must outlive the
// provider.
AssetProvider::AssetProvider(std::span<const shell::EmbeddedAsset> table) : table_(table), index_(table) {}

// Wants the exact path, without the ".html" and index page fallbacks of AssetIndex::resolve. The
// file is unpacked anew on each call, and one that can't be unpacked looks the same as one that
// isn't there.
std::optional<std::string> AssetProvider::get(std::string_view path) const {
  for (const auto& asset : table_)
    if (asset.data && asset.path == path)
      if (auto plain = shell::inflate(asset)) return std::move(*plain);
  return std::nullopt;
}

// The paths are views into the table, the contents are fresh copies. Files that fail to unpack are
// left out without a report.
std::vector<std::pair<std::string_view, std::string>> AssetProvider::all() const {
  std::vector<std::pair<std::string_view, std::string>> out;
  for (const auto& asset : table_)
    if (asset.data)
      if (auto plain = shell::inflate(asset)) out.emplace_back(asset.path, std::move(*plain));
  return out;
}

std::vector<std::string> AssetProvider::csp_hashes(std::string_view path) const {
  for (const auto& asset : table_)
    if (asset.data && asset.path == path) return shell::page_script_hashes(&asset);
  return {};
}

std::expected<AppContext, std::string> build_app_context(std::span<const shell::EmbeddedAsset> table) {
  // 1. The configuration; the development server's address must be an http URL with a host.
  Configuration config;
  config.dev_server_url = std::string(DEV_SERVER_URL);
  if (!config.dev_server_url.starts_with("http://") || config.dev_server_url.size() <= 7)
    return std::unexpected("invalid development server address " + config.dev_server_url);
  config.updater.endpoints = {TAVRIN_UPDATE_ENDPOINT};
  config.updater.pubkey = TAVRIN_UPDATE_PUBKEY;
  // 2. The asset table, as handed over.
  auto assets = std::make_shared<const AssetProvider>(table);
  // 3. The package information.
  auto version = parse_version(config.version);
  if (!version) return std::unexpected(version.error());
  PackageInfo package{std::string(config.product_name), *version};
  // 4-6. The granted commands and the authority that checks every call against them.
  CommandAuthority authority(build_command_permissions());
  // 7. The whole context.
  return AppContext{std::move(config), std::move(package), std::nullopt,  built_in_window_icon(), std::nullopt,
                    std::move(authority), std::move(assets), {}};
}

}  // namespace tavrin::config
