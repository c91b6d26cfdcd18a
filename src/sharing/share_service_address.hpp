// The share service's base address, built into each program: the shipped program takes it from
// the build option TAVRIN_SHARE_BASE_URL (empty until a service runs), test programs from their
// own definition. No setting, file or environment variable replaces it.
#pragma once

#include <string_view>

namespace tavrin::share_client {

std::string_view built_in_share_base();

}  // namespace tavrin::share_client
