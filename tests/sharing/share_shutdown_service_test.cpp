// Ending the program while the share service trickles a reply: the request in flight is
// cancelled and the program ends promptly instead of waiting for the service.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "sharing/share_fake.hpp"
#include "sharing/share_token.hpp"
#include "support/running_core.hpp"
#include "support/waits.hpp"

namespace tavrin::share_client {
namespace {

using namespace std::chrono_literals;

bool service_saw(const std::string& line) {
  for (const auto& seen : test::fake_log_lines())
    if (seen == line) return true;
  return false;
}

TEST(ShareShutdown, SigtermEndsTheProgramWhileAShareRequestTrickles) {
  test::fake_reset();
  test::TempDir home;
  test::write_file(home / "data" / "com.vantor.tavrin-studio" / TOKEN_FILE, "stored-token");
  test::fake_rules({{{"path", "/phones"}, {"trickle", 1}, {"status", 200}, {"body", std::string(600, ' ') + "{}"}}});
  test::RunningProgram program(TAVRIN_TESTHOOKS_PATH, {TAVRIN_TESTHOOKS_PATH, "--serve"}, home.path(),
                               {"TAVRIN_TEST_SHARE_BASE=" + test::fake_share_base(), "TAVRIN_TEST_SECOND_INSTANCE=open",
                                "TAVRIN_TEST_CAPTURE_PORT=0"});
  auto line = program.wait_for([](const std::string& l) { return l.find("serving at http://127.0.0.1:") != std::string::npos; });
  const int port = std::stoi(line.substr(line.find("127.0.0.1:") + 10));
  const std::string token = line.substr(line.find("#token=") + 7);

  std::thread caller([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    client.Post("/ipc/phone_list", {{"X-Tavrin-Token", token}}, "{}", "application/json");
  });
  ASSERT_TRUE(test::eventually("the phone list asked of the service", [&] { return service_saw("GET /phones"); }));

  // 12 minutes and more before: the trickling reply held the quit.
  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(test::eventually("the program to end on SIGTERM", [&] { return !program.alive(); }));
  caller.join();
}

}  // namespace
}  // namespace tavrin::share_client
