// Cancelling a preparation while it uploads or encodes, against the fake share service.
#include <gtest/gtest.h>

#include "sharing/share_publish_fixture.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

// The reply is compared as whole text, so key order and the two nulls count as well as the code.
// Status 0 stands where no HTTP status was received.
const std::string CANCELLED =
    R"({"status":0,"code":"cancelled","message":"Sharing was cancelled.","currentVersion":null,"retryAfterSeconds":null})";

struct ShareCancelTest : SharePublishTest {
  std::unique_ptr<InProcessShare> core;

  void SetUp() override {
    SharePublishTest::SetUp();
    add_release("r2");
    // Built after the base SetUp and the second release, so the core opens a data directory that
    // already holds both.
    core = std::make_unique<InProcessShare>(cli.data_dir());
  }
  void TearDown() override { fake_reset(); }  // lets a stalled request go

  std::string prepare_args(const std::string& id, const std::string& file_list) {
    return R"({"projectId":")" + id + R"(","files":)" + file_list + R"(,"cover":null})";
  }

  template <class Ready>
  static bool wait_until(Ready ready, std::chrono::milliseconds limit = test::LONG_WAIT) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock, so one that already holds succeeds whatever the
    // limit.
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // A name ending in .part among the work files is the sign that an encode has begun and not yet
  // finished.
  bool encoding(const std::string& id) {
    for (const auto& name : work_files(id))
      if (name.ends_with(".part")) return true;
    return false;
  }
};

TEST_F(ShareCancelTest, ACancelStopsAStalledUploadAndLeavesTheEarlierPreparation) {
  // r2 is prepared first so that the slot is already filled. The last lines check that the
  // cancelled r1 neither emptied nor replaced it.
  ASSERT_TRUE(core->call("share_prepare", prepare_args("r2", two_files())).ok);
  fake_rules({{{"method", "PUT"}, {"path", "/upload/"}, {"stall", 60}}});
  write_file(mixes / "three.wav", sine_wav(880, 1.0));
  auto running = core->start("share_prepare", prepare_args("r1", files({{"three.wav", "a.mp3"}})));
  ASSERT_TRUE(wait_until([&] { return !requests("PUT").empty(); }));
  core->call("share_cancel");
  ASSERT_TRUE(test::ready(running, "the cancelled preparation's reply"));
  auto reply = running.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, CANCELLED);
  EXPECT_FALSE(std::filesystem::exists(work_dir("r1")));
  // The prepared slot is shared with commands running in the core, so it is read under the state's
  // mutex.
  std::lock_guard lock(core->state->mutex);
  ASSERT_TRUE(core->state->prepared);
  EXPECT_EQ(core->state->prepared->project_id, "r2");
}

TEST_F(ShareCancelTest, ACancelDuringALongEncodeAnswersAtOnceAndLeavesNothing) {
  write_file(mixes / "long.wav", sine_wav(330, 180));
  auto running = core->start("share_prepare", prepare_args("r1", files({{"long.wav", "long.mp3"}})));
  ASSERT_TRUE(wait_until([&] { return encoding("r1"); }));
  core->call("share_cancel");
  ASSERT_TRUE(test::ready(running, "the cancelled encode's reply"));
  EXPECT_EQ(running.get().body, CANCELLED);
  // The reply may arrive before the work directory is gone, so its removal is polled rather than
  // checked once.
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(work_dir("r1")); })) << "the cancelled copies removed";
  EXPECT_TRUE(requests("PUT").empty());
}

TEST_F(ShareCancelTest, StartingAgainRightAfterACancelMakesTheSameCopies) {
  write_file(mixes / "long.wav", sine_wav(330, 60));
  const std::string list = files({{"long.wav", "long.mp3"}, {"one.wav", "one.mp3"}});
  auto clean = core->call("share_prepare", prepare_args("r1", list));
  ASSERT_TRUE(clean.ok) << clean.body;

  auto cancelled = core->start("share_prepare", prepare_args("r1", list));
  ASSERT_TRUE(wait_until([&] { return encoding("r1"); }));
  core->call("share_cancel");
  // Started without waiting for the cancelled run's reply, so the old run may still be clearing up
  // in the directory the new one needs.
  auto again = core->start("share_prepare", prepare_args("r1", list));
  EXPECT_EQ(cancelled.get().body, CANCELLED);
  auto second = again.get();
  ASSERT_TRUE(second.ok) << second.body;
  // Media addresses carry the file's digest, so equal audio lists mean byte-identical copies.
  EXPECT_EQ(nlohmann::json::parse(second.body)["audio"], nlohmann::json::parse(clean.body)["audio"]);
  // One copy for each of the two files; a partial file left by the cancelled run would raise the
  // count.
  EXPECT_EQ(work_files("r1").size(), 2u);
}

}  // namespace
}  // namespace tavrin::test
