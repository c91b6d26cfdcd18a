// The audio files and the cover of a release as a command's arguments, shared by the package
// export and the share preparation. Included only by sources that define commands.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/args.hpp"
#include "releases/release_package.hpp"

namespace tavrin::releases {

// "cover": an object {fileName, bytes: [0..255, …]}, or null/missing for none.
std::expected<std::optional<release_package::OrganizerPreviewAsset>, commands::CommandFailure> preview_cover_arg(
    const commands::json& args, std::string_view command);
// "files": an array of {sourcePath, outputName}.
std::expected<std::vector<release_package::OrganizerPreviewFile>, commands::CommandFailure> preview_files_arg(
    const commands::json& args, std::string_view command);

}  // namespace tavrin::releases
