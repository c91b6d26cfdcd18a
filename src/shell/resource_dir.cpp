/*
 * Finds the resource folder from the real location of the running executable, trying the
 * build-tree layout before the installed one, and returns an error text when neither is a
 * directory.
 */
#include "shell/resource_dir.hpp"

#include <fmt/format.h>

#include "core/command_error.hpp"

namespace tavrin::shell {

std::expected<std::filesystem::path, std::string> resource_dir_for(const std::filesystem::path& executable) {
  const auto bin = executable.parent_path();
  const auto beside = bin / "resources";
  const auto shared = bin.parent_path() / "share" / "tavrin-studio";
  // Passing an error_code keeps is_directory from throwing, so a path that cannot be examined
  // counts as absent. For /usr/bin/x the candidates are /usr/bin/resources and
  // /usr/share/tavrin-studio.
  std::error_code error;
  if (std::filesystem::is_directory(beside, error)) return beside;
  if (std::filesystem::is_directory(shared, error)) return shared;
  return std::unexpected(fmt::format("Tavrin's resource folder is missing: neither {} nor {} exists. Reinstall Tavrin.",
                                     beside.string(), shared.string()));
}

std::expected<std::filesystem::path, std::string> resource_dir() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("Could not find the running program: " + os_error_text(error));
  return resource_dir_for(executable);
}

}  // namespace tavrin::shell
