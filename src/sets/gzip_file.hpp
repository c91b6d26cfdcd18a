// Inflating the first gzip member of a file into memory under a size cap. Shared by the set
// reader and the set rewriter, which word their failures differently.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tavrin::als {

struct InflateFailure {
  enum class Kind { Open, Read, TooLarge };
  Kind kind;
  std::string detail;  // the system's or the decoder's text; empty for TooLarge
};

struct InflateLimits {
  size_t max_bytes;         // more inflated bytes than this fail with Kind::TooLarge
  size_t input_buffer;      // bytes read from the file at a time
};

// The inflated bytes of the file's first gzip member, its CRC-32 and length verified. Memory
// follows what the file really inflates to; a file that is not gzip at all fails as a Read with
// a text saying it is no saved Live Set.
std::expected<std::string, InflateFailure> inflate_gzip_file(const std::filesystem::path& path,
                                                            const InflateLimits& limits);

}  // namespace tavrin::als
