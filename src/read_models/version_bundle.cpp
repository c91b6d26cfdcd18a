/*
 * Builds one JSON text out of several takes and the saves observed for them. The loader first sums
 * the takes' stored event counts and refuses a request over the limit, then handles the takes in
 * turn: projection brought up to date, records read, text made. Reads of the records go through
 * the functions in BundleSteps, so a caller can supply others. A take that cannot be read is
 * logged and left out, while a failed count or saves read fails the whole call.
 */
#include "read_models/version_bundle.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "projection/materialize.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "shell/logging.hpp"

namespace tavrin::schema_projection {

std::string to_json_text(const CaptureBundle& capture) {
  std::string out = "{\"session\":";
  out += tavrin::to_json_text(capture.session);
  out += ",\"schema\":";
  out += to_json_text(capture.schema);
  out += ",\"changes\":";
  out += to_json_text(capture.changes);
  out += ",\"note_edits\":";
  out += to_json_text(capture.note_edits);
  out += ",\"clip_events\":";
  out += to_json_text(capture.clip_events);
  out += ",\"moments\":";
  out += to_json_text(capture.moments);
  out += '}';
  return out;
}

// The capture texts go in verbatim, so each must already be a complete JSON value. Texts A and B
// give "captures":[A,B]; no texts give an empty array, with the saves still following.
std::string version_bundle_text(const std::vector<std::string>& capture_texts, const std::vector<ObservedSave>& saves) {
  std::string out = "{\"captures\":[";
  for (std::size_t i = 0; i < capture_texts.size(); ++i) {
    if (i) out += ',';
    out += capture_texts[i];
  }
  out += "],\"saves\":";
  out += to_json_text(saves);
  out += '}';
  return out;
}

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

using schema_projection::CaptureBundle;

// Built on the first call and kept for the life of the program, so the returned reference may be
// held.
const BundleSteps& default_bundle_steps() {
  static const BundleSteps steps{
      .load_session = load_session,
      .project_schema = [](const StorageState& state, std::string_view id) { return get_project_schema(state, id); },
      .parameter_changes = get_parameter_changes,
      .note_edits = get_note_edits,
      .clip_events = get_timeline_clip_events,
      .moments = list_creative_moments,
      .observed_saves = get_observed_saves,
      .bring_up_to_date = projection_ready_for_read,
  };
  return steps;
}

// The first step that fails ends the read, and the steps after it are not run. An empty result
// means "leave this take out"; the reason goes only to the log, so a bundle never carries a take
// with some of its records absent.
std::optional<CaptureBundle> read_capture_bundle(const StorageState& state, std::string_view session_id,
                                                 const BundleSteps& steps) {
  auto log = shell::logger(STORAGE_LOG_TARGET);
  auto skip = [&](const std::string& error) -> std::optional<CaptureBundle> {
    log->warn("bundle: skipping {} -> {}", session_id, error);
    return std::nullopt;
  };
  auto session = steps.load_session(state, session_id);
  if (!session) return skip(session.error());
  auto schema = steps.project_schema(state, session_id);
  if (!schema) return skip(schema.error());
  auto changes = steps.parameter_changes(state, session_id);
  if (!changes) return skip(changes.error());
  auto note_edits = steps.note_edits(state, session_id);
  if (!note_edits) return skip(note_edits.error());
  auto clip_events = steps.clip_events(state, session_id);
  if (!clip_events) return skip(clip_events.error());
  auto moments = steps.moments(state, session_id);
  if (!moments) return skip(moments.error());
  return CaptureBundle{std::move(*session),     std::move(*schema),      std::move(*changes),
                       std::move(*note_edits), std::move(*clip_events), std::move(*moments)};
}

// A take with no figures row adds nothing, so stored counts of 1200 and none sum to 1200. An id
// given twice is counted twice, matching the loader, which also reads it twice.
std::expected<uint64_t, std::string> bundle_event_count(const StorageState& state,
                                                        const std::vector<std::string>& session_ids) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto query = connection->prepare("SELECT event_count FROM take_figures WHERE session_id = ?1");
  if (!query) return std::unexpected("Failed to count the version's events: " + query.error());
  uint64_t events = 0;
  for (const auto& id : session_ids) {
    // The statement is prepared once; it has to be reset before it can be bound to the next id.
    query->reset();
    query->bind(1, id);
    auto row = query->step();
    if (!row) return std::unexpected("Failed to count the version's events: " + row.error());
    if (*row) events += static_cast<uint64_t>(query->int64(0));
  }
  return events;
}

std::expected<std::string, std::string> load_version_bundle_text(Guarded<StorageState>& storage,
                                                                 const std::vector<std::string>& session_ids,
                                                                 const GiveWay& way, const BundleSteps& steps) {
  // Counted before any projection work, so a request that is too large is turned away after one
  // small lookup per take.
  auto events = read_library(storage, [&](const StorageState& state) { return bundle_event_count(state, session_ids); });
  if (!events) return std::unexpected(events.error());
  // A sum equal to the limit still passes.
  if (*events > VERSION_BUNDLE_MAX_EVENTS)
    return std::unexpected(fmt::format(
        "These takes hold {} captured events, more than one reading carries ({}). Read each take a page at a "
        "time with load_take_page.",
        *events, VERSION_BUNDLE_MAX_EVENTS));
  std::vector<std::string> captures;
  for (const auto& id : session_ids) {
    // A failure here does not drop the take: the read below is still tried, and its own result
    // decides.
    if (auto built = steps.bring_up_to_date(storage, id, way); !built)
      shell::logger(STORAGE_LOG_TARGET)->warn("bundle: materialize failed for {} -> {}", id, built.error());
    // Waits outside the library read, before each take, so giving way does not prolong a read
    // already begun.
    give_way(way);
    auto capture =
        read_library(storage, [&](const StorageState& state) { return read_capture_bundle(state, id, steps); });
    // Turned into text at once, so the records of only one take are held as structures at a time.
    // Captures keep the order of the ids, but a skipped take leaves no gap: match them by their
    // session, not by position.
    if (capture) captures.push_back(schema_projection::to_json_text(*capture));
  }
  // Asked with the full id list, including takes that were skipped above.
  auto saves =
      read_library(storage, [&](const StorageState& state) { return steps.observed_saves(state, session_ids); });
  if (!saves) return std::unexpected(saves.error());
  return schema_projection::version_bundle_text(captures, *saves);
}

}  // namespace tavrin::storage
