// Opening addresses, files and folders with the user's default applications (GIO; programs are
// started with an argument vector, never through a shell).
#pragma once

#include <expected>
#include <string>

namespace tavrin::shell {

// Only web and mail addresses: the page must not be able to start arbitrary handlers.
std::expected<void, std::string> open_url(const std::string& url);
std::expected<void, std::string> open_path(const std::string& path);
// Shows the item in the file manager (org.freedesktop.FileManager1), else opens its folder.
std::expected<void, std::string> reveal_item_in_dir(const std::string& path);

bool is_openable_url(const std::string& url);

}  // namespace tavrin::shell
