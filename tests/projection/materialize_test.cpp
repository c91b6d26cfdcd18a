/*
 * Writes events into a test database, has the library turn them into track, device, parameter and
 * change rows, and checks those rows with SQL. A test adds snapshots and moves first, then calls
 * materialize(), then reads the tables back as text, where an SQL null shows as the word NULL. To
 * tell a rebuild from a reuse, some tests overwrite stored cells with marker values and see
 * whether the next call replaces them. Others plant triggers or wrongly typed cells and check that
 * a failed build changes nothing. The fallback tree and the arrangement fields of a payload are
 * also checked directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/als_links.hpp"
#include "projection/materialize.hpp"
#include "projection/projection_events.hpp"
#include "projection/projection_fixture.hpp"

namespace tavrin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class Materialize : public test::ProjectionTest {
 protected:
  // A failed ASSERT leaves this helper but not the test that called it, so the checks after the
  // call still run and may report further failures.
  void materialize() {
    auto done = storage::materialize_session_schema(state, TAKE);
    ASSERT_TRUE(done) << done.error();
  }

  // ASSERT needs a void function, so a failed build is recorded with EXPECT and an empty list is
  // handed back.
  std::vector<schema_projection::ParsedTrack> fallback() {
    auto connection = db();
    auto tree = storage::build_tree_from_events(connection, TAKE);
    EXPECT_TRUE(tree) << tree.error();
    return tree ? *tree : std::vector<schema_projection::ParsedTrack>{};
  }

  // The ids and names match the EQ's Gain in FIRST and RICH, which lets the move resolve to that
  // stored parameter. Column values are SQL text, hence the quotes inside the strings. Despite its
  // name, extra_columns is the payload; when it is empty the payload column is left out of the
  // insert.
  void gain_move(int64_t at, double after, const std::string& extra_columns = "") {
    std::map<std::string, std::string> columns = {{"track_id", "'7'"},           {"track_name", "'Bass'"},
                                                  {"device_id", "'11'"},         {"device_name", "'EQ'"},
                                                  {"parameter_name", "'Gain'"},  {"parameter_value", std::to_string(after)}};
    if (!extra_columns.empty()) columns["payload"] = lit(extra_columns);
    event("parameter_changed", at, columns);
  }
};

// Shows the same EQ and Gain as RICH but switched off and at 0.2, so initial values (0 and 0.2)
// can be told from current ones (1 and 0.5).
const char* FIRST = R"({"tracks": [{"id": 7, "name": "Bass", "devices": [
    {"id": 11, "name": "EQ", "is_active": false, "parameters": [{"id": 1, "name": "Gain", "value": 0.2}]}]}]})";
// One set with many shapes in it: a device without an id, parameters nested two levels deep, a
// group with a child, a track whose group 99 does not exist, and a master track.
const char* RICH = R"({"signature_numerator": 3, "signature_denominator": 4, "tracks": [
    {"id": 7, "name": "Bass", "index": 0, "has_midi_input": true, "devices": [
      {"id": 11, "name": "EQ", "class_name": "Eq8", "is_active": true, "parameters": [
        {"id": 1, "name": "Gain", "value": 0.5, "display_value": "0 dB", "value_items": ["a", "b"],
         "children": [{"id": 99, "name": "c0", "children": [{"name": "deep"}]}, {"name": "c1"}]}]},
      {"name": "Drums", "chains": [{"name": "Kick", "devices": []}], "drum_pads": [{"note": 36}]}]},
    {"id": 8, "name": "Grp", "index": 1, "is_foldable": true},
    {"id": 9, "name": "Child", "index": 2, "group_track_id": 8},
    {"id": 10, "name": "Orphan", "index": 3, "group_track_id": 99}],
  "master_track": {"id": 500}})";
// Has a track but no device, so as a later snapshot it must not displace RICH as the source of the
// stored tree.
const char* NO_DEVICES = R"({"tracks": [{"id": 1, "name": "Later"}]})";

// Three later snapshots (text that is not JSON, a track without devices, no tracks) follow RICH,
// and the stored tree must still be that of RICH.
TEST_F(Materialize, StoresTheLastSnapshotWithDevicesAndTheHistory) {
  snapshot(100, FIRST);
  snapshot(200, RICH);
  snapshot(300, "not json");
  snapshot(400, NO_DEVICES);
  snapshot(500, R"({"tracks": []})");
  gain_move(600, 0.6, R"({"automation_start_ms": 1500, "observed_arrangement_beats": 8})");
  // Same time as the move before it, so the event id decides the order and this move takes 0.6 as
  // its value before.
  gain_move(600, 0.7);
  // Carries a parameter name and value but is not a parameter move: it gives no change row, yet it
  // counts as an event of the take.
  event("tempo_changed", 650, {{"parameter_name", "'Gain'"}, {"parameter_value", "1"}});
  materialize();

  // The number is the index plus one, so Bass at index 0 is 1, while the master has its own count
  // and is 1 again. Orphan names group 99, which no track has, and so gets a null group.
  EXPECT_EQ(rows("SELECT id, name, number, type, group_id, chain_index FROM tracks ORDER BY chain_index"),
            (Rows{{"session-1000::t::7", "Bass", "1", "midi", "NULL", "0"},
                  {"session-1000::t::8", "Grp", "2", "group", "NULL", "1"},
                  {"session-1000::t::9", "Child", "3", "audio", "session-1000::t::8", "2"},
                  {"session-1000::t::10", "Orphan", "4", "audio", "NULL", "3"},
                  {"session-1000::t::500", "Main", "1", "master", "NULL", "4"}}));
  // The EQ is enabled now (RICH) but was off when first seen (FIRST), giving 1 and 0. The drum
  // device has no id, so its row id uses its position, idx1, and a missing is_active reads as
  // enabled.
  EXPECT_EQ(rows("SELECT id, role, enabled, initial_enabled, host_parameter_count, class_name, rack_json "
                 "FROM devices ORDER BY id"),
            (Rows{{"session-1000::t::7::d::11", "audio_effect", "1", "0", "1", "Eq8", "NULL"},
                  {"session-1000::t::7::d::idx1", "audio_effect", "1", "1", "0", "NULL",
                   R"({"chains":[{"ableton_id":null,"name":"Kick","index":0,"devices":[]}],"drum_pads":[{"ableton_id":null,"name":null,"note":36}]})"}}));
  const std::string gain = "session-1000::t::7::d::11::p::1";
  // Child rows are keyed by their position under the parent, which is why c0 becomes c::0 although
  // it has the Live id 99. The grandchild named deep gets no row of its own.
  EXPECT_EQ(rows("SELECT id, parent_parameter_id, value, initial_value, display_value, value_items, chain_index, "
                 "unit FROM parameters ORDER BY id"),
            (Rows{{gain, "NULL", "0.5", "0.2", "0 dB", R"(["a","b"])", "0", "NULL"},
                  {gain + "::c::0", gain, "NULL", "NULL", "NULL", "[]", "0", "NULL"},
                  {gain + "::c::1", gain, "NULL", "NULL", "NULL", "[]", "1", "NULL"}}));
  auto changes = rows(
      "SELECT id, parameter_id, before_value, after_value, automation_start_ms, observed_arrangement_beats, "
      "source_event_id = CAST(substr(id, 5) AS INTEGER), changed_at_ms FROM parameter_changes "
      "ORDER BY source_event_id");
  // Stops the test here if the count is off, since the lines below index into the result.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0][1], gain);
  // Neither the event nor an earlier move gives a value before, and the 0.5 held by the snapshot
  // is not borrowed for it.
  EXPECT_EQ(changes[0][2], "NULL");
  EXPECT_EQ(changes[0][4], "1500");
  EXPECT_EQ(changes[0][5], "8.0");
  // Change ids are "pc::" and the event id. SQL counts characters from 1, so substr from 5 skips
  // the four-character prefix and the comparison yields 1 when both ids agree.
  EXPECT_EQ(changes[0][6], "1");
  EXPECT_EQ(changes[1][2], "0.6");
  // Five snapshots, two moves and the tempo event make 8, so events that leave no row are counted
  // too. The 1 says that the stored maximum is the newest event id.
  EXPECT_EQ(value("SELECT event_count || '/' || (max_event_id = (SELECT MAX(id) FROM events)) "
                  "FROM schema_projection_state"),
            "8/1");
}

// Initial values come from each element's first snapshot, also for a device that joined the
// set late and for snapshots that arrived out of order.
TEST_F(Materialize, InitialValuesOfElementsThatJoinLate) {
  snapshot(100, R"({"tracks": []})");
  snapshot(300, R"({"tracks": [{"id": 7, "name": "Bass", "devices": [
      {"id": 11, "name": "EQ", "is_active": true, "parameters": [{"id": 1, "name": "Gain", "value": 0.4}]},
      {"id": 12, "name": "Comp", "is_active": false, "parameters": [{"id": 2, "name": "Thresh", "value": 0.3}]}]}]})");
  // Inserted after the snapshot stamped 300 but stamped 200 itself. The EQ's initial values must
  // therefore come from here (0 and 0.2), not from the row with the lower id (1 and 0.4).
  snapshot(200, FIRST);
  snapshot(400, R"({"tracks": [{"id": 7, "name": "Bass", "devices": [
      {"id": 11, "name": "EQ", "is_active": true, "parameters": [{"id": 1, "name": "Gain", "value": 0.5}]},
      {"id": 12, "name": "Comp", "is_active": true, "parameters": [{"id": 2, "name": "Thresh", "value": 0.6},
                                                                  {"id": 3, "name": "Ratio", "value": 2}]}]}]})");
  materialize();
  // Each initial value has its own source: EQ from time 200, Comp from 300 (off, 0.3) and Ratio
  // from 400, where its first value is also its current one.
  EXPECT_EQ(rows("SELECT d.name, d.enabled, d.initial_enabled, p.name, p.value, p.initial_value FROM parameters p "
                 "JOIN devices d ON d.id = p.device_id ORDER BY p.id"),
            (Rows{{"EQ", "1", "0", "Gain", "0.5", "0.2"},
                  {"Comp", "1", "0", "Thresh", "0.6", "0.3"},
                  {"Comp", "1", "0", "Ratio", "2.0", "2.0"}}));
}

TEST_F(Materialize, ReusesACurrentProjectionAndRebuildsAfterAnEvent) {
  snapshot(100, RICH);
  materialize();
  // A build writes its own time here, so a 1 that survives the next call shows that the state row
  // was not written again.
  exec("UPDATE schema_projection_state SET built_at_ms = 1");
  // The marker does the same for the track rows. Having both lets the test tell three outcomes
  // apart: reuse keeps both, an append replaces only the time, and a full build replaces both.
  exec("UPDATE tracks SET name = 'marker' WHERE id = 'session-1000::t::7'");
  materialize();
  EXPECT_EQ(value("SELECT built_at_ms FROM schema_projection_state"), "1");
  EXPECT_EQ(value("SELECT name FROM tracks WHERE id = 'session-1000::t::7'"), "marker");

  // A move is appended to the stored rows (read back, as after a start), a set snapshot builds
  // the take again.
  gain_move(700, 0.9);
  materialize();
  // The state row was rewritten for the appended move while the marker in the track row stayed, so
  // the tree was not built again.
  EXPECT_NE(value("SELECT built_at_ms FROM schema_projection_state"), "1");
  EXPECT_EQ(value("SELECT name FROM tracks WHERE id = 'session-1000::t::7'"), "marker");
  EXPECT_EQ(value("SELECT event_count FROM schema_projection_state"), "2");
  EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes"), "1");
  snapshot(800, RICH);
  materialize();
  EXPECT_EQ(value("SELECT name FROM tracks WHERE id = 'session-1000::t::7'"), "Bass");
  EXPECT_EQ(value("SELECT event_count FROM schema_projection_state"), "3");

  // Removing an event, or a new identity link, makes the take stale again.
  exec("DELETE FROM events WHERE event_type = 'parameter_changed'");
  // The deleted move is older than the snapshot at 800, so the highest event id is unchanged and
  // only the count drops, from 3 to 2. A check of the highest id alone would miss this.
  materialize();
  EXPECT_EQ(value("SELECT COUNT(*) FROM parameter_changes"), "0");
  // A link adds no event, so neither the count nor the highest event id moves, and the stored rows
  // must still be seen as stale.
  auto linked = storage::save_als_identity_links(state, TAKE, {{als_identity::LinkKind::Track, "7", "als:40"}}, 5);
  ASSERT_TRUE(linked) << linked.error();
  materialize();
  EXPECT_EQ(value("SELECT als_id FROM tracks WHERE id = 'session-1000::t::7'"), "als:40");
}

TEST_F(Materialize, TracksRemovedOutsideTheProgramAreBuiltAgain) {
  snapshot(100, RICH);
  materialize();
  const std::string built = value("SELECT COUNT(*) FROM tracks");
  ASSERT_NE(built, "0");
  // The events are unchanged in both cases, so only the track rows can show that something is
  // missing. The second removal leaves the other tracks in place, which a plain test for an empty
  // table would not notice.
  for (const char* removal : {"DELETE FROM tracks", "DELETE FROM tracks WHERE id = 'session-1000::t::7'"}) {
    exec("UPDATE schema_projection_state SET built_at_ms = 1");
    exec(removal);
    materialize();
    EXPECT_NE(value("SELECT built_at_ms FROM schema_projection_state"), "1") << removal;
    EXPECT_EQ(value("SELECT COUNT(*) FROM tracks"), built) << removal;
  }
}

// No tracks is a valid result here. The state row with 0 events and highest id 0 is what keeps the
// second call from taking the empty table for a projection that was lost.
TEST_F(Materialize, ATakeWithoutTracksRecordsItsWatermarkAndIsNotRebuilt) {
  materialize();
  EXPECT_EQ(rows("SELECT event_count, max_event_id FROM schema_projection_state"), (Rows{{"0", "0"}}));
  exec("UPDATE schema_projection_state SET built_at_ms = 1");
  materialize();
  EXPECT_EQ(value("SELECT built_at_ms FROM schema_projection_state"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tracks"), "0");
}

TEST_F(Materialize, IdentityLinksStampRowsAndChanges) {
  snapshot(100, RICH);
  // The event carries no .als ids of its own, so those expected on the change row can come only
  // from the links saved below.
  gain_move(200, 0.3);
  auto linked = storage::save_als_identity_links(
      state, TAKE, {{als_identity::LinkKind::Track, "7", "als:4"}, {als_identity::LinkKind::Device, "11", "als:4/2"}}, 5);
  ASSERT_TRUE(linked) << linked.error();
  materialize();
  EXPECT_EQ(value("SELECT als_id FROM devices WHERE id = 'session-1000::t::7::d::11'"), "als:4/2");
  // The .als ids are added beside the row ids and do not replace them: parameter_id is still made
  // from the Live ids 7, 11 and 1.
  EXPECT_EQ(rows("SELECT als_track_id, als_device_id, parameter_id FROM parameter_changes"),
            (Rows{{"als:4", "als:4/2", "session-1000::t::7::d::11::p::1"}}));
}

// Track B is dropped because id 7 is taken, but its devices are still stored. Device 1 (Y) is a
// duplicate and gives way to X, while device 2 (Z) is new and lands under the kept row of track 7.
TEST_F(Materialize, DuplicateLiveIdsKeepTheFirstRow) {
  snapshot(100, R"({"tracks": [{"id": 7, "name": "A", "devices": [{"id": 1, "name": "X"}]},
                               {"id": 7, "name": "B", "devices": [{"id": 1, "name": "Y"}, {"id": 2, "name": "Z"}]}]})");
  materialize();
  EXPECT_EQ(rows("SELECT id, name FROM tracks"), (Rows{{"session-1000::t::7", "A"}}));
  EXPECT_EQ(rows("SELECT id, name, track_id FROM devices ORDER BY id"),
            (Rows{{"session-1000::t::7::d::1", "X", "session-1000::t::7"},
                  {"session-1000::t::7::d::2", "Z", "session-1000::t::7"}}));
}

// A failure at any step leaves the earlier projection and its state row as they were, and the
// earliest failing step is the one reported, whichever reading finished first.
TEST_F(Materialize, AFailedRebuildLeavesTheEarlierProjection) {
  snapshot(100, RICH);
  gain_move(150, 0.3);
  materialize();
  auto before = rows("SELECT * FROM schema_projection_state");
  // Joins the ids of the four tables into one text, so a row lost or added in one of them shows up
  // in a single comparison.
  const std::string projection =
      "SELECT (SELECT group_concat(id) FROM tracks) || (SELECT group_concat(id) FROM devices) || "
      "(SELECT group_concat(id) FROM parameters) || (SELECT group_concat(id) FROM parameter_changes)";
  auto rows_before = value(projection);
  // ABORT makes the statement that hit the trigger fail with this message, which must then appear
  // at the end of the reported error.
  const std::string refuse = " BEGIN SELECT RAISE(ABORT, 'refused'); END";
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    std::string error;
  };
  // Single faults cover each writing step. Two of the cases plant two faults at once to fix the
  // order of reporting: reading change events comes before clearing the tables, and reading
  // snapshots comes before change events.
  const std::vector<Case> cases = {
      {"device", {"CREATE TRIGGER derived.refuse BEFORE INSERT ON devices" + refuse}, "Failed to insert device: refused"},
      {"track", {"CREATE TRIGGER derived.refuse BEFORE INSERT ON tracks" + refuse}, "Failed to insert track: refused"},
      {"change", {"CREATE TRIGGER derived.refuse BEFORE INSERT ON parameter_changes" + refuse},
       "Failed to insert parameter change: refused"},
      {"clear", {"CREATE TRIGGER derived.refuse BEFORE DELETE ON parameters" + refuse}, "Failed to clear parameters: refused"},
      {"state", {"CREATE TRIGGER derived.refuse BEFORE INSERT ON schema_projection_state" + refuse},
       "Failed to record projection state: refused"},
      {"change event before clear",
       {"UPDATE events SET parameter_value = 'x' WHERE event_type = 'parameter_changed'",
        "CREATE TRIGGER derived.refuse BEFORE DELETE ON parameters" + refuse},
       "Failed to collect change events: Invalid column type Text at index: 8, name: parameter_value (expected real)"},
      {"snapshot before change event",
       {"UPDATE events SET parameter_value = 'x' WHERE event_type = 'parameter_changed'",
        "UPDATE events SET payload = CAST(payload AS BLOB) WHERE timestamp_ms = 100"},
       "Failed to collect snapshots: Invalid column type Blob at index: 0, name: payload (expected text)"},
      // Between the newest snapshot and the first one that shows every stored element.
      {"snapshot that is otherwise never read",
       {"INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
        "created_at_ms, payload) VALUES ('session-1000', 'tavrin.v2', 'control_surface', 'set_snapshot', 160, 'T', "
        "'D', 160, X'7B7D')"},
       "Failed to collect snapshots: Invalid column type Blob at index: 0, name: payload (expected text)"},
  };
  for (const auto& c : cases) {
    // The new event makes the projection stale. Without it the call could reuse the stored rows
    // and never reach the planted fault.
    snapshot(200, FIRST);
    for (const auto& sql : c.setup) exec(sql);
    auto failed = storage::materialize_session_schema(state, TAKE);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error(), c.error) << c.name;
    // The comparison is with the state from before the loop, so a case that left something behind
    // would also fail the cases after it.
    EXPECT_EQ(rows("SELECT * FROM schema_projection_state"), before) << c.name;
    EXPECT_EQ(value(projection), rows_before) << c.name;
    // Undo the case: its trigger, the broken cells and the extra snapshot.
    exec("DROP TRIGGER IF EXISTS refuse");
    // 0.3 is the value the move was created with, so the next case starts from the same events.
    exec("UPDATE events SET parameter_value = 0.3 WHERE event_type = 'parameter_changed'");
    exec("UPDATE events SET payload = CAST(payload AS TEXT) WHERE timestamp_ms = 100");
    // Time 200 matches the snapshot added at the top of the loop, and the event type matches the
    // row that the last case inserts at 160.
    exec("DELETE FROM events WHERE timestamp_ms = 200 OR event_type = 'set_snapshot'");
  }
}

// Without a set snapshot the tracks are pieced together from focus snapshots and then from created
// tracks, merged by name. Unavailable tracks, empty names and payloads that are not JSON give
// nothing.
TEST_F(Materialize, FallbackTreeFromFocusSnapshotsAndCreatedTracks) {
  event("selected_track_focus_snapshot", 1, {{"payload", lit(R"({"id": 1, "name": "Bass", "index": 4})")}});
  event("selected_track_snapshot", 2, {{"payload", lit(R"({"id": "x", "name": "Lead", "clips": [{"is_midi_clip": 1}]})")}});
  event("selected_track_focus_snapshot", 3, {{"payload", lit(R"({"id": 2, "name": "Bass", "color": 5})")}});
  event("selected_track_focus_snapshot", 4, {{"payload", lit(R"({"id": 3, "name": "Gone", "available": false})")}});
  event("selected_track_focus_snapshot", 5, {{"payload", lit(R"({"id": null, "name": "Pad", "has_midi_input": false,
                                                               "clips": [{"is_midi_clip": true}]})")}});
  event("selected_track_focus_snapshot", 6, {{"payload", lit(R"({"id": "x", "name": "Lead", "index": 1,
                                                               "clips": [{"is_midi_clip": 1}]})")}});
  event("selected_track_focus_snapshot", 7, {{"payload", lit(R"({"name": ""})")}});
  event("selected_track_focus_snapshot", 8, {{"payload", "'not json'"}});
  event("track_created", 9, {{"track_name", "'Drums'"}, {"track_type", "'group'"}});
  event("track_created", 10, {{"track_name", "'Drums'"}, {"track_type", "'midi'"}});
  event("track_created", 11, {{"track_name", "'Bass'"}});
  event("track_created", 12, {{"track_name", "'Keys'"}, {"track_type", "'midi'"}});
  // Stamped 8, before Keys is created at 12, though inserted after it. Keys is still expected to
  // be absent from the tree.
  event("track_deleted", 8, {{"track_name", "'Keys'"}});
  event("track_created", 13, {{"track_name", "'Vox'"}});

  auto tree = fallback();
  std::vector<std::tuple<std::string, int64_t, schema_projection::TrackType>> got;
  for (const auto& t : tree) got.emplace_back(t.name.value_or("?"), t.number, t.track_type);
  using TT = schema_projection::TrackType;
  // Lead is number 2 from the index 1 of its later snapshot, and MIDI because of its clip. Pad has
  // such a clip too, but its explicit has_midi_input of false wins. Drums keeps the type of its
  // first creation, and Vox, created without a type, becomes audio.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, int64_t, TT>>{{"Lead", 2, TT::Midi},
                                                                    {"Bass", 1, TT::Audio},
                                                                    {"Pad", 1, TT::Audio},
                                                                    {"Drums", 1, TT::Group},
                                                                    {"Vox", 1, TT::Audio}}));
  // The colour comes from the Bass snapshot at time 3. That one has no index, so Bass is number 1
  // and not 5, as the index 4 of the earlier snapshot would give.
  EXPECT_EQ(tree[1].color, "5");

  // With no snapshot tree, the fallback is what materialisation stores.
  materialize();
  EXPECT_EQ(value("SELECT group_concat(name, ',') FROM (SELECT name FROM tracks ORDER BY chain_index)"),
            "Lead,Bass,Pad,Drums,Vox");
}

// A move's automation and arrangement context comes from its payload wherever the payload names
// it, in plain or escaped keys; payloads that name none of it, or are not JSON, give none.
TEST_F(Materialize, MoveContextIsReadFromThePayloadsThatNameIt) {
  snapshot(100, FIRST);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"automation_start_ms": 1500, "automation_start_position": "2.1.1", "automation_end_position": "3.1.1"})",
       "1500|2.1.1|3.1.1||"},
      {R"({"observed_arrangement_position": "9.1.1", "observed_arrangement_beats": 32.5})", "|||9.1.1|32.5"},
      {R"({"observed\u005farrangement_beats": 4, "automation\u005fstart_ms": 7})", "7||||4.0"},
      {R"({"automation_start_ms": -3, "value": 0.5})", "||||"},
      {R"({"value": 0.5, "name": "Gain"})", "||||"},
      {R"({"automation_start_ms": "5", "observed_arrangement_position": 17})", "||||"},
      {"not json", "||||"},
      {"{}", "||||"},
  };
  int64_t at = 200;
  // Each move gets its own time, so ordering the rows by changed_at_ms returns them in the order
  // of the cases.
  for (const auto& [payload, expected] : cases) gain_move(at++, 0.5, payload);
  gain_move(at++, 0.5);  // no payload at all
  materialize();
  auto stored = rows(
      "SELECT ifnull(automation_start_ms, '') || '|' || ifnull(automation_start_position, '') || '|' || "
      "ifnull(automation_end_position, '') || '|' || ifnull(observed_arrangement_position, '') || '|' || "
      "ifnull(observed_arrangement_beats, '') FROM parameter_changes ORDER BY changed_at_ms");
  ASSERT_EQ(stored.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stored[i][0], cases[i].second) << cases[i].first;
  EXPECT_EQ(stored.back()[0], "||||");
}

TEST(ArrangementContext, ReadsTheFourPositions) {
  EXPECT_EQ(storage::arrangement_context_from_payload("not json"), storage::ArrangementContext{});
  EXPECT_EQ(storage::arrangement_context_from_payload(std::nullopt), storage::ArrangementContext{});
  auto context = storage::arrangement_context_from_payload(
      R"({"observed_arrangement_position": "", "observed_arrangement_beats": 4, "arrangement_start_beats": "1",
          "arrangement_end_beats": 2.5})");
  // An empty text is kept as a value and is not the same as a missing field.
  EXPECT_EQ(context.observed_arrangement_position, "");
  // A whole number is accepted for beats and widened to 4.0, whereas the text "1" below is not
  // converted and leaves the field unset.
  EXPECT_EQ(context.observed_arrangement_beats, 4.0);
  EXPECT_EQ(context.arrangement_start_beats, std::nullopt);
  EXPECT_EQ(context.arrangement_end_beats, 2.5);
}

}  // namespace
}  // namespace tavrin
