// What the page may ask of the shell's own services: the granted "plugin:<area>|<command>" keys,
// each for the window "main" and the program's own pages only, and the opener's URL scope. Built
// from constants once, with the application context; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::config {

inline constexpr std::string_view SHELL_COMMAND_PREFIX = "plugin:";

// Which pages an entry admits: the program's own, or a remote page whose URL fits a pattern.
struct EntryOrigin {
  bool local = true;
  std::string remote_url_pattern;
  bool operator==(const EntryOrigin&) const = default;
};

struct ResolvedEntry {
  std::optional<uint64_t> scope_key;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  EntryOrigin origin;
  bool operator==(const ResolvedEntry&) const = default;
};

// Allow and deny lists of URL patterns ("*" stands for any run of characters).
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const UrlScope&) const = default;
};

struct CommandPermissions {
  std::map<std::string, std::vector<ResolvedEntry>> allowed;  // ordered by key bytes
  std::map<std::string, std::vector<ResolvedEntry>> denied;
  std::map<uint64_t, UrlScope> command_scopes;
  std::map<std::string, UrlScope> global_scopes;
  bool app_command_check = false;
  bool operator==(const CommandPermissions&) const = default;
};

// The granted commands per area, as the window "main" receives them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& granted_commands_by_area();

CommandPermissions build_command_permissions();

}  // namespace tavrin::config
