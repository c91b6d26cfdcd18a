// The QR code a phone scans to pair: the pairing address at error-correction level M, drawn as
// an SVG at least 240 pixels wide with a 4-module quiet zone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sharing/share_error.hpp"

namespace tavrin::share_client {

std::expected<std::string, ShareError> pair_qr_svg(std::string_view address);

}  // namespace tavrin::share_client
