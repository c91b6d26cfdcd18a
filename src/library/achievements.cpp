#include "library/achievements.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/unicode_text.hpp"
#include "store/sqlite.hpp"

namespace tavrin::achievements {
namespace {

namespace jt = schema_projection::json_text;

// A creative event is one of the producer's own making, as action grouping marks it.
constexpr std::string_view CREATIVE_EVENT = "events.action_id IS NOT NULL AND events.action_cause = 'unknown'";
constexpr std::string_view PARAMETER_EVENT_TYPES[] = {"parameter_changed", "device_parameter_changed"};
constexpr std::string_view RECORDED_TAKE = "COALESCE(sessions.take_origin, 'recorded') != 'scanned'";

std::string build_work_sql() {
  std::string types;
  for (auto type : PARAMETER_EVENT_TYPES) types += fmt::format("{}'{}'", types.empty() ? "" : ",", type);
  return fmt::format(
      "SELECT events.session_id, events.timestamp_ms, events.track_type, events.event_type IN ({}) AS is_parameter, "
      "events.action_id = events.id AS is_head FROM events JOIN sessions ON sessions.id = events.session_id "
      "WHERE {} AND {} ORDER BY events.session_id, events.timestamp_ms",
      types, CREATIVE_EVENT, RECORDED_TAKE);
}

const std::string& presence_sql() {
  static const std::string sql = fmt::format(
      "SELECT id, started_at_ms FROM sessions WHERE COALESCE(take_origin, 'recorded') != 'scanned' UNION ALL "
      "SELECT events.session_id, events.timestamp_ms FROM events JOIN sessions ON sessions.id = events.session_id "
      "WHERE {} ORDER BY 1,2",
      RECORDED_TAKE);
  return sql;
}

// The distinct (device, project key) pairs of creative events. The pairs are first made per take
// and only then joined to the takes: the same pairs as joining every event, at half the cost on
// a large library.
const std::string& devices_sql() {
  static const std::string sql = fmt::format(
      "SELECT DISTINCT used.device_name, COALESCE(sessions.project_id, sessions.project_path, sessions.als_path) "
      "FROM (SELECT DISTINCT events.device_name, events.session_id FROM events WHERE events.device_name IS NOT NULL "
      "AND {}) AS used JOIN sessions ON sessions.id = used.session_id",
      CREATIVE_EVENT);
  return sql;
}

constexpr std::string_view CHAINS_SQL = "SELECT DISTINCT device_chain FROM events WHERE device_chain IS NOT NULL";
constexpr std::string_view MIXES_SQL = "SELECT added_at_ms FROM organizer_bounces ORDER BY added_at_ms";
constexpr std::string_view RELEASES_SQL =
    "SELECT COALESCE(MAX(mixes), 0) FROM (SELECT COUNT(organizer_bounces.id) AS mixes FROM organizer_tracks JOIN "
    "organizer_bounces ON organizer_bounces.track_id = organizer_tracks.id GROUP BY organizer_tracks.project_id)";
constexpr std::string_view PROJECTS_SQL = "SELECT COUNT(*) FROM projects WHERE archived_at_ms IS NULL";

// Steps every row of one read through `on_row`; failures become "Failed to read <label>: <error>".
template <class OnRow>
std::expected<void, std::string> read(sqlite::Connection& db, std::string_view sql, std::string_view label, OnRow on_row) {
  auto fail = [&](const std::string& error) {
    return std::unexpected(fmt::format("Failed to read {}: {}", label, error));
  };
  auto statement = db.prepare(sql);
  if (!statement) return fail(statement.error());
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    on_row(*statement);
  }
}

bool is_blank_or_zero(std::string_view text) {
  auto trimmed = unicode_text::trim(text);
  return trimmed.empty() || trimmed == "0";
}

int64_t chain_links(std::string_view chain) {
  int64_t links = 0;
  while (true) {
    size_t at = chain.find(" : ");
    if (!is_blank_or_zero(chain.substr(0, at))) ++links;
    if (at == std::string_view::npos) return links;
    chain.remove_prefix(at + 3);
  }
}

void add_work_row(AchievementFacts& facts, const sqlite::Statement& row) {
  std::string session = row.text(0);
  int64_t time = row.int64(1);
  int64_t head = row.is_null(4) ? 0 : (row.int64(4) != 0 ? 1 : 0);
  if (facts.captures.empty() || facts.captures.back().session_id != session)
    facts.captures.push_back({std::move(session), {}, 0, 0});
  auto& work = facts.captures.back();
  if (!work.stretches.empty() && time - work.stretches.back().end_ms <= STRETCH_GAP_MS) {
    work.stretches.back().end_ms = time;
    work.stretches.back().changes += head;
  } else {
    work.stretches.push_back({time, time, head});
  }
  if (!row.is_null(2)) {
    std::string track = row.text(2);
    if (track == "main" || track == "master") work.main_changes += head;
    else if (!is_blank_or_zero(track)) work.other_track_changes += head;
  }
  if (!row.is_null(3) && row.int64(3) != 0) facts.parameter_changes += head;
}

void add_presence_row(AchievementFacts& facts, const sqlite::Statement& row) {
  std::string session = row.text(0);
  int64_t time = row.int64(1);
  if (facts.presence.empty() || facts.presence.back().session_id != session)
    facts.presence.push_back({std::move(session), {}});
  auto& spans = facts.presence.back().spans;
  if (!spans.empty() && time - spans.back().end_ms <= PRESENCE_GAP_MS) spans.back().end_ms = std::max(spans.back().end_ms, time);
  else spans.push_back({time, time});
}

}  // namespace

const std::string& work_events_sql() {
  static const std::string sql = build_work_sql();
  return sql;
}

std::expected<AchievementFacts, std::string> achievement_facts(sqlite::Connection& db) {
  AchievementFacts facts;
  if (auto done = read(db, work_events_sql(), "work events", [&](auto& row) { add_work_row(facts, row); }); !done)
    return std::unexpected(done.error());
  if (auto done = read(db, presence_sql(), "presence", [&](auto& row) { add_presence_row(facts, row); }); !done)
    return std::unexpected(done.error());
  if (auto done = read(db, CHAINS_SQL, "device chains",
                       [&](auto& row) { facts.longest_chain = std::max(facts.longest_chain, chain_links(row.text(0))); });
      !done)
    return std::unexpected(done.error());

  std::map<std::string, std::set<std::string>> projects_of_device;
  if (auto done = read(db, devices_sql(), "devices",
                       [&](auto& row) {
                         if (row.is_null(1)) return;
                         std::string name = row.text(0);
                         if (is_blank_or_zero(name)) return;
                         projects_of_device[std::string(unicode_text::trim(name))].insert(row.text(1));
                       });
      !done)
    return std::unexpected(done.error());
  // The map is in byte order of the name, so the first name with the most projects wins ties.
  for (const auto& [name, projects] : projects_of_device)
    if (!facts.most_shared_device || static_cast<int64_t>(projects.size()) > facts.most_shared_device->projects)
      facts.most_shared_device = SharedDevice{name, static_cast<int64_t>(projects.size())};

  if (auto done = read(db, MIXES_SQL, "mixes", [&](auto& row) { facts.bounce_added_ms.push_back(row.int64(0)); }); !done)
    return std::unexpected(done.error());
  if (auto done = read(db, RELEASES_SQL, "releases", [&](auto& row) { facts.most_bounces_in_release = row.int64(0); });
      !done)
    return std::unexpected(done.error());
  if (auto done = read(db, PROJECTS_SQL, "projects", [&](auto& row) { facts.project_count = row.int64(0); }); !done)
    return std::unexpected(done.error());
  return facts;
}

std::string to_json_text(const AchievementFacts& facts) {
  std::string out = "{\"captures\":[";
  for (size_t i = 0; i < facts.captures.size(); ++i) {
    const auto& work = facts.captures[i];
    if (i) out += ',';
    out += "{\"session_id\":";
    jt::append_string(out, work.session_id);
    out += ",\"stretches\":[";
    for (size_t s = 0; s < work.stretches.size(); ++s)
      out += fmt::format("{}{{\"start_ms\":{},\"end_ms\":{},\"changes\":{}}}", s ? "," : "", work.stretches[s].start_ms,
                         work.stretches[s].end_ms, work.stretches[s].changes);
    out += fmt::format("],\"main_changes\":{},\"other_track_changes\":{}}}", work.main_changes, work.other_track_changes);
  }
  out += "],\"presence\":[";
  for (size_t i = 0; i < facts.presence.size(); ++i) {
    if (i) out += ',';
    out += "{\"session_id\":";
    jt::append_string(out, facts.presence[i].session_id);
    out += ",\"spans\":[";
    const auto& spans = facts.presence[i].spans;
    for (size_t s = 0; s < spans.size(); ++s)
      out += fmt::format("{}{{\"start_ms\":{},\"end_ms\":{}}}", s ? "," : "", spans[s].start_ms, spans[s].end_ms);
    out += "]}";
  }
  out += fmt::format("],\"parameter_changes\":{},\"longest_chain\":{},\"most_shared_device\":", facts.parameter_changes,
                     facts.longest_chain);
  if (facts.most_shared_device) {
    out += "{\"name\":";
    jt::append_string(out, facts.most_shared_device->name);
    out += fmt::format(",\"projects\":{}}}", facts.most_shared_device->projects);
  } else {
    out += "null";
  }
  out += ",\"bounce_added_ms\":[";
  for (size_t i = 0; i < facts.bounce_added_ms.size(); ++i) out += fmt::format("{}{}", i ? "," : "", facts.bounce_added_ms[i]);
  out += fmt::format("],\"most_bounces_in_release\":{},\"project_count\":{}}}", facts.most_bounces_in_release,
                     facts.project_count);
  return out;
}

}  // namespace tavrin::achievements
