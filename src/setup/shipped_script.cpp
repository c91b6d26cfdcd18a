/*
 * Finds the control surface in the resource folder, lists its Python modules and reads a version
 * out of a script file. Each function works on the path it is given and keeps nothing between
 * calls. The folder that bundled_script_dir returns is the one to pass to shipped_script_files.
 * Failures there come back as INSTALL_RESOURCES texts, while the version reader answers every
 * failure with an empty optional.
 */
#include "setup/shipped_script.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/command_error.hpp"
#include "setup/path_text.hpp"

namespace tavrin::setup {

std::expected<std::filesystem::path, std::string> bundled_script_dir(
    const std::expected<std::filesystem::path, std::string>& resource_dir) {
  if (!resource_dir)
    return std::unexpected(ctx(resource_dir.error(), "INSTALL_RESOURCES", "Finding the script bundled with Tavrin"));
  auto folder = *resource_dir / "remote-script" / SCRIPT_DIR_NAME;
  std::error_code error;
  (void)std::filesystem::status(folder / SCRIPT_MARKER_NAME, error);
  if (error)
    return std::unexpected(std::string(
        "[INSTALL_RESOURCES] The control surface bundled with Tavrin is missing (__init__.py not found). The app may "
        "be running unbundled (dev) without resources copied, or antivirus removed the file."));
  return folder;
}

std::expected<std::vector<std::string>, std::string> shipped_script_files(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error)
    return std::unexpected(ctx_file(os_error_text(error), "INSTALL_RESOURCES", "Reading the script bundled with Tavrin",
                                    folder.string()));
  std::vector<std::string> names;
  for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    // symlink_status does not follow links, so a link to a ".py" file is left out, as is a folder
    // whose name ends in ".py".
    auto type = it->symlink_status(type_error).type();
    if (type_error || type != std::filesystem::file_type::regular) continue;
    std::string name = lossy_utf8(it->path().filename().native());
    if (name.ends_with(".py")) names.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting gives callers the same list on every run.
  std::stable_sort(names.begin(), names.end());
  if (names.empty())
    return std::unexpected(std::string("[INSTALL_RESOURCES] The control surface bundled with Tavrin has no .py files."));
  return names;
}

std::optional<std::string> parse_script_version(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = buffer.str();
  if (!is_valid_utf8(text)) return std::nullopt;

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    // Only a line ended by "\n" loses its "\r"; a last line without a newline is taken as it
    // stands.
    if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    start = next;
    // An indented comment counts as a comment too, so a commented-out marker above the real one
    // cannot decide the result.
    if (trim_unicode_start(line).starts_with('#')) continue;
    if (line.find("SCRIPT_VERSION") == std::string_view::npos) continue;
    // The first line that names the marker decides, even when it yields nothing.
    size_t open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = line.find('"', open + 1);
    // Empty quotes yield none. For SCRIPT_VERSION = "1.4.0" the quotes sit at 17 and 23, so the 5
    // characters from 18 are returned.
    if (close == std::string_view::npos || close == open + 1) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

}  // namespace tavrin::setup
