// Text kept deflated where reading it cold from the disk costs more than inflating it: the plain
// size (4 bytes, little-endian) and then raw deflate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

std::string pack_text(std::string_view plain);

// The text again; none where the bytes are not a packed text (cut, changed or too large to hold).
std::optional<std::string> unpack_text(std::string_view packed);

}  // namespace tavrin
