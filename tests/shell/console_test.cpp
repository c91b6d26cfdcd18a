#include "shell/console.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "shell/logging.hpp"
#include "shell/trace_writer.hpp"
#include "support/long_wait.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

[[noreturn]] void end_child(int code, const char* why) {
  if (why) std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  std::_Exit(code);
}

// Standard output a pipe nobody reads: the loggers, capture's trace and the shutdown's flushes all
// return, what could not be written is counted, and the log file still gets every record. Run in a
// process of its own, whose standard output and logging the test may take over.
TEST(ConsoleOutput, AnUnreadStandardOutputHoldsNeitherLoggersNorShutdown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (::pipe(ends) != 0) end_child(2, "no pipe");
        std::fflush(stdout);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        TempDir dir;
        if (!shell::init_logging(dir.path())) end_child(2, "no logging");
        auto log = shell::logger("tavrin_studio_lib::console_test");
        // About 6 MB: many times what the pipe holds, more than the console's queue.
        const std::string filler(500, 'x');
        constexpr int RECORDS = 12'000;
        std::promise<void> returned;
        auto all_returned = returned.get_future();
        std::thread caller([&] {
          for (int i = 0; i < RECORDS; ++i) {
            log->info("record {} {}", i, filler);
            if (i % 100 == 0) shell::trace_line("trace " + std::to_string(i));
          }
          shell::print_line("a plain line");
          shell::flush_trace_lines();
          shell::flush_logs();
          returned.set_value();
        });
        const bool in_time = all_returned.wait_for(LONG_WAIT) == std::future_status::ready;
        ::close(ends[0]);  // a caller stuck in a write ends with EPIPE
        caller.join();
        if (!in_time) end_child(1, "a caller waited on standard output nobody reads");
        if (shell::dropped_console_writes() == 0) end_child(1, "nothing counted as dropped");
        const std::string file = read_file(dir / shell::LOG_FILE_NAME);
        if (file.find("record " + std::to_string(RECORDS - 1) + " ") == std::string::npos)
          end_child(1, "the log file lacks the last record");
        end_child(0, nullptr);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::test
