// Feeding expat a whole set text in slices: its own buffer stays small and each slice is still
// in cache while it is scanned. Byte positions it reports stay absolute.
//
// Expat holds a tag (with all its attribute values), a comment or an instruction whole in its own
// growing buffer until the token ends, scanning it again with every slice: a tag of hundreds of
// megabytes costs several times its size and minutes. Live's own tags take a few hundred bytes
// and its longest text (a plug-in's hex state) a few megabytes, so both are bounded far above.
#pragma once

#include <expat.h>

#include <cstddef>
#include <string_view>

namespace tavrin::als {

inline constexpr size_t XML_PARSE_SLICE = size_t(1) << 20;
inline constexpr size_t MAX_SET_MARKUP_BYTES = size_t(1) << 20;
inline constexpr size_t MAX_SET_TEXT_RUN_BYTES = size_t(64) << 20;

// Why a set past either bound is refused, and what to do; readers put the path first.
inline constexpr const char* TOO_LONG_MARKUP_TEXT =
    "it holds a tag longer than 1 MiB (Live's own take a few hundred bytes), so it is damaged or was not "
    "saved by Live; use a backup of this set, or move it out of the project folder";
inline constexpr const char* TOO_LONG_TEXT_RUN_TEXT =
    "it holds more than 64 MiB without a tag (Live's own plug-in states take a few megabytes), so it is "
    "damaged or was not saved by Live; use a backup of this set, or move it out of the project folder";

// Both bounds are exact when neither is below the slice: a token longer than that crosses a
// slice's end, where the parser is seen holding it.
struct SliceBounds {
  size_t slice = XML_PARSE_SLICE;
  size_t markup = MAX_SET_MARKUP_BYTES;        // one tag, comment, instruction or declaration
  size_t text_run = MAX_SET_TEXT_RUN_BYTES;    // bytes from one '<' to the next
};

struct SliceParse {
  XML_Status status = XML_STATUS_OK;
  const char* bound_passed = nullptr;  // TOO_LONG_…_TEXT when the parse stopped at a bound
};

// Turns the library's deferral of re-parsing an unfinished token on or off; false when the
// library that runs has no such switch (it then never defers).
bool set_reparse_deferral(XML_Parser parser, bool enabled);

// Parses the whole text (an empty text included), the last slice marked final; stops at the
// first failure or stop, or where the text passes a bound (the parser's byte index then points
// at the long tag, or the end of what was fed).
SliceParse parse_in_slices(XML_Parser parser, std::string_view xml, const SliceBounds& bounds = {});

}  // namespace tavrin::als
