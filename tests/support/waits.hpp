// How the suites wait. A wait ends on the event it waits for, or fails, saying what it waited for,
// once LONG_WAIT has passed: what takes a second on a quiet machine takes many on a loaded one, and
// a short fixed limit turned load into red runs that said nothing about the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/long_wait.hpp"

namespace tavrin::test {

// Polls `done` until it holds; fails naming `what` when it still does not after `limit`.
// Use: ASSERT_TRUE(eventually("the line stored", [&] { return stored() == 1; }));
inline ::testing::AssertionResult eventually(std::string_view what, const std::function<bool()>& done,
                                             std::chrono::milliseconds limit = LONG_WAIT) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return ::testing::AssertionFailure() << "waited " << limit.count() / 1000.0 << " s for " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ::testing::AssertionSuccess();
}

// Waits for a future; fails naming `what` when it is not ready after `limit`.
// Use: ASSERT_TRUE(ready(reply, "the read's reply")); auto value = reply.get();
template <class Future>
::testing::AssertionResult ready(Future& future, std::string_view what, std::chrono::milliseconds limit = LONG_WAIT) {
  if (future.wait_for(limit) == std::future_status::ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << limit.count() / 1000.0 << " s for " << what;
}

// For a wait the test cannot bound itself (a call that blocks, a join, a destructor that joins):
// while the guard lives, a watcher ends the whole test program with a message naming `what` once
// `limit` has passed. The hung thread cannot be taken back, so the process ends rather than the test;
// without the guard it hung until ctest's limit, saying nothing.
// Use: { HangGuard guard("closed() to return while a read runs"); memory.closed(); }
class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::milliseconds limit = LONG_WAIT)
      : what_(std::move(what)), watcher_([this, limit](std::stop_token stop) {
          std::unique_lock lock(lock_);
          ended_.wait_for(lock, stop, limit, [] { return false; });
          if (stop.stop_requested()) return;
          const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
          std::fprintf(stderr, "\n%s.%s: still waiting after %.0f s for %s; ending the test program\n",
                       test ? test->test_suite_name() : "?", test ? test->name() : "?", limit.count() / 1000.0,
                       what_.c_str());
          std::fflush(stderr);
          std::abort();
        }) {}
  ~HangGuard() {
    watcher_.request_stop();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::string what_;
  std::mutex lock_;
  std::condition_variable_any ended_;
  std::jthread watcher_;  // last: started once the rest is made
};

}  // namespace tavrin::test
