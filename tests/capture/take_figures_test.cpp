/*
 * Compares the per-take counts and newest event ids that the library keeps with what a full pass
 * over its events gives. The tests change events through the batch writer and through plain SQL,
 * then set the take list's answer against the counting query and the kept ids against MAX(id) by
 * take. Later tests take away rows, a whole table or a trigger, and expect the recount or a new
 * call of initialize_database to bring both sides back together. Both sides are ordered by take
 * id, so whole vectors can be compared.
 */
#include "capture/take_figures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "capture/action_store.hpp"
#include "capture/events_batch.hpp"
#include "capture/take_fixture.hpp"
#include "capture/take_reader.hpp"
#include "capture/take_store.hpp"

namespace tavrin::storage {
namespace {

using Figures = std::tuple<std::string, uint64_t, uint64_t, uint64_t, uint64_t>;

// The take list's counts as the list computed them before the figures existed: one pass over
// every event of the library.
constexpr const char* COUNTED_FROM_EVENTS =
    "SELECT sessions.id, "
    "COALESCE(counts.last_created_at_ms, sessions.ended_at_ms, sessions.started_at_ms, sessions.created_at_ms), "
    "COALESCE(counts.event_count, 0), COALESCE(counts.creative_event_count, 0), COALESCE(counts.heartbeat_count, 0) "
    "FROM sessions LEFT JOIN ( SELECT session_id, MAX(created_at_ms) AS last_created_at_ms, COUNT(id) AS event_count, "
    "SUM(CASE WHEN action_id = id AND action_cause = 'unknown' THEN 1 ELSE 0 END) AS creative_event_count, "
    "SUM(CASE WHEN event_type = 'heartbeat' THEN 1 ELSE 0 END) AS heartbeat_count "
    "FROM events GROUP BY session_id ) AS counts ON counts.session_id = sessions.id ORDER BY sessions.id";

// Pairs of readers: listed() and newest_kept() give the kept answer, counted() and
// newest_counted() work it out again from the events.
class TakeFiguresTest : public test::LibraryTest {
 protected:
  // A take without events still has a row here: the left join leaves its counts NULL, which
  // COALESCE turns into 0, and its time falls back to the end, then the start, then the creation
  // time. Without that fallback std::stoull would get a text that is no number.
  std::vector<Figures> counted() {
    std::vector<Figures> out;
    for (const auto& row : rows(COUNTED_FROM_EVENTS))
      out.emplace_back(row[0], std::stoull(row[1]), std::stoull(row[2]), std::stoull(row[3]), std::stoull(row[4]));
    return out;
  }
  // Each take's newest event id as kept, and as its events say.
  std::vector<std::vector<std::string>> newest_kept() {
    return rows("SELECT session_id, event_id FROM take_newest_events ORDER BY session_id");
  }
  // Grouping gives no row for a take whose events are all gone, so a row still kept for such a
  // take shows up as a difference. Events without a take are left out, as they would form a group
  // of their own under NULL.
  std::vector<std::vector<std::string>> newest_counted() {
    return rows("SELECT session_id, MAX(id) FROM events WHERE session_id IS NOT NULL GROUP BY session_id "
                "ORDER BY session_id");
  }
  // Checks the list's own order, newest first, and then sorts by id to line up with counted(). A
  // failed read is reported and gives an empty vector, so the caller's comparison goes on without
  // touching a missing list.
  std::vector<Figures> listed() {
    auto list = saved_session_metadata(state, std::nullopt);
    EXPECT_TRUE(list) << list.error();
    std::vector<Figures> out;
    if (!list) return out;
    // The comparison is strict, so takes with equal times may stand in either order.
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(),
                               [](const auto& a, const auto& b) { return a.last_updated_at_ms > b.last_updated_at_ms; }));
    for (const auto& m : *list)
      out.emplace_back(m.id, m.last_updated_at_ms, m.event_count, m.creative_event_count, m.heartbeat_count);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The clock belongs to the caller and moves on with each event, so times go on growing from one
// batch to the next. Values come straight from the engine by remainder, not through a standard
// distribution, whose results may differ between libraries.
TavrinEvent random_event(std::mt19937& random, const std::string& take, int64_t& clock) {
  // The repeated entry is a weight: parameter changes are drawn three times out of seven.
  static const std::vector<std::string> TYPES = {"parameter_changed", "parameter_changed", "parameter_changed",
                                                 "heartbeat", "track_created", "bridge_started", "clip_fired"};
  static const std::vector<std::string> KNOBS = {"Freq", "Gain", "Res"};
  TavrinEvent e;
  e.protocol = "tavrin.v2";
  e.source = "control_surface";
  e.event_type = TYPES[random() % TYPES.size()];
  // Mostly forward in small steps, now and then back in time.
  clock += static_cast<int64_t>(random() % 400);
  // About one event in ten is set back by up to 2,999 ms, which puts its time out of step with its
  // id. With the clock at 1,200 and a step of 2,000 this gives -800, which the next line raises to
  // 0; cast to unsigned as it is, it would become a huge time.
  int64_t at = random() % 10 == 0 ? clock - static_cast<int64_t>(random() % 3'000) : clock;
  e.timestamp_ms = static_cast<uint64_t>(std::max<int64_t>(at, 0));
  e.title = "t";
  e.description = "d";
  e.session_id = take;
  e.track_name = "Lead";
  e.device_name = "Op";
  e.parameter_name = KNOBS[random() % KNOBS.size()];
  e.parameter_value = static_cast<double>(random() % 100);
  e.previous_parameter_value = static_cast<double>(random() % 100);
  return e;
}

// The seed is fixed, so a failing round can be run again with the same writes. Each of the 60
// rounds stores a batch of 1 to 40 events, makes at most one further kind of change and compares
// both kept tables with the events.
TEST_F(TakeFiguresTest, TheListAnswersAsCountingEveryEventWouldAfterAnyWrite) {
  std::mt19937 random(20261213);
  std::vector<std::string> takes = {"session-1", "session-2", "session-3", "session-4"};
  for (size_t i = 0; i < takes.size(); ++i) add_take(takes[i], static_cast<int64_t>(i + 1) * 10);
  int64_t clock = 1'000;
  ActionCursorCache cursors;
  for (int round = 0; round < 60; ++round) {
    std::vector<TavrinEvent> batch;
    size_t size = 1 + random() % 40;
    for (size_t i = 0; i < size; ++i) batch.push_back(random_event(random, takes[random() % takes.size()], clock));
    // Odd rounds hand over the cursor cache and even rounds none, so both ways of saving are
    // compared. The cache lives through all rounds and so also meets events that were moved,
    // deleted or rebuilt since its last use.
    ASSERT_TRUE(save_events_batch(state, batch, round % 2 ? &cursors : nullptr));
    switch (random() % 8) {
      case 0:
        exec("DELETE FROM events WHERE id % 11 = " + std::to_string(random() % 11));
        break;
      // Moving events changes two takes at once: the one that loses them and the one that gets
      // them.
      case 1:
        exec("UPDATE events SET session_id = '" + takes[random() % takes.size()] + "' WHERE id % 13 = 0");
        break;
      case 2:
        exec("UPDATE events SET created_at_ms = created_at_ms + 5000 WHERE id % 17 = 0");
        break;
      // The creative count depends on action_id and action_cause, the columns the counting query
      // reads for it, so rebuilding the actions belongs among the writes. The braces are needed
      // because a later case label may not jump past the connection's initialisation.
      case 3: {
        auto connection = db();
        ASSERT_TRUE(rebuild_all_actions(connection));
        break;
      }
      // One take goes and one comes, so there are four after each such round. The new id comes
      // from the round, for example session-107 in round 7, and cannot meet an earlier one. It has
      // no events yet and is listed with its start time.
      case 4:
        if (takes.size() > 2) {
          ASSERT_TRUE(delete_session(state, takes.back()));
          takes.pop_back();
          std::string added = "session-" + std::to_string(100 + round);
          add_take(added, clock);
          takes.push_back(added);
        }
        break;
      // Losing its newest event forces a take back to the next lower id, or to no row if that was
      // its last one. For a take without events MAX(id) is NULL and nothing is deleted.
      case 5:
        exec("DELETE FROM events WHERE id = (SELECT MAX(id) FROM events WHERE session_id = '" +
             takes[random() % takes.size()] + "')");
        break;
      // The highest id of the library becomes the newest of the take it moves to, while its former
      // take has to fall back to an earlier event.
      case 6:
        exec("UPDATE events SET session_id = '" + takes[random() % takes.size()] +
             "' WHERE id = (SELECT MAX(id) FROM events)");
        break;
      default:
        break;
    }
    // Comparing within the loop names the round whose write broke the figures, before later writes
    // can cover it up.
    ASSERT_EQ(listed(), counted()) << "round " << round;
    ASSERT_EQ(newest_kept(), newest_counted()) << "round " << round;
  }
}

TEST_F(TakeFiguresTest, MissingOrWrongFiguresAreCountedAgain) {
  add_take("session-1", 10);
  add_event("session-1", "heartbeat", 50);
  add_event("session-1", "parameter_changed", 60);
  const auto expected = counted();
  ASSERT_EQ(listed(), expected);

  // The events stay, so the emptied table no longer adds up to them.
  exec("DELETE FROM take_figures");
  {
    auto connection = db();
    EXPECT_EQ(recount_take_figures_if_off(connection), true) << "figures that do not add up are counted again";
    EXPECT_EQ(recount_take_figures_if_off(connection), false) << "and add up from then on";
  }
  EXPECT_EQ(listed(), expected);

  exec("DROP TABLE take_figures");
  ASSERT_TRUE(initialize_database(db_path));
  EXPECT_EQ(listed(), expected) << "a library from before the figures gets them";
  add_event("session-1", "heartbeat", 70);
  EXPECT_EQ(listed(), counted()) << "and keeps them from then on";

  // A rebuilt events table loses its triggers; a write meanwhile can leave every total right.
  exec("DROP TRIGGER take_figures_action");
  // Both heartbeats now count as creative, while the 3 events and 2 heartbeats stay as they were.
  // With the trigger gone the kept creative count misses this, and the other totals give no hint
  // of it.
  exec("UPDATE events SET action_id = id, action_cause = 'unknown' WHERE event_type = 'heartbeat'");
  ASSERT_TRUE(initialize_database(db_path));
  EXPECT_EQ(listed(), counted()) << "figures that may have missed a write are counted again";
  // This takes the creative count down to 0, which the list can follow only if the dropped trigger
  // was made again.
  exec("UPDATE events SET action_cause = NULL");
  EXPECT_EQ(listed(), counted()) << "and the trigger is back";
}

TEST_F(TakeFiguresTest, NewestEventIdsMissingOrMaybeMissedAreLookedUpAgain) {
  add_take("session-1", 10);
  add_take("session-2", 20);
  add_event("session-1", "heartbeat", 50);
  add_event("session-1", "parameter_changed", 60);
  add_event("session-2", "parameter_changed", 70);
  ASSERT_EQ(newest_kept(), newest_counted());

  exec("DROP TABLE take_newest_events");
  ASSERT_TRUE(initialize_database(db_path));
  EXPECT_EQ(newest_kept(), newest_counted()) << "a library from before them gets them";

  exec("DROP TRIGGER take_newest_delete");
  exec("DELETE FROM events WHERE id = (SELECT MAX(id) FROM events WHERE session_id = 'session-1')");
  // Makes sure the kept id really went wrong; otherwise the check after the next start would prove
  // nothing.
  ASSERT_NE(newest_kept(), newest_counted());
  ASSERT_TRUE(initialize_database(db_path));
  EXPECT_EQ(newest_kept(), newest_counted()) << "a write that passed a missing trigger by is mended";
  // This was the take's only event, so the counting query has no row for it and the kept one has
  // to go as well.
  exec("DELETE FROM events WHERE session_id = 'session-2'");
  EXPECT_EQ(newest_kept(), newest_counted()) << "and the trigger is back: a take without events keeps no row";
}

TEST_F(TakeFiguresTest, EventsWithoutATakeDoNotUnsettleTheCheck) {
  add_take("session-1", 10);
  add_event("session-1", "heartbeat", 50);
  exec("INSERT INTO events (protocol, source, event_type, timestamp_ms, title, description, created_at_ms) "
       "VALUES ('tavrin.v2', 'control_surface', 'bridge_started', 40, 'T', 'D', 40)");
  auto connection = db();
  EXPECT_EQ(take_figures_add_up(connection), true);
  // The table holds 2 events, but one has no take. Setting the figure to 2 makes it equal to the
  // whole table, so this fails if the check compares with all events instead of those that have a
  // take.
  ASSERT_TRUE(connection.exec("UPDATE take_figures SET event_count = 2"));
  EXPECT_EQ(take_figures_add_up(connection), false) << "one event too many";
  ASSERT_TRUE(connection.exec("UPDATE take_figures SET event_count = 0"));
  EXPECT_EQ(take_figures_add_up(connection), false) << "one event too few";
}

}  // namespace
}  // namespace tavrin::storage
