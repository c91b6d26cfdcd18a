// Writing a song export's zip from its plan, reading it back to check every entry against what
// was meant to go in, and moving the checked zip onto the destination.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sets/set_rewrite.hpp"
#include "song_export/plan.hpp"

namespace tavrin::song_export {

inline constexpr size_t COPY_BUFFER = 262'144;

// One chosen set as it goes into the zip.
struct PackedSet {
  std::string zip_path;
  std::string gzip;       // the rewritten XML as a gzip stream
  size_t relinked = 0;    // references the rewrite pointed into the zip
};

struct CopiedFile {
  std::string zip_path;
  std::string digest;  // SHA-256, lower-case hex
};

// Reads up to `size` bytes (0 at the end) or fails with a text; writes everything or fails.
using Reader = std::function<std::expected<size_t, std::string>(char* data, size_t size)>;
using Writer = std::function<std::expected<void, std::string>(const char* data, size_t size)>;

// Copies everything through one 256 KiB buffer and returns the SHA-256 of the bytes, in hex.
std::expected<std::string, std::string> copy_hashing(const Reader& read, const Writer& write);

// "Plugins used in …", built as the zip carries it.
std::string plugins_text(const ExportPreview& preview);

// The rewritten set as a gzip stream: no name, mtime 0, OS byte FF, level 6.
std::expected<std::string, std::string> gzip_text(std::string_view text);

// The set read again and rewritten for the zip, compressed as it is spliced: its text is held
// within the budget for reading sets and freed before the next set is read.
std::expected<PackedSet, std::string> pack_set(const PlannedSet& set, const organize_rewrite::TargetMap& targets);

// One target per exported file, keyed by the path key of its source; later files win.
organize_rewrite::TargetMap relink_targets(const std::vector<ExportFile>& files,
                                           const std::filesystem::path& unpack_folder);

// Writes the zip over the (already created) file at `zip_path`, syncs it, then verifies it.
std::expected<void, std::string> write_and_verify(const std::filesystem::path& zip_path, const Plan& plan,
                                                  const std::vector<PackedSet>& packed);

std::expected<void, std::string> verify(const std::filesystem::path& zip_path, std::string_view project_name,
                                        const std::vector<PackedSet>& packed, const std::vector<CopiedFile>& copied);

// One rename onto the destination (atomic on this system), then the folder is synced.
std::expected<void, std::string> replace_with(const std::filesystem::path& temporary,
                                              const std::filesystem::path& destination);

}  // namespace tavrin::song_export
