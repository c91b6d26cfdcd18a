// A library of 500 takes and 2,000,000 realistic events (knob turns with their display values
// and payloads, clip and track edits, grouped into actions as capture leaves them), for the
// load test and the benchmarks. Generated once in SQL (a few seconds) into a cache file beside
// the build, then copied for each use.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::test {

inline constexpr int BIG_LIBRARY_TAKES = 500;
inline constexpr int BIG_LIBRARY_EVENTS_PER_TAKE = 4'000;

// Rows in take and time order, one take every 10,000 s, one event every 100 ms. Every third
// knob turn starts an action, the others join the one before.
inline constexpr const char* BIG_LIBRARY_SQL = R"sql(
WITH RECURSIVE take(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM take WHERE n < 499)
INSERT INTO sessions (id, capture_status, capture_name, started_at_ms, ended_at_ms, created_at_ms)
  SELECT 'session-' || (1600000000000 + n * 10000000), 'complete', 'Song ' || n, 1600000000000 + n * 10000000,
         1600000000000 + n * 10000000 + 400000, 1600000000000 + n * 10000000 FROM take;
WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n < 1999999)
INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, payload,
                    track_name, device_name, parameter_name, parameter_value, previous_parameter_value,
                    parameter_display_value, previous_parameter_display_value, clip_name, created_at_ms,
                    value_unreadable, action_id, action_cause)
  SELECT n + 1, 'session-' || (1600000000000 + (n / 4000) * 10000000), 'tavrin.v2', 'control_surface',
         CASE WHEN n % 50 = 0 THEN 'clip_fired' WHEN n % 97 = 0 THEN 'track_name_changed' ELSE 'parameter_changed' END,
         1600000000000 + (n / 4000) * 10000000 + (n % 4000) * 100,
         'Parameter Changed', 'Filter Freq on Operator in Lead changed',
         '{"track":"Lead","device":"Operator","parameter":"Filter Freq","value":' || ((n % 100) / 100.0) || '}',
         'Lead ' || (n % 8), 'Operator', 'Filter Freq', (n % 100) / 100.0, ((n + 99) % 100) / 100.0,
         ((n % 100) * 100) || ' Hz', (((n + 99) % 100) * 100) || ' Hz',
         CASE WHEN n % 50 = 0 THEN 'Verse ' || (n % 7) END,
         1600000000000 + (n / 4000) * 10000000 + (n % 4000) * 100, 0,
         CASE WHEN n % 3 = 0 THEN n + 1 ELSE n + 1 - n % 3 END, 'unknown'
  FROM i;
)sql";

inline std::filesystem::path big_library_cache(const std::filesystem::path& folder) {
  return folder / "big-library-500x4000-v1.sqlite";
}

// The cached library, generated when missing. Safe when two processes ask at once: each
// generates into a file of its own and the first rename wins.
inline std::filesystem::path big_library(const std::filesystem::path& folder) {
  auto cached = big_library_cache(folder);
  if (std::filesystem::exists(cached)) return cached;
  std::filesystem::create_directories(folder);
  auto building = folder / ("big-library-" + std::to_string(::getpid()) + ".sqlite");
  std::filesystem::remove(building);
  if (auto made = storage::initialize_database(building); !made) throw std::runtime_error(made.error());
  {
    auto db = sqlite::Connection::open(building.string());
    if (!db) throw std::runtime_error(db.error());
    // Written without the log and with the per-take figures counted once at the end.
    auto run = [&](const std::string& sql) {
      if (auto done = db->exec(sql); !done) throw std::runtime_error(done.error() + " in big library");
    };
    run("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; DROP TRIGGER take_figures_insert; "
        "DROP TRIGGER take_newest_insert;");
    run(std::string("BEGIN; ") + BIG_LIBRARY_SQL + " COMMIT;");
    run("PRAGMA journal_mode = WAL;");
  }
  // Puts the triggers back and counts the figures from the events, then folds the log into the
  // file so that a copy of the file alone is the whole library.
  if (auto made = storage::initialize_database(building); !made) throw std::runtime_error(made.error());
  {
    auto db = sqlite::Connection::open(building.string());
    if (!db || !db->exec("PRAGMA wal_checkpoint(TRUNCATE)")) throw std::runtime_error("big library checkpoint");
  }
  std::error_code ignored;
  std::filesystem::rename(building, cached, ignored);
  std::filesystem::remove(building, ignored);
  return cached;
}

// A private copy of the cached library at `target`.
inline void copy_big_library(const std::filesystem::path& cache_folder, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(big_library(cache_folder), target, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace tavrin::test
