/*
 * Checks, on values built in memory and without a database, how parameter moves become change
 * records, how initial states are taken from the first sighting of an element, and how note edits
 * are read from payloads. The move tests feed events in mixed order and look at the sorted result,
 * the value before each move and the JSON form. The initial-state tests compare a full pass over
 * the snapshots with a watcher that may stop early. The note test covers which JSON types are
 * accepted and how absent, null and empty differ.
 */
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "projection/note_edits.hpp"
#include "projection/parameter_history.hpp"

namespace tavrin::schema_projection {
namespace {

using nlohmann::json;

// The track, device name and parameter name are fixed, so two moves share a change key unless the
// caller passes another device_id or edits the event.
ChangeEvent move(int64_t id, uint64_t at, std::optional<double> after, std::optional<double> before = std::nullopt,
                 std::optional<std::string> device_id = "dev") {
  ChangeEvent e;
  e.id = id;
  e.event_type = "parameter_changed";
  e.timestamp_ms = at;
  e.track_id = "trk";
  e.device_id = std::move(device_id);
  e.device_name = "EQ";
  e.parameter_name = "Gain";
  e.parameter_value = after;
  e.previous_parameter_value = before;
  return e;
}

TEST(ParameterHistory, BeforeValuesCarriedPerChangeKey) {
  auto nameless = move(4, 15, 0.1);
  // A move without a parameter name yields no change, which is why five events give four records.
  nameless.parameter_name.reset();
  std::vector<ChangeEvent> events = {move(3, 30, 0.9),      move(1, 10, 0.5), nameless,
                                     move(2, 20, 0.8, 0.4), move(5, 20, 0.7, std::nullopt, "other")};
  ParameterIndex index;
  // Only the key of device "dev" is known, so the move on "other" must come out without a
  // parameter id.
  index[ChangeKey{"trk", "dev", "Gain"}] = "p1";
  auto changes = build_parameter_changes(events, index);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].id, "pc::1");
  EXPECT_EQ(changes[0].before_value, std::nullopt);
  EXPECT_EQ(changes[1].id, "pc::2");
  EXPECT_EQ(changes[1].before_value, 0.4);  // reported previous value wins
  EXPECT_EQ(changes[2].id, "pc::5");        // another device: its own key, nothing to borrow
  EXPECT_EQ(changes[2].before_value, std::nullopt);
  EXPECT_EQ(changes[2].parameter_id, std::nullopt);
  // Move 3 takes the 0.8 that move 2 left behind. Move 5 lies between them in the sorted order,
  // but its device gives it another key, so its 0.7 is not picked up.
  EXPECT_EQ(changes[3].before_value, 0.8);
  EXPECT_EQ(changes[3].parameter_id, "p1");
}

TEST(ParameterHistory, EqualTimesInNumericIdOrderAndKeyFallbacks) {
  // Compared as text, "10" would sort before "9". Numeric order puts event 9 first, so event 10
  // gets 0.1 as its value before.
  std::vector<ChangeEvent> events = {move(10, 5, 0.2), move(9, 5, 0.1)};
  auto changes = build_parameter_changes(events, {});
  EXPECT_EQ(changes[0].id, "pc::9");
  EXPECT_EQ(changes[1].before_value, 0.1);

  ChangeEvent a = move(1, 1, 1.0, std::nullopt, std::nullopt);
  a.als_device_id = "";
  EXPECT_EQ(change_key_of(a), (ChangeKey{"trk", "EQ", "Gain"}));  // empty .als id goes to the name
  // Once set, the .als id takes precedence over the track_id "trk" that the event still carries.
  a.als_track_id = "als:1";
  EXPECT_EQ(change_key_of(a).track, "als:1");
}

TEST(ParameterHistory, JsonLeavesOutAbsentAlsIdsOnly) {
  auto e = move(1234, 7, 0.5);
  e.automation_start_ms = 1500;
  auto change = build_parameter_changes({e}, {})[0];
  auto out = to_json(change);
  EXPECT_FALSE(out.contains("als_track_id"));
  EXPECT_FALSE(out.contains("als_device_id"));
  // Other absent fields stay in the object as null; just the two .als ids are dropped when they
  // have no value.
  EXPECT_TRUE(out["unit"].is_null());
  EXPECT_TRUE(out["reason"].is_null());
  EXPECT_EQ(out["automation_start_ms"], 1500);
  EXPECT_EQ(out.begin().key(), "id");
  EXPECT_EQ(std::prev(out.end()).key(), "changed_at_ms");
  // The count and the first and last keys pin the layout. Setting one .als id below inserts its
  // key at place 6, counted from zero, and not at the end.
  EXPECT_EQ(out.size(), 23u);
  change.als_track_id = "als:1";
  auto keys = to_json(change);
  EXPECT_EQ(std::next(keys.begin(), 6).key(), "als_track_id");
}

TEST(FirstObservedStates, FirstSnapshotWins) {
  auto tree_with = [](bool enabled, std::optional<double> value) {
    ParsedParam p;
    p.ableton_id = "7";
    p.value = value;
    p.initial_value = value;
    ParsedDevice d;
    d.name = "EQ Eight";
    d.enabled = enabled;
    d.initial_enabled = enabled;
    d.parameters = {p};
    ParsedTrack t;
    t.ableton_id = "12";
    // The empty device in front puts EQ at position 1, so it is matched somewhere other than the
    // start of the list.
    t.devices = {ParsedDevice{}, d};
    return std::vector<ParsedTrack>{t};
  };
  auto base = tree_with(true, 0.9);
  // The first tree wins even where it has no value: Gain was seen without one, so its initial
  // value becomes absent and is not filled from the later 0.5. Current values are left alone.
  apply_first_observed_states(base, {tree_with(false, std::nullopt), tree_with(true, 0.5), tree_with(true, 0.9)});
  EXPECT_FALSE(base[0].devices[1].initial_enabled);
  EXPECT_TRUE(base[0].devices[1].enabled);
  EXPECT_EQ(base[0].devices[1].parameters[0].initial_value, std::nullopt);
  EXPECT_EQ(base[0].devices[1].parameters[0].value, 0.9);

  // A track without a Live id at another position is another element.
  auto moved = tree_with(false, 0.1);
  moved[0].ableton_id.reset();
  auto unkeyed = tree_with(true, 0.9);
  unkeyed[0].ableton_id.reset();
  // The empty track moves the other one from position 0 to 1. Lacking an id it no longer matches,
  // so its disabled device must not change the initial state.
  std::vector<ParsedTrack> shifted = {ParsedTrack{}, moved[0]};
  apply_first_observed_states(unkeyed, {shifted});
  EXPECT_TRUE(unkeyed[0].devices[1].initial_enabled);
}

// Watching only the stored tree's elements, and stopping once each was seen, gives what the
// full first-observation pass gives, on takes whose elements come, go and move around.
TEST(FirstObservedStates, WatchingTheStoredTreeStopsEarlyWithTheSameResult) {
  // A fixed seed and plain remainders, in place of a library distribution, give the same takes on
  // each run and platform.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The pools are small on purpose of collisions: ids and names recur within and across snapshots,
  // and blank, padded or missing ones force matching by something other than the id.
  auto some = [&](std::vector<std::optional<std::string>> pool) { return pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))]; };
  auto random_tree = [&] {
    std::vector<ParsedTrack> tree(static_cast<std::size_t>(pick(3) + 1));
    for (auto& t : tree) {
      t.ableton_id = some({"1", "2", std::nullopt});
      t.name = some({"Bass", " bass ", std::nullopt});
      t.devices.resize(static_cast<std::size_t>(pick(3)));
      for (auto& d : t.devices) {
        d.ableton_id = some({"10", "11", "  ", std::nullopt});
        d.name = some({"EQ", "Comp", std::nullopt});
        // Current and initial state start out equal, so a difference after the pass can come only
        // from an earlier snapshot.
        d.enabled = d.initial_enabled = pick(2) == 0;
        d.parameters.resize(static_cast<std::size_t>(pick(3)));
        for (auto& p : d.parameters) {
          p.ableton_id = some({"100", "101", std::nullopt});
          p.name = some({"Gain", "Freq", std::nullopt});
          // About one parameter in three has no value, which covers first sightings that hold
          // nothing.
          if (pick(3) > 0) p.value = p.initial_value = pick(100) / 100.0;
          p.display_value = p.initial_display_value = some({"1 dB", "2 dB", std::nullopt});
        }
      }
    }
    return tree;
  };
  int stopped_early = 0;
  for (int take = 0; take < 300; ++take) {
    std::vector<std::vector<ParsedTrack>> snapshots(static_cast<std::size_t>(pick(5) + 1));
    for (auto& snapshot : snapshots) snapshot = random_tree();
    // The stored tree may be any of the snapshots, so some takes have later ones that the watcher
    // need not read.
    std::size_t stored_at = static_cast<std::size_t>(pick(static_cast<int>(snapshots.size())));
    auto expected = snapshots[stored_at];
    apply_first_observed_states(expected, snapshots);

    auto stored = snapshots[stored_at];
    FirstObservedFor watch(stored);
    std::size_t fed = 0;
    while (!watch.complete() && fed < snapshots.size()) watch.observe(snapshots[fed++]);
    EXPECT_TRUE(watch.complete()) << "take " << take;
    // The stored tree is itself the snapshot at stored_at and shows all of its own elements, so
    // the watcher must be complete once that one is fed, or sooner.
    EXPECT_LE(fed, stored_at + 1) << "take " << take;
    if (fed < snapshots.size()) ++stopped_early;
    watch.apply(stored);
    EXPECT_EQ(stored, expected) << "take " << take;
  }
  // Guards the test itself: if the random takes seldom allowed an early stop, the comparison above
  // would prove little.
  EXPECT_GT(stopped_early, 50);
}

TEST(NoteEdits, PayloadFieldsAsReported) {
  // The column arguments come before the payload: track_id is "7" and not "ignored", while the
  // name, passed as absent, is taken from the payload.
  auto edit = parse_note_edit(42, 900, std::nullopt, "7", R"({
      "track_name": "Keys", "track_id": "ignored", "note_count": 3.0, "previous_note_count": "3",
      "midi_notes_truncated": 1, "summary": "", "change_kind": "notes_added", "velocity_mean": 100,
      "midi_notes": [{"pitch": 60, "start_time": 0, "duration": 1},
                     {"pitch": 60.5, "start_time": 0, "duration": 1},
                     {"pitch": 61, "start_time": 0},
                     {"note_id": null, "pitch": 62, "start_time": 1.5, "duration": 0.5, "mute": true},
                     [5, 64, 2, 1, 90, false, 1, 0, 64]]})");
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->id, "note-edit-42");
  EXPECT_EQ(edit->track_name, "Keys");
  EXPECT_EQ(edit->track_id, "7");
  // The types are strict for counts and flags: 3.0 is not an integer, "3" is text and 1 is not a
  // boolean, so none of them is taken. A mean accepts the whole number 100.
  EXPECT_EQ(edit->note_count, std::nullopt);
  EXPECT_EQ(edit->previous_note_count, std::nullopt);
  EXPECT_FALSE(edit->midi_notes_truncated);
  EXPECT_EQ(edit->summary, "");
  EXPECT_EQ(edit->velocity_mean, 100.0);
  EXPECT_EQ(edit->previous_midi_notes, std::nullopt);
  // Of five notes, the one with pitch 60.5 and the one without a duration are dropped. The last is
  // written as an array, read by position with the note id first and the release velocity last.
  ASSERT_EQ(edit->midi_notes.size(), 3u);
  EXPECT_FALSE(edit->midi_notes[0].mute);
  EXPECT_EQ(edit->midi_notes[1].note_id, std::nullopt);
  EXPECT_TRUE(edit->midi_notes[1].mute);
  EXPECT_EQ(edit->midi_notes[2].note_id, 5);
  EXPECT_EQ(edit->midi_notes[2].release_velocity, 64.0);
  EXPECT_EQ(edit->changed_at_ms, 900u);

  // An empty name passed as the argument still counts as given and hides the payload's "Keys".
  EXPECT_EQ(parse_note_edit(1, 1, "", std::nullopt, R"({"track_name": "Keys"})")->track_name, "");
  // An explicit null gives an empty list, whereas a missing key, as in the first edit, leaves the
  // field unset.
  EXPECT_EQ(parse_note_edit(1, 1, std::nullopt, std::nullopt, R"({"previous_midi_notes": null})")->previous_midi_notes,
            std::vector<MidiNoteSnapshot>{});
  EXPECT_EQ(parse_note_edit(1, 1, std::nullopt, std::nullopt,
                            R"({"previous_midi_notes": [{"pitch": 1, "start_time": 0, "duration": 1}]})")
                ->previous_midi_notes->size(),
            1u);
  // No payload or one that is not JSON gives no edit at all, but an empty object, used below, does
  // give one.
  EXPECT_FALSE(parse_note_edit(1, 1, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(parse_note_edit(1, 1, std::nullopt, std::nullopt, "not json"));

  auto out = to_json(*parse_note_edit(1, 1, std::nullopt, std::nullopt, "{}"));
  // Even an edit with nothing reported writes its full set of keys, with an unset previous list as
  // null and the current notes as an empty array.
  EXPECT_EQ(out.size(), 28u);
  EXPECT_TRUE(out["previous_midi_notes"].is_null());
  EXPECT_EQ(out["midi_notes"], nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace tavrin::schema_projection
