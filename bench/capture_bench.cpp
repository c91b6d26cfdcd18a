// Live capture throughput and delay, measured on the real program: `tavrin-cli capture` runs on
// its own library and an ephemeral port, and live-sim plays the control surface.
//
//   CaptureSustained/RATE/BIG: live-sim sends knob turns (and a heartbeat naming the open set
//     every 100 lines) at RATE lines per second for 30 s (TAVRIN_BENCH_SECONDS changes it), each
//     line stamped with its send time, into an empty library (BIG 0) or the 500-take /
//     2,000,000-event one (BIG 1), while the interface's library polling runs every 5 s.
//     Figures: stored events per second of sending, the events dropped (goal: none at
//     10,000/s), how long the queue took to empty after the last send, and beside them the
//     baseline of the same run: the same rows inserted bare, 256 per transaction, on one
//     connection (goal: the highest rate without drops at least 0.3 of it).
//   CaptureDelay100PerSecond: 100 lines per second for 10 s with the polling running; the
//     median and 99th percentile of (row written - sent) in ms (goal: under 10 and 100 ms).
#include <fcntl.h>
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

// The rows capture stores for the knob scenario, inserted bare in batches of 256 on one
// connection of a fresh library: what the same disk and SQLite do without the program.
double bare_insert_per_s(uint64_t count) {
  auto dir = fresh_dir("capture-baseline");
  auto path = dir / "tavrin-studio.sqlite";
  if (!storage::initialize_database(path)) std::abort();
  auto db = sqlite::Connection::open(path.string());
  (void)db->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  (void)db->exec("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES ('s', 'active', 1, 1)");
  auto start = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < count;) {
    auto tx = sqlite::Transaction::begin(*db);
    auto insert = db->prepare_cached(
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "track_name, device_name, parameter_name, parameter_value, previous_parameter_value, parameter_display_value, "
        "previous_parameter_display_value, created_at_ms, value_unreadable) "
        "VALUES ('s', 'tavrin.v2', 'control_surface', 'parameter_changed', ?1, 'Parameter Changed', "
        "'Filter Freq on Operator in Lead changed', ?6, 'Lead', 'Operator', 'Filter Freq', ?2, ?3, ?4, ?5, ?1, 0)");
    for (int i = 0; i < 256 && done < count; ++i, ++done) {
      insert->reset();
      insert->bind(1, static_cast<int64_t>(storage::now_ms()))
          .bind(2, (done % 100) / 100.0)
          .bind(3, ((done + 99) % 100) / 100.0)
          .bind(4, std::to_string(done % 100 * 100) + " Hz")
          .bind(5, std::to_string((done + 99) % 100 * 100) + " Hz")
          .bind(6, R"({"track":"Lead","device":"Operator","parameter":"Filter Freq"})");
      (void)insert->run();
    }
    (void)tx->commit();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(dir);
  return static_cast<double>(count) / seconds;
}

void CaptureSustained(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  auto dir = fresh_dir("capture-bench");
  auto scenario = knob_scenario(dir);
  RunningCapture core(dir, state.range(1) != 0);
  core.start_polling();
  SimRun run;
  double drain = 0;
  for (auto _ : state) {
    run = live_sim(scenario, core.port(), rate, bench_seconds());
    drain = core.wait_until_settled(stored_lines(run.lines));
    state.SetIterationTime(run.seconds + drain);
  }
  core.stop_polling();
  auto m = core.metrics();
  const double stored_per_s = m["events_persisted"].get<double>() / (run.seconds + drain);
  const double baseline = bare_insert_per_s(200'000);
  state.counters["sent_per_s"] = run.lines / run.seconds;
  state.counters["stored_per_s"] = stored_per_s;
  state.counters["dropped"] = m["dropped_packets"].get<double>();
  state.counters["drain_ms"] = drain * 1000;
  state.counters["baseline_bare_insert_per_s"] = baseline;
  state.counters["sent_to_baseline"] = (run.lines / run.seconds) / baseline;
  fs::remove_all(dir);
}
BENCHMARK(CaptureSustained)
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({15'000, 0})
    ->Args({15'000, 1})
    ->Args({20'000, 0})
    ->Args({20'000, 1})
    ->Args({25'000, 0})
    ->Args({25'000, 1})
    ->Args({30'000, 0})
    ->Args({40'000, 0})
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
