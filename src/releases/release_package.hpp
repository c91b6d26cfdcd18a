// A release package: the release page, the comments text, the manifest, the cover and the audio
// files of one release, checked and put in the order they are written into the zip. The share
// preparation uses the same checks and entries for what it uploads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "releases/audio_source.hpp"

namespace tavrin::release_package {

inline constexpr std::size_t MAX_COMMENTS_BYTES = 1'000'000;
inline constexpr std::size_t MAX_MANIFEST_BYTES = 2'000'000;
inline constexpr std::size_t MAX_COVER_BYTES = 10'000'000;
inline constexpr std::size_t MAX_LEAF_BYTES = 120;

// One audio file as the interface sends it.
struct OrganizerPreviewFile {
  std::string source_path;  // absolute path on disk
  std::string output_name;  // its name below "audio/" in the package
};

// The cover image as the interface sends it.
struct OrganizerPreviewAsset {
  std::string file_name;
  std::string bytes;
};

enum class EntryKind : uint8_t { Page = 0, Comments = 1, Manifest = 2, Cover = 3, Audio = 4 };

// Bytes held in memory, or a source file opened when the package is built and read only through
// that descriptor while the zip is written: whatever happens to its path meanwhile, the file
// checked is the file packed.
using EntryContent = std::variant<std::string, releases::OpenedSource>;

struct PackageEntry {
  std::string name;  // path inside the package, "/" as separator
  EntryContent content;
  EntryKind kind;
};

struct ReleasePackage {
  std::vector<PackageEntry> entries;
};

// True when the name is one safe file-name component: 1 to 120 bytes, no "..", no "/" or "\",
// and not "." (its own last path component).
bool safe_preview_leaf(std::string_view name);

// The checked package: page, comments, manifest, cover, then one audio entry per file in order.
std::expected<ReleasePackage, std::string> build(std::string html, std::string comments,
                                                 std::optional<std::string> manifest,
                                                 std::optional<OrganizerPreviewAsset> cover,
                                                 std::vector<OrganizerPreviewFile> files);

}  // namespace tavrin::release_package
