/*
 * Checks how takes are created, resumed, closed, renamed and deleted in the library database. At
 * the centre is resume_or_create_active_session_at: depending on how long the open take has been
 * idle and what it holds, it goes on with that take, closes it or deletes it, and starts a fresh
 * one when nothing was resumed. The current time is passed in, so the idle limit can be tested to
 * the millisecond. Stored results are mostly read back with plain SQL, independent of the
 * functions under test.
 */
#include "capture/take_store.hpp"

#include <gtest/gtest.h>

#include "capture/take_fixture.hpp"

namespace tavrin::storage {
namespace {

using test::LibraryTest;

// A fixed clock. A take that starts at 1000 is far past the idle limit when measured from here,
// unless a test gives it a recent event.
constexpr uint64_t NOW = 1'700'000'000'000;

class SessionsTest : public LibraryTest {};

TEST_F(SessionsTest, EmptyLibraryCreatesAFreshOpenTake) {
  auto latest = latest_session_id(state);
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_FALSE(*latest);

  auto status = resume_or_create_active_session_at(state, NOW);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->active);
  EXPECT_EQ(status->session_id, "session-" + std::to_string(NOW));
  EXPECT_EQ(status->started_at_ms, NOW);
  EXPECT_FALSE(status->ended_at_ms);
  // quote() turns a NULL end time into the text NULL; joined bare with ||, it would make the whole
  // result NULL.
  EXPECT_EQ(value("SELECT capture_status || '|' || take_origin || '|' || quote(ended_at_ms) FROM sessions"),
            "active|recorded|NULL");
  EXPECT_EQ(*latest_session_id(state), status->session_id);
}

// The four-hour rule: one millisecond short of it the take goes on; at it the take is closed
// at its last event and a new one starts.
TEST_F(SessionsTest, IdleRuleResumesOrClosesAtTheLastEvent) {
  struct Case {
    uint64_t idle;
    bool resumed;
  };
  // Four hours are 4 * 3600 * 1000 = 14,400,000 ms, so the two cases sit on either side of the
  // limit.
  for (auto [idle, resumed] : {Case{14'399'999, true}, Case{14'400'000, false}}) {
    SCOPED_TRACE(idle);
    exec("DELETE FROM events; DELETE FROM sessions;");
    int64_t last_event = static_cast<int64_t>(NOW - idle);
    add_take("session-1000", 1000);
    // This creative event keeps the take from being deleted as empty when it is closed; the
    // heartbeat alone would not. The heartbeat in turn is the newest event and sets the last
    // activity, so events that are not creative do count for the idle rule.
    add_event("session-1000", "parameter_changed", 2000);
    add_event("session-1000", "heartbeat", last_event);

    auto status = resume_or_create_active_session_at(state, NOW);
    ASSERT_TRUE(status) << status.error();
    if (resumed) {
      EXPECT_EQ(status->session_id, "session-1000");
      EXPECT_EQ(status->started_at_ms, 1000u);
      EXPECT_EQ(value("SELECT quote(ended_at_ms) || capture_status FROM sessions WHERE id = 'session-1000'"),
                "NULLactive");
    } else {
      EXPECT_EQ(status->session_id, "session-" + std::to_string(NOW));
      EXPECT_EQ(value("SELECT ended_at_ms || '|' || capture_status FROM sessions WHERE id = 'session-1000'"),
                std::to_string(last_event) + "|complete");
    }
  }
}

TEST_F(SessionsTest, AbandonedTakeIsDeletedOnlyWhenEmptyAndUnanchored) {
  struct Case {
    const char* name;
    std::string extra_columns, extra_values;
    std::vector<std::pair<std::string, int>> events;  // type, unreadable
    bool kept;
  };
  // A take is anchored when als_path is not NULL, so an empty path is enough to keep it. Creative
  // events count only when they are readable.
  std::vector<Case> cases = {
      {"no events", "", "", {}, false},
      {"only non-creative events", "", "", {{"heartbeat", 0}, {"project_saved", 0}}, false},
      {"only unreadable creative events", "", "", {{"parameter_changed", 1}}, false},
      {"one readable creative event", "", "", {{"heartbeat", 0}, {"parameter_changed", 0}}, true},
      {"anchored without events", ", als_path", ", '/m/a.als'", {}, true},
      {"anchored to an empty path", ", als_path", ", ''", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM events; DELETE FROM sessions;");
    add_take("session-1000", 1000, "NULL", c.extra_columns, c.extra_values);
    int64_t t = 1000;
    // Events fall at 1010, 1020 and so on, and t ends as the time of the last one, or stays at the
    // start when there are none. That is the end a kept take must get: 1020 for the case with two
    // events, 1000 for the anchored ones without events.
    for (const auto& [type, unreadable] : c.events) add_event("session-1000", type, t += 10, "NULL", unreadable);

    auto status = resume_or_create_active_session_at(state, NOW);
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->session_id, "session-1000");
    if (c.kept) {
      EXPECT_EQ(value("SELECT ended_at_ms || capture_status FROM sessions WHERE id = 'session-1000'"),
                std::to_string(t) + "complete");
    } else {
      EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE id = 'session-1000'"), "0");
    }
  }
  // An unknown id answers false, so it is not mistaken for an empty take that may be deleted.
  EXPECT_FALSE(*is_session_empty_and_unanchored(state, "missing"));
}

TEST_F(SessionsTest, LastActivityIsTheNewestEventElseTheStart) {
  // An unknown take is a successful answer without a time, not an error: the star opens the
  // result, and the optional inside it is empty.
  EXPECT_EQ(*session_last_activity_ms(state, "missing"), std::nullopt);
  add_take("session-5000", 5000);
  EXPECT_EQ(*session_last_activity_ms(state, "session-5000"), 5000u);
  add_event("session-5000", "heartbeat", 4000);  // older than the start: still the answer
  EXPECT_EQ(*session_last_activity_ms(state, "session-5000"), 4000u);
}

TEST_F(SessionsTest, DeleteOfAnUnknownTakeFailsAndChangesNothing) {
  add_take("session-1", 1);
  add_event("session-1", "parameter_changed", 5);
  // These rows name a take x that has no row in sessions. If the delete removed them and only then
  // found the take missing, without undoing its work, the two dumps would differ.
  exec("INSERT INTO event_curation (session_id, event_id, updated_at_ms) VALUES ('x', '1', 1);"
       "INSERT INTO session_notes (id, session_id, text, session_timecode, created_at_ms) VALUES ('n', 'x', 't', '0', 1);"
       "INSERT INTO report_reflections (id, scope_key, scope_label, context, text, capture_ids, evidence_ids, "
       "created_at_ms) VALUES ('r', 's', 'l', 'c', 't', '[\"x\"]', '[]', 1);");
  auto before = test::dump(db_path);

  auto deleted = delete_session(state, "x");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Saved session not found: x");
  EXPECT_EQ(test::dump(db_path), before);
}

TEST_F(SessionsTest, DeleteRemovesEveryRowOfTheTake) {
  // Each take gets one row in every table that holds rows of a take; only the deleted take's go.
  for (std::string id : {"session-1", "session-2"}) {
    add_take(id, 1);
    add_event(id, "parameter_changed", 5);
    // The SQL quote in k is left open, so each use has to close it: k + "n'" gives 'session-1-n',
    // a row id that differs between the two takes.
    const std::string s = "'" + id + "'", k = "'" + id + "-";
    exec("INSERT INTO schema_projection_state (session_id, event_count, max_event_id, built_at_ms) VALUES (" + s +
         ", 1, 1, 1);"
         "INSERT INTO als_identity_links (session_id, kind, live_ptr, als_key, linked_at_ms) VALUES (" + s +
         ", 'track', 'p', 'als:1', 1);"
         "INSERT INTO event_curation (session_id, event_id, updated_at_ms) VALUES (" + s + ", '1', 1);"
         "INSERT INTO session_notes (id, session_id, text, session_timecode, created_at_ms) VALUES (" + k + "n', " + s +
         ", 't', '0', 1);"
         "INSERT INTO tracks (id, session_id, type) VALUES (" + k + "t', " + s + ", 'midi');"
         "INSERT INTO devices (id, session_id, track_id, role, chain_index) VALUES (" + k + "d', " + s + ", " + k +
         "t', 'effect', 0);"
         "INSERT INTO parameters (id, session_id, device_id) VALUES (" + k + "p', " + s + ", " + k + "d');"
         "INSERT INTO parameter_changes (id, session_id, changed_at_ms) VALUES (" + k + "c', " + s + ", 1);"
         "INSERT INTO creative_moments (id, session_id, title, type, created_at_ms, updated_at_ms) VALUES (" + k +
         "m', " + s + ", 'Drop', 'idea', 1, 1);"
         "INSERT INTO creative_moment_targets (moment_id, target_type, target_id) VALUES (" + k + "m', 'track', " + k +
         "t');");
  }
  // The capture ids are matched as elements of a JSON list: 'holds' goes because session-1 is one
  // of them, even though session-2 is still there. The row whose ids are the bare text session-1
  // stays, so a plain text search would be wrong here, and a list that does not parse must not
  // make the delete fail.
  exec("INSERT INTO report_reflections (id, scope_key, scope_label, context, text, capture_ids, evidence_ids, "
       "created_at_ms) VALUES "
       "('holds', 's', 'l', 'c', 't', '[\"session-2\",\"session-1\"]', '[]', 1),"
       "('other', 's', 'l', 'c', 't', '[\"session-2\"]', '[]', 1),"
       "('not json', 's', 'l', 'c', 't', 'session-1', '[]', 1);");

  auto deleted = delete_session(state, "session-1");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(value("SELECT group_concat(id) FROM sessions"), "session-2");
  // Joining the ids shows whose rows are left, which a count of 1 would not.
  for (auto table : {"events", "als_identity_links", "event_curation", "session_notes"})
    EXPECT_EQ(value(std::string("SELECT group_concat(session_id) FROM ") + table), "session-2") << table;
  // Its derived rows, in the derived file, are left to the derived-data worker to remove.
  for (auto table : {"schema_projection_state", "tracks", "devices", "parameters", "parameter_changes",
                     "creative_moments"})
    EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM ") + table), "2") << table;
  EXPECT_EQ(value("SELECT group_concat(id, ',') FROM (SELECT id FROM report_reflections ORDER BY id)"),
            "not json,other");
}

TEST_F(SessionsTest, RenameTrimsAndRefusesBlankOrUnknown) {
  add_take("session-1", 1);
  ASSERT_TRUE(rename_capture(state, "session-1", "  Late night\t"));
  EXPECT_EQ(value("SELECT capture_name FROM sessions"), "Late night");
  // Trimming comes before the check for an empty name, so white space alone is refused even though
  // the take exists.
  EXPECT_EQ(rename_capture(state, "session-1", " \n ").error(), "Capture name cannot be empty.");
  EXPECT_EQ(rename_capture(state, "nope", "Name").error(), "Saved session not found: nope");
}

TEST_F(SessionsTest, StartAndStopRecordsAndTheirNoOps) {
  SessionStatus status{true, "session-10", 10, std::nullopt};
  ASSERT_TRUE(save_session_started(state, status));
  SessionStatus again{true, "session-10", 99, std::nullopt};
  ASSERT_TRUE(save_session_started(state, again));  // an existing row stays as it was
  EXPECT_EQ(value("SELECT started_at_ms FROM sessions"), "10");

  SessionStatus stopped{false, "session-10", 10, 50};
  ASSERT_TRUE(save_session_stopped(state, stopped));
  EXPECT_EQ(value("SELECT ended_at_ms || capture_status FROM sessions"), "50complete");

  // Without an id, a start or an end nothing is written, and the library is not even opened.
  StorageState unconfigured;
  EXPECT_TRUE(save_session_started(unconfigured, SessionStatus{true, std::nullopt, 5, std::nullopt}));
  EXPECT_TRUE(save_session_started(unconfigured, SessionStatus{true, "s", std::nullopt, std::nullopt}));
  EXPECT_TRUE(save_session_stopped(unconfigured, SessionStatus{false, "s", 1, std::nullopt}));
  EXPECT_EQ(save_session_stopped(unconfigured, stopped).error(), "Database path has not been configured");
}

TEST_F(SessionsTest, FreshTakesMadeInTheSameMillisecondGetDistinctIds) {
  // The id for NOW is taken by the first call, so the second moves on by one millisecond. The
  // start time moves along with the id, which keeps the rule that an id is "session-" followed by
  // its start; session_name needs that match to give a name such as "Session 500".
  auto first = start_fresh_session_at(state, NOW);
  auto second = start_fresh_session_at(state, NOW);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->session_id, "session-" + std::to_string(NOW));
  EXPECT_EQ(second->session_id, "session-" + std::to_string(NOW + 1));
  EXPECT_EQ(second->started_at_ms, NOW + 1);
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions"), "2");
}

TEST_F(SessionsTest, AlsPathIsReturnedAsStored) {
  add_take("a", 1, "NULL", ", als_path", ", ''");
  add_take("b", 2);
  // Empty text and NULL must stay distinct, since an empty path still anchors a take. A take
  // without a path and an unknown take give the same answer, so this call cannot tell whether a
  // take exists.
  EXPECT_EQ(*session_als_path(state, "a"), std::optional<std::string>(""));
  EXPECT_EQ(*session_als_path(state, "b"), std::nullopt);
  EXPECT_EQ(*session_als_path(state, "missing"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::storage
