// Capture through the real program into a library of 2,000,000 events while the interface's library
// polling runs: every event is stored. The rate it sustains is the capture benchmark's
// (bench/capture_bench.cpp); here the stream is smaller than the capture queue, so no machine is too slow.
// Also: standard output that nobody reads never stops capture.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/big_library.hpp"
#include "support/child_process.hpp"
#include "support/library_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path library_in(const fs::path& home) { return home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite"; }

// One heartbeat naming the open set, then 99 knob turns, as Live sends while a knob is turned.
fs::path knob_scenario(const fs::path& dir) {
  std::string lines =
      R"({"protocol":"tavrin.v2","source":"control_surface","event_type":"heartbeat","timestamp_ms":1,)"
      R"("project_path":"/load/Load Project/Load.als","payload":{"bridge_version":"2.4.0"}})"
      "\n";
  for (int i = 1; i < 100; ++i)
    lines += fmt::format(
        R"({{"protocol":"tavrin.v2","source":"control_surface","event_type":"parameter_changed","timestamp_ms":{},)"
        R"("track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","parameter_value":{},)"
        R"("previous_parameter_value":{},"parameter_display_value":"{} Hz","previous_parameter_display_value":"{} Hz"}})"
        "\n",
        1 + i * 10, i / 100.0, (i - 1) / 100.0, i * 100, (i - 1) * 100);
  auto path = dir / "knobs.jsonl";
  write_file(path, lines);
  return path;
}

TEST(CaptureLoad, KnobTurnsIntoABigLibraryWithPollingAreAllStored) {
  TempDir home;
  copy_big_library(fs::path(TAVRIN_CLI_PATH).parent_path() / "test-artifacts", library_in(home.path()));
  RunningCore core(home.path());
  auto scenario = knob_scenario(home.path());

  std::atomic<bool> sending = true;
  ProcessResult sim{};
  std::jthread sender([&] {  // joined also when an assertion below returns early
    sim = run_process({TAVRIN_LIVE_SIM_PATH, scenario.string(), "--port", std::to_string(core.port), "--rate", "500",
                       "--seconds", "4", "--stamp-send-time"});
    sending = false;
  });
  // The interface's polling, faster than its 5 s so that lists meet the writer.
  size_t polls = 0;
  while (sending) {
    auto takes = core.command("list_saved_sessions");
    ASSERT_TRUE(takes.is_array()) << takes.dump();
    EXPECT_GE(takes.size(), 500u);
    ASSERT_TRUE(core.command("list_projects").is_array());
    ++polls;
    std::this_thread::sleep_for(500ms);
  }
  sender.join();
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  unsigned long long lines = 0;
  double seconds = 0;
  ASSERT_EQ(std::sscanf(sim.out.c_str(), "live-sim: sent %llu lines in %lf s", &lines, &seconds), 2) << sim.out;
  // Every 100th line is a heartbeat, never stored.
  const uint64_t expected = lines - (lines + 99) / 100;
  auto m = core.metrics_when([&](const json& m) {
    return m["events_persisted"].get<uint64_t>() + m["dropped_packets"].get<uint64_t>() >= expected &&
           m["queue_depth"] == 0;
  });
  EXPECT_EQ(m["dropped_packets"], 0) << m.dump();
  EXPECT_EQ(m["events_persisted"], expected);
  EXPECT_GT(polls, 2u);
  auto db = open_db(library_in(home.path()));
  EXPECT_EQ(value(db, "SELECT COUNT(*) FROM events"), std::to_string(2'000'000 + expected));
}

// Standard output a pipe that nobody reads: the trace lines stop, capture does not.
TEST(CaptureLoad, AnUnreadOutputNeverStopsCapture) {
  TempDir home;
  // Its input stays open (the end of input ends `tavrin-cli capture`); its output is not read.
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    end_with_test_program(parent);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 2);
    ::close(in[1]);
    ::close(out[0]);
    std::string data = "XDG_DATA_HOME=" + (home.path() / "data").string(),
                state = "XDG_STATE_HOME=" + (home.path() / "state").string(), h = "HOME=" + home.path().string();
    ::putenv(data.data());
    ::putenv(state.data());
    ::putenv(h.data());
    ::execl(TAVRIN_CLI_PATH, TAVRIN_CLI_PATH, "capture", "--port", "0", "--seconds", "120", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  lead_own_group(pid);
  const EndsChild ends(pid, SIGKILL);
  ::close(in[0]);
  ::close(out[1]);
  // Read only up to the port, then never again.
  std::string seen;
  char c;
  while (seen.find("TCP listener running on 127.0.0.1:") == std::string::npos || seen.back() != '\n') {
    ASSERT_EQ(::read(out[0], &c, 1), 1) << seen;
    seen += c;
  }
  auto port = static_cast<uint16_t>(std::stoi(seen.substr(seen.rfind(':') + 1)));

  // 3,000 traced knob turns, each line far longer than the pipe's share of them.
  int fd = connect_to(port);
  const std::string padding(400, 'x');
  std::string burst;
  for (int i = 0; i < 3'000; ++i)
    burst += R"({"event_type":"parameter_changed","source":"control_surface","parameter_name":")" + padding +
             R"(","parameter_value":)" + std::to_string(i) + "}\n";
  send_text(fd, burst);
  auto db = open_db(library_in(home.path()));
  (void)db.exec("PRAGMA busy_timeout = 5000");
  EXPECT_TRUE(eventually("3,000 events stored", [&] { return value(db, "SELECT COUNT(*) FROM events") == "3000"; }));
  ::close(fd);
  ::close(in[1]);
  ::close(out[0]);
}

}  // namespace
}  // namespace tavrin::test
