#include "shell/app_context.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tavrin::config {
namespace {

bool parse_number(std::string_view part, uint64_t& out) {
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
  return error == std::errc() && end == part.data() + part.size();
}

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

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  SemanticVersion version;
  auto core = text;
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

std::expected<AppContext, std::string> build_app_context() {
  AppContext context;
  auto url = std::string(DEV_SERVER_URL);
  if (!url.starts_with("http://") || url.size() <= 7) return std::unexpected("invalid development server address " + url);
  context.dev_server_url = url;
  auto version = parse_version(VERSION_TEXT);
  if (!version) return std::unexpected(version.error());
  context.version = *version;
  return context;
}

Policy production_policy(std::string_view extra_connect_source) {
  // "tavrin:" is this shell's command channel (the page's own scheme in the window);
  // the loopback server adds its own origin.
  std::string connect = "'self' tavrin:";
  if (!extra_connect_source.empty()) connect += fmt::format(" {}", extra_connect_source);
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

std::string policy_header(const std::vector<std::string>& script_hashes, std::string_view extra_connect_source) {
  std::string out;
  for (auto& [name, sources] : production_policy(extra_connect_source)) {
    std::string value = sources;
    if (name == "script-src")
      for (const auto& hash : script_hashes) value += " " + hash;
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {}", name, value);
  }
  return out;
}

}  // namespace tavrin::config
