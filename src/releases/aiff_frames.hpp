// The sample-frame count an AIFF or AIFF-C file declares in its COMM chunk: a listening copy of
// an AIFF must hold exactly that many frames, so a file cut short is refused, not copied short.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::release_package {

// Fails with "not an AIFF file", "no COMM chunk", "COMM chunk is cut short" or the system's text.
std::expected<uint32_t, std::string> aiff_sample_frames(const std::filesystem::path& path);
// The same through an open descriptor, read from the file's start without moving its offset.
std::expected<uint32_t, std::string> aiff_sample_frames(int fd);

}  // namespace tavrin::release_package
