// The window's icon as straight (not premultiplied) 8-bit RGBA, decoded from icons/32x32.png
// when the program is built.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrin::config {

struct RgbaIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> rgba;
  bool operator==(const RgbaIcon&) const = default;
};

RgbaIcon built_in_window_icon();

}  // namespace tavrin::config
