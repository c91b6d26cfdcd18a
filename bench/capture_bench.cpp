// Live capture loss and delay, measured on the real program: `tavrin-cli capture` runs on its own
// library and an ephemeral port, and live-sim plays the control surface.
//
//   CaptureSustained/RATE/BIG/BUSY: live-sim sends knob turns (and a heartbeat naming the open set
//     every 100 lines) at RATE lines per second for 30 s (TAVRIN_BENCH_SECONDS changes it), each
//     line stamped with its send time, into an empty library (BIG 0) or the 500-take /
//     2,000,000-event one (BIG 1), while the interface's library polling runs every 5 s; with BUSY 1
//     a busy loop runs on every processor of the machine meanwhile. In each of several rounds
//     (TAVRIN_BENCH_ROUNDS, default 3) the same stream then goes to a storing bare receiver
//     (bare_receiver.hpp: the same 4,096-event queue, batches of 256 into the same schema), so the
//     machine's own shortfall shows round against round. Figures: the share of the sent turns lost
//     by the program and by the bare receiver (min, median, max over the rounds; goal: the program
//     within 0.5 % of the bare receiver in every round), the capture writer's longest wait for the
//     storage lock and the lock's longest hold (the bench build times them), how long the queue took
//     to empty after the last send (longest), and the load average at start and end.
//   CaptureDelay100PerSecond: 100 lines per second for 10 s with the polling running; the
//     median and 99th percentile of (row written - sent) in ms (goal: under 10 and 100 ms).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/sqlite.hpp"
#include "store/storage_state.hpp"
#include "bare_receiver.hpp"
#include "running_capture.hpp"

namespace {

using namespace tavrin;
using bench::build_dir;
using bench::RunningCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double bench_seconds() {
  const char* text = std::getenv("TAVRIN_BENCH_SECONDS");
  double seconds = text ? std::atof(text) : 0;
  return seconds > 0 ? seconds : 30;
}

fs::path fresh_dir(const std::string& name) {
  static int serial = 0;
  auto dir = fs::temp_directory_path() / fmt::format("tavrin-{}-{}-{}", name, getpid(), serial++);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A scenario of one heartbeat naming the open set and 99 knob turns.
fs::path knob_scenario(const fs::path& dir) {
  auto path = dir / "knobs.jsonl";
  std::ofstream out(path);
  out << R"({"protocol":"tavrin.v2","source":"control_surface","event_type":"heartbeat","timestamp_ms":1,)"
         R"("project_path":"/bench/Load Project/Load.als","payload":{"bridge_version":"2.4.0"}})"
      << '\n';
  for (int i = 1; i < 100; ++i)
    out << fmt::format(
               R"({{"protocol":"tavrin.v2","source":"control_surface","event_type":"parameter_changed","timestamp_ms":{},)"
               R"("track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","parameter_value":{},)"
               R"("previous_parameter_value":{},"parameter_display_value":"{} Hz","previous_parameter_display_value":"{} Hz"}})",
               1 + i * 10, i / 100.0, (i - 1) / 100.0, i * 100, (i - 1) * 100)
        << '\n';
  return path;
}

struct SimRun {
  uint64_t lines = 0;
  double seconds = 0;
};

SimRun live_sim(const fs::path& scenario, uint16_t port, double rate, double seconds) {
  auto command = fmt::format("'{}' '{}' --port {} --rate {} --seconds {} --stamp-send-time", (build_dir() / "live-sim").string(),
                             scenario.string(), port, rate, seconds);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) std::abort();
  char text[512] = {};
  SimRun run;
  while (std::fgets(text, sizeof text, pipe)) {
    unsigned long long lines = 0;
    double took = 0;
    if (std::sscanf(text, "live-sim: sent %llu lines in %lf s", &lines, &took) == 2) run = {lines, took};
  }
  if (::pclose(pipe) != 0 || run.lines == 0) std::abort();
  return run;
}

// Every 100th line of the scenario is a heartbeat, which is never stored.
uint64_t stored_lines(uint64_t lines) { return lines - (lines + 99) / 100; }

int bench_rounds() {
  const char* text = std::getenv("TAVRIN_BENCH_ROUNDS");
  int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3;
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}
double load_now() { return std::atof(loadavg().c_str()); }

// A busy loop on every processor of the machine (whatever this process is pinned to), as other
// programs building beside it would keep them.
class BusyProcessors {
 public:
  explicit BusyProcessors(bool on) {
    if (!on) return;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < processors; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        cpu_set_t all;
        CPU_ZERO(&all);
        CPU_SET(static_cast<int>(i), &all);
        (void)::sched_setaffinity(0, sizeof all, &all);
        for (volatile uint64_t n = 0;; n = n + 1) {
        }
      }
      children_.push_back(pid);
    }
  }
  ~BusyProcessors() {
    for (pid_t pid : children_) ::kill(pid, SIGKILL);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
};

struct Spread {
  double min, median, max;
};
Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

void CaptureSustained(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const bool big = state.range(1) != 0;
  auto dir = fresh_dir("capture-bench");
  auto scenario = knob_scenario(dir);
  RunningCapture core(dir, big);
  core.start_polling();
  const std::string load_start = loadavg();
  std::vector<double> program_lost, bare_lost, loads;
  double longest_drain = 0, sent_per_s = 0;
  {
    BusyProcessors busy(state.range(2) != 0);
    for (auto _ : state) {
      double took = 0;
      for (int round = 0; round < bench_rounds(); ++round) {
        loads.push_back(load_now());
        auto before = core.metrics();
        const auto persisted = before["events_persisted"].get<uint64_t>();
        const auto settled = persisted + before["dropped_packets"].get<uint64_t>() +
                             before["session_discarded"].get<uint64_t>();
        SimRun run = live_sim(scenario, core.port(), rate, bench_seconds());
        const double sent = static_cast<double>(stored_lines(run.lines));
        const double drain = core.wait_until_settled(settled + stored_lines(run.lines));
        const double stored = core.metrics()["events_persisted"].get<double>() - static_cast<double>(persisted);
        program_lost.push_back(100 * (sent - stored) / sent);
        longest_drain = std::max(longest_drain, drain);
        sent_per_s = run.lines / run.seconds;
        took += run.seconds + drain;

        auto bare_dir = fresh_dir("capture-bare");
        bench::BareReceiver bare(bare_dir / "tavrin-studio.sqlite");
        SimRun bare_run = live_sim(scenario, bare.port(), rate, bench_seconds());
        bare.finish();
        const double bare_sent = static_cast<double>(stored_lines(bare_run.lines));
        bare_lost.push_back(100 * (bare_sent - static_cast<double>(bare.stored("parameter_changed"))) / bare_sent);
        fs::remove_all(bare_dir);
      }
      state.SetIterationTime(took);
    }
  }
  core.stop_polling();
  auto m = core.metrics();
  const auto program = spread_of(program_lost), bare = spread_of(bare_lost), load = spread_of(loads);
  state.counters["sent_per_s"] = sent_per_s;
  state.counters["lost_pct_min"] = program.min;
  state.counters["lost_pct_median"] = program.median;
  state.counters["lost_pct_max"] = program.max;
  state.counters["bare_lost_pct_min"] = bare.min;
  state.counters["bare_lost_pct_median"] = bare.median;
  state.counters["bare_lost_pct_max"] = bare.max;
  state.counters["dropped"] = m["dropped_packets"].get<double>();
  state.counters["drain_ms_max"] = longest_drain * 1000;
  state.counters["writer_longest_wait_ms"] = m.value("capture_writer_longest_wait_ms", -1.0);
  state.counters["lock_longest_hold_ms"] = m.value("storage_lock_longest_hold_ms", -1.0);
  state.counters["load_min"] = load.min;
  state.counters["load_max"] = load.max;
  state.SetLabel("load " + load_start + " -> " + loadavg());
  fs::remove_all(dir);
}
BENCHMARK(CaptureSustained)
    ->ArgNames({"rate", "big", "busy"})
    ->Args({10'000, 0, 0})
    ->Args({10'000, 1, 0})
    ->Args({10'000, 0, 1})
    ->Args({10'000, 1, 1})
    ->Args({20'000, 0, 0})
    ->Args({20'000, 1, 0})
    ->Args({30'000, 0, 0})
    ->Args({40'000, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void CaptureDelay100PerSecond(benchmark::State& state) {
  auto dir = fresh_dir("capture-delay");
  auto scenario = knob_scenario(dir);
  RunningCapture core(dir);
  core.start_polling();
  for (auto _ : state) {
    auto run = live_sim(scenario, core.port(), 100, 10);
    core.wait_until_settled(stored_lines(run.lines));
  }
  auto db = sqlite::Connection::open(core.library().string());
  auto statement = db->prepare("SELECT created_at_ms - timestamp_ms FROM events ORDER BY id");
  std::vector<int64_t> delays;
  while (*statement->step()) delays.push_back(statement->int64(0));
  std::sort(delays.begin(), delays.end());
  state.counters["events"] = static_cast<double>(delays.size());
  state.counters["median_delay_ms"] = delays.empty() ? -1 : static_cast<double>(delays[delays.size() / 2]);
  state.counters["p99_delay_ms"] = delays.empty() ? -1 : static_cast<double>(delays[delays.size() * 99 / 100]);
  fs::remove_all(dir);
}
BENCHMARK(CaptureDelay100PerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
