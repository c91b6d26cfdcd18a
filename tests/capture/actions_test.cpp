/*
 * Checks how a take's events are grouped into actions, first in memory and then in the database.
 * The in-memory tests hand whole lists of events to derive_actions and compare the result position
 * by position. The database tests load a cursor before each event, step it once and store the
 * assignment, and then expect rebuild_session_actions to reach the same groups from the stored
 * rows. An action carries the id of its first event, so the expected numbers depend on the order
 * in which events are written.
 */
#include "capture/actions.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "capture/action_store.hpp"
#include "store/storage_state.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::actions {
namespace {

using Outcome = std::optional<ActionAssignment>;

// One event as the tests write it: type, time, and for control events the knob's name.
struct E {
  std::string type;
  int64_t t;
  std::optional<std::string> knob = std::nullopt;
  // The flags follow the knob in the braces, so a case that sets one must first give a knob or
  // nullopt.
  bool no_op = false;
  bool unreadable = false;
};

// Ids count up from 1 in list order, so an expected A(3) means an action that began with the third
// event. The result has one entry per event, empty for an event that belongs to no action.
std::vector<Outcome> derive(const std::vector<E>& events) {
  std::vector<ActionInput> inputs;
  int64_t id = 1;
  for (const auto& e : events) {
    std::optional<std::string_view> knob = e.knob ? std::optional<std::string_view>(*e.knob) : std::nullopt;
    inputs.push_back({control_key(e.type, "Track", "Device", knob), e.type, id++, e.t, e.unreadable, e.no_op});
  }
  return derive_actions(inputs);
}

Outcome A(int64_t id, const char* cause = CAUSE_UNKNOWN) { return ActionAssignment{id, cause}; }
const Outcome NONE = std::nullopt;

// Two time rules meet here. Any creative event less than 200 ms after the latest one joins the
// open action, and a control that comes back within 5,000 ms continues its own earlier action. An
// action that begins less than 5,000 ms after a bridge start gets the cause set_load.
TEST(ActionGrouping, Cases) {
  struct Case {
    const char* name;
    std::vector<E> events;
    std::vector<Outcome> expected;
  };
  // The burst gap counts from the latest event and not from the action's start: 15200 is 300 ms
  // after 14900 but joins, being 150 ms after 15050. A return may skip an action opened in
  // between: the tempo change at 4000 goes back to action 1 although action 2 began at 2000. An
  // event older than the latest has a negative gap and joins as well.
  const Case cases[] = {
      {"same knob 150 ms apart joins the burst",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 1150, "Cutoff"}},
       {A(1), A(1)}},
      {"same knob at t, t+150, t+250 is one action with the first row's id",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 1150, "Cutoff"},
        {"parameter_changed", 1250, "Cutoff"}},
       {A(1), A(1), A(1)}},
      {"same knob 250 ms apart continues by control return",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 1250, "Cutoff"}},
       {A(1), A(1)}},
      {"second knob 150 ms later joins the first knob's action",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 1150, "Resonance"}},
       {A(1), A(1)}},
      {"second knob 250 ms later starts its own action",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 1250, "Resonance"}},
       {A(1), A(2)}},
      {"same knob 5,000 ms later continues, 5,001 ms after that starts anew",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 6000, "Cutoff"},
        {"parameter_changed", 11001, "Cutoff"}},
       {A(1), A(1), A(3)}},
      {"set_load up to 4,999 ms after a bridge start, unknown from 5,000 ms",
       {{"bridge_started", 10000}, {"track_created", 14999}, {"bridge_started", 20000}, {"track_created", 25000}},
       {NONE, A(2, CAUSE_SET_LOAD), NONE, A(4)}},
      {"events under 200 ms apart keep joining a set_load action past the window",
       {{"bridge_started", 10000}, {"track_created", 14900}, {"track_created", 15050}, {"track_created", 15200}},
       {NONE, A(2, CAUSE_SET_LOAD), A(2, CAUSE_SET_LOAD), A(2, CAUSE_SET_LOAD)}},
      {"a knob whose action lies before the latest bridge start does not continue it",
       {{"parameter_changed", 1000, "Cutoff"}, {"bridge_started", 1100}, {"parameter_changed", 7000, "Cutoff"}},
       {A(1), NONE, A(3)}},
      {"a set_load action never continues by control return",
       {{"bridge_started", 1000}, {"parameter_changed", 2000, "Cutoff"}, {"parameter_changed", 7000, "Cutoff"}},
       {NONE, A(2, CAUSE_SET_LOAD), A(3)}},
      {"a no-op control change gets nothing and leaves the open action alone",
       {{"parameter_changed", 1000, "Cutoff"}, {"parameter_changed", 1150, "Resonance", true},
        {"parameter_changed", 1300, "Cutoff"}},
       {A(1), NONE, A(1)}},
      {"no_op counts only for control events",
       {{"track_created", 1000, std::nullopt, true}},
       {A(1)}},
      {"an unreadable value gets nothing",
       {{"parameter_changed", 1000, "Cutoff", false, true}, {"parameter_changed", 1100, "Cutoff"}},
       {NONE, A(2)}},
      {"a creative event without a control key joins only by the burst gap",
       {{"track_created", 1000}, {"track_created", 1250}, {"track_created", 1300}},
       {A(1), A(2), A(2)}},
      {"a heartbeat between two events 150 ms apart does not split them",
       {{"parameter_changed", 1000, "Cutoff"}, {"heartbeat", 1075}, {"track_created", 1150}},
       {A(1), NONE, A(1)}},
      {"tempo changes 3 s apart share one action",
       {{"tempo_changed", 1000}, {"track_created", 2000}, {"tempo_changed", 4000}},
       {A(1), A(2), A(1)}},
      {"an older event joins the open action",
       {{"parameter_changed", 5000, "Cutoff"}, {"track_created", 4000}},
       {A(1), A(1)}},
  };
  for (const auto& c : cases) EXPECT_EQ(derive(c.events), c.expected) << c.name;
}

TEST(ActionGrouping, ControlKeysAndNoOps) {
  // An absent part leaves its place empty between the separators, so a value cannot slip into
  // another field. In these literals \x1f takes in every hex digit that follows, so a name written
  // right after it must not begin with 0-9 or A-F.
  EXPECT_EQ(control_key("parameter_changed", "T", std::nullopt, "P"), "parameter_changed\x1fT\x1f\x1fP");
  EXPECT_EQ(control_key("send_changed", std::nullopt, std::nullopt, std::nullopt), "send_changed\x1f\x1f\x1f");
  // The groove has one key whatever names come with it. The type is matched with its exact case,
  // and a type without a key, such as track_created, can never continue by control return.
  EXPECT_EQ(control_key("groove_changed", "T", "D", "P"), "groove_changed");
  EXPECT_EQ(control_key("Parameter_changed", "T", "D", "P"), std::nullopt);
  EXPECT_EQ(control_key("track_created", "T", "D", "P"), std::nullopt);

  EXPECT_TRUE(is_no_op(" 1.0 dB", "1.0 dB\u00a0", 1.0, 2.0));  // display texts decide, Unicode-trimmed
  EXPECT_FALSE(is_no_op("1.0 dB", "1.1 dB", 1.0, 1.0));
  // With one display text absent the numbers decide, with a tolerance between 1e-10 and 1e-8. When
  // neither pair is complete the change counts as real.
  EXPECT_TRUE(is_no_op(std::nullopt, "1.0", 0.5, 0.5 + 1e-10));
  EXPECT_FALSE(is_no_op(std::nullopt, "1.0", 0.5, 0.5 + 1e-8));
  EXPECT_FALSE(is_no_op(std::nullopt, std::nullopt, std::nullopt, 1.0));
}

}  // namespace
}  // namespace tavrin::actions

namespace tavrin::storage {
namespace {

using test::open_db;
using test::rows;

// The directory is declared before the connection, so the database is closed before its folder is
// removed. Event ids run on across both takes, which the expected rows rely on.
struct StoredActions : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path path = dir / DATABASE_FILE_NAME;
  sqlite::Connection db;

  void SetUp() override {
    ASSERT_TRUE(initialize_database(path));
    db = open_db(path);
    ASSERT_TRUE(db.exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES ('s1', 1, 1), ('s2', 1, 1);"));
  }

  // The default values go from 0 to 1, so a stored event is a real change and not a no-op when a
  // rebuild reads it. Track and device are the same "T" and "D" that store_incrementally puts into
  // its key.
  int64_t insert(const std::string& session, const std::string& type, int64_t t, const char* knob = nullptr,
                 double before = 0, double after = 1) {
    auto statement = db.prepare(
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms, "
        "track_name, device_name, parameter_name, previous_parameter_value, parameter_value) "
        "VALUES (?1, 'p', 's', ?2, ?3, 't', 'd', 1, 'T', 'D', ?4, ?5, ?6)");
    statement->bind(1, session).bind(2, type).bind(3, t).bind(4, knob ? std::optional<std::string>(knob) : std::nullopt)
        .bind(5, before).bind(6, after);
    EXPECT_TRUE(statement->run());
    return db.last_insert_rowid();
  }

  // Stores an event the way a batch does: step the loaded cursor, write the assignment.
  void store_incrementally(const std::string& session, const std::string& type, int64_t t, const char* knob = nullptr) {
    // The cursor is loaded before the insert; loaded afterwards it would already contain the event
    // it is about to judge.
    auto cursor = load_action_cursor(db, session);
    ASSERT_TRUE(cursor) << cursor.error();
    int64_t id = insert(session, type, t, knob);
    auto key = actions::control_key(type, "T", "D", knob ? std::optional<std::string_view>(knob) : std::nullopt);
    auto assignment = cursor->step({key, type, id, t, false, false});
    // A bridge start, for example, belongs to no action, and both its columns stay NULL.
    if (!assignment) return;
    auto update = db.prepare("UPDATE events SET action_id = ?1, action_cause = ?2 WHERE id = ?3");
    update->bind(1, assignment->action_id).bind(2, assignment->cause).bind(3, id);
    ASSERT_TRUE(update->run());
  }

  std::vector<std::vector<std::string>> actions_of(const std::string& session) {
    // quote() keeps a NULL apart from text: NULL comes back bare, a cause in single quotes.
    return rows(db, "SELECT id, quote(action_id), quote(action_cause) FROM events WHERE session_id = '" + session +
                        "' ORDER BY id");
  }
};

TEST_F(StoredActions, CursorLoadedBeforeEachEventContinuesLikeOneRun) {
  // Each event in its own batch gives the same groups as deriving the whole take at once.
  store_incrementally("s1", "bridge_started", 10000);
  store_incrementally("s1", "parameter_changed", 12000, "Cutoff");   // set_load
  store_incrementally("s1", "parameter_changed", 12100, "Cutoff");   // joins
  store_incrementally("s1", "parameter_changed", 16000, "Cutoff");   // set_load never continues: new 4
  store_incrementally("s1", "parameter_changed", 16300, "Resonance");
  store_incrementally("s1", "parameter_changed", 16600, "Cutoff");   // control return
  store_incrementally("s1", "tempo_changed", 30000);
  store_incrementally("s1", "parameter_changed", 31000, "Cutoff");   // too old: new action
  store_incrementally("s1", "tempo_changed", 33000);                 // control return
  auto incremental = actions_of("s1");

  // Clearing both columns makes the rebuild derive every group afresh, so equal rows cannot be
  // leftovers of the first run.
  ASSERT_TRUE(db.exec("UPDATE events SET action_id = NULL, action_cause = NULL;"));
  ASSERT_TRUE(rebuild_session_actions(db, "s1"));
  EXPECT_EQ(actions_of("s1"), incremental);
  EXPECT_EQ(incremental[1], (std::vector<std::string>{"2", "2", "'set_load'"}));
  // Index 5 is event 6, Cutoff at 16600. It is 300 ms after Resonance and so outside the burst,
  // but 600 ms after its own action 4, which it continues. In the same way event 9 at 33000
  // returns to the tempo action 7 from 30000.
  EXPECT_EQ(incremental[5], (std::vector<std::string>{"6", "4", "'unknown'"}));
  EXPECT_EQ(incremental[8], (std::vector<std::string>{"9", "7", "'unknown'"}));
}

// Take s2 has a session row but no events, so there is nothing a first event could join or
// continue.
TEST_F(StoredActions, EmptyTakeGivesAnEmptyCursor) {
  auto cursor = load_action_cursor(db, "s2");
  ASSERT_TRUE(cursor);
  EXPECT_FALSE(cursor->latest_ms);
  EXPECT_FALSE(cursor->bridge_started_ms);
  EXPECT_FALSE(cursor->open_action);
  EXPECT_TRUE(cursor->last_work.empty());
}

TEST_F(StoredActions, RebuildWritesOnlyRowsThatDifferAndOnlyItsTake) {
  insert("s1", "parameter_changed", 1000, "Cutoff");
  insert("s1", "parameter_changed", 1100, "Cutoff");
  insert("s2", "parameter_changed", 1000, "Cutoff");
  ASSERT_TRUE(rebuild_session_actions(db, "s1"));
  EXPECT_EQ(actions_of("s2"), (std::vector<std::vector<std::string>>{{"3", "NULL", "NULL"}}));

  // SQLite counts a row as changed even when an UPDATE writes the value it already had. An equal
  // total therefore proves that no row was written, not just that the values are the same.
  int before = sqlite3_total_changes(db.handle());
  ASSERT_TRUE(rebuild_session_actions(db, "s1"));
  EXPECT_EQ(sqlite3_total_changes(db.handle()), before);

  ASSERT_TRUE(db.exec("UPDATE events SET action_cause = 'set_load' WHERE id = 2;"));
  // Read again because the UPDATE just made is itself counted. Only the spoiled row 2 may then be
  // rewritten.
  before = sqlite3_total_changes(db.handle());
  ASSERT_TRUE(rebuild_session_actions(db, "s1"));
  EXPECT_EQ(sqlite3_total_changes(db.handle()) - before, 1);
  EXPECT_EQ(actions_of("s1"), (std::vector<std::vector<std::string>>{{"1", "1", "'unknown'"}, {"2", "1", "'unknown'"}}));
}

}  // namespace
}  // namespace tavrin::storage
