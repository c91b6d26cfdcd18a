// Live capture throughput and delay, beside the raw-insert baseline of the same rows.
//
//   CaptureThroughput: N control-surface lines written as fast as a socket allows to a running
//     listener (its own library, ephemeral port); the figure is stored events per second from the
//     first send to the last commit, with the drop count as a counter (goal: no drops).
//   CaptureDelay100PerSecond: 300 lines at 100 per second, each stamped with its send time; the
//     median of (row written − sent) in ms (goal: under 50 ms).
//   RawInsertBaseline: the same rows inserted straight into `events`, 256 per transaction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "capture/capture_listener.hpp"
#include "capture/take_lifecycle.hpp"
#include "commands/dispatcher.hpp"
#include "storage/sqlite.hpp"

namespace {

using namespace tavrin;
using namespace std::chrono_literals;

class NullSink : public commands::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

struct Core {
  std::filesystem::path dir;
  AppState app;
  uint16_t port = 0;
};

// A running listener over a fresh library; never stopped (its threads are never joined).
Core* start_core() {
  static int serial = 0;
  auto* core = new Core;
  core->dir = std::filesystem::temp_directory_path() /
              ("tavrin-capture-bench-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(core->dir);
  std::filesystem::create_directories(core->dir);
  auto db = core->dir / "tavrin-studio.sqlite";
  if (!storage::initialize_database(db)) std::abort();
  core->app.storage->value.configure(db);
  if (!capture_listener::resume_current_take(core->app)) std::abort();
  static NullSink sink;
  auto bound = capture_listener::start_capture_listener(core->app.connection, core->app.recent_events,
                                                        core->app.session, core->app.storage, sink, core->app.metrics, 0);
  if (!bound || !*bound) std::abort();
  core->port = *bound;
  return core;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

void send_all(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    auto n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
}

uint64_t wall_ms() { return storage::now_ms(); }

const char* SET = "/bench/Load Project/Load.als";

std::string knob(int i, uint64_t stamp) {
  return fmt::format(
      R"({{"protocol":"tavrin.v2","source":"control_surface","event_type":"parameter_changed","timestamp_ms":{},)"
      R"("track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","parameter_value":{},)"
      R"("previous_parameter_value":{},"parameter_display_value":"{} Hz","previous_parameter_display_value":"{} Hz"}})"
      "\n",
      stamp, (i % 100) / 100.0, ((i + 99) % 100) / 100.0, (i % 100) * 100, ((i + 99) % 100) * 100);
}

// Binds the take to an open set first, as Live does with a heartbeat.
void open_set(int fd) {
  send_all(fd, fmt::format(R"({{"event_type":"heartbeat","source":"control_surface","project_path":"{}"}})" "\n", SET));
}

void wait_for_persisted(const Core& core, uint64_t target) {
  auto until = std::chrono::steady_clock::now() + 300s;
  while (core.app.metrics->events_persisted.load() + core.app.metrics->dropped_packets.load() < target &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
}

void CaptureThroughput(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Core* core = start_core();
  int fd = connect_to(core->port);
  open_set(fd);
  std::string lines;
  for (int i = 0; i < count; ++i) lines += knob(i, wall_ms());
  double total_seconds = 0;
  uint64_t total_events = 0;
  for (auto _ : state) {
    uint64_t before = core->app.metrics->events_persisted.load() + core->app.metrics->dropped_packets.load();
    auto start = std::chrono::steady_clock::now();
    send_all(fd, lines);
    wait_for_persisted(*core, before + static_cast<uint64_t>(count));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
    total_events += static_cast<uint64_t>(count);
  }
  state.counters["events_per_s"] = total_events / total_seconds;
  state.counters["dropped"] = static_cast<double>(core->app.metrics->dropped_packets.load());
  ::close(fd);
}
BENCHMARK(CaptureThroughput)->Arg(4'000)->Arg(20'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void CaptureDelay100PerSecond(benchmark::State& state) {
  Core* core = start_core();
  int fd = connect_to(core->port);
  open_set(fd);
  std::this_thread::sleep_for(200ms);
  const int count = 300;
  for (auto _ : state) {
    uint64_t before = core->app.metrics->events_persisted.load();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * i));
      send_all(fd, knob(i, wall_ms()));
    }
    wait_for_persisted(*core, before + count);
  }
  auto db = sqlite::Connection::open((core->dir / "tavrin-studio.sqlite").string());
  auto statement = db->prepare("SELECT created_at_ms - timestamp_ms FROM events ORDER BY id");
  std::vector<int64_t> delays;
  while (*statement->step()) delays.push_back(statement->int64(0));
  std::sort(delays.begin(), delays.end());
  state.counters["median_delay_ms"] = delays.empty() ? -1 : static_cast<double>(delays[delays.size() / 2]);
  state.counters["p99_delay_ms"] = delays.empty() ? -1 : static_cast<double>(delays[delays.size() * 99 / 100]);
  ::close(fd);
}
BENCHMARK(CaptureDelay100PerSecond)->Unit(benchmark::kMillisecond)->Iterations(1);

void RawInsertBaseline(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto dir = std::filesystem::temp_directory_path() / ("tavrin-capture-baseline-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto path = dir / "tavrin-studio.sqlite";
  if (!storage::initialize_database(path)) std::abort();
  auto db = sqlite::Connection::open(path.string());
  (void)db->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  (void)db->exec("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES ('s', 'active', 1, 1)");
  for (auto _ : state) {
    for (int done = 0; done < count;) {
      (void)db->exec("BEGIN");
      auto insert = db->prepare_cached(
          "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
          "track_name, device_name, parameter_name, parameter_value, previous_parameter_value, parameter_display_value, "
          "previous_parameter_display_value, created_at_ms, value_unreadable) "
          "VALUES ('s', 'tavrin.v2', 'control_surface', 'parameter_changed', ?1, 'Parameter Changed', 'd', '{}', "
          "'Lead', 'Operator', 'Filter Freq', ?2, ?3, ?4, ?5, ?1, 0)");
      for (int i = 0; i < 256 && done < count; ++i, ++done) {
        insert->reset();
        insert->bind(1, static_cast<int64_t>(wall_ms()))
            .bind(2, (done % 100) / 100.0)
            .bind(3, ((done + 99) % 100) / 100.0)
            .bind(4, std::to_string(done % 100 * 100) + " Hz")
            .bind(5, std::to_string((done + 99) % 100 * 100) + " Hz");
        (void)insert->run();
      }
      (void)db->exec("COMMIT");
    }
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(RawInsertBaseline)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
