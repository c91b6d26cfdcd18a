// MP3 listening copies: a shared release is heard through these, never through the producer's
// own files. One audio file (WAV, AIFF, FLAC, MP3, MPEG-4 audio, AAC, Ogg) becomes a constant
// 320 kbit/s MP3, decimated from 88.2–192 kHz and limited to ±1, or is refused with a sentence
// that says how to bounce it instead.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::release_package {

// Creates (or truncates) the output and leaves it complete and synced on success. Removes
// nothing on failure: the caller deletes what was written.
std::expected<void, std::string> encode_stream_mp3(const std::filesystem::path& source,
                                                   const std::filesystem::path& output);

}  // namespace tavrin::release_package
