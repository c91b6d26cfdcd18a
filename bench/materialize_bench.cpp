// Materialising a heavy take (75 set snapshots, about 47 MB of events, 20,000 parameter moves)
// cold (projection marker removed) and warm (unchanged take). Cold runs twice: a set that keeps
// its devices (older snapshots are read only up to the first) and one whose last snapshot brings
// a new device (every snapshot is read and parsed). Baselines: a bare SELECT of the snapshot
// payloads, parsing them, and rewriting the same 20,000 history rows with a raw insert. The
// storage lock is held for the whole call, so the cold time is also the time capture waits on
// it. Goal: cold under 300 ms, warm in milliseconds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "projection/materialize.hpp"
#include "projection/snapshot_text.hpp"
#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace {

constexpr const char* TAKE = "session-1000";
constexpr int SNAPSHOTS = 75;
constexpr int TRACKS = 32;
constexpr int DEVICES = 6;
constexpr int PARAMS = 14;
constexpr int MOVES = 20000;

// `late_device`: the last snapshot carries one more device that no earlier one has, so finding
// its first observed state means reading every snapshot (the slow case of the rebuild).
std::string snapshot_payload(int round, bool late_device) {
  nlohmann::json tracks = nlohmann::json::array();
  for (int t = 0; t < TRACKS; ++t) {
    nlohmann::json devices = nlohmann::json::array();
    for (int d = 0; d < DEVICES; ++d) {
      nlohmann::json params = nlohmann::json::array();
      for (int p = 0; p < PARAMS; ++p) {
        double v = ((round * 7 + t * 3 + d + p) % 100) / 100.0;
        params.push_back({{"id", 100000 + t * 1000 + d * 100 + p},
                          {"name", fmt::format("Parameter {}", p)},
                          {"value", v},
                          {"display_value", fmt::format("{:.1f} dB", v * 24 - 12)},
                          {"default_value", 0.5},
                          {"min", 0.0},
                          {"max", 1.0},
                          {"normalized_value", v},
                          {"is_quantized", p % 5 == 0},
                          {"value_items", p % 5 == 0 ? nlohmann::json{"Off", "On"} : nlohmann::json::array()},
                          {"automation_state", 0},
                          {"state", 0},
                          {"is_enabled", true}});
      }
      nlohmann::json device = {{"id", 5000 + t * 10 + d},
                               {"name", fmt::format("Device {}", d)},
                               {"class_name", "PluginDevice"},
                               {"class_display_name", "Auto Filter"},
                               {"type", d == 0 ? 1 : 2},
                               {"is_active", (round + d) % 3 != 0},
                               {"parameters", std::move(params)}};
      if (d == DEVICES - 1)
        device["chains"] = {{{"id", 1}, {"name", "Kick"}, {"devices", {{{"id", 2}, {"name", "Sampler"}}}}}};
      devices.push_back(std::move(device));
    }
    if (late_device && t == 0 && round == SNAPSHOTS - 1)
      devices.push_back({{"id", 4999}, {"name", "Late Device"}, {"parameters", {{{"id", 99999}, {"name", "Amount"}, {"value", 0.5}}}}});
    tracks.push_back({{"id", 100 + t},
                      {"name", fmt::format("Track {}", t)},
                      {"index", t},
                      {"color", 16711680 + t},
                      {"clip_slots", nlohmann::json::array()},
                      {"devices", std::move(devices)}});
  }
  return nlohmann::json{{"tracks", std::move(tracks)}, {"signature_numerator", 4}, {"signature_denominator", 4}}.dump();
}

struct Library {
  std::filesystem::path dir;
  tavrin::StorageState state;
  double payload_mb = 0;

  explicit Library(bool late_device) {
    dir = std::filesystem::temp_directory_path() /
          fmt::format("tavrin-materialize-bench-{}-{}", ::getpid(), late_device ? "late" : "steady");
    std::filesystem::create_directories(dir);
    auto path = dir / "tavrin-studio.sqlite";
    if (auto created = tavrin::storage::initialize_database(path); !created) throw std::runtime_error(created.error());
    state.configure(path);
    auto db = state.open_connection();
    if (!db) throw std::runtime_error(db.error());
    (void)db->exec("BEGIN");
    (void)db->exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-1000', 1000, 1000)");
    auto insert = db->prepare(
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "created_at_ms, track_id, device_id, device_name, parameter_name, parameter_value, track_name) "
        "VALUES (?1, 'tavrin.v2', 'control_surface', ?2, ?3, 'T', 'D', ?4, ?3, ?5, ?6, ?7, ?8, ?9, ?10)");
    int64_t at = 1000;
    for (int s = 0; s < SNAPSHOTS; ++s) {
      std::string payload = snapshot_payload(s, late_device);
      payload_mb += payload.size() / 1e6;
      insert->reset();
      insert->bind(1, TAKE).bind(2, "live_set_snapshot").bind(3, ++at).bind(4, payload);
      for (int i = 5; i <= 10; ++i) insert->bind(i, std::nullopt);
      (void)insert->run();
      for (int m = 0; m < MOVES / SNAPSHOTS; ++m) {
        int t = m % TRACKS, d = (m / TRACKS) % DEVICES, p = m % PARAMS;
        insert->reset();
        insert->bind(1, TAKE)
            .bind(2, "parameter_changed")
            .bind(3, ++at)
            .bind(4, std::nullopt)
            .bind(5, std::to_string(100 + t))
            .bind(6, std::to_string(5000 + t * 10 + d))
            .bind(7, fmt::format("Device {}", d))
            .bind(8, fmt::format("Parameter {}", p))
            .bind(9, (m % 100) / 100.0)
            .bind(10, fmt::format("Track {}", t));
        (void)insert->run();
      }
    }
    (void)db->exec("COMMIT");
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~Library() { std::filesystem::remove_all(dir); }
};

Library& library() {
  static Library instance(false);
  return instance;
}

Library& late_device_library() {
  static Library instance(true);
  return instance;
}

// Closing a connection leaves the log unchecked (the library's policy), so the next first
// connection replays it; the bench checkpoints so that each figure measures the call itself.
void checkpoint(Library& lib = library()) {
  auto db = lib.state.open_connection();
  (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void mark_stale(Library& lib) {
  auto db = lib.state.open_connection();
  (void)db->exec("DELETE FROM schema_projection_state");
  (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void materialize_cold(benchmark::State& bench, Library& lib) {
  std::mutex storage_lock;
  double held_ms = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    mark_stale(lib);
    bench.ResumeTiming();
    std::lock_guard lock(storage_lock);
    auto start = std::chrono::steady_clock::now();
    auto done = tavrin::storage::materialize_session_schema(lib.state, TAKE);
    held_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!done) bench.SkipWithError(done.error().c_str());
  }
  bench.counters["payload_MB"] = lib.payload_mb;
  bench.counters["lock_hold_ms"] = held_ms / static_cast<double>(bench.iterations());
}

// The set keeps its devices through the take: the older snapshots are read only up to the first.
void BM_MaterializeCold(benchmark::State& bench) { materialize_cold(bench, library()); }
// A device joins in the last snapshot: every snapshot is read and parsed.
void BM_MaterializeColdLateDevice(benchmark::State& bench) { materialize_cold(bench, late_device_library()); }

void BM_MaterializeWarm(benchmark::State& bench) {
  auto& lib = library();
  (void)tavrin::storage::materialize_session_schema(lib.state, TAKE);
  checkpoint();
  for (auto _ : bench) {
    auto done = tavrin::storage::materialize_session_schema(lib.state, TAKE);
    if (!done) bench.SkipWithError(done.error().c_str());
  }
}

// Baseline: the same snapshot payloads read with a bare SELECT on a fresh connection.
void BM_BaselineSelectSnapshots(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    auto db = lib.state.open_connection();
    auto query = db->prepare("SELECT payload FROM events WHERE session_id = ?1 AND event_type = 'live_set_snapshot'");
    query->bind(1, TAKE);
    size_t bytes = 0;
    while (*query->step()) bytes += query->text(0).size();
    benchmark::DoNotOptimize(bytes);
  }
}

// Baseline: parsing the same payloads into JSON documents on one thread (what the rebuild
// used before the snapshot reader).
void BM_BaselineParseSnapshots(benchmark::State& bench) {
  auto& lib = library();
  std::vector<std::string> payloads;
  {
    auto db = lib.state.open_connection();
    auto query = db->prepare("SELECT payload FROM events WHERE session_id = ?1 AND event_type = 'live_set_snapshot'");
    query->bind(1, TAKE);
    while (*query->step()) payloads.push_back(query->text(0));
  }
  for (auto _ : bench)
    for (const auto& p : payloads) benchmark::DoNotOptimize(nlohmann::json::parse(p));
}

// The same payloads read into trees by the snapshot reader on one thread (its floor).
void BM_BaselineReadSnapshotTrees(benchmark::State& bench) {
  auto& lib = library();
  std::vector<std::string> payloads;
  {
    auto db = lib.state.open_connection();
    auto query = db->prepare("SELECT payload FROM events WHERE session_id = ?1 AND event_type = 'live_set_snapshot'");
    query->bind(1, TAKE);
    while (*query->step()) payloads.push_back(query->text(0));
  }
  for (auto _ : bench)
    for (const auto& p : payloads) benchmark::DoNotOptimize(tavrin::schema_projection::parse_session_tree_text(p));
}

// Baseline for the writes: the take's stored history (20,000 rows) cleared and written again
// with one reused raw insert in one transaction, values copied from memory, then committed.
void BM_BaselineRewriteChanges(benchmark::State& bench) {
  auto& lib = library();
  (void)tavrin::storage::materialize_session_schema(lib.state, TAKE);
  checkpoint();
  std::vector<std::vector<sqlite3_value*>> rows;
  {
    auto db = lib.state.open_connection();
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db->handle(), "SELECT * FROM parameter_changes WHERE session_id = ?1", -1, &read, nullptr);
    sqlite3_bind_text(read, 1, TAKE, -1, SQLITE_STATIC);
    while (sqlite3_step(read) == SQLITE_ROW) {
      std::vector<sqlite3_value*> row;
      for (int i = 0; i < sqlite3_column_count(read); ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(read, i)));
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(read);
  }
  for (auto _ : bench) {
    auto db = lib.state.open_connection();
    (void)db->exec("BEGIN; DELETE FROM parameter_changes WHERE session_id = 'session-1000'");
    std::string sql = "INSERT INTO parameter_changes VALUES (?1";
    for (std::size_t i = 2; i <= rows.front().size(); ++i) sql += fmt::format(", ?{}", i);
    sql += ")";
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &insert, nullptr);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) sqlite3_bind_value(insert, static_cast<int>(i + 1), row[i]);
      if (sqlite3_step(insert) != SQLITE_DONE) bench.SkipWithError(sqlite3_errmsg(db->handle()));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    (void)db->exec("COMMIT");
    bench.PauseTiming();
    db = {};
    checkpoint();
    bench.ResumeTiming();
  }
  bench.counters["rows"] = static_cast<double>(rows.size());
  for (auto& row : rows)
    for (auto* v : row) sqlite3_value_free(v);
}

BENCHMARK(BM_MaterializeCold)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MaterializeColdLateDevice)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MaterializeWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineRewriteChanges)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BaselineSelectSnapshots)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BaselineParseSnapshots)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BaselineReadSnapshotTrees)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {
// Where a warm call spends its time: opening a connection, the watermark, the state row.
void BM_WarmParts(benchmark::State& bench) {
  auto& lib = library();
  (void)tavrin::storage::materialize_session_schema(lib.state, TAKE);
  checkpoint();
  double open_ms = 0, mark_ms = 0, state_ms = 0;
  for (auto _ : bench) {
    auto t0 = std::chrono::steady_clock::now();
    auto db = lib.state.open_connection();
    auto t1 = std::chrono::steady_clock::now();
    auto w = tavrin::storage::session_event_watermark(*db, TAKE);
    auto t2 = std::chrono::steady_clock::now();
    auto c = tavrin::storage::projection_is_current(*db, TAKE, *w);
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(c);
    open_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    mark_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    state_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
  }
  double n = static_cast<double>(bench.iterations());
  bench.counters["open_ms"] = open_ms / n;
  bench.counters["watermark_ms"] = mark_ms / n;
  bench.counters["state_ms"] = state_ms / n;
}
BENCHMARK(BM_WarmParts)->Unit(benchmark::kMicrosecond)->Iterations(5);
}  // namespace
