/*
 * Decides from a table of permissions whether a command call or a URL may go on. A call that needs
 * the table is looked up by its key, then matched by the caller's origin and its window or web
 * view label; a URL is held against allow and deny patterns. Labels, remote URLs and opened URLs
 * all go through the same wildcard matcher.
 */
#include "shell/command_authority.hpp"

#include <algorithm>

namespace tavrin::config {
namespace {

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, text); });
}

// The origin must fit and, besides it, one of the two labels. An empty pattern list matches
// nothing, so an entry with the window pattern "main" and no web view patterns rests on the window
// label alone.
bool fits(const ResolvedEntry& entry, const Caller& caller) {
  bool origin_fits = entry.origin.local ? caller.own_page
                                        : !caller.own_page && wildcard_match(entry.origin.remote_url_pattern,
                                                                             caller.remote_url);
  return origin_fits &&
         (any_matches(entry.webview_patterns, caller.webview_label) || any_matches(entry.window_patterns, caller.window_label));
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-track point: linear in practice, never exponential.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t]) && pattern[p] != '*') {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star first stands for an empty run; each later mismatch comes back to it with the run
      // one character longer. With a*c on abcc it takes nothing, then b, then bc, and the last c
      // completes the match.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

CommandAuthority::CommandAuthority(CommandPermissions permissions) : permissions_(std::move(permissions)) {}

std::expected<void, std::string> CommandAuthority::check(std::string_view key, const Caller& caller) const {
  // Own pages reach commands without the shell prefix directly, unless app_command_check is set;
  // other calls need an entry in the allowed table.
  if (!key.starts_with(SHELL_COMMAND_PREFIX) && caller.own_page && !permissions_.app_command_check) return {};
  // A key in the denied table is refused whoever calls, as its entries are not compared with the
  // caller.
  if (permissions_.denied.contains(std::string(key))) return std::unexpected(refusal(key));
  auto found = permissions_.allowed.find(std::string(key));
  if (found == permissions_.allowed.end()) return std::unexpected(refusal(key));
  for (const auto& entry : found->second)
    if (fits(entry, caller)) return {};
  return std::unexpected(refusal(key));
}

// Deny wins over allow, and a missing "opener" scope refuses every URL.
std::expected<void, std::string> CommandAuthority::check_open_url(std::string_view url) const {
  auto scope = permissions_.global_scopes.find("opener");
  if (scope != permissions_.global_scopes.end() && !any_matches(scope->second.deny, url) &&
      any_matches(scope->second.allow, url))
    return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace tavrin::config
