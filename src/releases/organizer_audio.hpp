// The audio file of a mix, for the interface to play and measure: opened here and read while it
// is sent, so a mix of hours costs no more memory than one of seconds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/regular_file.hpp"

namespace tavrin::releases {

inline constexpr const char* NOT_AUDIO_EXPORT = "That file is not a supported audio export.";

// True when the file name ends in one of wav, wave, aif, aiff, flac, mp3, m4a, aac, ogg (any
// letter case) after a "." that is not the name's first character.
bool is_audio_export(std::string_view path);

struct OpenedAudio {
  regular_file::OpenFile file;
  std::uint64_t size = 0;  // its length when opened: the bytes a reply carries
};

// The file opened for reading (never through a link, regular files only), or NOT_AUDIO_EXPORT, or
// the coded AUDIO_READ text naming the file.
std::expected<OpenedAudio, std::string> read_organizer_audio(const std::string& path);

}  // namespace tavrin::releases
