// The Report's quiet reload of an open take that grew, through the command table: `load_report_take`
// after the page's cursor (what it does now) beside the take read whole (what each quiet reload
// read before), for takes of 50,000 and 200,000 events grown by 25, 250 and 1,000 events. Each
// figure is the command's time (the reply parsed as well: "with_reply_parsed_ms") and the reply's
// size ("reply_bytes"); the floor beside them in the same run is the same new rows read bare. A
// cursor reply that does not join onto what was held (the page would read whole) fails the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/dispatcher.hpp"
#include "store/sqlite.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* TAKE = "session-1700000000000";
constexpr int TRACKS = 16;
constexpr int DEVICES = 4;
constexpr int PARAMS = 12;
// Some of the event types the page asks for whole; knob turns and clip launches, all this take holds,
// come cut to their action as they do for the page.
const json PAYLOAD_TYPES = {"project_saved", "tempo_changed", "track_name_changed"};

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

// Knob turns on the snapshot's controls, a clip launch every 50th, 100 ms apart, as capture stores them.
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

// A library with one open take of `events` events, read whole once as the Report opens on it.
struct Library {
  std::filesystem::path dir;
  tavrin::AppState app;
  NoEvents sink;
  tavrin::commands::Dispatcher dispatcher{{app, sink}, [](std::function<void()> task) { task(); }};
  int64_t stored = 0;
  int64_t held = 0;  // events the page holds
  json cursor;

  explicit Library(int64_t events) {
    dir = std::filesystem::temp_directory_path() / fmt::format("tavrin-report-reload-bench-{}-{}", ::getpid(), events);
    auto opened = tavrin::open_library(app, dir);
    if (!opened) throw std::runtime_error(opened.error());
    tavrin::commands::register_all_commands(dispatcher);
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
      (void)db.exec(events_sql(1, events - 1));
    });
    stored = events;
    std::size_t bytes = 0;
    double ms = 0;
    json whole = read(false, bytes, ms);
    held = static_cast<int64_t>(whole["session"]["events"].size());
    cursor = whole["last"];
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

  void grow(int64_t events) {
    write([&](tavrin::sqlite::Connection& db) { (void)db.exec(events_sql(stored, events)); });
    stored += events;
  }

  // One `load_report_take`, whole or after the cursor; the command's time is added to `command_ms`.
  json read(bool after_cursor, std::size_t& bytes, double& command_ms) {
    json args = {{"sessionId", TAKE}, {"payloadTypes", PAYLOAD_TYPES}};
    if (after_cursor) args.update({{"afterTimestampMs", cursor["timestamp_ms"]}, {"afterEventId", cursor["id"]}});
    std::optional<tavrin::commands::CommandResult> result;
    auto start = Clock::now();
    dispatcher.dispatch("load_report_take", args.dump(), [&](tavrin::commands::CommandResult r) { result = std::move(r); });
    command_ms += ms_since(start);
    if (!result || !*result) throw std::runtime_error(result ? (*result).error().message : "no reply");
    bytes = (*result)->body.size();
    return json::parse((*result)->body);
  }
};

Library& library(int64_t events) {
  static std::map<int64_t, std::unique_ptr<Library>> made;
  auto& lib = made[events];
  if (!lib) lib = std::make_unique<Library>(events);
  return *lib;
}

template <class Read>
void reload(benchmark::State& bench, Read read_reply) {
  auto& lib = library(bench.range(0));
  const int64_t growth = bench.range(1);
  double with_parse_ms = 0;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    lib.grow(growth);
    double command_ms = 0;
    auto start = Clock::now();
    read_reply(lib, bytes, command_ms);
    with_parse_ms += ms_since(start);
    bench.SetIterationTime(command_ms / 1000);
  }
  bench.counters["with_reply_parsed_ms"] = with_parse_ms / static_cast<double>(bench.iterations());
  bench.counters["reply_bytes"] = static_cast<double>(bytes);
  bench.counters["take_events"] = static_cast<double>(lib.stored);
  bench.SetLabel(load_average());
}

// Now: only what the take stored after the page's cursor.
void BM_QuietReloadAfterCursor(benchmark::State& bench) {
  reload(bench, [&](Library& lib, std::size_t& bytes, double& command_ms) {
    json reply = lib.read(true, bytes, command_ms);
    const auto added = static_cast<int64_t>(reply["session"]["events"].size());
    if (lib.held + added != reply["total"].get<int64_t>()) bench.SkipWithError("the reply does not join on");
    lib.held += added;
    lib.cursor = reply["last"];
  });
}

// Before: the grown take read whole on each quiet reload.
void BM_QuietReloadWholeBefore(benchmark::State& bench) {
  reload(bench, [&](Library& lib, std::size_t& bytes, double& command_ms) {
    json reply = lib.read(false, bytes, command_ms);
    lib.held = static_cast<int64_t>(reply["session"]["events"].size());
    lib.cursor = reply["last"];
  });
}

// Floor: the same number of newest rows read bare, every column, on a fresh read connection.
void BM_BaselineBareReadOfNewRows(benchmark::State& bench) {
  auto& lib = library(bench.range(0));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    tavrin::read_library(*lib.app.storage, [&](const tavrin::StorageState& state) {
      auto db = state.open_connection();
      auto rows = db->prepare("SELECT * FROM events WHERE session_id = ?1 ORDER BY timestamp_ms DESC, id DESC LIMIT ?2");
      rows->bind(1, TAKE).bind(2, bench.range(1));
      bytes = 0;
      while (*rows->step())
        for (int c = 0; c < rows->column_count(); ++c) bytes += rows->is_null(c) ? 0 : rows->text(c).size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  bench.counters["row_bytes"] = static_cast<double>(bytes);
  bench.SetLabel(load_average());
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t events : {50'000, 200'000})
    for (int64_t growth : {25, 250, 1'000}) b->Args({events, growth});
}

BENCHMARK(BM_QuietReloadAfterCursor)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_BaselineBareReadOfNewRows)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_QuietReloadWholeBefore)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace
