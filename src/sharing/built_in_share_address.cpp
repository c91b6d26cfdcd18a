// The build's address. Weak, so that a test program's own definition (the fake service) wins.
#include "sharing/share_service_address.hpp"

#ifndef TAVRIN_SHARE_BASE_URL
#define TAVRIN_SHARE_BASE_URL ""
#endif

namespace tavrin::share_client {

__attribute__((weak)) std::string_view built_in_share_base() { return TAVRIN_SHARE_BASE_URL; }

}  // namespace tavrin::share_client
