// The control surface shipped in the program's resource folder: where it is, which modules make
// it up, and the version marker of a control surface's "__init__.py".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::setup {

inline constexpr const char* REMOTE_SCRIPTS_DIR_NAME = "Remote Scripts";
inline constexpr const char* SCRIPT_DIR_NAME = "Tavrin";
inline constexpr const char* SCRIPT_MARKER_NAME = "__init__.py";

// "<resources>/remote-script/Tavrin" when its "__init__.py" can be examined; coded
// `INSTALL_RESOURCES` texts otherwise.
std::expected<std::filesystem::path, std::string> bundled_script_dir(
    const std::expected<std::filesystem::path, std::string>& resource_dir);

// The names of the regular ".py" files directly inside `folder`, sorted by bytes.
std::expected<std::vector<std::string>, std::string> shipped_script_files(const std::filesystem::path& folder);

// The quoted text of the first non-comment line that mentions SCRIPT_VERSION; none otherwise.
std::optional<std::string> parse_script_version(const std::filesystem::path& file);

}  // namespace tavrin::setup
