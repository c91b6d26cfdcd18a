// The audio file of a mix, read whole for the interface to play and measure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tavrin::releases {

inline constexpr const char* NOT_AUDIO_EXPORT = "That file is not a supported audio export.";

// True when the file name ends in one of wav, wave, aif, aiff, flac, mp3, m4a, aac, ogg (any
// letter case) after a "." that is not the name's first character.
bool is_audio_export(std::string_view path);

// The file's bytes, or NOT_AUDIO_EXPORT, or the coded AUDIO_READ text naming the file.
std::expected<std::string, std::string> read_organizer_audio(const std::string& path);

}  // namespace tavrin::releases
