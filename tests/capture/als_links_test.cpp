/*
 * Checks the storage side of the links: saving them for a take, loading them back split by kind,
 * and the snapshot queries that linking relies on. Saving compares each key with the stored one; a
 * real change bumps the take's reset generation, which makes projections built earlier stale. The
 * tests read that generation directly through SQL, and one test inspects the query plan instead of
 * the result.
 */
#include "capture/als_links.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/take_fixture.hpp"

namespace tavrin::storage {
namespace {

using als_identity::Link;
using als_identity::LinkKind;
using test::LibraryTest;

class AlsLinksTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_take("s", 1);
  }
  // Projections that no command reset since they were built.
  std::string current_builds() {
    // A build is current when its stored generation equals the take's generation now. A take that
    // was never reset has no row there and counts as 0.
    return value("SELECT COUNT(*) FROM schema_projection_state s WHERE EXISTS (SELECT 1 FROM sessions WHERE id = s.session_id) AND "
         "reset_generation = COALESCE((SELECT generation FROM projection_resets r WHERE r.session_id = s.session_id), 0)");
  }
  void mark_built() {
    // Stamps the build with the present generation, as a finished rebuild would. The subquery
    // doesn't filter by take, so this fits tests in which a single take has been reset.
    exec("INSERT OR REPLACE INTO schema_projection_state (session_id, event_count, max_event_id, built_at_ms, "
         "reset_generation) VALUES ('s', 0, 0, 1, COALESCE((SELECT generation FROM projection_resets), 0))");
  }
};

TEST_F(AlsLinksTest, OnlyChangedKeysCountAndMarkTheProjectionStale) {
  StorageState unconfigured;
  // Without a configured database the save succeeds and reports 0 instead of failing.
  EXPECT_EQ(*save_als_identity_links(unconfigured, "s", {}, 1), 0u);

  std::vector<Link> links = {{LinkKind::Track, "p1", "als:1"}, {LinkKind::Device, "p2", "als:1/5"}};
  mark_built();
  EXPECT_EQ(*save_als_identity_links(state, "s", links, 100), 2u);
  EXPECT_EQ(current_builds(), "0");

  mark_built();
  EXPECT_EQ(*save_als_identity_links(state, "s", links, 200), 0u);
  // A save with equal keys must not reset the projection, or every repeated link job would force a
  // rebuild. The times below stay at 100 for the same reason.
  EXPECT_EQ(current_builds(), "1");
  EXPECT_EQ(value("SELECT group_concat(linked_at_ms) FROM als_identity_links"), "100,100");

  links[0].als_key = "als:2";
  EXPECT_EQ(*save_als_identity_links(state, "s", links, 300), 1u);
  // The query joins key and time without a separator, so "als:2300" is the key als:2 followed by
  // the time 300.
  EXPECT_EQ(value("SELECT als_key || linked_at_ms FROM als_identity_links WHERE live_ptr = 'p1'"), "als:2300");
  EXPECT_EQ(current_builds(), "0");

  // A failing link leaves nothing of the call behind.
  auto failed = save_als_identity_links(state, "no-such-take", {{LinkKind::Track, "x", "als:9"}}, 1);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to write als link: ")) << failed.error();
  EXPECT_EQ(value("SELECT COUNT(*) FROM als_identity_links"), "2");

  // A kind the code doesn't know is written past the API. Loading must neither fail nor put it in
  // one of the two maps.
  exec("INSERT INTO als_identity_links VALUES ('s', 'clip', 'p9', 'als:9', 1)");
  auto connection = db();
  auto loaded = load_als_links(connection, "s");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->tracks, (std::map<std::string, std::string>{{"p1", "als:2"}}));
  EXPECT_EQ(loaded->devices, (std::map<std::string, std::string>{{"p2", "als:1/5"}}));
  EXPECT_EQ(*als_linked_track_ptrs(state, "s"), (std::set<std::string>{"p1"}));
}

TEST_F(AlsLinksTest, SnapshotLookupsTakeTheNewestSnapshot) {
  EXPECT_FALSE(*latest_snapshot_payload(state, "s"));
  add_event("s", "set_snapshot", 10, R"('{"signature_numerator":3,"signature_denominator":4}')");
  add_event("s", "session_snapshot", 20, R"('{"signature_numerator":7.0,"signature_denominator":8}')");
  add_event("s", "live_set_snapshot", 30, R"('{"signature_numerator":0,"signature_denominator":4}')");
  add_event("s", "heartbeat", 40, R"('{"signature_numerator":5,"signature_denominator":4}')");
  // The heartbeat at 40 is newer but is no snapshot, so the one at 30 is taken, even with its
  // numerator of 0.
  EXPECT_EQ((*latest_snapshot_payload(state, "s"))->at("signature_numerator"), 0);
  // The meter looks further back than the newest snapshot: 0/4 at 30 isn't a meter, 7.0 at 20
  // isn't an integer, so 3/4 at 10 is used.
  EXPECT_EQ(*session_meter(state, "s"), (std::optional<std::pair<int64_t, int64_t>>{{3, 4}}));

  add_take("t", 2);
  add_event("t", "set_snapshot", 50, "NULL");
  add_event("t", "set_snapshot", 5, R"('{"a":1}')");
  EXPECT_FALSE(*latest_snapshot_payload(state, "t"));  // the newest one has no payload
  // The newest snapshot of any take is the empty one at 50, and the lookup doesn't fall back to an
  // older one that has a payload.
  EXPECT_FALSE(*latest_snapshot_payload_any(state));
  EXPECT_FALSE(*session_meter(state, "t"));

  EXPECT_FALSE(*session_meter_changed(state, "s"));
  add_event("s", "time_signature_changed", 60);
  EXPECT_TRUE(*session_meter_changed(state, "s"));

  add_event("s", "track_deleted", 70);
  exec("UPDATE events SET track_name = 'Bass' WHERE event_type = 'track_deleted'");
  add_event("s", "track_deleted", 71);
  auto connection = db();
  // The second deletion was added after the UPDATE and has no name, so it adds nothing to the set.
  EXPECT_EQ(*event_track_names(connection, "s", "track_deleted"), (std::set<std::string>{"Bass"}));
}

TEST_F(AlsLinksTest, TheTakesSnapshotsAreFoundAmongItsSnapshotsNotByWalkingItsEvents) {
  // Ordered by time on the time index, the newest snapshot of a knob-turning take was found by
  // reading back over every event stored since it, for each set-link job.
  auto connection = db();
  auto plan = connection.prepare("EXPLAIN QUERY PLAN " + take_snapshots_sql());
  ASSERT_TRUE(plan) << plan.error();
  // Column 3 of EXPLAIN QUERY PLAN holds the readable description of each step.
  std::string details;
  while (plan->step().value_or(false)) details += std::string(plan->text_view(3)) + "\n";
  EXPECT_NE(details.find("(session_id=? AND event_type=?)"), std::string::npos) << details;
  EXPECT_EQ(details.find("idx_events_session_time"), std::string::npos) << details;
}

}  // namespace
}  // namespace tavrin::storage
