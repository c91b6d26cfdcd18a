// The check every call from the page passes before anything runs: the program's own commands go
// to the dispatcher when they come from the program's own pages; shell services only as far as
// the granted table allows the caller's window and origin.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/command_permissions.hpp"

namespace tavrin::config {

// Who is calling: the window and web view that hold the page, and whether the page is the
// program's own (door 1's origin, or door 2's launch token) or a remote one with its URL.
struct Caller {
  std::string window_label = "main";
  std::string webview_label = "main";
  bool own_page = true;
  std::string remote_url;
};

// "*" matches any run of characters (also none), "?" any one character; the rest byte for byte.
bool wildcard_match(std::string_view pattern, std::string_view text);

class CommandAuthority {
 public:
  explicit CommandAuthority(CommandPermissions permissions);

  // Nothing when the call may go on, else the refusal "Command <key> not allowed by ACL".
  std::expected<void, std::string> check(std::string_view key, const Caller& caller) const;
  // Nothing when the opener's scope admits the whole URL, else "Not allowed to open url <url>".
  std::expected<void, std::string> check_open_url(std::string_view url) const;

  const CommandPermissions& permissions() const { return permissions_; }
  bool operator==(const CommandAuthority&) const = default;

 private:
  CommandPermissions permissions_;
};

}  // namespace tavrin::config
