/*
 * Loads creative moments with their targets for one take or several, and turns them into JSON. The
 * reader runs two queries and joins them in memory: targets are first grouped by moment id, then
 * each moment row takes its own group. Results are keyed by take, and a take with no moments has
 * no entry. The single-take call is the same read with a list of one, which turns a missing entry
 * into an empty list.
 */
#include "read_models/creative_moments.hpp"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "projection/projection_query.hpp"
#include "read_models/id_list.hpp"
#include "read_models/record_json.hpp"
#include "core/outside_json.hpp"

namespace tavrin::schema_projection {

nlohmann::ordered_json to_json(const CreativeMomentTarget& target) {
  nlohmann::ordered_json out;
  out["target_type"] = target.target_type;
  out["target_id"] = target.target_id;
  return out;
}

// Keys are written in a fixed order. A moment with no targets still gets an empty array, never a
// missing key.
nlohmann::ordered_json to_json(const CreativeMoment& moment) {
  nlohmann::ordered_json out;
  out["id"] = moment.id;
  out["session_id"] = moment.session_id;
  out["title"] = moment.title;
  out["type"] = moment.type;
  out["timeline_start_ms"] = read_models::or_null(moment.timeline_start_ms);
  out["timeline_end_ms"] = read_models::or_null(moment.timeline_end_ms);
  out["note"] = read_models::or_null(moment.note);
  out["tags"] = moment.tags;
  out["confidence"] = moment.confidence;
  out["created_at_ms"] = moment.created_at_ms;
  out["updated_at_ms"] = moment.updated_at_ms;
  auto targets = nlohmann::ordered_json::array();
  for (const auto& target : moment.targets) targets.push_back(to_json(target));
  out["targets"] = std::move(targets);
  return out;
}

std::string to_json_text(const std::vector<CreativeMoment>& moments) { return read_models::list_text(moments); }

// All or nothing: `["a","b"]` gives two tags, but `["a",1]` gives none, as do absent text and JSON
// that is not an array. Bad tags are not an error, so the moment itself is still listed.
std::vector<std::string> parse_moment_tags(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = outside_json::parse_or_discarded(*text);
  if (!parsed.is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(parsed.size());
  for (auto& item : parsed) {
    if (!item.is_string()) return {};
    tags.push_back(std::move(item.get_ref<std::string&>()));
  }
  return tags;
}

}  // namespace tavrin::schema_projection

namespace tavrin::storage {

using schema_projection::CreativeMoment;
using schema_projection::CreativeMomentTarget;

namespace {

// Over a list of takes; ties broken by id, so a take's list (and the key its text makes) is the
// same whichever takes it was read with.
std::string targets_sql(std::size_t takes) {
  // The join is what limits targets to the asked takes, since the take is matched on the moment's
  // row. One placeholder is written per take, so `takes` must equal the number of ids bound.
  return "SELECT target.moment_id, target.target_type, target.target_id FROM creative_moment_targets target JOIN "
         "creative_moments moment ON moment.id = target.moment_id WHERE moment.session_id IN (" +
         placeholder_list(takes) + ") ORDER BY target.moment_id, target.target_type, target.target_id";
}

std::string moments_sql(std::size_t takes) {
  // A moment with no timeline start is placed by its creation time: created at 5000, it sorts
  // between starts of 4000 and 6000. `session_id` is selected last, as column 10, which the row
  // reader relies on.
  return "SELECT id, title, type, timeline_start_ms, timeline_end_ms, note, tags, confidence, created_at_ms, "
         "updated_at_ms, session_id FROM creative_moments WHERE session_id IN (" +
         placeholder_list(takes) +
         ") ORDER BY session_id, COALESCE(timeline_start_ms, created_at_ms) ASC, created_at_ms ASC, id ASC";
}

// An absent time stays absent instead of becoming 0.
std::optional<uint64_t> as_ms(std::optional<int64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<uint64_t>(*value);
}

}  // namespace

std::expected<std::vector<CreativeMoment>, std::string> list_creative_moments(const StorageState& state,
                                                                              std::string_view session_id) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto of = list_creative_moments_of(*connection, {std::string(session_id)});
  if (!of) return std::unexpected(of.error());
  if (of->empty()) return std::vector<CreativeMoment>{};
  // The query matched a single take, so the first entry is the only one and its list can be moved
  // out.
  return std::move(of->begin()->second);
}

std::expected<std::unordered_map<std::string, std::vector<CreativeMoment>>, std::string> list_creative_moments_of(
    sqlite::Connection& connection, const std::vector<std::string>& session_ids) {
  std::unordered_map<std::string, std::vector<CreativeMoment>> moments;
  // Returns before any SQL is built, so the `IN` list always has at least one placeholder.
  if (session_ids.empty()) return moments;
  std::unordered_map<std::string, std::vector<CreativeMomentTarget>> targets;
  // Targets must be read before the moments, whose callback looks them up in this map. Appending
  // in row order keeps each moment's targets sorted by type, then id.
  auto read_targets = for_each_row_of_ids(
      connection, targets_sql(session_ids.size()), session_ids, "Failed to prepare targets query",
      "Failed to read moment targets", "Failed to read moment target",
      [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        std::string moment_id;
        CreativeMomentTarget target;
        TAVRIN_READ(moment_id, row.text(0));
        TAVRIN_READ(target.target_type, row.text(1));
        TAVRIN_READ(target.target_id, row.text(2));
        targets[std::move(moment_id)].push_back(std::move(target));
        return {};
      });
  if (!read_targets) return std::unexpected(read_targets.error());

  auto read_moments = for_each_row_of_ids(
      connection, moments_sql(session_ids.size()), session_ids, "Failed to prepare creative_moments query",
      "Failed to read creative_moments", "Failed to collect creative_moments",
      [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        CreativeMoment moment;
        TAVRIN_READ(moment.session_id, row.text(10));
        TAVRIN_READ(moment.id, row.text(0));
        TAVRIN_READ(moment.title, row.text(1));
        TAVRIN_READ(moment.type, row.text(2));
        std::optional<int64_t> start, end, created, updated;
        TAVRIN_READ(start, row.opt_i64(3));
        TAVRIN_READ(end, row.opt_i64(4));
        moment.timeline_start_ms = as_ms(start);
        moment.timeline_end_ms = as_ms(end);
        TAVRIN_READ(moment.note, row.opt_text(5));
        std::optional<std::string> tags;
        TAVRIN_READ(tags, row.opt_text(6));
        moment.tags = schema_projection::parse_moment_tags(tags);
        TAVRIN_READ(moment.confidence, row.text(7));
        int64_t created_at = 0, updated_at = 0;
        TAVRIN_READ(created_at, row.i64(8));
        TAVRIN_READ(updated_at, row.i64(9));
        moment.created_at_ms = static_cast<uint64_t>(created_at);
        moment.updated_at_ms = static_cast<uint64_t>(updated_at);
        // The group is moved into its moment and the emptied entry erased. A moment not found here
        // keeps an empty target list.
        if (auto found = targets.find(moment.id); found != targets.end()) {
          moment.targets = std::move(found->second);
          targets.erase(found);
        }
        // The list is looked up before the move because its key is read from `moment` itself. The
        // first moment of a take creates the entry, and appending keeps the query's order.
        auto& list = moments[moment.session_id];
        list.push_back(std::move(moment));
        return {};
      });
  if (!read_moments) return std::unexpected(read_moments.error());
  return moments;
}

}  // namespace tavrin::storage
