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
  context.observed_arrangement_position = any_string(member(parsed, "observed_arrangement_position"));
  context.observed_arrangement_beats = real(member(parsed, "observed_arrangement_beats"));
  context.arrangement_start_beats = real(member(parsed, "arrangement_start_beats"));
  context.arrangement_end_beats = real(member(parsed, "arrangement_end_beats"));
  return context;
}

std::expected<std::vector<schema_projection::ParsedTrack>, std::string> build_tree_from_events(
    sqlite::Connection& connection, std::string_view session_id) {
  std::vector<std::string> payloads;
  auto focus = for_each_row(connection,
                        "SELECT payload FROM events WHERE session_id = ?1 "
                        "AND event_type IN ('selected_track_focus_snapshot', 'selected_track_snapshot') "
                        "AND payload IS NOT NULL ORDER BY timestamp_ms ASC, id ASC",
                        session_id, "Failed to prepare focus query", "Failed to read focus snapshots",
                        "Failed to collect focus snapshots", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
                          auto text = row.text(0);
                          if (!text) return std::unexpected(text.error());
                          payloads.push_back(std::move(*text));
                          return {};
                        });
  if (!focus) return std::unexpected(focus.error());

  std::vector<std::string> key_order;
  std::unordered_map<std::string, json> latest;
  std::unordered_map<std::string, std::string> name_owner;
  for (const auto& text : payloads) {
    auto payload = outside_json::parse_or_discarded(text);
    if (payload.is_discarded()) continue;
    if (const auto* available = member(payload, "available");
        available && available->is_boolean() && !available->get<bool>())
      continue;
    std::string key;
    if (const auto* id = member(payload, "id"); id && !id->is_null()) {
      key = schema_projection::values::dump_compact(*id);
    } else if (const auto* name = non_empty_name(payload)) {
      key = *name;
    } else {
      continue;
    }
    if (!latest.contains(key)) key_order.push_back(key);
    json copy = payload;
    if (is_midi_focus(payload) && copy.is_object() && !copy.contains("has_midi_input")) copy["has_midi_input"] = true;
    if (const auto* name = non_empty_name(payload)) name_owner[*name] = key;
    latest[key] = std::move(copy);
  }

  auto emitted = json::array();
  std::set<std::string> emitted_names;
  for (const auto& key : key_order) {
    const json& payload = latest[key];
    if (const auto* name = non_empty_name(payload)) {
      if (name_owner[*name] != key) continue;
      emitted_names.insert(*name);
    }
    emitted.push_back(payload);
  }

  auto deleted = event_track_names(connection, session_id, "track_deleted");
  if (!deleted) {
    using Stage = TrackNamesError::Stage;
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
                               "ORDER BY timestamp_ms ASC, id ASC",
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
    if (deleted->contains(row.name) || emitted_names.contains(row.name) || used.contains(row.name)) continue;
    used.insert(row.name);
    json track = {{"name", row.name}, {"devices", json::array()}};
    if (row.type == "midi") track["has_midi_input"] = true;
    else if (row.type == "group") track["is_foldable"] = true;
    emitted.push_back(std::move(track));
  }
  return schema_projection::parse_session_tree(json{{"tracks", std::move(emitted)}});
}

std::expected<std::vector<schema_projection::ChangeEvent>, std::string> collect_change_events(
    sqlite::Connection& connection, std::string_view session_id, int64_t after_id, int64_t through_id) {
  std::vector<schema_projection::ChangeEvent> events;
  // The list is reserved at its size: a heavy take has tens of thousands of moves, and growing
  // the list step by step costs more than counting them on the index first. Only a hint: a
  // failure here is left for the query below to report.
  if (auto count = ProjectionQuery::prepare(connection, "SELECT COUNT(*) FROM events WHERE session_id = ?1 AND "
                                                        "event_type IN ('parameter_changed', "
                                                        "'device_parameter_changed', 'automation_created', "
                                                        "'automation_edited', 'volume_changed', 'pan_changed', "
                                                        "'send_changed') AND id > ?2 AND id <= ?3")) {
    count->bind(1, session_id).bind(2, after_id).bind(3, through_id);
    if (auto row = count->step(); row && *row)
      if (auto n = count->i64(0); n && *n > 0) events.reserve(static_cast<std::size_t>(*n));
  }
  auto done = for_each_bound_row(
      connection,
      "SELECT id, event_type, timestamp_ms, track_name, track_id, device_id, device_name, parameter_name, "
      "parameter_value, previous_parameter_value, parameter_value_percent, previous_parameter_value_percent, "
      "parameter_display_value, previous_parameter_display_value, parameter_is_quantized, payload "
      "FROM events WHERE session_id = ?1 "
      "AND event_type IN ('parameter_changed', 'device_parameter_changed', 'automation_created', "
      "'automation_edited', 'volume_changed', 'pan_changed', 'send_changed') AND id > ?2 AND id <= ?3 "
      "ORDER BY timestamp_ms ASC, id ASC",
      [&](ProjectionQuery& query) { query.bind(1, session_id).bind(2, after_id).bind(3, through_id); }, "Failed to prepare change events query", "Failed to read change events",
      "Failed to collect change events", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        schema_projection::ChangeEvent e;
        auto payload = row.opt_text(15);
        if (!payload) return std::unexpected(payload.error());
        if (*payload) {
          auto parsed = outside_json::parse_or_discarded(**payload);
          if (!parsed.is_discarded()) {
            if (const auto* start = member(parsed, "automation_start_ms")) {
              if (start->is_number_unsigned()) e.automation_start_ms = start->get<uint64_t>();
              else if (start->is_number_integer() && start->get<int64_t>() >= 0)
                e.automation_start_ms = static_cast<uint64_t>(start->get<int64_t>());
            }
            e.automation_start_position = schema_projection::values::any_string(member(parsed, "automation_start_position"));
            e.automation_end_position = schema_projection::values::any_string(member(parsed, "automation_end_position"));
            e.observed_arrangement_position =
                schema_projection::values::any_string(member(parsed, "observed_arrangement_position"));
            e.observed_arrangement_beats = schema_projection::values::real(member(parsed, "observed_arrangement_beats"));
          }
        }
#define TAVRIN_READ(target, expr)                      \
  {                                                    \
    auto value = (expr);                               \
    if (!value) return std::unexpected(value.error()); \
    target = std::move(*value);                        \
  }
        TAVRIN_READ(e.id, row.i64(0));
        TAVRIN_READ(e.event_type, row.text(1));
        int64_t timestamp = 0;
        TAVRIN_READ(timestamp, row.i64(2));
        // A negative stored time never wraps into a huge unsigned one.
        e.timestamp_ms = timestamp < 0 ? 0 : static_cast<uint64_t>(timestamp);
        TAVRIN_READ(e.track_name, row.opt_text(3));
        TAVRIN_READ(e.track_id, row.opt_text(4));
        TAVRIN_READ(e.device_id, row.opt_text(5));
        TAVRIN_READ(e.device_name, row.opt_text(6));
        TAVRIN_READ(e.parameter_name, row.opt_text(7));
        TAVRIN_READ(e.parameter_value, row.opt_f64(8));
        TAVRIN_READ(e.previous_parameter_value, row.opt_f64(9));
        TAVRIN_READ(e.parameter_value_percent, row.opt_f64(10));
        TAVRIN_READ(e.previous_parameter_value_percent, row.opt_f64(11));
        TAVRIN_READ(e.parameter_display_value, row.opt_text(12));
        TAVRIN_READ(e.previous_parameter_display_value, row.opt_text(13));
        std::optional<int64_t> quantized;
        TAVRIN_READ(quantized, row.opt_i64(14));
#undef TAVRIN_READ
        if (quantized) e.parameter_is_quantized = *quantized != 0;
        events.push_back(std::move(e));
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return events;
}

}  // namespace tavrin::storage
