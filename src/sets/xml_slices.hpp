// Feeding expat a whole set text in slices: its own buffer stays small and each slice is still
// in cache while it is scanned. Byte positions it reports stay absolute.
#pragma once

#include <expat.h>

#include <cstddef>
#include <string_view>

namespace tavrin::als {

inline constexpr size_t XML_PARSE_SLICE = size_t(1) << 20;

// Parses the whole text (an empty text included), the last slice marked final; stops at the
// first failure or stop.
XML_Status parse_in_slices(XML_Parser parser, std::string_view xml);

}  // namespace tavrin::als
