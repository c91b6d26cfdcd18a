// Inflating the first gzip member of a file into memory under a size cap. Shared by the set
// reader and the set rewriter, which word their failures differently.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "sets/set_text.hpp"

namespace tavrin::als {

struct InflateFailure {
  enum class Kind { Open, Read, Damaged, CutShort, TooLarge, TooDeep };
  Kind kind;
  // The system's text, or ours; for Damaged and CutShort the decoder's own words, for the log
  // only; empty for TooLarge and TooDeep.
  std::string detail;
};

// What the producer is told for Damaged and CutShort, after the file's path.
inline constexpr const char* DAMAGED_TEXT =
    "the file is damaged (its compressed data does not decode); use a backup of this set";
inline constexpr const char* CUT_SHORT_TEXT =
    "the file is cut short (it ends before the set does); use a backup of this set";
inline const char* plain_text(const InflateFailure& failure) {
  return failure.kind == InflateFailure::Kind::CutShort ? CUT_SHORT_TEXT : DAMAGED_TEXT;
}

struct InflateLimits {
  size_t max_bytes;              // more inflated bytes than this fail with Kind::TooLarge
  size_t input_buffer;           // bytes read from the file at a time
  InflateRoom* room = nullptr;   // shared with other reads; the program's own when null
  size_t beside_text = 0;        // room held with the text for what its reader holds beside it
  size_t repair_room = 0;        // capacity left after the text (at most twice its size), never
                                 // touched unless the text is repaired in place
};

// The inflated bytes of the file's first gzip member, its CRC-32 and length verified. The text
// is held once (never copied to grow), and the room it may fill (with `beside_text`) is taken
// from `limits.room` first and held until the text is freed; the file read whole beside it is
// given back when inflating ends. A file whose size field is not believed is streamed and its nesting watched as it
// inflates: deeper than MAX_SET_NESTING fails as TooDeep at once. (A file inflated in one call
// holds at most 64 bytes per file byte; the XML readers bound its nesting themselves.) A file
// that is not gzip at all fails as a Read with a text saying it is no saved Live Set.
std::expected<SetText, InflateFailure> inflate_gzip_file(const std::filesystem::path& path,
                                                        const InflateLimits& limits);

}  // namespace tavrin::als
