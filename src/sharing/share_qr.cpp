#include "sharing/share_qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace tavrin::share_client {

namespace {

constexpr int QUIET_MODULES = 4;
constexpr int MIN_PIXELS = 240;

struct CodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::expected<std::string, ShareError> pair_qr_svg(std::string_view address) {
  std::string text(address);
  errno = 0;
  // 8-bit hint with case kept: the encoder still picks numeric and alphanumeric runs where they
  // make the stream shorter, the smallest version and the mask with the lowest penalty.
  std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) {
    std::string reason = errno == ERANGE ? "the address is too long for a QR code" : std::strerror(errno);
    return std::unexpected(ShareError::local("Couldn't make the code: " + reason));
  }
  const int width = code->width;
  const int total = width + 2 * QUIET_MODULES;
  const int module = std::max(1, (MIN_PIXELS + total - 1) / total);
  const int pixels = total * module;
  std::string svg = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"",
      pixels);
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width; ++x)
      if (code->data[y * width + x] & 1)
        svg += fmt::format("M{} {}h{}v{}h-{}z", (x + QUIET_MODULES) * module, (y + QUIET_MODULES) * module, module,
                           module, module);
  svg += "\"/></svg>";
  return svg;
}

}  // namespace tavrin::share_client
