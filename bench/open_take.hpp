// An open take for the benchmarks of reading a growing take: a library of one take with a set
// snapshot of 16 tracks × 4 devices × 12 controls and knob turns on them (a clip launch every 50th),
// 100 ms apart as capture stores them, that grows as capture would add to it, and the command table
// to read it through.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "capture/library_access.hpp"
#include "commands/dispatcher.hpp"
#include "store/sqlite.hpp"

namespace bench_take {

using Clock = std::chrono::steady_clock;

inline constexpr const char* TAKE = "session-1700000000000";
inline constexpr int TRACKS = 16;
inline constexpr int DEVICES = 4;
inline constexpr int PARAMS = 12;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string line;
  std::getline(file, line);
  return "loadavg " + line;
}

inline std::string snapshot_payload() {
  using nlohmann::json;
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
inline std::string events_sql(int64_t first, int64_t count) {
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

// A library in a folder of its own holding the take with `events` events (the snapshot first).
struct OpenTake {
  std::filesystem::path dir;
  tavrin::AppState app;
  NoEvents sink;
  tavrin::commands::Dispatcher dispatcher{{app, sink}, [](std::function<void()> task) { task(); }};
  int64_t stored = 0;

  OpenTake(std::string_view name, int64_t events) {
    dir = std::filesystem::temp_directory_path() / fmt::format("{}-{}-{}", name, ::getpid(), events);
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
  }
  OpenTake(const OpenTake&) = delete;
  ~OpenTake() { std::filesystem::remove_all(dir); }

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

  // The same on the library's derived file, as the derived-data worker writes it.
  template <class Write>
  void write_derived(Write&& statements) {
    auto db = tavrin::library_settings(*app.storage).for_deriving().open_connection();
    if (!db) throw std::runtime_error(db.error());
    (void)db->exec("BEGIN IMMEDIATE");
    statements(*db);
    (void)db->exec("COMMIT");
  }

  // Capture adds `events` more.
  void grow(int64_t events) {
    write([&](tavrin::sqlite::Connection& db) { (void)db.exec(events_sql(stored, events)); });
    stored += events;
  }

  // One command through the table; its time (the reply's parsing is the caller's) added to `command_ms`.
  std::string command(std::string_view name, const nlohmann::json& args, double& command_ms) {
    std::optional<tavrin::commands::CommandResult> result;
    auto start = Clock::now();
    dispatcher.dispatch(name, args.dump(), [&](tavrin::commands::CommandResult r) { result = std::move(r); });
    command_ms += ms_since(start);
    if (!result || !*result) throw std::runtime_error(result ? (*result).error().message : "no reply");
    return std::move((*result)->body);
  }
};

}  // namespace bench_take
