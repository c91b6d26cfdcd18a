// Test programs only (the program with hooks, tavrin-cli-fake-share): the share service is the one
// TAVRIN_TEST_SHARE_BASE names (a fake on loopback that the tests start on a free port); unset,
// sharing is not configured.
#include <cstdlib>

#include "sharing/share_service_address.hpp"

namespace tavrin::share_client {

std::string_view built_in_share_base() {
  const char* base = std::getenv("TAVRIN_TEST_SHARE_BASE");
  return base ? base : "";
}

}  // namespace tavrin::share_client
