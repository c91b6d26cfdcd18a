// The edit count of an open take of 360,000 events, recounted after it grew by 750 events (15 s
// at 50 events/s): `load_take_page` through the command table from the last counted event until
// no page follows, as the page's counter does every 15 s. The time is the command's (the reply
// parsed as well: "with_reply_parsed_ms"). While it runs, a probe takes the
// storage lock every millisecond as the capture writer does for each batch; its longest wait
// ("writer_longest_wait_ms") is the longest the recount kept capture from writing. Beside it in
// the same run: the same new rows read bare (the floor), and the full rebuild of the grown
// take's projection that each recount cost before (held under the lock). Goal: a recount under
// 100 ms, the writer never waiting long on it. Then the take's whole builds as the page drives
// them, a bounded step per hold of the lock: its first build (nothing stored yet) and the rebuild
// after a new set snapshot, each timed whole with the writer's longest wait beside it. And one
// full page of 5,000 events: its reply's size and parse beside 5,000 rows read bare.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/dispatcher.hpp"
#include "projection/materialize.hpp"
#include "projection/stepped_build.hpp"
#include "store/sqlite.hpp"
#include "store/wal_checkpointer.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* TAKE = "session-1700000000000";
constexpr int64_t TAKE_EVENTS = 360'000;
constexpr int GROWTH = 750;
constexpr int TRACKS = 16;
constexpr int DEVICES = 4;
constexpr int PARAMS = 12;
// Event types whose payloads the page reads (a few of its list): the take's knob turns and clip
// launches are not among them, as in the page's own list.
const json PAYLOAD_TYPES = {"bridge_started", "focus_changed", "project_saved", "track_created"};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  std::getline(file, line);
  return "loadavg " + line;
}

std::string snapshot_payload() {
  json tracks = json::array();
  for (int t = 0; t < TRACKS; ++t) {
    json devices = json::array();
    for (int d = 0; d < DEVICES; ++d) {
      json params = json::array();
      for (int p = 0; p < PARAMS; ++p)
        params.push_back({{"id", 100000 + t * 1000 + d * 100 + p}, {"name", fmt::format("Parameter {}", p)}, {"value", 0.5}});
      devices.push_back({{"id", 5000 + t * 10 + d}, {"name", fmt::format("Device {}", d)}, {"parameters", params}});
    }
    tracks.push_back({{"id", 100 + t}, {"name", fmt::format("Track {}", t)}, {"index", t}, {"devices", devices}});
  }
  return json{{"tracks", tracks}}.dump();
}

// Knob turns on the snapshot's controls with their display values, a clip launch every 50th.
// `first` numbers the events; timestamps follow at 100 ms, as capture stores them.
std::string events_sql(int64_t first, int64_t count) {
  return fmt::format(R"sql(
WITH RECURSIVE i(n) AS (SELECT {0} UNION ALL SELECT n + 1 FROM i WHERE n < {1})
INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, track_id,
                    track_name, device_id, device_name, parameter_name, parameter_value, previous_parameter_value,
                    parameter_display_value, clip_name, created_at_ms)
  SELECT '{2}', 'tavrin.v2', 'control_surface', CASE WHEN n % 50 = 0 THEN 'clip_fired' ELSE 'parameter_changed' END,
         1700000000000 + n * 100, 'Parameter Changed', 'Parameter changed',
         CAST(100 + n % {3} AS TEXT), 'Track ' || (n % {3}), CAST(5000 + (n % {3}) * 10 + (n / {3}) % {4} AS TEXT),
         'Device ' || ((n / {3}) % {4}), 'Parameter ' || (n % {5}), (n % 100) / 100.0, ((n + 99) % 100) / 100.0,
         (n % 100) || ' %', CASE WHEN n % 50 = 0 THEN 'Verse' END, 1700000000000 + n * 100
  FROM i;
)sql",
                     first, first + count - 1, TAKE, TRACKS, DEVICES, PARAMS);
}

class NoEvents : public tavrin::commands::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

struct Library {
  std::filesystem::path dir;
  tavrin::AppState app;
  NoEvents events;
  tavrin::commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { task(); }};
  int64_t stored = 0;
  std::optional<json> cursor;
  // The capture writer's checkpointer, which copies the log back beside capture in the program.
  std::optional<tavrin::sqlite::WalCheckpointer> checkpointer;

  Library() {
    dir = std::filesystem::temp_directory_path() / fmt::format("tavrin-recount-bench-{}", ::getpid());
    auto opened = tavrin::open_library(app, dir);
    if (!opened) throw std::runtime_error(opened.error());
    tavrin::commands::register_all_commands(dispatcher);
    checkpointer.emplace(*app.storage->value.db_path);
    write([&](tavrin::sqlite::Connection& db) {
      (void)db.exec(fmt::format("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES "
                                "('{}', 'active', 1700000000000, 1700000000000)",
                                TAKE));
      auto snapshot = db.prepare(
          "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
          "created_at_ms) VALUES (?1, 'tavrin.v2', 'control_surface', 'live_set_snapshot', 1700000000000, 'T', 'D', "
          "?2, 1700000000000)");
      snapshot->bind(1, TAKE).bind(2, snapshot_payload());
      (void)snapshot->run();
      (void)db.exec(events_sql(1, TAKE_EVENTS - 1));
    });
    stored = TAKE_EVENTS;
    // The first count reads the whole take once; the recounts measured below fold in what follows.
    double first_count_ms = 0;
    recount(first_count_ms);
  }
  ~Library() { std::filesystem::remove_all(dir); }

  template <class Write>
  void write(Write&& statements) {
    tavrin::write_library(*app.storage, [&](const tavrin::StorageState& state) {
      auto db = state.open_connection();
      if (!db) throw std::runtime_error(db.error());
      (void)db->exec("BEGIN IMMEDIATE");
      statements(*db);
      (void)db->exec("COMMIT");
    });
  }

  // Capture adds what 15 s at 50 events/s brings.
  void grow() {
    write([&](tavrin::sqlite::Connection& db) { (void)db.exec(events_sql(stored, GROWTH)); });
    stored += GROWTH;
  }

  // One page's reply text through the command table, as the page asks for it; the time spent in the
  // command is added to `command_ms` (parsing the reply is the page's work, not the core's).
  std::string page_text(const std::optional<json>& after, double& command_ms) {
    json args = {{"sessionId", TAKE}, {"payloadTypes", PAYLOAD_TYPES}};
    if (after) args.update({{"afterTimestampMs", (*after)["timestamp_ms"]}, {"afterEventId", (*after)["id"]}});
    std::optional<tavrin::commands::CommandResult> result;
    auto start = Clock::now();
    dispatcher.dispatch("load_take_page", args.dump(), [&](tavrin::commands::CommandResult r) { result = std::move(r); });
    command_ms += ms_since(start);
    if (!result || !*result) throw std::runtime_error(result ? (*result).error().message : "no reply");
    return std::move((*result)->body);
  }

  json page(double& command_ms) { return json::parse(page_text(cursor, command_ms)); }

  // Pages from the last counted event on until none follows; the events read.
  int64_t recount(double& command_ms) {
    int64_t read = 0;
    for (bool more = true; more;) {
      json reply = page(command_ms);
      read += static_cast<int64_t>(reply["session"]["events"].size());
      if (!reply["last"].is_null()) cursor = reply["last"];
      more = reply["more"];
    }
    return read;
  }
};

Library& library() {
  static Library instance;
  return instance;
}

// Takes the storage lock every millisecond, as the capture writer does for each batch, and
// keeps the longest it had to wait.
class WriterProbe {
 public:
  explicit WriterProbe(tavrin::Guarded<tavrin::StorageState>& storage)
      : thread_([this, &storage] {
          while (!stop_) {
            auto start = Clock::now();
            { std::lock_guard lock(storage.mutex); }
            longest_ = std::max(longest_.load(), ms_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  double finish() {
    stop_ = true;
    thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<double> longest_ = 0;
  std::thread thread_;
};

void BM_RecountGrownOpenTake(benchmark::State& bench) {
  auto& lib = library();
  double longest_wait = 0, with_parse_ms = 0;
  int64_t read = 0;
  for (auto _ : bench) {
    lib.grow();
    WriterProbe probe(*lib.app.storage);
    double command_ms = 0;
    auto start = Clock::now();
    read = lib.recount(command_ms);
    with_parse_ms += ms_since(start);
    longest_wait = std::max(longest_wait, probe.finish());
    bench.SetIterationTime(command_ms / 1000);
  }
  bench.counters["with_reply_parsed_ms"] = with_parse_ms / static_cast<double>(bench.iterations());
  bench.counters["events_read"] = static_cast<double>(read);
  bench.counters["take_events"] = static_cast<double>(lib.stored);
  bench.counters["writer_longest_wait_ms"] = longest_wait;
  bench.SetLabel(load_average());
}

// One full page (5,000 events from the middle of the take) through the command: its size, and the
// page's parse of it beside the command's time.
void BM_FullPage(benchmark::State& bench) {
  auto& lib = library();
  const json middle = {{"timestamp_ms", 1700000000000 + TAKE_EVENTS / 2 * 100}, {"id", TAKE_EVENTS / 2 + 1}};
  double parse_ms = 0;
  std::size_t bytes = 0, events = 0;
  for (auto _ : bench) {
    double command_ms = 0;
    std::string text = lib.page_text(middle, command_ms);
    auto start = Clock::now();
    json reply = json::parse(text);
    parse_ms += ms_since(start);
    bytes = text.size();
    events = reply["session"]["events"].size();
    bench.SetIterationTime(command_ms / 1000);
  }
  bench.counters["reply_bytes"] = static_cast<double>(bytes);
  bench.counters["events"] = static_cast<double>(events);
  bench.counters["reply_parsed_ms"] = parse_ms / static_cast<double>(bench.iterations());
  bench.SetLabel(load_average());
}

// Baseline: the newest rows (as many as a recount or a full page reads) read bare, every column, on
// a fresh read connection.
void BM_BaselineBareReadOfNewRows(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    tavrin::read_library(*lib.app.storage, [&](const tavrin::StorageState& state) {
      auto db = state.open_connection();
      auto rows = db->prepare("SELECT * FROM events WHERE session_id = ?1 ORDER BY timestamp_ms DESC, id DESC LIMIT ?2");
      rows->bind(1, TAKE).bind(2, bench.range(0));
      std::size_t bytes = 0;
      while (*rows->step())
        for (int c = 0; c < rows->column_count(); ++c) bytes += rows->is_null(c) ? 0 : rows->text(c).size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  bench.SetLabel(load_average());
}

// Before: each recount rebuilt the grown take's projection whole, under the storage lock.
void BM_BaselineFullRebuildUnderLock(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    bench.PauseTiming();
    lib.write([](tavrin::sqlite::Connection& db) { (void)db.exec("DELETE FROM schema_projection_state"); });
    bench.ResumeTiming();
    auto done = tavrin::write_library(*lib.app.storage, [&](const tavrin::StorageState& state) {
      return tavrin::storage::materialize_session_schema(state, TAKE);
    });
    if (!done) bench.SkipWithError(done.error().c_str());
  }
  bench.SetLabel(load_average());
}

// A whole build brought about as a reader does it (`bring_projection_up_to_date`), after `stale`
// readies it under the lock; the probe's longest wait is the longest single hold of a step.
template <class Stale>
void whole_build_in_steps(benchmark::State& bench, Stale stale) {
  auto& lib = library();
  double longest_wait = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    lib.write(stale);
    bench.ResumeTiming();
    WriterProbe probe(*lib.app.storage);
    auto done = tavrin::storage::bring_projection_up_to_date(*lib.app.storage, TAKE, {});
    longest_wait = std::max(longest_wait, probe.finish());
    if (!done) bench.SkipWithError(done.error().c_str());
  }
  bench.counters["writer_longest_wait_ms"] = longest_wait;
  bench.counters["take_events"] = static_cast<double>(lib.stored);
  bench.SetLabel(load_average());
}

// The take's first build: nothing of its projection stored.
void BM_FirstBuildInSteps(benchmark::State& bench) {
  whole_build_in_steps(bench, [](tavrin::sqlite::Connection& db) {
    for (const char* table : {"schema_projection_state", "parameter_changes", "parameters", "devices", "tracks"})
      (void)db.exec(fmt::format("DELETE FROM {}", table));
  });
}

// The rebuild after a new set snapshot: the stored projection is cleared and written again.
void BM_RebuildAfterSnapshotInSteps(benchmark::State& bench) {
  auto& lib = library();
  whole_build_in_steps(bench, [&](tavrin::sqlite::Connection& db) {
    auto snapshot = db.prepare(
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "created_at_ms) VALUES (?1, 'tavrin.v2', 'control_surface', 'live_set_snapshot', ?2, 'T', 'D', ?3, ?2)");
    const int64_t at = 1700000000000 + (lib.stored + 1) * 100;
    snapshot->bind(1, TAKE).bind(2, at).bind(3, snapshot_payload());
    (void)snapshot->run();
    ++lib.stored;
  });
}

BENCHMARK(BM_RecountGrownOpenTake)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_BaselineBareReadOfNewRows)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(GROWTH);
BENCHMARK(BM_FullPage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_BaselineBareReadOfNewRows)->Unit(benchmark::kMillisecond)->Iterations(10)->Arg(5'000);
BENCHMARK(BM_BaselineFullRebuildUnderLock)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstBuildInSteps)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RebuildAfterSnapshotInSteps)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
