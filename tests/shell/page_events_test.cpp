#include "shell/page_events.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "support/waits.hpp"

namespace tavrin::shell {
namespace {

// The (name, payload) calls the delivery function makes for a batch, in order. The batch must be
// plain JSON: the page parses it as data, never runs it.
std::vector<std::pair<std::string, std::string>> calls_in(const std::string& batch) {
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& item : nlohmann::json::parse(batch)) {
    EXPECT_EQ(item.size(), 2u) << item;
    calls.emplace_back(item.at(0).get<std::string>(), item.at(1).dump());
  }
  return calls;
}

TEST(PageEventQueue, OneBatchCarriesEverythingQueuedInOrderAndTheNextWaitsForThePage) {
  PageEventQueue queue;
  EXPECT_TRUE(queue.push("tavrin-capture-activity", R"({"n":1})"));  // starts a delivery
  EXPECT_FALSE(queue.push("say \"hi\"", ""));                       // rides along with it
  EXPECT_FALSE(queue.push("tavrin-capture-activity", R"({"n":2})"));

  auto batch = queue.take_batch();
  ASSERT_TRUE(batch);
  using Calls = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(calls_in(*batch), (Calls{{"tavrin-capture-activity", R"({"n":1})"},
                                      {"say \"hi\"", "null"},
                                      {"tavrin-capture-activity", R"({"n":2})"}}));

  // While the page runs it, later events wait for the next batch instead of starting another.
  EXPECT_FALSE(queue.push("late", R"({"n":3})"));
  EXPECT_TRUE(queue.delivered());
  batch = queue.take_batch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(calls_in(*batch), (Calls{{"late", R"({"n":3})"}}));
  EXPECT_FALSE(queue.delivered());
  EXPECT_FALSE(queue.take_batch());

  // Idle again: the next event starts a new delivery.
  EXPECT_TRUE(queue.push("again", "null"));
}

TEST(PageEventQueue, APageTooFarBehindIsToldHowManyItMissedBeforeTheEventsAfterTheGap) {
  PageEventQueue queue(100);
  const std::string payload(40, 'x');
  auto quoted = "\"" + payload + "\"";
  queue.push("a", quoted);
  queue.push("b", quoted);
  queue.push("c", quoted);  // 3 × 43 bytes > 100: all three dropped
  queue.push("d", quoted);

  auto batch = queue.take_batch();
  ASSERT_TRUE(batch);
  auto calls = calls_in(*batch);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{std::string(EVENTS_MISSED), R"({"missed":3})"}));
  EXPECT_EQ(calls[1], (std::pair<std::string, std::string>{"d", quoted}));
  EXPECT_FALSE(queue.delivered());
}

TEST(PageEventQueue, EventsFromManyThreadsAllArriveEachThreadsInOrderOneDeliveryAtATime) {
  constexpr int THREADS = 4, EACH = 5'000;
  // A delivery never asked for would leave the loop below waiting for good.
  test::HangGuard guard("every event delivered and the senders ended");
  PageEventQueue queue;
  std::mutex mutex;
  std::condition_variable woken;
  int deliveries_asked = 0;
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        if (!queue.push("t" + std::to_string(t), "{\"i\":" + std::to_string(i) + "}")) continue;
        std::lock_guard lock(mutex);
        ++deliveries_asked;
        woken.notify_one();
      }
    });

  // The main thread: each delivery asked for runs until nothing waits; never two at once.
  std::map<std::string, int> next;
  int received = 0;
  int deliveries_run = 0;
  while (received < THREADS * EACH) {
    {
      std::unique_lock lock(mutex);
      woken.wait(lock, [&] { return deliveries_asked > deliveries_run; });
      ++deliveries_run;
      ASSERT_EQ(deliveries_asked, deliveries_run) << "a second delivery was asked for while one ran";
    }
    while (auto batch = queue.take_batch()) {
      for (const auto& [name, payload] : calls_in(*batch)) {
        EXPECT_EQ(payload, "{\"i\":" + std::to_string(next[name]++) + "}") << name;
        ++received;
      }
      if (!queue.delivered()) break;
    }
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(received, THREADS * EACH);
  EXPECT_FALSE(queue.take_batch());
}

}  // namespace
}  // namespace tavrin::shell
