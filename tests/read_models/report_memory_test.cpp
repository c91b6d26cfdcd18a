#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "read_models/report_memory.hpp"
#include "support/waits.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using storage::ReportMemory;
using test::eventually;

TEST(ReportMemory, ClosingLetsGoOnceTheRunningReadsEnd) {
  // First made, last gone: it also watches the memory's watcher end.
  test::HangGuard guard("the close to return under a running read, and the memory's watcher to end");
  std::atomic<int> let_go = 0;
  ReportMemory memory([&] { ++let_go; }, 1h);
  std::optional<ReportMemory::Use> reading(std::in_place, memory);
  memory.closed();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(let_go, 0) << "let go under a running read";
  reading.reset();
  EXPECT_TRUE(eventually("the let-go once the read ended", [&] { return memory.times_let_go() == 1; }));
  EXPECT_EQ(let_go, 1);
  // Nothing read since: a second close has nothing to give back.
  memory.closed();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(let_go, 1);
}

TEST(ReportMemory, ANewReadAfterTheCloseKeepsTheReportUntilItsIdleTime) {
  test::HangGuard guard("the memory's watcher to end");
  std::atomic<int> let_go = 0;
  ReportMemory memory([&] { ++let_go; }, 300ms);
  { ReportMemory::Use read(memory); }
  memory.closed();
  ASSERT_TRUE(eventually("the let-go on the close", [&] { return memory.times_let_go() == 1; }));
  // The screen opened again: kept while it is read and for the idle time after, then let go.
  const auto ended = std::chrono::steady_clock::now();
  { ReportMemory::Use read(memory); }
  ASSERT_TRUE(eventually("the let-go after the idle time", [&] { return memory.times_let_go() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - ended, 250ms);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(let_go, 2) << "let go again without a read between";
}

}  // namespace
}  // namespace tavrin
