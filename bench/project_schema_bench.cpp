// Reading a take's projected set (100 tracks, 2,000 devices, 100,000 parameters, a quarter of
// them nested) with get_project_schema, beside bare SELECTs of the same rows on one
// connection. Goal: within 2x of the baseline. The JSON reply is timed separately, beside the
// same reply written through a JSON document.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "projection/projected_records.hpp"
#include "projection/projection_reads.hpp"
#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace {

// Compares get_project_schema and its JSON rendering with plain SQL over one seeded session. The
// benchmarks share the database behind library(), which is created and filled on the first call,
// before a timed loop starts, and deleted at program exit. Some cases read the schema inside the
// loop, with or without rendering it, while the two reply cases read it once beforehand and time
// the rendering alone. The counters give the parameters found by one read or the size of the reply
// text.
constexpr const char* TAKE = "session-1000";
constexpr int TRACKS = 100;
constexpr int DEVICES_PER_TRACK = 20;
constexpr int PARAMS_PER_DEVICE = 50;

struct Library {
  std::filesystem::path dir;
  tavrin::StorageState state;

  Library() {
    dir = std::filesystem::temp_directory_path() / fmt::format("tavrin-schema-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto path = dir / "tavrin-studio.sqlite";
    if (auto created = tavrin::storage::initialize_database(path); !created) throw std::runtime_error(created.error());
    state.configure(path);
    // One transaction around the 102,101 inserts spares a commit per row. The session id written
    // out here must equal TAKE, which the rows below bind as their session_id.
    auto db = state.open_connection();
    (void)db->exec("BEGIN");
    (void)db->exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('session-1000', 1000, 1000)");
    auto track = db->prepare("INSERT INTO tracks (id, session_id, ableton_id, name, number, type, chain_index) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, 'audio', ?5)");
    auto device = db->prepare(
        "INSERT INTO devices (id, session_id, track_id, ableton_id, name, role, class_name, chain_index, rack_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'audio_effect', 'Eq8', ?6, ?7)");
    auto param = db->prepare(
        "INSERT INTO parameters (id, session_id, device_id, parent_parameter_id, name, value, display_value, "
        "initial_value, initial_display_value, default_value, min, max, normalized_value, is_quantized, value_items, "
        "automation_state, parameter_state, is_enabled, chain_index) VALUES (?1, ?2, ?3, ?4, ?5, 0.5, '0 dB', 0.4, "
        "'-1 dB', 0.5, 0.0, 1.0, 0.5, 0, ?6, 0, 0, 1, ?7)");
    for (int t = 0; t < TRACKS; ++t) {
      std::string track_id = fmt::format("{}::t::{}", TAKE, t);
      // SQLite takes new bindings only on a reset statement, and the reset keeps the old values,
      // so an optional column has to be bound on each pass, to null where it has no value.
      track->reset();
      track->bind(1, track_id).bind(2, TAKE).bind(3, std::to_string(t)).bind(4, fmt::format("Track {}", t)).bind(5, t);
      (void)track->run();
      for (int d = 0; d < DEVICES_PER_TRACK; ++d) {
        std::string device_id = fmt::format("{}::d::{}", track_id, d);
        device->reset();
        device->bind(1, device_id).bind(2, TAKE).bind(3, track_id).bind(4, std::to_string(d)).bind(5, "EQ Eight").bind(6, d);
        // Only the first device of a track gets a rack, so 100 of the 2,000 have one.
        if (d == 0)
          device->bind(7, R"({"chains":[{"ableton_id":"1","name":"Kick","index":0,"devices":[]}],"drum_pads":[]})");
        else
          device->bind(7, std::nullopt);
        (void)device->run();
        for (int p = 0; p < PARAMS_PER_DEVICE; ++p) {
          // True for p = 3, 7 and so on up to 47: 12 of a device's 50 parameters, so 24,000 rows
          // are nested and 76,000 are top level.
          bool nested = p % 4 == 3;
          // A nested parameter hangs under the one before it: p = 3 gets an id ending in
          // ::p::2::c::0 and a parent ending in ::p::2. That parent was inserted on the previous
          // pass and is never nested itself.
          std::string param_id = nested ? fmt::format("{}::p::{}::c::0", device_id, p - 1) : fmt::format("{}::p::{}", device_id, p);
          param->reset();
          param->bind(1, param_id).bind(2, TAKE).bind(3, device_id);
          if (nested) param->bind(4, fmt::format("{}::p::{}", device_id, p - 1));
          else param->bind(4, std::nullopt);
          param->bind(5, fmt::format("Parameter {}", p)).bind(6, p % 10 == 0 ? R"(["Off","On"])" : "[]").bind(7, p);
          (void)param->run();
        }
      }
    }
    (void)db->exec("COMMIT");
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~Library() { std::filesystem::remove_all(dir); }
};

Library& library() {
  static Library instance;
  return instance;
}

void BM_GetProjectSchema(benchmark::State& bench) {
  auto& lib = library();
  size_t params = 0;
  for (auto _ : bench) {
    auto schema = tavrin::storage::get_project_schema(lib.state, TAKE);
    if (!schema) {
      // SkipWithError only marks the run as failed, so the return is needed to keep the code below
      // from using a schema that is not there.
      bench.SkipWithError(schema.error().c_str());
      return;
    }
    // Starts again each iteration, so the counter shows one read's count and not a sum over
    // iterations.
    params = 0;
    for (const auto& t : schema->tracks)
      for (const auto& d : t.devices) params += d.parameters.size();
    benchmark::DoNotOptimize(schema);
  }
  bench.counters["top_level_params"] = static_cast<double>(params);
}

void BM_GetProjectSchemaWithJson(benchmark::State& bench) {
  auto& lib = library();
  size_t bytes = 0;
  for (auto _ : bench) {
    auto schema = tavrin::storage::get_project_schema(lib.state, TAKE);
    bytes = tavrin::schema_projection::to_json_text(*schema).size();
  }
  bench.counters["reply_MB"] = bytes / 1e6;
}

// The reply text alone, streamed, beside the same text written through a JSON document.
void BM_ReplyText(benchmark::State& bench) {
  auto schema = tavrin::storage::get_project_schema(library().state, TAKE);
  size_t bytes = 0;
  for (auto _ : bench) bytes = tavrin::schema_projection::to_json_text(*schema).size();
  bench.counters["reply_MB"] = bytes / 1e6;
}

void BM_BaselineReplyDocument(benchmark::State& bench) {
  auto schema = tavrin::storage::get_project_schema(library().state, TAKE);
  size_t bytes = 0;
  // Builds the full document before dumping it. The dump arguments ask for compact text, leave
  // non-ASCII characters unescaped and replace invalid UTF-8 instead of throwing.
  for (auto _ : bench)
    bytes = tavrin::schema_projection::to_json(*schema).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
  bench.counters["reply_MB"] = bytes / 1e6;
}

// Baseline: the three SELECTs of the same rows and columns, each cell read, on one connection.
void BM_BaselineBareSelects(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    // Opening the connection and preparing the three statements happen inside the loop, so their
    // cost is part of the baseline.
    auto db = lib.state.open_connection();
    size_t cells = 0;
    for (const char* sql :
         {"SELECT id, device_id, parent_parameter_id, name, value, display_value, initial_value, "
          "initial_display_value, default_value, unit, min, max, normalized_value, is_quantized, value_items, "
          "automation_state, parameter_state, is_enabled FROM parameters WHERE session_id = ?1 "
          "ORDER BY chain_index ASC, id ASC",
          "SELECT id, track_id, ableton_id, name, role, chain_index, enabled, initial_enabled, host_parameter_count, "
          "class_name, preset_name, rack_json, als_id FROM devices WHERE session_id = ?1 ORDER BY chain_index ASC, "
          "id ASC",
          "SELECT id, ableton_id, name, number, type, color, group_id, chain_index, als_id FROM tracks "
          "WHERE session_id = ?1 ORDER BY chain_index ASC, number ASC"}) {
      auto query = db->prepare(sql);
      query->bind(1, TAKE);
      // opt_text fetches the cell; adding has_value() counts the non-null ones and gives the reads
      // a result for DoNotOptimize to keep alive.
      while (*query->step())
        for (int c = 0; c < query->column_count(); ++c) cells += query->opt_text(c).has_value();
    }
    benchmark::DoNotOptimize(cells);
  }
}

BENCHMARK(BM_GetProjectSchema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetProjectSchemaWithJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineBareSelects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplyText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineReplyDocument)->Unit(benchmark::kMillisecond);

}  // namespace
