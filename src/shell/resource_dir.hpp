// The folder of files the program ships beside itself (the control surface, icons, …).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::shell {

// "resources" beside the executable (a build tree), else "<prefix>/share/tavrin-studio" for an
// executable in "<prefix>/bin". Fails with a sentence naming both places when neither exists.
std::expected<std::filesystem::path, std::string> resource_dir();
std::expected<std::filesystem::path, std::string> resource_dir_for(const std::filesystem::path& executable);

}  // namespace tavrin::shell
