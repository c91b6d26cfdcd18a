// Opening addresses, files and folders with the user's default applications (GIO; programs are
// started with an argument vector, never through a shell).
#pragma once

#include <expected>
#include <string>

namespace tavrin::shell {

// The caller checks the URL against the opener's scope first (config::CommandAuthority).
std::expected<void, std::string> open_url(const std::string& url);
std::expected<void, std::string> open_path(const std::string& path);
// Shows the item in the file manager (org.freedesktop.FileManager1), else opens its folder.
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

}  // namespace tavrin::shell
