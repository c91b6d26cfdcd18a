/*
 * Brings an organizer database of any earlier shape up to the present tables. CREATE TABLE IF NOT
 * EXISTS covers what is absent but leaves an existing table as it is, so ensure_columns then
 * compares each table with lists of later columns and adds the missing ones. initialize_schema
 * runs these steps in order and stops at the first error. Repeating it on an up-to-date database
 * changes nothing.
 */
#include "releases/organizer_schema.hpp"

#include <fmt/format.h>

namespace tavrin::releases {
namespace {

// Deleting a project takes its tracks, their mixes and the comments on those with it, provided
// foreign keys are enabled on the connection, as SQLite requires. final_bounce_id carries no
// REFERENCES clause, so the schema does not reset it when a mix leaves its track; code that moves
// mixes must do so, as move_bounce does. The indexed columns must already exist in an older table,
// since no list below adds them.
constexpr std::string_view CREATE_TABLES = R"sql(
CREATE TABLE IF NOT EXISTS organizer_projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  artist TEXT NOT NULL DEFAULT '',
  release_date TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  release_type TEXT NOT NULL DEFAULT 'album',
  cover_path TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS organizer_tracks (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES organizer_projects(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  comment TEXT NOT NULL DEFAULT '',
  include_in_export INTEGER NOT NULL DEFAULT 1,
  als_id TEXT,
  als_path TEXT,
  als_name TEXT,
  final_bounce_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_organizer_tracks_project ON organizer_tracks(project_id);
CREATE TABLE IF NOT EXISTS organizer_bounces (
  id TEXT PRIMARY KEY,
  track_id TEXT NOT NULL REFERENCES organizer_tracks(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  file_name TEXT NOT NULL DEFAULT '',
  source_path TEXT,
  file_size_bytes INTEGER NOT NULL DEFAULT 0,
  duration_sec REAL NOT NULL DEFAULT 0,
  sample_rate INTEGER NOT NULL DEFAULT 0,
  channel_count INTEGER NOT NULL DEFAULT 0,
  integrated_lufs REAL,
  dynamic_range_lu REAL,
  max_momentary_lufs REAL,
  max_momentary_time_sec REAL,
  max_short_term_lufs REAL,
  max_short_term_time_sec REAL,
  peak_db REAL NOT NULL DEFAULT 0,
  sample_peak_db REAL,
  clipped_sample_count INTEGER,
  dc_offset_db REAL,
  stereo_correlation REAL,
  stereo_balance_db REAL,
  bit_depth INTEGER,
  leading_silence_sec REAL,
  trailing_silence_sec REAL,
  peak_kind TEXT,
  analysis_version INTEGER,
  volume REAL NOT NULL DEFAULT 1,
  peaks TEXT,
  waveform_path TEXT,
  waveform_points INTEGER,
  waveform_cache_version INTEGER,
  added_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_organizer_bounces_track ON organizer_bounces(track_id);
CREATE TABLE IF NOT EXISTS organizer_comments (
  id TEXT PRIMARY KEY,
  bounce_id TEXT NOT NULL REFERENCES organizer_bounces(id) ON DELETE CASCADE,
  time_sec REAL NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '',
  created_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_organizer_comments_bounce ON organizer_comments(bounce_id);
)sql";

// With project_id as the primary key, a project has at most one link row, which goes when the
// project is deleted.
constexpr std::string_view CREATE_SHARE_LINKS = R"sql(
CREATE TABLE IF NOT EXISTS share_links (
  project_id TEXT PRIMARY KEY REFERENCES organizer_projects(id) ON DELETE CASCADE,
  share_id TEXT NOT NULL,
  url TEXT NOT NULL,
  version INTEGER,
  published_at_ms INTEGER,
  fingerprint TEXT
);
)sql";

// These columns also stand in CREATE_TABLES, so only a table made without them gains them here.
// Keep both places in step. They allow NULL, which is what existing rows then hold.
constexpr ColumnSpec BOUNCE_ANALYSIS_COLUMNS[] = {
    {"max_momentary_lufs", "REAL"},      {"max_momentary_time_sec", "REAL"}, {"max_short_term_lufs", "REAL"},
    {"max_short_term_time_sec", "REAL"}, {"sample_peak_db", "REAL"},         {"clipped_sample_count", "INTEGER"},
    {"dc_offset_db", "REAL"},            {"stereo_correlation", "REAL"},     {"stereo_balance_db", "REAL"},
    {"bit_depth", "INTEGER"},            {"leading_silence_sec", "REAL"},    {"trailing_silence_sec", "REAL"},
};
// SQLite accepts a new NOT NULL column only with a default other than NULL. Existing tracks
// therefore read 1 and stay included.
constexpr ColumnSpec TRACK_EXPORT_COLUMNS[] = {{"include_in_export", "INTEGER NOT NULL DEFAULT 1"}};
// Unlike the two lists above, this one and those after it are not repeated in CREATE_TABLES, so a
// new database gets these columns through ensure_columns too. Rows that already exist read
// 'native' as their origin.
constexpr ColumnSpec PROJECT_ORIGIN_COLUMNS[] = {
    {"origin", "TEXT NOT NULL DEFAULT 'native'"},
    {"source_producer", "TEXT"},
    {"share_id", "TEXT"},
    {"origin_manifest_json", "TEXT"},
};
constexpr ColumnSpec TRACK_SOURCE_COLUMNS[] = {{"source_track_id", "TEXT"}};
// Mixes stored before the column existed read 0 in owns_audio_file.
constexpr ColumnSpec BOUNCE_SOURCE_COLUMNS[] = {
    {"source_bounce_id", "TEXT"},
    {"owns_audio_file", "INTEGER NOT NULL DEFAULT 0"},
};
constexpr ColumnSpec PROJECT_LISTENING_COLUMNS[] = {{"share_show_time", "INTEGER NOT NULL DEFAULT 0"}};
// A plain id without a REFERENCES clause, like final_bounce_id: the database does not check that
// the mix exists.
constexpr ColumnSpec TRACK_LISTENING_COLUMNS[] = {{"share_alternate_bounce_id", "TEXT"}};

}  // namespace

std::expected<void, std::string> ensure_columns(sqlite::Connection& connection, std::string_view table,
                                                std::span<const ColumnSpec> columns) {
  // Table and column names come from the lists of this file, never from outside input.
  auto existing = sqlite::table_column_names(connection, table);
  if (!existing) return std::unexpected(existing.error());
  for (const auto& column : columns) {
    // Only the name is compared. A column that exists with a different declaration is left as it
    // is.
    if (existing->contains(std::string(column.name))) continue;
    // For the track source list this makes "ALTER TABLE organizer_tracks ADD COLUMN
    // source_track_id TEXT;". Names cannot be bound as SQL parameters, so they are formatted into
    // the text.
    auto added =
        connection.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column.name, column.declaration));
    if (!added) return added;
  }
  return {};
}

// Both tables must exist already, because ALTER TABLE cannot create them.
std::expected<void, std::string> ensure_listening_columns(sqlite::Connection& connection) {
  if (auto done = ensure_columns(connection, "organizer_projects", PROJECT_LISTENING_COLUMNS); !done) return done;
  return ensure_columns(connection, "organizer_tracks", TRACK_LISTENING_COLUMNS);
}

std::expected<void, std::string> initialize_schema(sqlite::Connection& connection) {
  // Comes first, since every column step below alters a table made here.
  if (auto done = connection.exec(CREATE_TABLES); !done) return done;
  if (auto done = ensure_columns(connection, "organizer_bounces", BOUNCE_ANALYSIS_COLUMNS); !done) return done;
  if (auto done = ensure_columns(connection, "organizer_tracks", TRACK_EXPORT_COLUMNS); !done) return done;
  if (auto done = ensure_columns(connection, "organizer_projects", PROJECT_ORIGIN_COLUMNS); !done) return done;
  if (auto done = ensure_columns(connection, "organizer_tracks", TRACK_SOURCE_COLUMNS); !done) return done;
  if (auto done = ensure_columns(connection, "organizer_bounces", BOUNCE_SOURCE_COLUMNS); !done) return done;
  if (auto done = ensure_listening_columns(connection); !done) return done;
  return connection.exec(CREATE_SHARE_LINKS);
}

}  // namespace tavrin::releases
