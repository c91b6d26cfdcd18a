// Storing captured events: save_events_batch (one transaction, action grouping) on batches of
// 256 realistic events beside a bare prepared INSERT of the same rows in one transaction, and
// the take list the interface polls, over a library of 500 takes and 2,000,000 events, beside
// reading the take rows alone (goal: under 50 ms); a fast capture's batches into that library
// beside an empty one, and a command's write beside such a capture. Figures are reported as
// ratios to their baselines.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "capture/events_batch.hpp"
#include "capture/take_reader.hpp"
#include "capture/telemetry_event.hpp"
#include "support/big_library.hpp"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

struct Library {
  std::filesystem::path folder;
  StorageState state;

  // A fresh library, or a copy of the 500-take / 2,000,000-event one (copied before anything opens
  // it, so no write-ahead log of an empty library is laid over the copy).
  explicit Library(const std::string& name, bool big = false) {
    folder = std::filesystem::temp_directory_path() / fmt::format("tavrin-bench-{}-{}", name, ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto path = folder / "tavrin-studio.sqlite";
    if (big)
      test::copy_big_library(std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-artifacts",
                             path);
    if (auto made = storage::initialize_database(path); !made) throw std::runtime_error(made.error());
    state.configure(path);
  }
  ~Library() { std::filesystem::remove_all(folder); }

  sqlite::Connection connect() const { return *state.open_connection(); }
};

// A realistic capture burst: mostly knob moves on a few controls, some heartbeats and
// transport events, and one event in five a set snapshot of several KB.
std::vector<TavrinEvent> make_batch(const std::string& take, uint64_t& clock, std::mt19937& rng) {
  static const std::string snapshot = [] {
    std::string tracks;
    for (int i = 0; i < 24; ++i)
      tracks += fmt::format(R"({}{{"id":{},"name":"Track {}","devices":[{{"name":"EQ Eight","params":[0.1,0.5,0.9]}}]}})",
                            i ? "," : "", i, i);
    return fmt::format(R"({{"tempo":124.0,"signature_numerator":4,"signature_denominator":4,"tracks":[{}]}})", tracks);
  }();
  std::vector<TavrinEvent> batch;
  batch.reserve(256);
  for (int i = 0; i < 256; ++i) {
    TavrinEvent e;
    e.protocol = "tavrin.v2";
    e.source = "control_surface";
    e.session_id = take;
    e.timestamp_ms = clock += 40 + rng() % 200;
    int kind = static_cast<int>(rng() % 10);
    if (kind < 2) {
      e.event_type = "live_set_snapshot";
      e.title = "Live set snapshot";
      e.description = "The control surface described the open set.";
      e.payload = snapshot;
    } else if (kind < 3) {
      e.event_type = "heartbeat";
      e.title = "Heartbeat";
      e.description = "The control surface is alive.";
      e.payload = R"({"bridge_version":"2.1.0"})";
    } else {
      e.event_type = "parameter_changed";
      e.title = "Parameter changed";
      e.description = "A device parameter changed.";
      e.track_name = fmt::format("Track {}", rng() % 4);
      e.device_name = "Auto Filter";
      e.parameter_name = rng() % 2 ? "Frequency" : "Resonance";
      double before = (rng() % 1000) / 1000.0;
      e.previous_parameter_value = before;
      e.parameter_value = before + 0.01;
      e.parameter_display_value = fmt::format("{:.0f} Hz", (before + 0.01) * 20000);
      e.previous_parameter_display_value = fmt::format("{:.0f} Hz", before * 20000);
      e.payload = fmt::format(R"({{"track":"{}","value":{},"previous_value":{}}})", *e.track_name,
                              *e.parameter_value, before);
    }
    batch.push_back(std::move(e));
  }
  return batch;
}

// The baseline: the same rows through one bare prepared INSERT, one transaction, no grouping,
// on one connection kept from batch to batch as the capture writer keeps its own.
void bare_insert(sqlite::Connection& connection, const std::vector<TavrinEvent>& batch) {
  auto tx = *sqlite::Transaction::begin(connection);
  auto insert = *connection.prepare_cached(
      "INSERT INTO events ( session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
      "track_name, track_id, device_id, track_type, device_name, device_chain, parameter_name, parameter_value, "
      "previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, parameter_display_value, "
      "previous_parameter_display_value, parameter_is_quantized, clip_name, sample_name, file_path, bpm, playing, "
      "created_at_ms, value_unreadable ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
      "?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29)");
  for (const auto& e : batch) {
    insert.reset();
    insert.bind(1, e.session_id).bind(2, e.protocol).bind(3, e.source).bind(4, e.event_type)
        .bind(5, static_cast<int64_t>(e.timestamp_ms)).bind(6, e.title).bind(7, e.description).bind(8, e.payload)
        .bind(9, e.track_name).bind(10, e.track_id).bind(11, e.device_id).bind(12, e.track_type)
        .bind(13, e.device_name).bind(14, e.device_chain).bind(15, e.parameter_name).bind(16, e.parameter_value)
        .bind(17, e.previous_parameter_value).bind(18, e.parameter_value_percent)
        .bind(19, e.previous_parameter_value_percent).bind(20, e.parameter_display_value)
        .bind(21, e.previous_parameter_display_value).bind(22, e.parameter_is_quantized).bind(23, e.clip_name)
        .bind(24, e.sample_name).bind(25, e.file_path).bind(26, e.bpm).bind(27, e.playing)
        .bind(28, static_cast<int64_t>(storage::now_ms())).bind(29, 0);
    if (!insert.run()) throw std::runtime_error("baseline insert failed");
  }
  if (!tx.commit()) throw std::runtime_error("baseline commit failed");
}

void BM_SaveEventsBatch(benchmark::State& state) {
  Library saved("batch"), bare("bare");
  for (auto* lib : {&saved, &bare}) {
    auto c = lib->connect();
    (void)c.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-1', 1, 1)");
  }
  std::mt19937 rng(7);
  uint64_t clock = 1'700'000'000'000;
  storage::BatchWriter writer;
  auto bare_connection = bare.connect();
  double saved_s = 0, bare_s = 0;
  int64_t events = 0;
  for (auto _ : state) {
    auto batch = make_batch("session-1", clock, rng);
    auto t0 = Clock::now();
    auto ids = storage::save_events_batch(saved.state, batch, writer);
    auto t1 = Clock::now();
    if (!ids) state.SkipWithError(ids.error().c_str());
    bare_insert(bare_connection, batch);
    auto t2 = Clock::now();
    saved_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    events += static_cast<int64_t>(batch.size());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["events_per_s"] = events / saved_s;
  state.counters["baseline_events_per_s"] = events / bare_s;
  state.counters["ratio_to_baseline"] = (events / saved_s) / (events / bare_s);
}
BENCHMARK(BM_SaveEventsBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// Knob turns as a fast capture stores them: one control turned at 10,000 turns/s, stamped in time
// order, 256 to a batch, into a new take of the 500-take / 2,000,000-event library, 30 s of turns
// in all, through the writer's own connection with its checkpointer beside it; beside the same
// batches into a new take of an empty library. The longest batch is what the capture queue must
// ride out (4,096 events, 0.4 s at this rate).
std::vector<TavrinEvent> knob_batch(const std::string& take, uint64_t& clock, int& turn) {
  std::vector<TavrinEvent> batch;
  batch.reserve(256);
  for (int i = 0; i < 256; ++i, ++turn) {
    TavrinEvent e;
    e.protocol = "tavrin.v2";
    e.source = "control_surface";
    e.session_id = take;
    e.timestamp_ms = clock += (turn % 10 == 0);
    e.event_type = "parameter_changed";
    e.title = "Parameter changed";
    e.description = "A device parameter changed.";
    e.track_name = "Lead";
    e.device_name = "Operator";
    e.parameter_name = "Filter Freq";
    e.previous_parameter_value = (turn % 100) / 100.0;
    e.parameter_value = ((turn + 1) % 100) / 100.0;
    e.parameter_display_value = fmt::format("{} Hz", ((turn + 1) % 100) * 100);
    e.previous_parameter_display_value = fmt::format("{} Hz", (turn % 100) * 100);
    batch.push_back(std::move(e));
  }
  return batch;
}

void BM_SaveKnobTurnsBigLibrary(benchmark::State& state) {
  struct Target {
    Library library;
    storage::BatchWriter writer;
    double total_s = 0, longest_s = 0;
  };
  Target big{Library("knobs-big", true)}, empty{Library("knobs-empty")};
  const std::string take = "session-1765000000000";
  for (auto* target : {&big, &empty})
    (void)target->library.connect().exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('" + take +
                                         "', 1, 1)");
  uint64_t clock = 1'765'000'000'000;
  int turn = 0;
  int64_t batches = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1'170; ++i, ++batches) {
      auto batch = knob_batch(take, clock, turn);
      for (auto* target : {&big, &empty}) {
        auto t0 = Clock::now();
        auto ids = storage::save_events_batch(target->library.state, batch, target->writer);
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ids) state.SkipWithError(ids.error().c_str());
        target->total_s += took;
        target->longest_s = std::max(target->longest_s, took);
      }
    }
    state.SetIterationTime(big.total_s);
  }
  state.counters["batch_ms"] = 1000 * big.total_s / batches;
  state.counters["longest_batch_ms"] = 1000 * big.longest_s;
  state.counters["baseline_empty_batch_ms"] = 1000 * empty.total_s / batches;
  state.counters["baseline_empty_longest_batch_ms"] = 1000 * empty.longest_s;
  state.counters["ratio_to_baseline"] = big.total_s / empty.total_s;
}
BENCHMARK(BM_SaveKnobTurnsBigLibrary)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A command's small write (the edit counter's save) under the storage lock while capture writes
// 10,000 knob turns/s into the big library and a reader holds its snapshot a second at a time
// (keeping the log from starting over, as the page's reads do): through a connection as every
// command opens one (no checkpoint of its own while the capture writer's checkpointer runs),
// beside the same write through a connection with SQLite's default automatic checkpoint, which
// copies the log back inside the commit that finds it past 1,000 pages. Taken in turns, 60 each.
void BM_CommandWriteBesideCapture(benchmark::State& state) {
  Library lib("beside", true);
  const std::string take = "session-1765000000000";
  (void)lib.connect().exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('" + take + "', 1, 1)");
  std::mutex storage_lock;
  std::atomic<bool> running{true};
  std::atomic<int64_t> capture_wait_ns{0};
  std::jthread capture([&] {
    storage::BatchWriter writer;
    uint64_t clock = 1'765'000'000'000;
    int turn = 0;
    for (auto next = Clock::now(); running; next += std::chrono::microseconds(25'600)) {
      std::this_thread::sleep_until(next);
      auto batch = knob_batch(take, clock, turn);
      auto asked = Clock::now();
      std::lock_guard lock(storage_lock);
      int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - asked).count();
      if (waited > capture_wait_ns) capture_wait_ns = waited;
      (void)storage::save_events_batch(lib.state, batch, writer);
    }
  });
  std::jthread reader([&] {
    while (running) {
      auto connection = lib.state.for_reading().open_connection();
      (void)connection->exec("SELECT count(*) FROM sessions");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  double took_s[2] = {0, 0}, longest_s[2] = {0, 0};
  int writes = 0;
  for (auto _ : state) {
    for (; writes < 120; ++writes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const int kind = writes % 2;  // 0: as commands open connections, 1: SQLite's default checkpoint
      std::lock_guard lock(storage_lock);
      auto t0 = Clock::now();
      auto connection = lib.connect();
      if (kind == 1) (void)connection.exec("PRAGMA wal_autocheckpoint = 1000");
      auto tx = *sqlite::Transaction::begin(connection);
      auto save = *connection.prepare(
          "INSERT INTO session_change_counts (session_id, stamp, change_count, computed_at_ms) VALUES (?1, 's', ?2, 1) "
          "ON CONFLICT(session_id) DO UPDATE SET change_count = excluded.change_count");
      save.bind(1, take).bind(2, writes);
      if (!save.run() || !tx.commit()) state.SkipWithError("command write failed");
      double took = std::chrono::duration<double>(Clock::now() - t0).count();
      took_s[kind] += took;
      longest_s[kind] = std::max(longest_s[kind], took);
    }
    state.SetIterationTime(took_s[0]);
  }
  running = false;
  state.counters["write_ms"] = 1000 * took_s[0] / (writes / 2);
  state.counters["longest_write_ms"] = 1000 * longest_s[0];
  state.counters["baseline_default_checkpoint_write_ms"] = 1000 * took_s[1] / (writes / 2);
  state.counters["baseline_default_checkpoint_longest_write_ms"] = 1000 * longest_s[1];
  state.counters["ratio_to_baseline"] = took_s[0] / took_s[1];
  state.counters["capture_longest_wait_ms"] = capture_wait_ns / 1e6;
}
BENCHMARK(BM_CommandWriteBesideCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The take list the interface polls, over the shared 500-take / 2,000,000-event library of
// realistic rows (no ANALYZE, as a producer's library is), beside reading the take rows alone.
void BM_SavedSessionMetadata(benchmark::State& state) {
  Library lib("meta", true);
  double list_s = 0, rows_s = 0;
  int64_t calls = 0;
  size_t takes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto rows = storage::saved_session_metadata(lib.state, std::nullopt);
    auto t1 = Clock::now();
    if (!rows) state.SkipWithError(rows.error().c_str());
    takes = rows ? rows->size() : 0;
    {
      auto c = lib.connect();
      auto all = *c.prepare("SELECT * FROM sessions ORDER BY started_at_ms DESC");
      while (*all.step()) benchmark::DoNotOptimize(all.int64(0));
    }
    auto t2 = Clock::now();
    list_s += std::chrono::duration<double>(t1 - t0).count();
    rows_s += std::chrono::duration<double>(t2 - t1).count();
    ++calls;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["takes"] = static_cast<double>(takes);
  state.counters["list_ms"] = 1000 * list_s / calls;
  state.counters["baseline_take_rows_ms"] = 1000 * rows_s / calls;
  state.counters["ratio_to_baseline"] = list_s / rows_s;
}
BENCHMARK(BM_SavedSessionMetadata)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
