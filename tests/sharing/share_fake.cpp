// The share test program's fake service: one per process on a free port, so test processes that
// run side by side (or two people's runs) never share a port or the fake's state. The program's
// own share client goes to it too.
#include <gtest/gtest.h>

#include "fakes/fake_share_process.hpp"
#include "sharing/share_fake.hpp"
#include "sharing/share_service_address.hpp"

namespace tavrin::test {

const std::string& fake_share_base() {
  static const FakeShareProcess fake(TAVRIN_FAKES_DIR "/share_service.py");
  return fake.base();
}

namespace {

// Started on the main thread before the first test: the fake ends with the thread that started it,
// and a worker thread asking first would take it along when it ends.
struct StartFakeShare : ::testing::Environment {
  void SetUp() override { fake_share_base(); }
};
[[maybe_unused]] auto* const start_fake_share = ::testing::AddGlobalTestEnvironment(new StartFakeShare);

}  // namespace
}  // namespace tavrin::test

namespace tavrin::share_client {

std::string_view built_in_share_base() { return test::fake_share_base(); }

}  // namespace tavrin::share_client
