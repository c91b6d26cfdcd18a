#include "setup/report_snapshot.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/waits.hpp"

namespace tavrin::report_snapshot {
namespace {

using namespace std::chrono_literals;

// Reading error() of a result that holds a value is undefined, so a success becomes a fixed text.
// An unexpected success then shows up as an ordinary mismatch.
template <class T>
std::string error_text(const std::expected<T, std::string>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

// Only the two bytes that open a JPEG are set and the rest stay zero, so this is no real image.
// The size must be at least 2.
std::string jpeg(size_t size) {
  std::string bytes(size, '\0');
  bytes[0] = static_cast<char>(0xFF);
  bytes[1] = static_cast<char>(0xD8);
  return bytes;
}

TEST(ReportSnapshotAccept, JpegStartAndSizeCap) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  // Three bytes with the right start still count as empty, while four are enough. Texts with zero
  // bytes need an explicit length, as they would otherwise end at the first zero. The size cap is
  // 8,000,000 bytes inclusive, and the message counts a megabyte as 1,000,000 bytes: 12,345,678
  // gives 12 MB.
  const std::vector<Case> cases = {
      {"\xFF\xD8\xFF", "The screenshot came back empty."},
      {std::string("\xFF\xD8\x00\x00", 4), std::nullopt},
      {std::string("\xD8\xFF\x00\x00", 4), "The screenshot came back empty."},
      {"", "The screenshot came back empty."},
      {jpeg(8'000'000), std::nullopt},
      {jpeg(8'000'001), "The screenshot is too large to send (8 MB)."},
      {jpeg(12'345'678), "The screenshot is too large to send (12 MB)."},
  };
  for (const auto& c : cases) {
    auto accepted = accept(c.bytes);
    if (c.error) {
      EXPECT_EQ(error_text(accepted), *c.error) << c.bytes.size();
    } else {
      ASSERT_TRUE(accepted) << accepted.error();
      EXPECT_EQ(*accepted, c.bytes);
    }
  }
}

// A capture answered by `answer` on another thread after `delay`, or never when there is no answer.
StartCapture fake(std::optional<CaptureResult> answer, std::chrono::milliseconds delay = 0ms) {
  // The returned value says just whether the capture could be started. The image or its error
  // comes separately, through the callback.
  return [answer, delay](Deliver deliver) -> std::expected<void, std::string> {
    if (!answer) {
      // Hold the sender without answering, as a web view that never calls back.
      std::thread([deliver, delay] { std::this_thread::sleep_for(delay + 300ms); }).detach();
      return {};
    }
    if (delay == 0ms) {
      deliver(*answer);  // answered before the wait begins
      return {};
    }
    // The thread owns copies of the callback and the answer, so it can still deliver after the
    // waiting side has given up. Nothing joins it, so a test that cares about a late answer has to
    // sleep past it.
    std::thread([deliver, answer, delay] {
      std::this_thread::sleep_for(delay);
      deliver(*answer);
    }).detach();
    return {};
  };
}

TEST(ReportSnapshotCapture, EachOutcomeGivesItsTextAndOnlyAcceptedBytesFillTheSlot) {
  const auto good = jpeg(64);
  struct Case {
    std::string name;
    StartCapture start;
    std::optional<std::string> error;
  };
  // These delays are set against the 100 ms limit used below: the late answer comes after 300 ms,
  // and the silent sender is held for 200 + 300 = 500 ms.
  const std::vector<Case> cases = {
      {"never answers", fake(std::nullopt, 200ms), "Taking the screenshot took too long."},
      {"answers too late", fake(CaptureResult(good), 300ms), "Taking the screenshot took too long."},
      {"error only", fake(std::unexpected(std::string("Couldn't take the screenshot: gone"))),
       "Couldn't take the screenshot: gone"},
      {"not a jpeg", fake(CaptureResult(std::string("PNG!"))), "The screenshot came back empty."},
      {"too large", fake(CaptureResult(jpeg(8'000'001))), "The screenshot is too large to send (8 MB)."},
      {"window unreachable", [](Deliver) -> std::expected<void, std::string> { return std::unexpected(std::string("no window")); },
       "Couldn't reach Tavrin's window: no window"},
      {"sender dropped unanswered", [](Deliver) -> std::expected<void, std::string> { return {}; },
       "Taking the screenshot took too long."},
      {"image", fake(CaptureResult(good)), std::nullopt},
  };
  for (const auto& c : cases) {
    // Ten bytes differ from the 64 of the good image, so an old slot cannot pass for a new one.
    set_shown(jpeg(10));  // an earlier success
    auto reply = capture_report_snapshot(c.start, 100ms);
    if (c.error) {
      EXPECT_EQ(error_text(reply), *c.error) << c.name;
      EXPECT_EQ(shown(), std::nullopt) << c.name << ": a failure leaves no earlier screenshot";
    } else {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error();
      EXPECT_EQ(*reply, good);
      EXPECT_EQ(shown(), reply.value()) << "the reply equals what the slot holds";
    }
  }
  // The late answer of "answers too late" arrives after its wait ended: the slot stays empty.
  set_shown(std::nullopt);
  auto late = capture_report_snapshot(fake(CaptureResult(good), 150ms), 50ms);
  // The answer comes about 150 ms after the start and the wait ends at 50 ms, so another 250 ms
  // leaves the late delivery time to happen.
  std::this_thread::sleep_for(250ms);
  EXPECT_FALSE(late);
  EXPECT_EQ(shown(), std::nullopt);
}

// The callback is destroyed without being called, and the wait has to notice that. The text is the
// same as for a timeout, so the elapsed time is what tells the two apart.
TEST(ReportSnapshotCapture, DropsAnUnansweredSenderWithoutWaitingTheWholeTime) {
  auto begun = std::chrono::steady_clock::now();
  auto reply = capture_report_snapshot([](Deliver) -> std::expected<void, std::string> { return {}; }, test::LONG_WAIT);
  EXPECT_EQ(error_text(reply), "Taking the screenshot took too long.");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, test::LONG_WAIT / 2) << "waited the whole time for a dropped sender";
}

}  // namespace
}  // namespace tavrin::report_snapshot
