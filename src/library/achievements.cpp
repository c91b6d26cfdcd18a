/*
 * Turns the library's events, takes, mixes and projects into one AchievementFacts value and writes
 * that value as JSON. Both forms of achievement_facts stream events, sorted by take and time,
 * through an EventScan, which builds work stretches, presence spans, the longest chain and the
 * projects per device. The plain form scans the whole events table once. The kept form scans take
 * by take, skips a take whose stored figures and row are unchanged, and merges the shares in id
 * order. Mixes, releases and the project count are read afresh at the end of both.
 */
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
// A take without an origin counts as recorded. After the scan's left join an event of no known
// take has a null origin too and would pass this test, so the scan also asks for sessions.id to be
// present.
constexpr std::string_view RECORDED_TAKE = "COALESCE(sessions.take_origin, 'recorded') != 'scanned'";

// The creative events of recorded takes alone. Its five columns stand in the same order as the
// first five of the scan, which is the order add_work_row reads by position.
std::string build_work_sql() {
  std::string types;
  for (auto type : PARAMETER_EVENT_TYPES) types += fmt::format("{}'{}'", types.empty() ? "" : ",", type);
  return fmt::format(
      "SELECT events.session_id, events.timestamp_ms, events.track_type, events.event_type IN ({}) AS is_parameter, "
      "events.action_id = events.id AS is_head FROM events JOIN sessions ON sessions.id = events.session_id "
      "WHERE {} AND {} ORDER BY events.session_id, events.timestamp_ms",
      types, CREATIVE_EVENT, RECORDED_TAKE);
}

// Every event once, in take and time order, with what the work, presence, chain and device facts
// need of it: one pass over the events table instead of four (the table is by far the largest).
// `one_take`: the events of the take bound as ?1 only.
std::string build_scan_sql(bool one_take = false) {
  // Joins the types as a quoted SQL list: 'parameter_changed','device_parameter_changed'. The
  // comma is left out while the list is still empty.
  std::string types;
  for (auto type : PARAMETER_EVENT_TYPES) types += fmt::format("{}'{}'", types.empty() ? "" : ",", type);
  return fmt::format(
      "SELECT events.session_id, events.timestamp_ms, events.track_type, events.event_type IN ({}), "
      "events.action_id = events.id, {}, sessions.id IS NOT NULL AND {}, sessions.id IS NOT NULL, "
      "events.device_name, events.device_chain, COALESCE(sessions.project_id, sessions.project_path, sessions.als_path) "
      "FROM events LEFT JOIN sessions ON sessions.id = events.session_id {}ORDER BY events.session_id, "
      "events.timestamp_ms",
      types, CREATIVE_EVENT, RECORDED_TAKE, one_take ? "WHERE events.session_id = ?1 " : "");
}

// What each take's share of the facts is made from: its stored figures (kept by triggers on every
// write to its events, action changes included) and its row.
constexpr std::string_view FIGURES_TABLE_SQL =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'take_figures'";
constexpr std::string_view TAKE_FIGURES_SQL =
    "SELECT session_id, event_count, creative_event_count, heartbeat_count, last_created_at_ms FROM take_figures";
constexpr std::string_view TAKE_ROWS_SQL =
    "SELECT id, COALESCE(take_origin, 'recorded') != 'scanned', started_at_ms, "
    "COALESCE(project_id, project_path, als_path) FROM sessions";
// Events of no take count only toward the longest chain.
constexpr std::string_view CHAINS_WITHOUT_TAKE_SQL =
    "SELECT device_chain FROM events WHERE session_id IS NULL AND device_chain IS NOT NULL";

// Sorted by id because EventScan merges this list with events sorted by session_id; another order
// would put takes in the wrong place or miss their start.
const std::string& recorded_takes_sql() {
  static const std::string sql =
      fmt::format("SELECT id, started_at_ms FROM sessions WHERE {} ORDER BY id", RECORDED_TAKE);
  return sql;
}

constexpr std::string_view MIXES_SQL = "SELECT added_at_ms FROM organizer_bounces ORDER BY added_at_ms";
// Counts mixes over all tracks of a project and takes the largest count: a project whose two
// tracks have 2 and 3 mixes gives 5. COALESCE turns the null of an empty library into 0.
constexpr std::string_view RELEASES_SQL =
    "SELECT COALESCE(MAX(mixes), 0) FROM (SELECT COUNT(organizer_bounces.id) AS mixes FROM organizer_tracks JOIN "
    "organizer_bounces ON organizer_bounces.track_id = organizer_tracks.id GROUP BY organizer_tracks.project_id)";
constexpr std::string_view PROJECTS_SQL = "SELECT COUNT(*) FROM projects WHERE archived_at_ms IS NULL";

// Steps every row of one read through `on_row`; failures become "Failed to read <label>: <error>".
std::string failure(std::string_view label, const std::string& error) {
  return fmt::format("Failed to read {}: {}", label, error);
}

// Steps every row of a prepared read through `on_row`; failures become "Failed to read <label>: <error>".
template <class OnRow>
std::expected<void, std::string> step_all(sqlite::Statement& statement, std::string_view label, OnRow on_row) {
  while (true) {
    auto row = statement.step();
    if (!row) return std::unexpected(failure(label, row.error()));
    if (!*row) return {};
    on_row(statement);
  }
}

// A statement that cannot be prepared fails under the same label as one that fails while stepping,
// so callers handle one kind of error.
template <class OnRow>
std::expected<void, std::string> read(sqlite::Connection& db, std::string_view sql, std::string_view label, OnRow on_row) {
  auto statement = db.prepare(sql);
  if (!statement) return std::unexpected(failure(label, statement.error()));
  return step_all(*statement, label, on_row);
}

// A lone "0" stands for no name here, just like blank text. The text is trimmed before both tests.
bool is_blank_or_zero(std::string_view text) {
  auto trimmed = unicode_text::trim(text);
  return trimmed.empty() || trimmed == "0";
}

// Counts the named pieces between " : " separators; blank pieces and "0" add nothing. "EQ : 0 :
// Comp" splits into EQ, 0 and Comp and gives 2, and an empty chain gives 0. The last piece is
// counted before the loop sees that no separator is left.
int64_t chain_links(std::string_view chain) {
  int64_t links = 0;
  while (true) {
    size_t at = chain.find(" : ");
    if (!is_blank_or_zero(chain.substr(0, at))) ++links;
    if (at == std::string_view::npos) return links;
    chain.remove_prefix(at + 3);
  }
}

// Adds one creative event to the work of its take. Rows must come grouped by take and in time
// order, because only the last capture and its last stretch are compared.
void add_work_row(AchievementFacts& facts, const sqlite::Statement& row) {
  // Views, not copies: this runs once per event of the library.
  std::string_view session = row.text_view(0);
  int64_t time = row.int64(1);
  // An action counts once, at the event whose id is the action's id. Events 7, 8 and 9 with
  // action_id 7 give 1, 0 and 0, so they add one change, though all three can lengthen the
  // stretch.
  int64_t head = row.is_null(4) ? 0 : (row.int64(4) != 0 ? 1 : 0);
  if (facts.captures.empty() || facts.captures.back().session_id != session)
    facts.captures.push_back({std::string(session), {}, 0, 0});
  auto& work = facts.captures.back();
  // A gap of exactly STRETCH_GAP_MS still joins. Events at 0, 900,000 and 1,800,001 ms give the
  // stretches 0 to 900,000 and 1,800,001 to 1,800,001.
  if (!work.stretches.empty() && time - work.stretches.back().end_ms <= STRETCH_GAP_MS) {
    work.stretches.back().end_ms = time;
    work.stretches.back().changes += head;
  } else {
    work.stretches.push_back({time, time, head});
  }
  if (!row.is_null(2)) {
    std::string_view track = row.text_view(2);
    // Events without a track, or with a blank or "0" one, count toward neither the main nor the
    // other tracks, so the two sums can be less than the changes in the stretches.
    if (track == "main" || track == "master") work.main_changes += head;
    else if (!is_blank_or_zero(track)) work.other_track_changes += head;
  }
  if (!row.is_null(3) && row.int64(3) != 0) facts.parameter_changes += head;
}

// Extends the take's last span or opens a new one. Like the work rows, calls must come grouped by
// take: a take that came back after another would get a second entry. The max keeps the end of a
// span from moving back when a time is earlier than it.
void add_presence(AchievementFacts& facts, const std::string& session, int64_t time) {
  if (facts.presence.empty() || facts.presence.back().session_id != session) facts.presence.push_back({session, {}});
  auto& spans = facts.presence.back().spans;
  if (!spans.empty() && time - spans.back().end_ms <= PRESENCE_GAP_MS) spans.back().end_ms = std::max(spans.back().end_ms, time);
  else spans.push_back({time, time});
}

struct RecordedTake {
  std::string id;
  int64_t started_at_ms = 0;
};

// The columns of one scanned event.
enum Column { SESSION, TIME, TRACK_TYPE, IS_PARAMETER, IS_HEAD, CREATIVE, RECORDED, KNOWN_TAKE, DEVICE, CHAIN, PROJECT };

// Builds work, presence, the longest chain and the devices' projects while the scan's rows stream
// in. Rows come in take order (byte order of the id, as the recorded takes are listed), so a
// recorded take's start joins its own events' times in order, and takes without events are
// placed between them.
class EventScan {
 public:
  EventScan(AchievementFacts& facts, std::vector<RecordedTake> recorded) : facts_(facts), recorded_(std::move(recorded)) {}

  // Takes the next row of the scan. Work and presence come from recorded takes, shared devices
  // from creative events of any known take, and the longest chain from every row that has a chain.
  void add(const sqlite::Statement& row) {
    if (auto session = row.text_view(SESSION); session != session_) start_take(std::string(session));
    int64_t time = row.int64(TIME);
    bool creative = flag(row, CREATIVE);
    if (flag(row, RECORDED)) {
      // The take's start goes in just before the first event that is not earlier than it, so
      // presence times stay in order. A start later than all the take's events is placed by the
      // next start_take.
      if (pending_start_ && *pending_start_ <= time) take_start();
      add_presence(facts_, session_, time);
      if (creative) add_work_row(facts_, row);
    }
    if (!row.is_null(CHAIN)) {
      // Neighbouring events often repeat a chain, so an unchanged one is not counted again. This
      // may carry over from take to take because the result is one maximum.
      if (auto chain = row.text_view(CHAIN); chain != last_chain_) {
        facts_.longest_chain = std::max(facts_.longest_chain, chain_links(chain));
        last_chain_ = chain;
      }
    }
    if (creative && flag(row, KNOWN_TAKE) && !row.is_null(DEVICE) && !row.is_null(PROJECT)) {
      // A take names few devices many times over: only a name new to the take costs a lookup.
      auto name = row.text_view(DEVICE);
      // The cheap comparison with the previous row comes first, then the take's own set, then the
      // blank test. One insert per name is enough because the project comes from the take's row
      // and is the same for all its events.
      if (name != last_device_ && devices_of_take_.insert(std::string(name)).second && !is_blank_or_zero(name))
        projects_of_device_[std::string(unicode_text::trim(name))].insert(row.text(PROJECT));
      last_device_ = name;
    }
  }

  // Must be called once after the last row. The empty id places a start still pending, then the
  // recorded takes sorted after the last scanned one get their start as presence.
  void finish() {
    start_take({});
    while (next_recorded_ < recorded_.size()) take_without_events(recorded_[next_recorded_++]);
    facts_.most_shared_device = most_shared(projects_of_device_);
  }

  // Handed out by reference so the read by takes can move the map into its share after finish has
  // used it.
  std::map<std::string, std::set<std::string>>& projects_of_device() { return projects_of_device_; }

  // The map is in byte order of the name, so the first name with the most projects wins ties.
  static std::optional<SharedDevice> most_shared(const std::map<std::string, std::set<std::string>>& devices) {
    std::optional<SharedDevice> most;
    for (const auto& [name, projects] : devices)
      if (!most || static_cast<int64_t>(projects.size()) > most->projects)
        most = SharedDevice{name, static_cast<int64_t>(projects.size())};
    return most;
  }

 private:
  // A null counts as false: action_cause can be null, and then the creative test is null as well.
  static bool flag(const sqlite::Statement& row, int column) { return !row.is_null(column) && row.int64(column) != 0; }

  void take_start() {
    add_presence(facts_, session_, *pending_start_);
    pending_start_.reset();
  }

  void take_without_events(const RecordedTake& take) { add_presence(facts_, take.id, take.started_at_ms); }

  // Closes the previous take and opens the next. With recorded takes a, b and c and events in a
  // and c only, the first row of c places b by its start alone and then makes c's start pending.
  void start_take(std::string session) {
    // Has to run before session_ changes, because take_start files the pending time under
    // session_.
    if (pending_start_) take_start();
    session_ = std::move(session);
    devices_of_take_.clear();
    // Without this reset, a take that begins with the device the previous take ended on would skip
    // the name, and its project would not be counted.
    last_device_.clear();
    if (session_.empty()) return;
    while (next_recorded_ < recorded_.size() && recorded_[next_recorded_].id < session_)
      take_without_events(recorded_[next_recorded_++]);
    if (next_recorded_ < recorded_.size() && recorded_[next_recorded_].id == session_)
      pending_start_ = recorded_[next_recorded_++].started_at_ms;
  }

  AchievementFacts& facts_;
  // In byte order of the id, the order start_take and finish walk it in.
  std::vector<RecordedTake> recorded_;
  // Recorded takes before this index are already placed or are the current one.
  size_t next_recorded_ = 0;
  std::string session_;
  // Set only while the current take is a recorded one whose start is not yet in presence.
  std::optional<int64_t> pending_start_;
  std::string last_chain_;
  std::string last_device_;
  std::set<std::string> devices_of_take_;
  std::map<std::string, std::set<std::string>> projects_of_device_;
};

// Mixes, releases and projects: small tables, read whole every time.
std::expected<void, std::string> read_the_rest(sqlite::Connection& db, AchievementFacts& facts) {
  if (auto done = read(db, MIXES_SQL, "mixes", [&](auto& row) { facts.bounce_added_ms.push_back(row.int64(0)); }); !done)
    return done;
  if (auto done = read(db, RELEASES_SQL, "releases", [&](auto& row) { facts.most_bounces_in_release = row.int64(0); });
      !done)
    return done;
  return read(db, PROJECTS_SQL, "projects", [&](auto& row) { facts.project_count = row.int64(0); });
}

// One take's part of the facts and of the devices' projects, and what it was made from.
struct TakeShare {
  // Stays empty until the take has been scanned to its end, so a share left half made does not
  // pass as current.
  std::string made_from;
  AchievementFacts facts;
  std::map<std::string, std::set<std::string>> projects_of_device;
};

// An id known from the figures alone keeps recorded false, so it gets no start and no presence.
struct TakeRow {
  bool recorded = false;
  int64_t started_at_ms = 0;
  std::string made_from;
};

}  // namespace

struct KeptFacts::Takes {
  std::map<std::string, TakeShare> by_id;  // byte order of the id, as the scan orders takes
};

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// Takes type, which the header only declares.
KeptFacts::KeptFacts() = default;
KeptFacts::~KeptFacts() = default;
void KeptFacts::forget() { takes.reset(); }

// Compares what each take is made from now with what its kept share was made from, scans the takes
// that differ, and merges all shares into the result.
std::expected<AchievementFacts, std::string> achievement_facts(sqlite::Connection& db,
                                                               const std::function<void()>& between_rows,
                                                               KeptFacts& kept) {
  // Prepared first: a library without events fails as a read of the work events.
  auto events = db.prepare(build_scan_sql(true));
  if (!events) return std::unexpected(failure("work events", events.error()));
  bool has_figures = false;
  if (auto done = read(db, FIGURES_TABLE_SQL, "presence", [&](auto&) { has_figures = true; }); !done)
    return std::unexpected(done.error());
  if (!has_figures) {
    // The whole read fills no shares, so old ones are dropped and cannot be mixed into a later
    // read by takes.
    kept.forget();
    return achievement_facts(db, between_rows);
  }
  // What every take is made from now; a take without events has a row only, an event of no
  // known take its figures only.
  std::map<std::string, TakeRow> takes;
  if (auto done = read(db, TAKE_ROWS_SQL, "presence",
                       [&](auto& row) {
                         auto& take = takes[row.text(0)];
                         take.recorded = row.int64(1) != 0;
                         take.started_at_ms = row.int64(2);
                         // The text is compared as a whole, for example "row true 1000 +p1|12 5 3
                         // 1900" with the figures added. The "+" keeps a project named "-" apart
                         // from no project at all.
                         take.made_from = fmt::format("row {} {} {}|", take.recorded, take.started_at_ms,
                                                      row.is_null(3) ? std::string("-") : "+" + row.text(3));
                       });
      !done)
    return std::unexpected(done.error());
  // Must follow the read of the rows: that one assigns made_from, this one appends to it.
  if (auto done = read(db, TAKE_FIGURES_SQL, "work events",
                       [&](auto& row) {
                         takes[row.text(0)].made_from +=
                             fmt::format("{} {} {} {}", row.int64(1), row.int64(2), row.int64(3),
                                         row.is_null(4) ? std::string("-") : std::to_string(row.int64(4)));
                       });
      !done)
    return std::unexpected(done.error());

  if (!kept.takes) kept.takes = std::make_unique<KeptFacts::Takes>();
  auto& shares = kept.takes->by_id;
  // Drops shares of takes that have neither a row nor figures any more; they would otherwise still
  // be merged below.
  std::erase_if(shares, [&](const auto& share) { return !takes.contains(share.first); });
  std::size_t rows = 0;
  for (const auto& [id, take] : takes) {
    auto& share = shares[id];
    if (share.made_from == take.made_from && !share.made_from.empty()) continue;
    // Starts from an empty share because the scan appends to the facts and does not replace them.
    share = TakeShare{};
    std::vector<RecordedTake> recorded;
    if (take.recorded) recorded.push_back({id, take.started_at_ms});
    EventScan scan(share.facts, std::move(recorded));
    // SQLite refuses to bind a new value to a statement that has been stepped and not reset.
    events->reset();
    events->bind(1, id);
    auto add = [&](auto& row) {
      scan.add(row);
      // Rows are counted across takes, so many short takes still reach a pause after 4096 rows
      // together.
      if (between_rows && ++rows % SCAN_STEP == 0) between_rows();
    };
    if (auto done = step_all(*events, "work events", add); !done) {
      // Removes the part-filled share, after which the reference to it is dead. Takes already
      // finished in this call stay kept, so the next read does not scan them again.
      shares.erase(id);
      return std::unexpected(done.error());
    }
    scan.finish();
    share.projects_of_device = std::move(scan.projects_of_device());
    // Set last, once the share is complete, since this text is what lets the next read skip the
    // take.
    share.made_from = take.made_from;
  }

  // Shares are walked in byte order of the id, so captures and presence come out in the same order
  // as from one whole scan.
  AchievementFacts facts;
  std::map<std::string, std::set<std::string>> projects_of_device;
  for (const auto& [id, share] : shares) {
    const auto& part = share.facts;
    facts.captures.insert(facts.captures.end(), part.captures.begin(), part.captures.end());
    facts.presence.insert(facts.presence.end(), part.presence.begin(), part.presence.end());
    facts.parameter_changes += part.parameter_changes;
    facts.longest_chain = std::max(facts.longest_chain, part.longest_chain);
    // Sets are joined, not counts added: a device used in two takes of p1 and one of p2 has 2
    // projects.
    for (const auto& [name, projects] : share.projects_of_device)
      projects_of_device[name].insert(projects.begin(), projects.end());
  }
  // Worked out again from the joined sets, because the winner within single takes says nothing
  // about the library as a whole.
  facts.most_shared_device = EventScan::most_shared(projects_of_device);
  // The statement for one take compares session_id with a bound id, which a null never equals, so
  // chains of events without a take are read here.
  if (auto done = read(db, CHAINS_WITHOUT_TAKE_SQL, "work events",
                       [&](auto& row) { facts.longest_chain = std::max(facts.longest_chain, chain_links(row.text_view(0))); });
      !done)
    return std::unexpected(done.error());
  if (auto done = read_the_rest(db, facts); !done) return std::unexpected(done.error());
  return facts;
}

const std::string& work_events_sql() {
  static const std::string sql = build_work_sql();
  return sql;
}

const std::string& event_scan_sql() {
  static const std::string sql = build_scan_sql();
  return sql;
}

// The recorded takes are listed in full before the first event is stepped, since EventScan merges
// the two as rows arrive.
std::expected<AchievementFacts, std::string> achievement_facts(sqlite::Connection& db,
                                                               const std::function<void()>& between_rows) {
  AchievementFacts facts;
  // Prepared first: a library without events fails as a read of the work events.
  auto events = db.prepare(event_scan_sql());
  if (!events) return std::unexpected(failure("work events", events.error()));
  std::vector<RecordedTake> recorded;
  if (auto done = read(db, recorded_takes_sql(), "presence",
                       [&](auto& row) { recorded.push_back({row.text(0), row.int64(1)}); });
      !done)
    return std::unexpected(done.error());
  EventScan scan(facts, std::move(recorded));
  std::size_t rows = 0;
  auto add = [&](auto& row) {
    scan.add(row);
    // An empty function is tested first and never called; rows are then not counted either.
    if (between_rows && ++rows % SCAN_STEP == 0) between_rows();
  };
  if (auto done = step_all(*events, "work events", add); !done)
    return std::unexpected(done.error());
  scan.finish();
  if (auto done = read_the_rest(db, facts); !done) return std::unexpected(done.error());
  return facts;
}

// Written by hand in field order. Session ids and the device name are free text and go through
// append_string, the rest are numbers. Doubled braces in the formats come out as single ones, as
// in {"start_ms":0,"end_ms":5,"changes":1}.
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
    // The key stays in the object as null when no device has a project.
    out += "null";
  }
  out += ",\"bounce_added_ms\":[";
  for (size_t i = 0; i < facts.bounce_added_ms.size(); ++i) out += fmt::format("{}{}", i ? "," : "", facts.bounce_added_ms[i]);
  out += fmt::format("],\"most_bounces_in_release\":{},\"project_count\":{}}}", facts.most_bounces_in_release,
                     facts.project_count);
  return out;
}

}  // namespace tavrin::achievements
