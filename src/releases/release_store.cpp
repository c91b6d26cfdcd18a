/*
 * Saves releases to SQLite and reads them back, with covers and waveforms kept as files beside the
 * rows. A save replaces a release's tracks whole: it writes the asset files, then in one
 * transaction updates the release row, deletes its tracks and inserts tracks, mixes and comments
 * anew, and after the commit removes the owned audio of dropped mixes. Reading has two stages: the
 * load functions fetch rows with file names and peaks still as text, and the attach functions turn
 * those into covers, peaks and channels. Functions taking a storage handle first open a connection
 * and find the assets folder.
 */
#include "releases/release_store.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "releases/organizer_assets.hpp"
#include "releases/organizer_rows.hpp"
#include "releases/owned_audio.hpp"
#include "store/storage_state.hpp"

namespace tavrin::releases {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A mix whose ownership flag is unset is left out, so its source file never gets on the save's
// removal list.
constexpr std::string_view OWNED_AUDIO_SQL =
    "SELECT b.id, b.source_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
    "WHERE t.project_id = ?1 AND b.owns_audio_file = 1 AND b.source_path IS NOT NULL";
constexpr std::string_view WAVEFORM_PATHS_SQL =
    "SELECT b.id, b.waveform_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
    "WHERE t.project_id = ?1 AND b.waveform_path IS NOT NULL";

// Keys the second column by the first for one release. The second column is read as plain text,
// which is why each query passed here filters out its NULLs.
std::expected<std::map<std::string, std::string>, std::string> id_text_map(sqlite::Connection& connection,
                                                                           std::string_view sql,
                                                                           const std::string& project_id,
                                                                           const ReadSteps& steps) {
  auto rows = read_rows<std::pair<std::string, std::string>>(connection, sql, &project_id, steps,
                                                             [](const sqlite::Statement& s) {
                                                               return std::pair{s.text(0), s.text(1)};
                                                             });
  if (!rows) return std::unexpected(rows.error());
  return std::map<std::string, std::string>(rows->begin(), rows->end());
}

constexpr std::string_view PEAKS_SQL =
    "SELECT b.id, b.peaks FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
    "WHERE t.project_id = ?1 AND b.peaks IS NOT NULL";

// For an existing id the update leaves out created_at_ms, origin, source_producer, share_id and
// origin_manifest_json, so those keep their stored values whatever the record says. cover_path is
// overwritten, even with NULL.
constexpr std::string_view UPSERT_PROJECT_SQL = R"sql(
INSERT INTO organizer_projects (id, name, artist, release_date, notes, release_type, cover_path, created_at_ms,
  updated_at_ms, origin, source_producer, share_id, origin_manifest_json, share_show_time)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT(id) DO UPDATE SET name = excluded.name, share_show_time = excluded.share_show_time,
  artist = excluded.artist, release_date = excluded.release_date, notes = excluded.notes,
  release_type = excluded.release_type, cover_path = excluded.cover_path, updated_at_ms = excluded.updated_at_ms
)sql";

// A plain insert with no conflict clause: it counts on save_project having deleted the release's
// old tracks in the same transaction. `position` is the track's index in the list, from which
// load_tracks gets the order back.
constexpr std::string_view INSERT_TRACK_SQL = R"sql(
INSERT INTO organizer_tracks (id, project_id, position, title, comment, include_in_export, als_id, als_path,
  als_name, final_bounce_id, source_track_id, share_alternate_bounce_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
)sql";

// The placeholder numbers are those of the bind calls in insert_bounce, so a new column needs a
// place in the list, a new number and a matching bind. waveform_cache_version has no member in the
// record; it is derived from the waveform path.
constexpr std::string_view INSERT_BOUNCE_SQL = R"sql(
INSERT INTO organizer_bounces (id, track_id, position, file_name, source_path, file_size_bytes, duration_sec,
  sample_rate, channel_count, integrated_lufs, dynamic_range_lu, max_momentary_lufs, max_momentary_time_sec,
  max_short_term_lufs, max_short_term_time_sec, peak_db, sample_peak_db, clipped_sample_count, dc_offset_db,
  stereo_correlation, stereo_balance_db, bit_depth, leading_silence_sec, trailing_silence_sec, peak_kind,
  analysis_version, volume, peaks, waveform_path, waveform_points, waveform_cache_version, added_at_ms,
  source_bounce_id, owns_audio_file)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23,
  ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34)
)sql";

// No position is stored: load_comments orders by time, so the order of a mix's comment list does
// not survive a save.
constexpr std::string_view INSERT_COMMENT_SQL =
    "INSERT INTO organizer_comments (id, bounce_id, time_sec, text, created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)";

std::string peaks_text(const std::vector<double>& peaks) {
  json list = json::array();
  for (double peak : peaks) list.push_back(peak);
  return list.dump();
}

// The prepared inserts of one save, reused for every row.
struct SaveStatements {
  sqlite::Statement track, bounce, comment;
};

// Each mix's waveform after the save, by mix id: its cache file's name, and the stored peaks
// text of the mixes sent without peaks (a listed mix whose waveform was never loaded).
struct MixWaveforms {
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> kept_peaks;
};

std::expected<void, std::string> insert_bounce(SaveStatements& statements, const OrganizerBounce& bounce,
                                               const std::string& track_id, int64_t position,
                                               const MixWaveforms& waveforms) {
  // Three cases: peaks that were sent, even an empty list, replace the stored ones; peaks not sent
  // keep the stored text of this mix id; a mix with neither gets `[]`.
  std::string peaks = "[]";
  if (bounce.peaks) {
    try {
      peaks = peaks_text(*bounce.peaks);
    } catch (const json::exception& error) {
      return failed("encode peaks", error.what());
    }
  } else if (auto kept = waveforms.kept_peaks.find(bounce.id); kept != waveforms.kept_peaks.end()) {
    peaks = kept->second;
  }
  // The name comes from the map even when the mix was sent without channels, so a save that never
  // loaded the waveform still points to the stored file.
  std::optional<std::string> waveform_path;
  if (auto found = waveforms.files.find(bounce.id); found != waveforms.files.end()) waveform_path = found->second;
  auto& s = statements.bounce;
  // SQLite refuses new bindings on a statement that has been stepped, so the reset comes first.
  // All 34 places are bound again for each mix, so nothing of the previous one stays behind.
  s.reset();
  s.bind(1, bounce.id).bind(2, track_id).bind(3, position).bind(4, bounce.file_name).bind(5, bounce.source_path);
  s.bind(6, bounce.file_size_bytes).bind(7, bounce.duration_sec).bind(8, bounce.sample_rate);
  s.bind(9, bounce.channel_count).bind(10, bounce.integrated_lufs).bind(11, bounce.dynamic_range_lu);
  s.bind(12, bounce.max_momentary_lufs).bind(13, bounce.max_momentary_time_sec).bind(14, bounce.max_short_term_lufs);
  s.bind(15, bounce.max_short_term_time_sec).bind(16, bounce.peak_db).bind(17, bounce.sample_peak_db);
  s.bind(18, bounce.clipped_sample_count).bind(19, bounce.dc_offset_db).bind(20, bounce.stereo_correlation);
  s.bind(21, bounce.stereo_balance_db).bind(22, bounce.bit_depth).bind(23, bounce.leading_silence_sec);
  s.bind(24, bounce.trailing_silence_sec).bind(25, bounce.peak_kind).bind(26, bounce.analysis_version);
  s.bind(27, bounce.volume).bind(28, peaks).bind(29, waveform_path).bind(30, bounce.waveform_points);
  // The cache version is 1 with a waveform file and NULL without one, so columns 29 and 31 are
  // filled or empty together.
  s.bind(31, waveform_path ? std::optional<int64_t>(1) : std::nullopt).bind(32, bounce.added_at_ms);
  s.bind(33, bounce.source_bounce_id).bind(34, bounce.owns_audio_file);
  if (auto done = s.run(); !done) return failed("save organizer bounce", done.error());

  for (const auto& comment : bounce.timed_comments) {
    auto& c = statements.comment;
    c.reset();
    c.bind(1, comment.id).bind(2, bounce.id).bind(3, comment.time_sec).bind(4, comment.text);
    c.bind(5, comment.created_at_ms);
    if (auto done = c.run(); !done) return failed("save organizer comment", done.error());
  }
  return {};
}

std::expected<void, std::string> insert_track(SaveStatements& statements, const OrganizerTrack& track,
                                              const std::string& project_id, int64_t position,
                                              const MixWaveforms& waveforms) {
  auto& s = statements.track;
  s.reset();
  s.bind(1, track.id).bind(2, project_id).bind(3, position).bind(4, track.title).bind(5, track.comment);
  s.bind(6, track.include_in_export);
  // The three Live set columns are bound in both branches: SQLite itself keeps old bindings across
  // a reset, so a track without a Live set could otherwise inherit the previous track's.
  if (track.als_file)
    s.bind(7, track.als_file->id).bind(8, track.als_file->path).bind(9, track.als_file->name);
  else
    s.bind(7, std::nullopt).bind(8, std::nullopt).bind(9, std::nullopt);
  s.bind(10, track.final_bounce_id).bind(11, track.source_track_id).bind(12, track.share_alternate_bounce_id);
  if (auto done = s.run(); !done) return failed("save organizer track", done.error());
  // The track row is in place before its mixes name its id; a mix's index becomes its position,
  // starting at 0.
  for (std::size_t i = 0; i < track.bounces.size(); ++i)
    if (auto done = insert_bounce(statements, track.bounces[i], track.id, static_cast<int64_t>(i), waveforms); !done)
      return done;
  return {};
}

// Prepared once per save: a release with 12 tracks of 3 mixes runs the same mix insert 36 times.
// The failure texts match those of the inserts, so both stages are reported alike.
std::expected<SaveStatements, std::string> prepare_inserts(sqlite::Connection& connection) {
  SaveStatements statements;
  auto track = connection.prepare(INSERT_TRACK_SQL);
  if (!track) return failed("save organizer track", track.error());
  auto bounce = connection.prepare(INSERT_BOUNCE_SQL);
  if (!bounce) return failed("save organizer bounce", bounce.error());
  auto comment = connection.prepare(INSERT_COMMENT_SQL);
  if (!comment) return failed("save organizer comment", comment.error());
  return SaveStatements{std::move(*track), std::move(*bounce), std::move(*comment)};
}

std::expected<void, std::string> insert_tracks(sqlite::Connection& connection, const OrganizerProject& project,
                                               const MixWaveforms& waveforms) {
  auto statements = prepare_inserts(connection);
  if (!statements) return std::unexpected(statements.error());
  for (std::size_t i = 0; i < project.tracks.size(); ++i)
    if (auto done = insert_track(*statements, project.tracks[i], project.id, static_cast<int64_t>(i), waveforms); !done)
      return done;
  return {};
}

}  // namespace

std::expected<void, std::string> save_project(sqlite::Connection& connection, const OrganizerProject& project,
                                              const fs::path& assets_dir) {
  // The trimmed text is tested but not stored: " a " keeps its spaces, while "   " is refused.
  // Nothing has been written at this point.
  if (unicode_text::trim(project.id).empty()) return std::unexpected("Organizer project id cannot be empty.");

  // Only a data URL becomes a cover file. With no cover, or with other text, this stays empty and
  // the upsert sets the column to NULL, so a save must carry the cover it wants to keep.
  std::optional<std::string> cover_path;
  if (const auto& cover = project.cover_image_data_url; cover && cover->size() >= 5 && cover->starts_with("data:")) {
    auto name = safe_asset_name(project.id, "cover", "dataurl");
    if (!name) return std::unexpected(name.error());
    // File before row: once the transaction commits, the name it stores belongs to a file already
    // written.
    if (auto written = atomic_write(assets_dir / COVERS_DIR, *name, *cover); !written) return written;
    cover_path = std::move(*name);
  }

  // The old rows must be read now; after the delete below, nothing in them can tell which audio
  // files the dropped mixes owned.
  auto owned =
      id_text_map(connection, OWNED_AUDIO_SQL, project.id,
                  {"prepare existing owned-audio query", "read existing owned audio", "collect existing owned audio"});
  if (!owned) return std::unexpected(owned.error());
  // Ids are gathered over all tracks, so a mix moved to another track of the same release counts
  // as kept. With owned mixes a and b stored and only b in the record, the path of a is put down
  // for removal.
  std::set<std::string> kept_ids;
  for (const auto& track : project.tracks)
    for (const auto& bounce : track.bounces) kept_ids.insert(bounce.id);
  std::vector<std::string> removals;
  for (const auto& [id, path] : *owned)
    if (!kept_ids.contains(id)) removals.push_back(path);

  // These too come from rows about to be deleted. The stored file names are collected first and
  // then overlaid with the waveforms the record brings.
  auto files =
      id_text_map(connection, WAVEFORM_PATHS_SQL, project.id,
                  {"prepare existing waveform query", "read existing waveforms", "collect existing waveforms"});
  if (!files) return std::unexpected(files.error());
  auto kept_peaks =
      id_text_map(connection, PEAKS_SQL, project.id,
                  {"prepare existing peaks query", "read existing peaks", "collect existing peaks"});
  if (!kept_peaks) return std::unexpected(kept_peaks.error());
  MixWaveforms waveforms{std::move(*files), std::move(*kept_peaks)};
  for (const auto& track : project.tracks) {
    for (const auto& bounce : track.bounces) {
      // Absent and empty channels are treated alike: a file already stored stays in use. Peaks
      // differ, as an empty list there replaces the stored one.
      if (!bounce.waveform_channels || bounce.waveform_channels->empty()) continue;
      auto name = safe_asset_name(bounce.id, "wave", "json");
      if (!name) return std::unexpected(name.error());
      std::string encoded;
      try {
        // dump throws on text that is not valid UTF-8; caught here, it becomes an ordinary failure
        // before the transaction starts. The compact output is the form split_plain_string_array
        // can take without a full parse.
        encoded = json(*bounce.waveform_channels).dump();
      } catch (const json::exception& error) {
        return failed("encode waveform cache", error.what());
      }
      if (auto written = atomic_write(assets_dir / WAVEFORMS_DIR, *name, encoded); !written) return written;
      // This replaces the stored name of a known mix or adds one for a new mix, so insert_bounce
      // finds the new file either way.
      waveforms.files[bounce.id] = std::move(*name);
    }
  }

  // The manifest was read as JSON and kept as its compact text, so it needs no encoding here.
  const std::optional<std::string> manifest =
      project.origin_manifest ? std::optional(project.origin_manifest->text) : std::nullopt;

  // The asset files are written by now, so from here to the commit only encoding and database work
  // remains. An early return skips both the commit and the audio removal.
  auto transaction = sqlite::Transaction::begin(connection);
  if (!transaction) return failed("start organizer save transaction", transaction.error());

  auto upsert = connection.prepare(UPSERT_PROJECT_SQL);
  if (!upsert) return failed("save organizer project", upsert.error());
  upsert->bind(1, project.id).bind(2, project.name).bind(3, project.artist).bind(4, project.release_date);
  upsert->bind(5, project.notes).bind(6, project.release_type).bind(7, cover_path).bind(8, project.created_at_ms);
  upsert->bind(9, project.updated_at_ms).bind(10, project.origin).bind(11, project.source_producer);
  upsert->bind(12, project.share_id).bind(13, manifest).bind(14, project.share_show_time);
  if (auto done = upsert->run(); !done) return failed("save organizer project", done.error());

  // Tracks are replaced, not compared. Deleting them takes their mixes and comments along by
  // cascade, so the same ids can be inserted again in the new order.
  auto clear = connection.prepare("DELETE FROM organizer_tracks WHERE project_id = ?1");
  if (!clear) return failed("clear organizer tracks", clear.error());
  if (auto done = clear->bind(1, project.id).run(); !done) return failed("clear organizer tracks", done.error());

  if (auto done = insert_tracks(connection, project, waveforms); !done) return done;
  if (auto done = transaction->commit(); !done) return failed("commit organizer save", done.error());
  // Done only after the commit: had it failed, the old rows would still point to these files. The
  // outcome of a removal does not change the result, since the save already stands.
  for (const auto& path : removals) remove_owned_audio(assets_dir, path);
  return {};
}

// Newest change first, with creation time deciding between equal ones; covers stay as file names.
// The select list and the numbers in the row callback go together, so a column inserted in the
// middle shifts every later number.
std::expected<std::vector<StoredRelease>, std::string> list_release_rows(sqlite::Connection& connection) {
  auto releases = read_rows<StoredRelease>(
      connection,
      "SELECT id, name, artist, release_date, notes, release_type, cover_path, created_at_ms, updated_at_ms, origin, "
      "source_producer, share_id, origin_manifest_json, share_show_time FROM organizer_projects "
      "ORDER BY updated_at_ms DESC, created_at_ms DESC",
      nullptr, {"prepare organizer projects query", "read organizer projects", "collect organizer projects"},
      [](const sqlite::Statement& s) {
        StoredRelease row;
        auto& p = row.project;
        p.id = s.text(0);
        p.name = s.text(1);
        p.artist = s.text(2);
        p.release_date = s.text(3);
        p.notes = s.text(4);
        p.release_type = s.text(5);
        row.cover_file = s.opt_text(6);
        p.created_at_ms = s.int64(7);
        p.updated_at_ms = s.int64(8);
        p.origin = s.text(9);
        p.source_producer = s.opt_text(10);
        p.share_id = s.opt_text(11);
        // A manifest that is nested too deeply or does not parse is dropped, and the release is
        // listed without it. The depth is tested before parsing. `{"b":1,"a":2}` keeps its order
        // in ordered_json, where the plain json type would sort it.
        if (auto manifest = s.opt_text(12)) {
          // Stored as read: the keys keep the bundle's order.
          auto parsed = outside_json::nested_too_deep(*manifest)
                            ? nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded)
                            : nlohmann::ordered_json::parse(*manifest, nullptr, false);
          if (!parsed.is_discarded())
            p.origin_manifest = JsonText{parsed.dump(-1, ' ', false, json::error_handler_t::replace)};
        }
        p.share_show_time = s.int64(13) != 0;
        return row;
      });
  if (!releases) return releases;
  for (auto& release : *releases) {
    // One failing release ends the whole listing; no partial list is returned.
    auto tracks = load_tracks(connection, release.project.id);
    if (!tracks) return std::unexpected(tracks.error());
    release.tracks = std::move(*tracks);
  }
  return releases;
}

std::expected<std::vector<StoredTrack>, std::string> load_tracks(sqlite::Connection& connection,
                                                                 const std::string& project_id) {
  auto tracks = read_rows<StoredTrack>(
      connection,
      "SELECT id, title, comment, include_in_export, als_id, als_path, als_name, final_bounce_id, source_track_id, "
      "share_alternate_bounce_id FROM organizer_tracks WHERE project_id = ?1 ORDER BY position ASC",
      &project_id, {"prepare organizer tracks query", "read organizer tracks", "collect organizer tracks"},
      [](const sqlite::Statement& s) {
        StoredTrack row;
        auto& t = row.track;
        t.id = s.text(0);
        t.title = s.text(1);
        t.comment = s.text(2);
        t.include_in_export = s.int64(3) != 0;
        auto als_id = s.opt_text(4);
        auto als_path = s.opt_text(5);
        // A Live set needs both id and path; with either missing the track has none. A missing
        // name falls back to the whole path.
        if (als_id && als_path) {
          auto name = s.opt_text(6);
          t.als_file = OrganizerAls{*als_id, *als_path, name ? *name : *als_path};
        }
        t.final_bounce_id = s.opt_text(7);
        t.source_track_id = s.opt_text(8);
        t.share_alternate_bounce_id = s.opt_text(9);
        return row;
      });
  if (!tracks) return tracks;
  for (auto& track : *tracks) {
    auto bounces = load_bounces(connection, track.track.id);
    if (!bounces) return std::unexpected(bounces.error());
    track.bounces = std::move(*bounces);
  }
  return tracks;
}

std::expected<std::vector<StoredBounce>, std::string> load_bounces(sqlite::Connection& connection,
                                                                   const std::string& track_id) {
  auto bounces = read_rows<StoredBounce>(
      connection,
      "SELECT id, file_name, source_path, file_size_bytes, duration_sec, sample_rate, channel_count, "
      "integrated_lufs, dynamic_range_lu, max_momentary_lufs, max_momentary_time_sec, max_short_term_lufs, "
      "max_short_term_time_sec, peak_db, sample_peak_db, clipped_sample_count, dc_offset_db, stereo_correlation, "
      "stereo_balance_db, bit_depth, leading_silence_sec, trailing_silence_sec, peak_kind, analysis_version, "
      "volume, peaks, waveform_path, waveform_points, added_at_ms, source_bounce_id, owns_audio_file "
      "FROM organizer_bounces WHERE track_id = ?1 ORDER BY position ASC",
      &track_id, {"prepare organizer bounces query", "read organizer bounces", "collect organizer bounces"},
      [](const sqlite::Statement& s) {
        StoredBounce row;
        auto& b = row.bounce;
        b.id = s.text(0);
        b.file_name = s.text(1);
        b.source_path = s.opt_text(2);
        b.file_size_bytes = s.int64(3);
        b.duration_sec = s.real(4);
        b.sample_rate = s.int64(5);
        b.channel_count = s.int64(6);
        b.integrated_lufs = s.opt_real(7);
        b.dynamic_range_lu = s.opt_real(8);
        b.max_momentary_lufs = s.opt_real(9);
        b.max_momentary_time_sec = s.opt_real(10);
        b.max_short_term_lufs = s.opt_real(11);
        b.max_short_term_time_sec = s.opt_real(12);
        b.peak_db = s.real(13);
        b.sample_peak_db = s.opt_real(14);
        b.clipped_sample_count = s.opt_int64(15);
        b.dc_offset_db = s.opt_real(16);
        b.stereo_correlation = s.opt_real(17);
        b.stereo_balance_db = s.opt_real(18);
        b.bit_depth = s.opt_int64(19);
        b.leading_silence_sec = s.opt_real(20);
        b.trailing_silence_sec = s.opt_real(21);
        b.peak_kind = s.opt_text(22);
        b.analysis_version = s.opt_int64(23);
        b.volume = s.real(24);
        // Peaks stay as text and the waveform as a file name, so listing many mixes costs no
        // parsing and no file reads; `bounce.peaks` has no value until with_waveform fills it.
        row.peaks_text = s.opt_text(25);
        row.waveform_file = s.opt_text(26);
        b.waveform_points = s.opt_int64(27);
        b.added_at_ms = s.int64(28);
        b.source_bounce_id = s.opt_text(29);
        b.owns_audio_file = s.int64(30) != 0;
        return row;
      });
  if (!bounces) return bounces;
  for (auto& bounce : *bounces) {
    auto comments = load_comments(connection, bounce.bounce.id);
    if (!comments) return std::unexpected(comments.error());
    bounce.bounce.timed_comments = std::move(*comments);
  }
  return bounces;
}

// Comments at the same time are ordered by creation: two at 12.5 seconds come oldest first.
std::expected<std::vector<OrganizerComment>, std::string> load_comments(sqlite::Connection& connection,
                                                                        const std::string& bounce_id) {
  return read_rows<OrganizerComment>(
      connection,
      "SELECT id, time_sec, text, created_at_ms FROM organizer_comments WHERE bounce_id = ?1 "
      "ORDER BY time_sec ASC, created_at_ms ASC",
      &bounce_id, {"prepare organizer comments query", "read organizer comments", "collect organizer comments"},
      [](const sqlite::Statement& s) {
        return OrganizerComment{s.text(0), s.real(1), s.text(2), s.int64(3)};
      });
}

namespace {

// All or nothing: missing text, text that is no array, or a single entry that is not a number
// gives an empty list, so `[0.2,"x"]` yields no peaks instead of a shortened curve. The `false`
// argument makes the parser return a discarded value instead of throwing.
std::vector<double> parse_peaks(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<double> peaks;
  peaks.reserve(parsed.size());
  for (const auto& value : parsed) {
    if (!value.is_number()) return {};
    peaks.push_back(value.get<double>());
  }
  return peaks;
}

// An unreadable file and one that is not UTF-8 both give none. The check matters for
// split_plain_string_array, which copies bytes without looking at their encoding.
std::optional<std::string> read_utf8_asset(const fs::path& dir, const std::string& name) {
  auto bytes = read_asset(dir, name);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The compact array the save writes: plain strings (no escapes, no control characters) split
// directly, since a general parse of half a megabyte per mix dominates the listing. Anything
// else returns none and goes through the full parser.
std::optional<std::vector<std::string>> split_plain_string_array(std::string_view text) {
  // The brackets must be the very first and last bytes, so even a trailing newline sends the text
  // to the full parser.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> values;
  std::size_t at = 1;
  const std::size_t end = text.size() - 1;
  // For `["a","b"]` `end` is 8: the first pass takes 1 to 3 and leaves `at` at 4, the second steps
  // over the comma, takes 5 to 7 and stops at 8. `[]` skips the loop and gives an empty list.
  while (at < end) {
    // A comma is required before each value but the first. After a trailing one, as in `["a",]`,
    // `at` has reached `end` and the next test gives none.
    if (!values.empty() && text[at++] != ',') return std::nullopt;
    if (at >= end || text[at] != '"') return std::nullopt;
    const std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    const auto value = text.substr(at + 1, close - at - 1);
    // An escaped quote ends the search early, but the piece then contains its backslash and is
    // refused, so such a string is never split in the wrong place.
    for (unsigned char c : value)
      if (c < 0x20 || c == '\\') return std::nullopt;
    values.emplace_back(value);
    at = close + 1;
  }
  return values;
}

std::optional<std::vector<std::string>> read_waveform(const fs::path& dir, const std::string& name) {
  auto text = read_utf8_asset(dir, name);
  if (!text) return std::nullopt;
  if (auto plain = split_plain_string_array(*text)) return plain;
  auto parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> channels;
  channels.reserve(parsed.size());
  for (auto& value : parsed) {
    // One entry that is not a string drops the whole waveform, so a list with a channel missing is
    // never returned.
    if (!value.is_string()) return std::nullopt;
    channels.push_back(std::move(value.get_ref<std::string&>()));
  }
  return channels;
}

}  // namespace

OrganizerBounce with_waveform(StoredBounce bounce, const fs::path& assets_dir) {
  // Peaks get a value here even when the list is empty, so a mix that passed through counts as
  // sent with peaks: a later save writes this list instead of keeping the stored text.
  bounce.bounce.peaks = parse_peaks(bounce.peaks_text);
  if (bounce.waveform_file)
    bounce.bounce.waveform_channels = read_waveform(assets_dir / WAVEFORMS_DIR, *bounce.waveform_file);
  return std::move(bounce.bounce);
}

// Consumes the rows and keeps their order. Unless waveforms are attached, mixes leave without
// peaks and channels and no waveform file is read. The cover is read in either case, and an
// unreadable one leaves the release without a cover.
OrganizerProject attach_asset_files(StoredRelease release, const fs::path& assets_dir, Waveforms waveforms) {
  auto& project = release.project;
  if (release.cover_file) project.cover_image_data_url = read_utf8_asset(assets_dir / COVERS_DIR, *release.cover_file);
  project.tracks.reserve(release.tracks.size());
  for (auto& track : release.tracks) {
    track.track.bounces.reserve(track.bounces.size());
    for (auto& bounce : track.bounces)
      track.track.bounces.push_back(waveforms == Waveforms::Attached ? with_waveform(std::move(bounce), assets_dir)
                                                                      : std::move(bounce.bounce));
    project.tracks.push_back(std::move(track.track));
  }
  // `project` is a reference into the parameter, so without std::move the whole release would be
  // copied.
  return std::move(project);
}

// Fills only the id and the two waveform columns; the other members keep their defaults, so these
// rows are not complete mixes. They come in track order, then mix order, and an unknown release
// gives an empty list.
std::expected<std::vector<StoredBounce>, std::string> load_release_waveforms(sqlite::Connection& connection,
                                                                             const std::string& project_id) {
  return read_rows<StoredBounce>(
      connection,
      "SELECT b.id, b.peaks, b.waveform_path FROM organizer_bounces b JOIN organizer_tracks t ON t.id = b.track_id "
      "WHERE t.project_id = ?1 ORDER BY t.position ASC, b.position ASC",
      &project_id, {"prepare waveform query", "read waveforms", "collect waveforms"},
      [](const sqlite::Statement& s) {
        StoredBounce row;
        row.bounce.id = s.text(0);
        row.peaks_text = s.opt_text(1);
        row.waveform_file = s.opt_text(2);
        return row;
      });
}

std::expected<std::vector<OrganizerProject>, std::string> list_projects(sqlite::Connection& connection,
                                                                        const fs::path& assets_dir) {
  auto rows = list_release_rows(connection);
  if (!rows) return std::unexpected(rows.error());
  std::vector<OrganizerProject> projects;
  projects.reserve(rows->size());
  for (auto& release : *rows) projects.push_back(attach_asset_files(std::move(release), assets_dir));
  return projects;
}

// Runs on a connection of its own. A failure to open it or to find the assets folder returns
// before anything of the release is written.
std::expected<void, std::string> save_staged_import(const StorageState& storage, const OrganizerProject& project) {
  auto connection = storage.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto assets_dir = storage.organizer_assets_dir();
  if (!assets_dir) return std::unexpected(assets_dir.error());
  return save_project(*connection, project, *assets_dir);
}

// Stops at the rows: no cover or waveform file is opened. The folder is returned with them so that
// attach_asset_files can finish the work without the storage handle.
std::expected<ReleaseRows, std::string> list_organizer_projects(const StorageState& storage) {
  auto connection = storage.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto assets_dir = storage.organizer_assets_dir();
  if (!assets_dir) return std::unexpected(assets_dir.error());
  auto rows = list_release_rows(*connection);
  if (!rows) return std::unexpected(rows.error());
  return ReleaseRows{std::move(*rows), std::move(*assets_dir)};
}

// The same split for one release's waveforms: peaks are still text and channel files unread, and
// with_waveform needs just a row and the folder returned here.
std::expected<WaveformRows, std::string> list_release_waveforms(const StorageState& storage,
                                                                const std::string& project_id) {
  auto connection = storage.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto assets_dir = storage.organizer_assets_dir();
  if (!assets_dir) return std::unexpected(assets_dir.error());
  auto mixes = load_release_waveforms(*connection, project_id);
  if (!mixes) return std::unexpected(mixes.error());
  return WaveformRows{std::move(*mixes), std::move(*assets_dir)};
}

}  // namespace tavrin::releases
