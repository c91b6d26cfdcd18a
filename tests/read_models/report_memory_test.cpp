#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/capture_fixture.hpp"
#include "read_models/read_model_commands.hpp"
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

// The screen's close through the command, with the Report's own memory: what it kept for the screen
// is given back, and the next open reads its takes again.
class ReportMemoryOfTheCommands : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    auto opened = open_library(app, dir.path());
    ASSERT_TRUE(opened) << opened.error();
    commands::register_all_commands(dispatcher);
  }

  // How many times a read of the Report told the page it read takes.
  std::size_t takes_read() { return sink.payloads("report-progress").size(); }

  commands::CommandResult run(const std::string& name, const nlohmann::json& args) {
    std::optional<commands::CommandResult> result;
    EXPECT_TRUE(dispatcher.dispatch(name, args.dump(), [&](commands::CommandResult r) { result = std::move(r); }));
    return result ? std::move(*result) : commands::CommandResult(std::unexpected(commands::CommandFailure{"no reply"}));
  }

  AppState app;
  test::RecordingSink sink;
  commands::Dispatcher dispatcher{{app, sink}, [](std::function<void()> task) { task(); }};
};

TEST_F(ReportMemoryOfTheCommands, TheScreensCloseGivesBackTheKeptReport) {
  const std::string take = "session-1700000000000";
  add_take(take, 1'700'000'000'000, "1700000250000");
  for (int i = 0; i < 5; ++i)
    add_event(take, "track_created", 1'700'000'000'000 + i * 60'000, R"('{"track_name":"Bass )" + std::to_string(i) + R"("}')");
  // A second take a minute after the first's last edit: the two takes' reports would decide something
  // together, so no parts answer for them and the scope's report is built and kept.
  const std::string next = "session-1700000300000";
  add_take(next, 1'700'000'300'000, "1700000600000");
  add_event(next, "track_created", 1'700'000'300'000, R"('{"track_name":"Keys"}')");
  const nlohmann::json lines = {{"sessionIds", {take, next}}, {"now", 1'700'001'000'000.0}, {"query", ""}, {"track", ""}, {"work", ""}};
  auto read = [&] {
    auto answer = run("load_report_lines", lines);
    EXPECT_TRUE(answer) << answer.error().message;
  };
  read();
  const std::size_t first = takes_read();
  ASSERT_GT(first, 0u) << "the first read did not read the take";
  read();
  ASSERT_EQ(takes_read(), first) << "the report was not kept between two reads of the open screen";
  const std::size_t let_go = commands::report_memory_let_go_count();
  auto closed = run("close_report", nlohmann::json::object());
  ASSERT_TRUE(closed) << closed.error().message;
  // Well within the two minutes after which an unclosed screen's memory goes anyway.
  ASSERT_TRUE(eventually("the Report's memory given back after close_report",
                         [&] { return commands::report_memory_let_go_count() > let_go; }, 60s));
  read();
  EXPECT_GT(takes_read(), first) << "the report was still kept after the screen closed";
}

}  // namespace
}  // namespace tavrin
