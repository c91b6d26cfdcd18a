/*
 * Fills a scratch library with takes and events by plain SQL, reads the achievement facts back and
 * compares them with figures worked out by hand or by simpler statements. Text goes into the SQL
 * as written, so a caller passes NULL or a value with its own quotes. Three ways of reading are
 * held to the same answer: one whole scan, a scan that calls back between rows, and a read that
 * keeps facts from the read before. The last test sends the empty case through the command
 * dispatcher.
 */
#include "library/achievements.hpp"

#include <gtest/gtest.h>

#include <random>

#include "capture/take_fixture.hpp"
#include "core/command_error.hpp"
#include "library/command_fixture.hpp"

namespace tavrin::achievements {
namespace {

// Compared as text, so the order of the keys and the null for a missing device are part of what is
// checked, for the function and for the command alike.
constexpr const char* EMPTY_REPLY =
    R"({"captures":[],"presence":[],"parameter_changes":0,"longest_chain":0,"most_shared_device":null,)"
    R"("bounce_added_ms":[],"most_bounces_in_release":0,"project_count":0})";

// Each test gets its own library and its own run of event ids. Takes go in before their events,
// which name them by session id.
struct Achievements : test::LibraryTest {
  // The id of the next event from add(). A test that inserts events in bulk has to move it past
  // the ids it used.
  int64_t next_id = 1;

  // The take ends 1 ms after it starts. A project is quoted here unless it is the word NULL, which
  // goes in bare and leaves the take without a project path.
  void add_take_of(const std::string& id, int64_t started, const std::string& origin = "recorded",
                   const std::string& project = "NULL") {
    add_take(id, started, std::to_string(started + 1), ", take_origin, project_path",
             ", '" + origin + "', " + (project == "NULL" ? project : "'" + project + "'"));
  }
  // One row for add(). The type is plain text that add() quotes; track type, device, chain and
  // cause are pieces of SQL, so a string needs its own single quotes, as in "'main'".
  struct Event {
    int64_t at = 0;
    bool head = true;
    std::string type = "parameter_changed";
    std::string track_type = "NULL";
    std::string device = "NULL";
    std::string chain = "NULL";
    // The cause that counts as creative work; the tests set 'undo' for an event that must stay out
    // of stretches and change counts.
    std::string cause = "'unknown'";
  };
  // An event of a take; a head starts its own action, any other joins the first event's.
  void add(const std::string& take, const Event& e) {
    // An event is a head when its action id equals its own id. Others get action 1, so the very
    // first event is a head even when head is false.
    int64_t id = next_id++;
    exec("INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, "
         "created_at_ms, track_type, device_name, device_chain, action_id, action_cause) VALUES (" +
         std::to_string(id) + ", '" + take + "', 'tavrin.v2', 'control_surface', '" + e.type + "', " +
         std::to_string(e.at) + ", 'T', 'D', 0, " + e.track_type + ", " + e.device + ", " + e.chain + ", " +
         std::to_string(e.head ? id : 1) + ", " + e.cause + ")");
  }
  // A failed read is reported and gives empty facts, so the calling test goes on to its own
  // comparisons instead of stopping here.
  AchievementFacts facts() {
    auto connection = db();
    auto read = achievement_facts(connection);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : AchievementFacts{};
  }
};

TEST_F(Achievements, AnEmptyLibraryGivesTheEmptyReply) { EXPECT_EQ(to_json_text(facts()), EMPTY_REPLY); }

// Both gaps are inclusive: 1,900,000 - 1,000,000 = 900,000 joins the stretch, 2,800,001 -
// 1,900,000 = 900,001 opens another. The second stretch holds four events but three heads, hence 3
// changes.
TEST_F(Achievements, StretchesPresenceAndCountsFollowTheGaps) {
  add_take_of("idle", 5'000);
  add_take_of("work", 1'000'000);
  add_take_of("scanned", 7'000, "scanned");
  add("work", {.at = 1'000'000, .track_type = "'main'"});
  add("work", {.at = 1'900'000, .track_type = "'master'"});      // 900,000 later: same stretch
  add("work", {.at = 2'800'001, .track_type = "'Main'"});        // 900,001 later: a new stretch
  add("work", {.at = 2'800'002, .head = false, .track_type = "'Audio'"});
  add("work", {.at = 2'800'003, .type = "track_name_changed", .track_type = "'0'"});
  add("work", {.at = 2'800'004, .type = "device_parameter_changed", .track_type = "' '"});
  add("work", {.at = 5'000'000, .head = false});                 // a stretch without heads
  add("work", {.at = 6'800'000, .cause = "'undo'"});             // not creative; 1,800,000 after: same span
  add("work", {.at = 8'600'001});                                // 1,800,001 after: a new span
  add("scanned", {.at = 7'000, .chain = "'A : B : C'"});

  auto f = facts();
  // "idle" has no creative event and "scanned" is not a recorded take, so neither gives a capture.
  ASSERT_EQ(f.captures.size(), 1u);
  EXPECT_EQ(f.captures[0].session_id, "work");
  EXPECT_EQ(f.captures[0].stretches, (std::vector<WorkStretch>{{1'000'000, 1'900'000, 2},
                                                               {2'800'001, 2'800'004, 3},
                                                               {5'000'000, 5'000'000, 0},
                                                               {8'600'001, 8'600'001, 1}}));
  EXPECT_EQ(f.captures[0].main_changes, 2);         // "main" and "master"
  EXPECT_EQ(f.captures[0].other_track_changes, 1);  // "Main"; the non-head on "Audio" adds 0; "0" and " " count nowhere
  EXPECT_EQ(f.parameter_changes, 5);                // heads of parameter types in recorded takes
  // A take's start counts as presence, which gives "idle" a span of no length. The undo at
  // 6,800,000 stretches the second span of "work" although it belongs to no stretch.
  EXPECT_EQ(f.presence, (std::vector<CapturePresence>{{"idle", {{5'000, 5'000}}},
                                                      {"work", {{1'000'000, 2'800'004}, {5'000'000, 6'800'000}, {8'600'001, 8'600'001}}}}));
  EXPECT_EQ(f.longest_chain, 3);  // a scanned take's chains still count
}

TEST_F(Achievements, ChainsDevicesMixesAndProjects) {
  add_take_of("a", 1, "recorded", "/p/a");
  add_take_of("b", 2, "recorded", "/p/b");
  add_take_of("c", 3, "scanned", "/p/c");
  add_take_of("none", 4);
  // Bass and Alpha each reach three projects, the scanned take's included, so the tie is settled
  // by name and Alpha wins.
  for (const char* take : {"a", "b", "c"}) {
    add(take, {.at = 10, .device = "'Bass'"});
    // The padded name must be trimmed before counting: untrimmed, Alpha would reach two projects
    // and Bass would win with three.
    add(take, {.at = 11, .device = std::string(take) == std::string("a") ? "' Alpha '" : "'Alpha'"});
  }
  add("none", {.at = 12, .device = "'Zeta'"});  // no project key
  add("a", {.at = 13, .device = "'0'"});
  add("a", {.at = 14, .device = "'Solo'", .cause = "'undo'"});
  // The "0" in the middle is no device, so this chain counts 2 and not 3.
  add("a", {.at = 15, .chain = "'Drum Rack : 0 : EQ Eight'"});
  // The second project carries an archive time and is left out, which makes the project count 1.
  exec("INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) VALUES ('p1', 'P', 1, 1)");
  exec("INSERT INTO projects (id, display_name, archived_at_ms, created_at_ms, updated_at_ms) VALUES ('p2', 'P', 5, 1, 1)");

  auto f = facts();
  EXPECT_EQ(f.most_shared_device, (SharedDevice{"Alpha", 3}));
  EXPECT_EQ(f.longest_chain, 2);
  EXPECT_EQ(f.project_count, 1);
  EXPECT_EQ(f.most_bounces_in_release, 0);
  EXPECT_TRUE(f.bounce_added_ms.empty());
}

TEST_F(Achievements, MixesCountPerRelease) {
  // Release r1 holds b1 and b2 on t1 and b3 on t2, 3 in all against 1 for r2. The times go in as
  // 30, 10, 20, 5 and must come out sorted across both releases.
  exec("INSERT INTO organizer_projects (id, created_at_ms, updated_at_ms) VALUES ('r1', 1, 1), ('r2', 1, 1);"
       "INSERT INTO organizer_tracks (id, project_id, position) VALUES ('t1', 'r1', 0), ('t2', 'r1', 1), ('t3', 'r2', 0);"
       "INSERT INTO organizer_bounces (id, track_id, position, added_at_ms) VALUES "
       "('b1', 't1', 0, 30), ('b2', 't1', 1, 10), ('b3', 't2', 0, 20), ('b4', 't3', 0, 5);");
  auto f = facts();
  EXPECT_EQ(f.bounce_added_ms, (std::vector<int64_t>{5, 10, 20, 30}));
  EXPECT_EQ(f.most_bounces_in_release, 3);
}

TEST_F(Achievements, AMissingTableFailsWholeAndTheCommandCodesIt) {
  // A database file without tables, so the read of work events fails and its error comes back in
  // place of partly filled facts.
  auto empty = sqlite::Connection::open((dir / "empty.sqlite").string());
  ASSERT_TRUE(empty);
  auto read = achievement_facts(*empty);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Failed to read work events: no such table: events");
  EXPECT_EQ(ctx(read.error(), "ACHIEVEMENTS_READ", "Reading achievements"),
            "[ACHIEVEMENTS_READ] Reading achievements: Failed to read work events: no such table: events");
}

// The one scan gives what reading each fact on its own gives: the plain statements below, over a
// seeded random library of recorded and scanned takes, gaps, causes, devices and chains.
TEST_F(Achievements, OneScanGivesTheFactsOfSeparateReads) {
  // The fixed seed lets a failing library be built again by running the same test program.
  std::mt19937 random(20261213);
  auto pick = [&](std::vector<std::string> options) { return options[random() % options.size()]; };
  std::vector<std::string> takes;
  for (int i = 0; i < 14; ++i) {
    // The counter at the end keeps ids apart when the random part repeats, and the random part
    // keeps id order from following insertion order.
    takes.push_back("take-" + std::to_string(random() % 100) + "." + std::to_string(i));
    // Takes 0, 5 and 10 are scanned ones, the other eleven recorded.
    add_take_of(takes.back(), static_cast<int64_t>(random() % 5'000'000), i % 5 == 0 ? "scanned" : "recorded",
                pick({"NULL", "/p/a", "/p/b", "/p/c"}));
  }
  // Times are drawn without regard to row order or to the take's start, so events may come before
  // their take began and the scan cannot lean on ids for order.
  for (int i = 0; i < 800; ++i)
    add(takes[random() % takes.size()],
        {.at = static_cast<int64_t>(random() % 9'000'000),
         .head = random() % 3 == 0,
         .type = pick({"parameter_changed", "device_parameter_changed", "track_name_changed"}),
         .track_type = pick({"NULL", "'main'", "'Audio'", "'0'"}),
         .device = pick({"NULL", "'EQ Eight'", "' EQ Eight '", "'Operator'", "'0'", "'Reverb'"}),
         .chain = pick({"NULL", "'A : B'", "'Drum Rack : 0 : EQ Eight : C'"}),
         .cause = pick({"'unknown'", "'undo'", "NULL"})});

  AchievementFacts expected;
  auto connection = db();
  // The assertion leaves this lambda and not the test; the facts it should have filled then stay
  // as they were and the comparisons at the end run on them.
  auto each = [&](const std::string& sql, auto on_row) {
    auto statement = connection.prepare(sql);
    ASSERT_TRUE(statement) << statement.error();
    while (*statement->step()) on_row(*statement);
  };
  // Rows have to arrive take by take and in time order, because each is compared with the last
  // capture and its last stretch and with nothing earlier.
  each(work_events_sql(), [&](auto& row) {
    std::string take = row.text(0);
    int64_t at = row.int64(1), head = row.int64(4) != 0;
    if (expected.captures.empty() || expected.captures.back().session_id != take) expected.captures.push_back({take, {}, 0, 0});
    auto& work = expected.captures.back();
    if (!work.stretches.empty() && at - work.stretches.back().end_ms <= STRETCH_GAP_MS) {
      work.stretches.back().end_ms = at;
      // An event that is no head moves the end of the stretch but adds 0 changes.
      work.stretches.back().changes += head;
    } else {
      work.stretches.push_back({at, at, head});
    }
    // A missing track type is read as "0", which counts neither as main nor as another track.
    std::string track = row.is_null(2) ? "0" : row.text(2);
    if (track == "main") work.main_changes += head;
    else if (track != "0") work.other_track_changes += head;
    if (row.int64(3) != 0) expected.parameter_changes += head;
  });
  // The start of a take is merged in as one more moment, so a take without events still gets a
  // span. Ordering the union as a whole puts that start among the events by time.
  each("SELECT id, started_at_ms FROM sessions WHERE take_origin != 'scanned' UNION ALL SELECT events.session_id, "
       "events.timestamp_ms FROM events JOIN sessions ON sessions.id = events.session_id WHERE take_origin != 'scanned' "
       "ORDER BY 1, 2",
       [&](auto& row) {
         std::string take = row.text(0);
         int64_t at = row.int64(1);
         if (expected.presence.empty() || expected.presence.back().session_id != take) expected.presence.push_back({take, {}});
         auto& spans = expected.presence.back().spans;
         if (!spans.empty() && at - spans.back().end_ms <= PRESENCE_GAP_MS) spans.back().end_ms = at;
         else spans.push_back({at, at});
       });
  // Two chains are drawn above: "A : B" has 2 devices, and the other has 3 once its "0" is
  // skipped. Scanned takes are read too.
  each("SELECT DISTINCT device_chain FROM events WHERE device_chain IS NOT NULL", [&](auto& row) {
    expected.longest_chain = std::max<int64_t>(expected.longest_chain, row.text(0) == "A : B" ? 2 : 3);
  });
  // Names are grouped after trimming, and each project counts once per device. Rows with no device
  // or no cause fall out, since a comparison with NULL is not true in SQL.
  each("SELECT trim(device_name), COUNT(DISTINCT project_path) FROM events JOIN sessions ON sessions.id = session_id "
       "WHERE action_cause = 'unknown' AND project_path IS NOT NULL AND trim(device_name) != '0' GROUP BY 1 "
       "ORDER BY 2 DESC, 1 LIMIT 1",
       [&](auto& row) { expected.most_shared_device = SharedDevice{row.text(0), row.int64(1)}; });

  auto f = facts();
  EXPECT_EQ(f.captures, expected.captures);
  EXPECT_EQ(f.presence, expected.presence);
  EXPECT_EQ(f.parameter_changes, expected.parameter_changes);
  EXPECT_EQ(f.longest_chain, expected.longest_chain);
  EXPECT_EQ(f.most_shared_device, expected.most_shared_device);
}

// The scan may pause between its rows (a Report read meanwhile): it is told every SCAN_STEP rows,
// and what it gives is what one unbroken scan gives.
TEST_F(Achievements, AScanToldBetweenItsRowsGivesTheSameFacts) {
  add_take_of("take-a", 1'000, "recorded", "/p/a");
  add_take_of("take-b", 2'000, "recorded", "/p/b");
  // Two full steps and 5 rows over: the remainder must not bring a further call, so a step of
  // 1,000 would mean 2,005 rows and 2 calls.
  const int64_t rows = 2 * static_cast<int64_t>(SCAN_STEP) + 5;
  // Multiplying by 997 before the remainder scatters the times over the ids. Every fourth row
  // starts its own action; the rest join action 1, whose head is row 1.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
       ") INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, "
       "created_at_ms, track_type, device_name, device_chain, action_id, action_cause) SELECT i, CASE WHEN i % 3 = 0 "
       "THEN 'take-a' ELSE 'take-b' END, 'tavrin.v2', 'control_surface', 'parameter_changed', i * 997 % 5000000, 'T', "
       "'D', 0, 'Audio', CASE WHEN i % 2 = 0 THEN 'EQ Eight' ELSE 'Reverb' END, 'A : B', CASE WHEN i % 4 = 0 THEN i "
       "ELSE 1 END, 'unknown' FROM n");
  const AchievementFacts whole = facts();
  auto connection = db();
  int told = 0;
  auto stepped = achievement_facts(connection, [&] { ++told; });
  ASSERT_TRUE(stepped) << stepped.error();
  EXPECT_EQ(to_json_text(*stepped), to_json_text(whole));
  EXPECT_EQ(told, rows / static_cast<int64_t>(SCAN_STEP));
  // Two empty results would also be equal, so this makes sure there was something to compare.
  EXPECT_FALSE(whole.captures.empty());
}

// Facts kept from one read to the next: after each kind of change the library meets (capture
// storing into takes, a take linked to a project, removed, added, a folder's take), they are what a
// whole read gives; and a read after a batch goes over the changed take, not every event.
TEST_F(Achievements, KeptFactsFollowEachChangeAndReadOnlyTheChangedTakes) {
  add_take_of("take-old", 1'000, "recorded", "/p/a");
  add_take_of("take-open", 9'000'000, "recorded", "/p/b");
  add_take_of("take-folder", 5'000, "scanned", "/p/c");
  // Three full steps in a take that no change below touches: a read that goes over it again calls
  // back at least three times, while the changed takes are meant to stay under one step.
  const int64_t old_rows = 3 * static_cast<int64_t>(SCAN_STEP);
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(old_rows) +
       ") INSERT INTO events (id, session_id, protocol, source, event_type, timestamp_ms, title, description, "
       "created_at_ms, track_type, device_name, device_chain, action_id, action_cause) SELECT i, 'take-old', "
       "'tavrin.v2', 'control_surface', 'parameter_changed', i * 997 % 5000000, 'T', 'D', 0, 'Audio', CASE WHEN i % 2 "
       "= 0 THEN 'EQ Eight' ELSE 'Reverb' END, 'A : B', CASE WHEN i % 4 = 0 THEN i ELSE 1 END, 'unknown' FROM n");
  // The bulk insert used ids 1 to old_rows, so add() carries on after them.
  next_id = old_rows + 1;
  add("take-open", {.at = 9'000'100, .device = "'EQ Eight'"});
  add("take-folder", {.at = 5'100, .device = "'Operator'", .chain = "'A : B : C : D'"});

  KeptFacts kept;
  auto connection = db();
  int told = 0;
  // The counter starts again at 0 for each read, while the kept facts and the connection live on
  // from one to the next. A failed read gives an empty text, which matches no reply.
  auto kept_read = [&] {
    told = 0;
    auto read = achievement_facts(connection, [&] { ++told; }, kept);
    EXPECT_TRUE(read) << read.error();
    return read ? to_json_text(*read) : "";
  };
  EXPECT_EQ(kept_read(), to_json_text(facts()));
  EXPECT_GE(told, 3) << "the first read goes over every event";

  // The changes build on each other: each runs on the library the earlier ones left, and the undo
  // below finds its event by counting back from the last id, so their order matters.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a batch stored into the open take",
       [&] {
         for (int i = 1; i <= 20; ++i)
           add("take-open", {.at = 9'000'100 + i * 1'000, .head = i % 2 == 0, .track_type = "'main'",
                             .device = "'Operator'", .chain = "'A : B : C'"});
       }},
      {"a batch whose late event joins an earlier action",
       [&] {
         add("take-open", {.at = 9'100'000, .head = false, .device = "'Reverb'"});
         // After the add, next_id - 1 is the late event and next_id - 2 the last head of the batch
         // before. Its cause changes in place, so a read that looked for new rows alone would miss
         // it.
         exec("UPDATE events SET action_cause = 'undo' WHERE id = " + std::to_string(next_id - 2));
       }},
      {"the open take linked to another project", [&] { exec("UPDATE sessions SET project_path = '/p/a' WHERE id = 'take-open'"); }},
      {"a take added with no events yet", [&] { add_take_of("take-new", 9'500'000, "recorded", "/p/d"); }},
      {"a folder's take made a recorded one", [&] { exec("UPDATE sessions SET take_origin = 'recorded' WHERE id = 'take-folder'"); }},
      {"a take removed", [&] { exec("DELETE FROM events WHERE session_id = 'take-open'; DELETE FROM sessions WHERE id = 'take-open'"); }},
  };
  for (const auto& [change, make] : changes) {
    make();
    // The right side is a whole read with nothing kept, taken after the same change.
    EXPECT_EQ(kept_read(), to_json_text(facts())) << "after " << change;
    EXPECT_EQ(told, 0) << "after " << change << ", the read went over the old take's events again";
  }
}

// Adds nothing to the command fixture; the name of its own gives these tests their own suite.
struct AchievementCommand : test::CommandTest {};

TEST_F(AchievementCommand, RepliesWithTheFacts) {
  auto reply = run("get_achievement_facts");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, EMPTY_REPLY);
}

}  // namespace
}  // namespace tavrin::achievements
