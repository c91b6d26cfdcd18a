#include "shell/page_events.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <regex>
#include <thread>
#include <vector>

namespace tavrin::shell {
namespace {

// The (name, payload) calls a delivery script makes, in order.
std::vector<std::pair<std::string, std::string>> calls_in(const std::string& script) {
  static const std::regex call(R"(emit\(("(?:[^"\\]|\\.)*"),(\{[^}]*\}|null)\);)");
  std::vector<std::pair<std::string, std::string>> calls;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), call); it != std::sregex_iterator(); ++it)
    calls.emplace_back(nlohmann::json::parse((*it)[1].str()).get<std::string>(), (*it)[2].str());
  return calls;
}

TEST(PageEventQueue, OneScriptCarriesEverythingQueuedInOrderAndTheNextWaitsForThePage) {
  PageEventQueue queue;
  EXPECT_TRUE(queue.push("tavrin-capture-activity", R"({"n":1})"));  // starts a delivery
  EXPECT_FALSE(queue.push("say \"hi\"", ""));                       // rides along with it
  EXPECT_FALSE(queue.push("tavrin-capture-activity", R"({"n":2})"));

  auto script = queue.take_script();
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->starts_with("(function(emit){if(!emit)return;"));
  EXPECT_TRUE(script->ends_with("})(window.__tavrinEmit);"));
  using Calls = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(calls_in(*script), (Calls{{"tavrin-capture-activity", R"({"n":1})"},
                                      {"say \"hi\"", "null"},
                                      {"tavrin-capture-activity", R"({"n":2})"}}));

  // While the page runs it, later events wait for the next script instead of starting another.
  EXPECT_FALSE(queue.push("late", R"({"n":3})"));
  EXPECT_TRUE(queue.delivered());
  script = queue.take_script();
  ASSERT_TRUE(script);
  EXPECT_EQ(calls_in(*script), (Calls{{"late", R"({"n":3})"}}));
  EXPECT_FALSE(queue.delivered());
  EXPECT_FALSE(queue.take_script());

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

  auto script = queue.take_script();
  ASSERT_TRUE(script);
  auto calls = calls_in(*script);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<std::string, std::string>{std::string(EVENTS_MISSED), R"({"missed":3})"}));
  EXPECT_NE(script->find(R"(emit("d","xxxx)"), std::string::npos);
  EXPECT_FALSE(queue.delivered());
}

TEST(PageEventQueue, EventsFromManyThreadsAllArriveEachThreadsInOrderOneDeliveryAtATime) {
  constexpr int THREADS = 4, EACH = 5'000;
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
    while (auto script = queue.take_script()) {
      for (const auto& [name, payload] : calls_in(*script)) {
        EXPECT_EQ(payload, "{\"i\":" + std::to_string(next[name]++) + "}") << name;
        ++received;
      }
      if (!queue.delivered()) break;
    }
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(received, THREADS * EACH);
  EXPECT_FALSE(queue.take_script());
}

}  // namespace
}  // namespace tavrin::shell
