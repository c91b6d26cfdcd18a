// MP3 listening copies: a shared release is heard through these, never through the producer's
// own files. One audio file (WAV, AIFF, FLAC, MP3, MPEG-4 audio, AAC, Ogg) becomes a constant
// 320 kbit/s MP3, decimated from 88.2–192 kHz and limited to ±1, or is refused with a sentence
// that says how to bounce it instead.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "releases/audio_source.hpp"

namespace tavrin::release_package {

inline constexpr std::string_view ENCODING_STOPPED = "The listening copy was stopped.";

// Creates (or truncates) the output and leaves it complete and synced on success. Removes
// nothing on failure: the caller deletes what was written. `stop`, when given, is asked before
// each packet; true ends the copy with ENCODING_STOPPED.
std::expected<void, std::string> encode_stream_mp3(const std::filesystem::path& source,
                                                   const std::filesystem::path& output,
                                                   const std::function<bool()>& stop = {});
// The same from a source opened beforehand, read only through its descriptor (from its start).
std::expected<void, std::string> encode_stream_mp3(const releases::OpenedSource& source,
                                                   const std::filesystem::path& output,
                                                   const std::function<bool()>& stop = {});

}  // namespace tavrin::release_package
