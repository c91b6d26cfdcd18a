// "Export preview": a release package saved where the user chose. The package is written to a
// temporary file of our own beside the target and renamed over it only once complete, so a failed
// export never costs the package that was there.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "releases/package_zip.hpp"
#include "releases/release_package.hpp"

namespace tavrin::release_package {

inline constexpr const char* NOT_A_ZIP = "The release package must be saved as a .zip file.";
inline constexpr const char* NO_EXISTING_LOCATION = "Choose an existing location for the release package.";
inline constexpr const char* BUILD_CODE = "PREVIEW_PACKAGE_BUILD";
inline constexpr const char* BUILD_ACTION = "Building the release package";
inline constexpr const char* WRITE_CODE = "PREVIEW_PACKAGE_WRITE";
inline constexpr const char* WRITE_ACTION = "Writing the release package";
inline constexpr const char* FINISH_CODE = "PREVIEW_PACKAGE_FINISH";
inline constexpr const char* FINISH_ACTION = "Finishing the release package";

struct PreviewRequest {
  std::string output_path;
  std::string html;
  std::string comments;
  std::optional<std::string> manifest;
  std::optional<OrganizerPreviewAsset> cover;
  std::vector<OrganizerPreviewFile> files;
};

// The target path on success; a plain or coded text otherwise.
std::expected<std::string, std::string> export_preview(PreviewRequest request,
                                                       const BetweenPasses& between_passes = {});

}  // namespace tavrin::release_package
