#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "read_models/report_memory.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using storage::ReportMemory;

// Waits (up to a few seconds, the watcher being a thread of its own) until `done` holds.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(ReportMemory, ClosingLetsGoOnceTheRunningReadsEnd) {
  std::atomic<int> let_go = 0;
  ReportMemory memory([&] { ++let_go; }, 1h);
  std::optional<ReportMemory::Use> reading(std::in_place, memory);
  memory.closed();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(let_go, 0) << "let go under a running read";
  reading.reset();
  EXPECT_TRUE(eventually([&] { return memory.times_let_go() == 1; }));
  EXPECT_EQ(let_go, 1);
  // Nothing read since: a second close has nothing to give back.
  memory.closed();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(let_go, 1);
}

TEST(ReportMemory, ANewReadAfterTheCloseKeepsTheReportUntilItsIdleTime) {
  std::atomic<int> let_go = 0;
  ReportMemory memory([&] { ++let_go; }, 300ms);
  { ReportMemory::Use read(memory); }
  memory.closed();
  ASSERT_TRUE(eventually([&] { return memory.times_let_go() == 1; }));
  // The screen opened again: kept while it is read and for the idle time after, then let go.
  const auto ended = std::chrono::steady_clock::now();
  { ReportMemory::Use read(memory); }
  ASSERT_TRUE(eventually([&] { return memory.times_let_go() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - ended, 250ms);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(let_go, 2) << "let go again without a read between";
}

}  // namespace
}  // namespace tavrin
