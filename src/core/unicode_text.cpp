/*
 * Trims, lower-cases and classifies Unicode text with ICU. Trimming steps inward from both ends
 * and returns a view into the caller's bytes, which must outlive it, while lower-casing builds a
 * new string. The classifiers take single code points and answer from a fixed table, ICU's
 * property data or both.
 */
#include "core/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavrin::unicode_text {
namespace {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_if(std::string_view text, bool (*is_space)(char32_t)) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  // U8_NEXT and U8_PREV give a negative value for ill-formed bytes, so these stop the trim before
  // `is_space` is asked.
  const auto space = [is_space](UChar32 c) { return c >= 0 && is_space(static_cast<char32_t>(c)); };
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!space(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // Bounded by `start`, so the backward scan cannot enter what the first loop removed; text that
    // is all space gives an empty view.
    U8_PREV(bytes, start, previous, c);
    if (!space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string_view trim(std::string_view text) { return trim_if(text, is_white_space); }

std::string to_lower(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  icu::StringByteSink<std::string> sink(&lowered);
  UErrorCode status = U_ZERO_ERROR;
  // ICU copies ill-formed UTF-8 sequences unchanged.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return lowered;
}

bool is_format_control(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range CF[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // Both ends of a range count: U+200D matches 0x200B to 0x200F, while U+2065 falls between two
  // entries.
  for (const auto& range : CF)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

bool is_invisible(char32_t c) {
  // Neither set covers the other: U+0600 is a format character but not default-ignorable, U+3164
  // the reverse.
  return is_format_control(c) || c == 0x2800 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool is_space_separator(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

}  // namespace tavrin::unicode_text
