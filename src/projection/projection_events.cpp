/*
 * Turns a take's stored event rows into a fallback tree of tracks, an ordered list of moves, or
 * the arrangement position held in one payload. The tree keeps the latest focus payload of each
 * track, drops those whose name another track has since taken, adds created tracks not yet
 * covered, and hands the result to the set parser. Moves go row by row into a MoveList, which also
 * holds the texts and contexts they refer to. A payload that is not JSON adds nothing, while a
 * failed query or a column of the wrong type ends the call with an error.
 */
#include "projection/projection_events.hpp"

#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/als_links.hpp"
#include "projection/json_values.hpp"
#include "projection/projection_query.hpp"
#include "core/outside_json.hpp"

namespace tavrin::storage {
namespace {

using json = nlohmann::json;
using schema_projection::values::member;

std::unexpected<std::string> failed(std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}: {}", what, error));
}

// One device with the role "instrument" or one clip flagged as MIDI is enough. The clip flag may
// be `true` or the integer 1; 2 does not count, nor does 1.0, which the JSON library holds as a
// float.
bool is_midi_focus(const json& payload) {
  if (const auto* devices = member(payload, "devices"); devices && devices->is_array()) {
    for (const auto& device : *devices) {
      const auto* role = member(device, "role");
      if (role && role->is_string() && role->get_ref<const std::string&>() == "instrument") return true;
    }
  }
  if (const auto* clips = member(payload, "clips"); clips && clips->is_array()) {
    for (const auto& clip : *clips) {
      const auto* midi = member(clip, "is_midi_clip");
      if (!midi) continue;
      if (midi->is_boolean() && midi->get<bool>()) return true;
      if (midi->is_number_integer() && !midi->is_number_float() && schema_projection::values::integer(midi) == 1)
        return true;
    }
  }
  return false;
}

// The pointer leads into `payload`, so it holds only while that object lives unchanged. A missing,
// non-string or empty name gives null; a name made of spaces is accepted.
const std::string* non_empty_name(const json& payload) {
  const auto* name = member(payload, "name");
  if (name && name->is_string() && !name->get_ref<const std::string&>().empty())
    return &name->get_ref<const std::string&>();
  return nullptr;
}

}  // namespace

ArrangementContext arrangement_context_from_payload(const std::optional<std::string>& payload) {
  ArrangementContext context;
  if (!payload) return context;
  auto parsed = outside_json::parse_or_discarded(*payload);
  if (parsed.is_discarded()) return context;
  using namespace schema_projection::values;
  // Each field is read by itself, so a payload can fill some and leave the others absent.
  context.observed_arrangement_position = any_string(member(parsed, "observed_arrangement_position"));
  context.observed_arrangement_beats = real(member(parsed, "observed_arrangement_beats"));
  context.arrangement_start_beats = real(member(parsed, "arrangement_start_beats"));
  context.arrangement_end_beats = real(member(parsed, "arrangement_end_beats"));
  return context;
}

std::expected<std::vector<schema_projection::ParsedTrack>, std::string> build_tree_from_events(
    sqlite::Connection& connection, std::string_view session_id) {
  // The few events of these types are found on the take's type index and put in order there ("+"
  // keeps the planner off the time index, where it would walk every event of a long take).
  std::vector<std::string> payloads;
  // Oldest first, with the id settling equal times: the loop below lets a later payload overwrite
  // an earlier one, so this order decides which state of a track survives.
  auto focus = for_each_row(connection,
                        "SELECT payload FROM events WHERE session_id = ?1 "
                        "AND event_type IN ('selected_track_focus_snapshot', 'selected_track_snapshot') "
                        "AND payload IS NOT NULL ORDER BY +timestamp_ms ASC, id ASC",
                        session_id, "Failed to prepare focus query", "Failed to read focus snapshots",
                        "Failed to collect focus snapshots", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
                          auto text = row.text(0);
                          if (!text) return std::unexpected(text.error());
                          payloads.push_back(std::move(*text));
                          return {};
                        });
  if (!focus) return std::unexpected(focus.error());

  // `latest` has no order of its own, so `key_order` keeps the order in which tracks were first
  // seen and `name_owner` the key that last used each name.
  std::vector<std::string> key_order;
  std::unordered_map<std::string, json> latest;
  std::unordered_map<std::string, std::string> name_owner;
  for (const auto& text : payloads) {
    auto payload = outside_json::parse_or_discarded(text);
    if (payload.is_discarded()) continue;
    // Only an explicit `false` rules a payload out; a missing or non-boolean flag lets it through.
    if (const auto* available = member(payload, "available");
        available && available->is_boolean() && !available->get<bool>())
      continue;
    std::string key;
    // Keying by id lets a renamed track keep its entry and its place. The name stands in when the
    // id is missing or null, and a payload with neither cannot be matched to a track, so it is
    // skipped.
    if (const auto* id = member(payload, "id"); id && !id->is_null()) {
      key = schema_projection::values::dump_compact(*id);
    } else if (const auto* name = non_empty_name(payload)) {
      key = *name;
    } else {
      continue;
    }
    if (!latest.contains(key)) key_order.push_back(key);
    json copy = payload;
    // A flag already in the payload wins, even when false. The mark belongs to this payload alone:
    // a later one for the same track replaces it and is judged afresh.
    if (is_midi_focus(payload) && copy.is_object() && !copy.contains("has_midi_input")) copy["has_midi_input"] = true;
    if (const auto* name = non_empty_name(payload)) name_owner[*name] = key;
    latest[key] = std::move(copy);
  }

  auto emitted = json::array();
  std::set<std::string> emitted_names;
  for (const auto& key : key_order) {
    const json& payload = latest[key];
    if (const auto* name = non_empty_name(payload)) {
      // Keeps one track per name. If id 1 was last seen as "Bass" and id 2 then appears as "Bass",
      // the name belongs to 2 and 1 is dropped; had 1 been seen as "Lead" after that, both would
      // stay. Tracks without a name skip this test.
      if (name_owner[*name] != key) continue;
      emitted_names.insert(*name);
    }
    emitted.push_back(payload);
  }

  auto deleted = event_track_names(connection, session_id, "track_deleted");
  if (!deleted) {
    using Stage = TrackNamesError::Stage;
    // The stage of the failure picks the same kind of wording that the row queries here pass in
    // for preparing, reading and collecting.
    const char* what = deleted.error().stage == Stage::Prepare ? "Failed to prepare track-name query"
                       : deleted.error().stage == Stage::Read  ? "Failed to read track names"
                                                               : "Failed to collect track names";
    return failed(what, deleted.error().message);
  }

  struct Created {
    std::string name;
    std::optional<std::string> type;
  };
  std::vector<Created> created;
  auto created_rows = for_each_row(connection,
                               "SELECT track_name, track_type FROM events WHERE session_id = ?1 "
                               "AND event_type = 'track_created' AND track_name IS NOT NULL "
                               "ORDER BY +timestamp_ms ASC, id ASC",
                               session_id, "Failed to prepare created-track query", "Failed to read created tracks",
                               "Failed to collect created tracks",
                               [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
                                 auto name = row.text(0);
                                 if (!name) return std::unexpected(name.error());
                                 auto type = row.opt_text(1);
                                 if (!type) return std::unexpected(type.error());
                                 created.push_back({std::move(*name), std::move(*type)});
                                 return {};
                               });
  if (!created_rows) return std::unexpected(created_rows.error());

  std::set<std::string> used;
  for (const auto& row : created) {
    // Names are all that is compared. Two creations of "Keys" add one track, with the type of the
    // earlier row, and none if "Keys" is among the deleted names or was emitted from a focus
    // payload.
    if (deleted->contains(row.name) || emitted_names.contains(row.name) || used.contains(row.name)) continue;
    used.insert(row.name);
    json track = {{"name", row.name}, {"devices", json::array()}};
    // The stored type becomes the flag that a track payload would carry. Other types, and a
    // missing one, add no flag.
    if (row.type == "midi") track["has_midi_input"] = true;
    else if (row.type == "group") track["is_foldable"] = true;
    emitted.push_back(std::move(track));
  }
  // The braces around one name and value make a JSON object with a "tracks" array, so tracks from
  // both sources pass through the same parser.
  return schema_projection::parse_session_tree(json{{"tracks", std::move(emitted)}});
}

namespace {

// collect_moves reads these columns by position, from 0 for the id to 15 for the payload, so a
// column put in between shifts the numbers there. The text ends in a space so that WHERE can
// follow directly.
constexpr const char* MOVE_COLUMNS =
    "SELECT id, event_type, timestamp_ms, track_name, track_id, device_id, device_name, parameter_name, "
    "parameter_value, previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, "
    "parameter_display_value, previous_parameter_display_value, parameter_is_quantized, payload FROM events ";
constexpr const char* MOVE_TYPES =
    "('parameter_changed', 'device_parameter_changed', 'automation_created', 'automation_edited', "
    "'volume_changed', 'pan_changed', 'send_changed')";

// Only a payload that names one of the context keys can give the move one: the rest need no
// parse. A key may be written with escapes, so a payload with a backslash is parsed as well.
bool may_name_move_context(std::string_view payload) {
  return payload.find("automation_") != std::string_view::npos ||
         payload.find("observed_arrangement_") != std::string_view::npos ||
         payload.find('\\') != std::string_view::npos;
}

}  // namespace

std::expected<schema_projection::MoveList, std::string> collect_moves(sqlite::Connection& connection,
                                                                     std::string_view session_id, int64_t after_id,
                                                                     int64_t through_id, std::size_t at_most,
                                                                     MoveTimes times) {
  using schema_projection::MoveList;
  MoveList list;
  list.moves.reserve(at_most);
  // The whole take is read in time order straight off its (take, time, id) index ("+" keeps the
  // planner off the others), with nothing to sort. The events after an id are found by id on the
  // take's index and put in order: they are few, and the time index would walk the whole take.
  const std::string part = std::string(times.after_ms ? "AND timestamp_ms > ?4 " : "") +
                           (times.up_to_ms ? "AND timestamp_ms <= ?5 " : "");
  // The lower time bound is exclusive and the upper one inclusive, so neighbouring parts share no
  // move: with a split at 100, a move stored at 100 falls in the earlier part only.
  const std::string sql =
      after_id <= 0
          ? fmt::format("{}WHERE session_id = ?1 AND +event_type IN {} AND +id > ?2 AND +id <= ?3 {}"
                        "ORDER BY timestamp_ms ASC, id ASC",
                        MOVE_COLUMNS, MOVE_TYPES, part)
          : fmt::format("{}WHERE session_id = ?1 AND event_type IN {} AND id > ?2 AND id <= ?3 "
                        "ORDER BY timestamp_ms ASC, id ASC",
                        MOVE_COLUMNS, MOVE_TYPES);
  auto done = for_each_bound_row(
      connection, sql,
      [&](ProjectionQuery& query) {
        // These conditions must match the ones that built the SQL. Binding ?4 or ?5 when the text
        // has no such parameter is a range error, which would surface at the first step. With only
        // an upper bound, ?5 is still a valid index and ?4 goes unused.
        query.bind(1, session_id).bind(2, after_id).bind(3, through_id);
        if (after_id <= 0 && times.after_ms) query.bind(4, *times.after_ms);
        if (after_id <= 0 && times.up_to_ms) query.bind(5, *times.up_to_ms);
      },
      "Failed to prepare change events query", "Failed to read change events", "Failed to collect change events",
      [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        MoveList::Move m;
        // Views taken from a row point into SQLite's memory and end with the next step, so they
        // are used up before this callback returns.
        auto payload = row.opt_view(15);
        if (!payload) return std::unexpected(payload.error());
        if (*payload && may_name_move_context(**payload)) {
          auto parsed = outside_json::parse_or_discarded(**payload);
          if (!parsed.is_discarded()) {
            MoveList::Context context;
            if (const auto* start = member(parsed, "automation_start_ms")) {
              // Unsigned is tested first because a value above the signed maximum would not
              // survive the signed read. Negative, fractional and text values leave the start
              // absent.
              if (start->is_number_unsigned()) context.automation_start_ms = start->get<uint64_t>();
              else if (start->is_number_integer() && start->get<int64_t>() >= 0)
                context.automation_start_ms = static_cast<uint64_t>(start->get<int64_t>());
            }
            auto text = [&](const char* key) {
              auto value = schema_projection::values::any_string(member(parsed, key));
              return value ? list.add_text(std::string_view(*value)) : MoveList::Text{};
            };
            context.automation_start_position = text("automation_start_position");
            context.automation_end_position = text("automation_end_position");
            context.observed_arrangement_position = text("observed_arrangement_position");
            context.observed_arrangement_beats =
                schema_projection::values::real(member(parsed, "observed_arrangement_beats"));
            // A context is stored only when at least one field was found. The move keeps its
            // index, taken before the push: the first context stored gets 0.
            if (context.automation_start_ms || context.automation_start_position.present() ||
                context.automation_end_position.present() || context.observed_arrangement_position.present() ||
                context.observed_arrangement_beats) {
              m.context = static_cast<uint32_t>(list.contexts.size());
              list.contexts.push_back(context);
            }
          }
        }
        TAVRIN_READ(m.id, row.i64(0));
        std::string_view type;
        {
          auto value = row.opt_view(1);
          if (!value) return std::unexpected(value.error());
          // text() refuses null, so calling it here yields the ready-made column error for a
          // missing type.
          if (!*value) return std::unexpected(std::string(row.text(1).error()));
          type = **value;
        }
        int64_t timestamp = 0;
        TAVRIN_READ(timestamp, row.i64(2));
        // A negative stored time never wraps into a huge unsigned one.
        m.timestamp_ms = timestamp < 0 ? 0 : static_cast<uint64_t>(timestamp);
        std::optional<std::string_view> names[5];
        // Columns 3 to 7 land in slots 0 to 4: track name, track id, device id, device name,
        // parameter name. The control call below relies on that order.
        for (int column = 3; column <= 7; ++column) TAVRIN_READ(names[column - 3], row.opt_view(column));
        // Pairs each column with the slot it fills. Whole numbers stored as integers are accepted
        // too, and a null is passed on as absent.
        for (auto [column, real] : {std::pair{8, MoveList::VALUE}, std::pair{9, MoveList::PREVIOUS_VALUE},
                                    std::pair{10, MoveList::PERCENT}, std::pair{11, MoveList::PREVIOUS_PERCENT}}) {
          auto value = row.opt_f64(column);
          if (!value) return std::unexpected(value.error());
          m.set(real, *value);
        }
        std::optional<std::string_view> display, previous_display;
        TAVRIN_READ(display, row.opt_view(12));
        TAVRIN_READ(previous_display, row.opt_view(13));
        std::optional<int64_t> quantized;
        TAVRIN_READ(quantized, row.opt_i64(14));
        // A null leaves the field as it was, so unknown stays distinct from a stored 0.
        if (quantized) m.is_quantized = *quantized != 0;
        // A move without a parameter name has no place in the history.
        if (!names[4]) return {};
        m.type = list.type(type);
        // The parameter name is dereferenced without a test, so the null check above must stay
        // ahead of this. An empty name is not null and is kept.
        m.control = list.control(names[0], names[1], names[2], names[3], *names[4]);
        m.display = list.add_text(display);
        m.previous_display = list.add_text(previous_display);
        list.moves.push_back(m);
        return {};
      });
  if (!done) return std::unexpected(done.error());
  // Times below zero count as zero, which can put moves out of (time, id) order.
  list.put_in_order();
  return list;
}

}  // namespace tavrin::storage
