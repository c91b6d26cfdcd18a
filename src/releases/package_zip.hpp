// The release package as a zip of the plainest portable form: every entry stored, 32-bit sizes
// and offsets (no ZIP64), UTF-8 names (flag bit 11), the fixed date 1980-01-01 00:00, no extra
// fields, comments or data descriptors. The same package always gives the same bytes. Audio is
// streamed twice (CRC and size first, then the copy) through the descriptor each source file was
// opened by when the package was built, never held whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "releases/release_package.hpp"

namespace tavrin::release_package {

inline constexpr std::size_t MAX_ZIP_ENTRIES = 65'535;
inline constexpr std::size_t MAX_ZIP_NAME_BYTES = 65'535;
inline constexpr uint64_t MAX_ZIP32 = 0xFFFF'FFFF;
inline constexpr std::size_t FIRST_PASS_CHUNK = 64 * 1024;
inline constexpr const char* SOURCE_CHANGED = "the file changed while it was being packaged";

// Called between a source file's CRC pass and its copy; tests use it to change the source.
using BetweenPasses = std::function<void(const std::filesystem::path& source)>;

// Refuses a package with more entries than a portable zip holds, before anything is created.
std::expected<void, std::string> check_entry_count(const ReleasePackage& package);

// Writes the package to a file descriptor opened for writing at an empty file's start; the
// descriptor stays the caller's. Ends with a data sync.
std::expected<void, std::string> write_zip_to(int fd, const ReleasePackage& package,
                                              const BetweenPasses& between_passes = {});

// Creates (or truncates) the target and writes the package into it. A failure leaves what was
// written in place.
std::expected<void, std::string> write_zip(const std::filesystem::path& target, const ReleasePackage& package,
                                           const BetweenPasses& between_passes = {});

}  // namespace tavrin::release_package
