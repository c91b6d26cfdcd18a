// A version bundle of 10 cold takes of 20,000 events each (set snapshots, parameter moves, clip
// arrivals, note edits, saves), read as the command reads it, beside a bare SELECT of the same
// events.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "read_models/version_bundle.hpp"
#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace {

constexpr int TAKES = 10;
constexpr int EVENTS_PER_TAKE = 20000;
// Must divide EVENTS_PER_TAKE evenly. With 8, a snapshot comes every 2500 events and the index
// ends at 7; with 7, the step would be 2857 and event 19999 would index an eighth payload that
// does not exist.
constexpr int SNAPSHOTS = 8;
// Together with the next two constants this gives 16 * 4 * 12 = 768 parameters in each snapshot.
constexpr int TRACKS = 16;
constexpr int DEVICES = 4;
constexpr int PARAMS = 12;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `round` shifts every parameter value, so successive snapshots of a take differ while their ids
// and names stay the same.
std::string snapshot_payload(int round) {
  nlohmann::json tracks = nlohmann::json::array();
  for (int t = 0; t < TRACKS; ++t) {
    nlohmann::json devices = nlohmann::json::array();
    for (int d = 0; d < DEVICES; ++d) {
      nlohmann::json params = nlohmann::json::array();
      for (int p = 0; p < PARAMS; ++p) {
        // Stays within 0 to 0.99. For round 1, track 2, device 3, parameter 4 the sum is 7 + 6 + 3
        // + 4 = 20, so the value is 0.20 and is displayed as -7.2 dB.
        double v = ((round * 7 + t * 3 + d + p) % 100) / 100.0;
        // Ids stay unique while there are at most 10 devices per track and 100 parameters per
        // device; track 2, device 3, parameter 4 gets 102304.
        params.push_back({{"id", 100000 + t * 1000 + d * 100 + p},
                          {"name", fmt::format("Parameter {}", p)},
                          {"value", v},
                          {"display_value", fmt::format("{:.1f} dB", v * 24 - 12)},
                          {"min", 0.0},
                          {"max", 1.0},
                          {"is_quantized", p % 5 == 0}});
      }
      // The parameter events written by `Library` compute device ids with the same formula, so the
      // two must change together.
      devices.push_back({{"id", 5000 + t * 10 + d},
                         {"name", fmt::format("Device {}", d)},
                         {"class_name", "PluginDevice"},
                         {"type", d == 0 ? 1 : 2},
                         {"parameters", std::move(params)}});
    }
    // Track ids start at 100 here and in the parameter events, which lets an event's `track_id`
    // match a track of the snapshot.
    tracks.push_back({{"id", 100 + t}, {"name", fmt::format("Track {}", t)}, {"index", t}, {"devices", std::move(devices)}});
  }
  return nlohmann::json{{"tracks", std::move(tracks)}, {"signature_numerator", 4}, {"signature_denominator", 4}}.dump();
}

struct Library {
  std::filesystem::path dir;
  tavrin::StorageState state;
  std::vector<std::string> takes;

  // Fills the database in one transaction, which spares a commit per event, then empties the
  // write-ahead log so the benchmarks start from the main database file. Failing to create or open
  // the database throws.
  Library() {
    dir = std::filesystem::temp_directory_path() / fmt::format("tavrin-bundle-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto path = dir / "tavrin-studio.sqlite";
    if (auto created = tavrin::storage::initialize_database(path); !created) throw std::runtime_error(created.error());
    state.configure(path);
    auto db = state.open_connection();
    if (!db) throw std::runtime_error(db.error());
    (void)db->exec("BEGIN");
    // Prepared once and reused for every event. `?3` fills both the event time and the creation
    // time.
    auto insert = db->prepare(
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "created_at_ms, track_id, device_id, device_name, parameter_name, parameter_value, track_name, clip_name) "
        "VALUES (?1, 'tavrin.v2', 'control_surface', ?2, ?3, 'T', 'D', ?4, ?3, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    // The payloads are built once and shared by all takes.
    std::vector<std::string> snapshots;
    for (int s = 0; s < SNAPSHOTS; ++s) snapshots.push_back(snapshot_payload(s));
    for (int k = 0; k < TAKES; ++k) {
      // Takes start 10,000,000 ms apart and their events are 1 ms apart, so a take spans 20 s and
      // never overlaps the next.
      int64_t at = 1'700'000'000'000 + k * 10'000'000;
      auto take = fmt::format("session-{}", at);
      takes.push_back(take);
      (void)db->exec(fmt::format("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('{}', {}, {})", take,
                                 at, at));
      // Readies the shared statement for one event and returns it, so the caller can bind further
      // columns before running it. Each call moves the time on by 1 ms, which keeps timestamps
      // within a take distinct and rising.
      auto row = [&](const char* type, std::optional<std::string> payload) {
        insert->reset();
        insert->bind(1, take).bind(2, type).bind(3, ++at).bind(4, payload);
        // SQLite keeps bindings across a reset, so without this an event would inherit the track,
        // device or clip of an earlier one.
        for (int i = 5; i <= 11; ++i) insert->bind(i, std::nullopt);
        return &*insert;
      };
      for (int e = 0; e < EVENTS_PER_TAKE; ++e) {
        // The remainders tested in this chain do not overlap. Each take gets 8 snapshots, 40
        // saves, 200 clip arrivals and 200 note edits, leaving 19,552 parameter moves.
        if (e % (EVENTS_PER_TAKE / SNAPSHOTS) == 0) {
          (void)row("live_set_snapshot", snapshots[e / (EVENTS_PER_TAKE / SNAPSHOTS)])->run();
        } else if (e % 500 == 1) {
          (void)row("project_saved", fmt::format(R"({{"project_path":"/music/Song {}.als"}})", k))->run();
        } else if (e % 100 == 2) {
          (void)row("midi_clip_created", R"({"arrangement_start_beats":16,"observed_arrangement_position":"5.1.1"})")
              ->bind(10, "Track 1")
              .bind(11, fmt::format("Clip {}", e))
              .run();
        } else if (e % 100 == 3) {
          (void)row("clip_notes_changed",
                    R"({"change_kind":"notes_added","note_count":2,"midi_notes":[{"pitch":60,"start_time":0,"duration":1},{"pitch":64,"start_time":1,"duration":1}]})")
              ->run();
        } else {
          // Event 100, for example, gives track 4, device (100 / 16) % 4 = 2 and parameter 4, so
          // it is stored with track id 104 and device id 5042, both present in the snapshots.
          int t = e % TRACKS, d = (e / TRACKS) % DEVICES, p = e % PARAMS;
          (void)row("parameter_changed", std::nullopt)
              ->bind(5, std::to_string(100 + t))
              .bind(6, std::to_string(5000 + t * 10 + d))
              .bind(7, fmt::format("Device {}", d))
              .bind(8, fmt::format("Parameter {}", p))
              .bind(9, (e % 100) / 100.0)
              .bind(10, fmt::format("Track {}", t))
              .run();
        }
      }
    }
    (void)db->exec("COMMIT");
    (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~Library() { std::filesystem::remove_all(dir); }
};

// The database is built on the first call. Benchmarks call this before their loops, so the build
// is not timed.
Library& library() {
  static Library instance;
  return instance;
}

// Clears the projection state of all takes, so the next read has to materialise each again, and
// empties the write-ahead log so every cold pass starts alike.
void mark_cold() {
  auto db = library().state.open_connection();
  (void)db->exec("DELETE FROM schema_projection_state");
  (void)db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The command's reply over every take, asked one take at a time (a version's takes together hold
// more events than one reading carries): the whole ("call_ms") and the slowest take
// ("per_take_longest_ms"), each take's materialising under the storage lock and its reads beside it.
void BM_VersionBundleCold(benchmark::State& bench) {
  auto& lib = library();
  tavrin::Guarded<tavrin::StorageState> storage;
  storage.value = lib.state;
  double longest = 0, slowest_take = 0;
  size_t reply_bytes = 0;
  for (auto _ : bench) {
    // Marking cold is kept out of the library's time, and out of the counters too, since `start`
    // is taken after it.
    bench.PauseTiming();
    mark_cold();
    bench.ResumeTiming();
    auto start = Clock::now();
    // Reset for each pass, so the counter reports the size of one pass and not the sum over
    // iterations.
    reply_bytes = 0;
    for (const auto& take : lib.takes) {
      auto one = Clock::now();
      auto text = tavrin::storage::load_version_bundle_text(storage, {take}, {});
      if (!text) {
        bench.SkipWithError(text.error().c_str());
        return;
      }
      reply_bytes += text->size();
      slowest_take = std::max(slowest_take, ms_since(one));
    }
    // The counters keep the worst iteration, while the library's own time is an average.
    longest = std::max(longest, ms_since(start));
  }
  bench.counters["call_ms"] = longest;
  bench.counters["per_take_longest_ms"] = slowest_take;
  bench.counters["reply_MB"] = static_cast<double>(reply_bytes) / 1e6;
}

// Warm: the projections are current, so only the reads remain.
void BM_VersionBundleWarm(benchmark::State& bench) {
  auto& lib = library();
  tavrin::Guarded<tavrin::StorageState> storage;
  storage.value = lib.state;
  // Brings every projection up to date before timing; nothing in the loop marks them cold again.
  for (const auto& take : lib.takes) (void)tavrin::storage::load_version_bundle_text(storage, {take}, {});
  for (auto _ : bench) {
    for (const auto& take : lib.takes) {
      auto text = tavrin::storage::load_version_bundle_text(storage, {take}, {});
      benchmark::DoNotOptimize(text ? text->size() : 0);
    }
  }
}

// Baseline: every event row of the same takes read with a bare SELECT on one connection.
void BM_BaselineSelectEvents(benchmark::State& bench) {
  auto& lib = library();
  for (auto _ : bench) {
    // Opening the connection is part of the measured time, once per iteration.
    auto db = lib.state.open_connection();
    size_t bytes = 0;
    for (const auto& take : lib.takes) {
      auto query = db->prepare("SELECT * FROM events WHERE session_id = ?1 ORDER BY timestamp_ms, id");
      query->bind(1, take);
      // Fetching each non-null column as text makes SQLite deliver the values instead of merely
      // stepping over the rows.
      while (*query->step())
        for (int c = 0; c < query->column_count(); ++c) bytes += query->is_null(c) ? 0 : query->text(c).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_VersionBundleCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VersionBundleWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BaselineSelectEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {
// Where one cold take's hold goes, step by step, and its reply text (written outside the lock).
void BM_ColdTakeSteps(benchmark::State& bench) {
  auto& lib = library();
  const auto& steps = tavrin::storage::default_bundle_steps();
  const auto& take = lib.takes[0];
  tavrin::Guarded<tavrin::StorageState> storage;
  storage.value = lib.state;
  // Sums per step over all iterations, indexed by the number given to `lap`.
  double t[8] = {};
  for (auto _ : bench) {
    bench.PauseTiming();
    mark_cold();
    bench.ResumeTiming();
    auto at = Clock::now();
    // Adds the time since the previous lap to slot `i` and restarts the clock, so consecutive laps
    // leave no gap between steps.
    auto lap = [&](int i) {
      t[i] += ms_since(at);
      at = Clock::now();
    };
    (void)steps.bring_up_to_date(storage, take, {});
    lap(0);
    auto session = steps.load_session(lib.state, take);
    lap(1);
    auto schema = steps.project_schema(lib.state, take);
    lap(2);
    auto changes = steps.parameter_changes(lib.state, take);
    lap(3);
    auto notes = steps.note_edits(lib.state, take);
    lap(4);
    auto clips = steps.clip_events(lib.state, take);
    auto moments = steps.moments(lib.state, take);
    lap(5);
    // Moving the parts into the bundle falls into the last lap, so it counts toward `json_ms`.
    tavrin::schema_projection::CaptureBundle capture{std::move(*session), std::move(*schema), std::move(*changes),
                                                     std::move(*notes),   std::move(*clips),  std::move(*moments)};
    benchmark::DoNotOptimize(tavrin::schema_projection::to_json_text(capture).size());
    lap(6);
  }
  double n = static_cast<double>(bench.iterations());
  // The order must follow the lap numbers: a new step needs a name at its place here and a higher
  // bound in the loop below.
  const char* names[] = {"materialize_ms", "session_ms", "schema_ms", "changes_ms", "notes_ms", "clips_moments_ms",
                         "json_ms"};
  for (int i = 0; i < 7; ++i) bench.counters[names[i]] = t[i] / n;
}
BENCHMARK(BM_ColdTakeSteps)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace
