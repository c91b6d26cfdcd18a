// Inflating the first gzip member of a file into memory under a size cap. Shared by the set
// reader and the set rewriter, which word their failures differently.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "sets/inflate_room.hpp"

namespace tavrin::als {

struct InflateFailure {
  enum class Kind { Open, Read, TooLarge, TooDeep };
  Kind kind;
  std::string detail;  // the system's or the decoder's text; empty for TooLarge and TooDeep
};

struct InflateLimits {
  size_t max_bytes;              // more inflated bytes than this fail with Kind::TooLarge
  size_t input_buffer;           // bytes read from the file at a time
  InflateRoom* room = nullptr;   // shared with other inflates; the program's own when null
};

// The inflated bytes of the file's first gzip member, its CRC-32 and length verified. The text
// is held once (never copied to grow), and the room it may fill is taken from `limits.room`
// first. A file whose size field is not believed is streamed and its nesting watched as it
// inflates: deeper than MAX_SET_NESTING fails as TooDeep at once. (A file inflated in one call
// holds at most 64 bytes per file byte; the XML readers bound its nesting themselves.) A file
// that is not gzip at all fails as a Read with a text saying it is no saved Live Set.
std::expected<std::string, InflateFailure> inflate_gzip_file(const std::filesystem::path& path,
                                                            const InflateLimits& limits);

}  // namespace tavrin::als
