// Test programs only: the share service is the fake one on loopback (tests/fakes/share_service.py).
#include "sharing/share_service_address.hpp"

#define TAVRIN_STRINGIFY_INNER(x) #x
#define TAVRIN_STRINGIFY(x) TAVRIN_STRINGIFY_INNER(x)

namespace tavrin::share_client {

std::string_view built_in_share_base() { return "http://127.0.0.1:" TAVRIN_STRINGIFY(TAVRIN_FAKE_SHARE_PORT); }

}  // namespace tavrin::share_client
