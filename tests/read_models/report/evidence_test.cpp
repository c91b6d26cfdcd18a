/*
 * Checks the evidence layer of the report: how TrackIndex labels and identifies the track of an
 * activity, how an activity becomes an item with subject, detail and position, and how EvidenceMap
 * keeps one item per id. EvidenceRecords and EvidenceMapItems own what the activities and items
 * point to or view, so they must outlive them. TrackIndex is tried with and without a project
 * layout, as the answers differ. The map is filled with hold first and then indexed, either by
 * index_unique or by index_held.
 */
#include "read_models/report/test_texts.hpp"
#include "read_models/report/evidence.hpp"
#include "read_models/report/report_text.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin::report {
namespace {

// A track's id or name as an activity keeps it: trimmed, none when empty or "0".
StoredText evidence_named(const Text& text) {
  const TextView named = named_view(text);
  return named ? test_text(*named) : StoredText();
}

// Records the activities point to, kept where they were made.
struct EvidenceRecords {
  std::deque<ParameterChange> changes;
  std::deque<NoteEdit> edits;
  std::deque<ClipEvent> clips;
  std::deque<Moment> moments;

  // The record is stored before its address is taken. A deque keeps that address good while more
  // records are added, so a test may still change a record after the activity is made.
  Activity move(std::string id, Text track_id, Text track_name, ParameterChange c = {}) {
    changes.push_back(std::move(c));
    return {.kind = ActivityKind::move, .id = test_string(id), .track_id = evidence_named(track_id),
            .track_name = evidence_named(track_name), .change = &changes.back()};
  }
  // The clip name given here replaces the one in the passed edit, so a case sets it in the call.
  Activity midi(std::string id, Text track_id, Text track_name, Text clip_name, NoteEdit e = {}) {
    e.clip_name = test_text(std::move(clip_name));
    edits.push_back(std::move(e));
    return {.kind = ActivityKind::midi, .id = test_string(id), .track_id = evidence_named(track_id),
            .track_name = evidence_named(track_name), .edit = &edits.back()};
  }
  // Sets no track at all, which is why the expected clip items have none.
  Activity clip(std::string id, std::string type, Text clip_name, Text sample_name) {
    ClipEvent e;
    e.event_type = test_string(std::move(type));
    e.clip_name = test_text(std::move(clip_name));
    e.sample_name = test_text(std::move(sample_name));
    clips.push_back(std::move(e));
    return {.kind = ActivityKind::clip, .id = test_string(id), .clip_event = &clips.back()};
  }
  Activity moment(std::string id, std::string title, Text note, std::string confidence) {
    Moment m;
    m.confidence = std::move(confidence);
    m.title = std::move(title);
    m.note = std::move(note);
    moments.push_back(std::move(m));
    return {.kind = ActivityKind::moment, .id = test_string(id), .moment = &moments.back()};
  }
  // Static because the activity owns its record through the shared pointer. The spaces in the
  // position are there to show that this kind of item passes it on untrimmed.
  static Activity structure(std::string id, Text track_name, std::string title, std::string summary) {
    auto m = std::make_shared<MemoryEvent>();
    m->title = std::move(title);
    m->summary = std::move(summary);
    m->observed_arrangement_position = " 4.1.1 ";
    m->event_type = "track_deleted";
    return {.kind = ActivityKind::memory, .id = test_string(id), .track_name = evidence_named(track_name),
            .memory = std::move(m)};
  }
};

SchemaTrack evidence_track(std::string id, Text ableton_id, Text name, std::vector<std::string> devices = {}) {
  SchemaTrack t;
  t.id = test_string(id);
  t.ableton_id = std::move(ableton_id);
  t.name = std::move(name);
  // All devices get the same id, so a check for duplicates can only succeed by name.
  for (auto& d : devices) t.devices.push_back({.id = "d", .name = std::move(d)});
  return t;
}

ProjectSchema evidence_schema() {
  ProjectSchema schema;
  // Trimmed and lowered, t1 and t2 have the same name, so "bass" alone is ambiguous. Within t1 the
  // first two devices also share one name. The track called "Set" is there to meet the label that
  // moments and structure events get when they have no track.
  schema.tracks = {
      evidence_track("t1", "a1", " Bass ", {"EQ Eight", "eq eight ", "Comp"}),
      evidence_track("t2", std::nullopt, "BASS"),
      evidence_track("t3", std::nullopt, "Pad", {"Comp"}),
      // Live's id of this track is another track's own id: the later one wins it.
      evidence_track("t4", "t3", "Vox"),
      evidence_track("t5", std::nullopt, "Set"),
  };
  return schema;
}

struct EvidenceIdentityCase {
  Text label;
  Text key;
  // How many layout tracks share the name, set only when that name alone cannot decide between
  // them.
  std::optional<double> ambiguous;
  const char* schema_track;
};

// Asked in this order, each answer after the cache has seen the ones before it. Expected answers
// are the interface model's for the same activities.
TEST(TrackIndex, LabelsAndIdentities) {
  EvidenceRecords r;
  const std::vector<Activity> activities = {
      r.move("m1", "a1", "Old"),
      r.move("m2", "a1", "  Low End "),
      r.move("m3", "x9", "0"),
      r.move("m4", std::nullopt, "bass"),
      r.move("m5", std::nullopt, "bass"),
      r.move("m6", "t3", std::nullopt),
      r.move("m7", "x9", std::nullopt),
      r.move("m8", std::nullopt, " Lead "),
      r.move("m9", std::nullopt, std::nullopt),
      EvidenceRecords::structure("s1", std::nullopt, "Tempo", "120"),
      r.moment("k1", "Idea", std::nullopt, "keeper"),
      r.midi("n1", "t2", std::nullopt, std::nullopt),
      r.move("m10", std::nullopt, "pad"),
      r.move("m11", "t2", "Bass"),
  };
  const ProjectSchema schema = evidence_schema();
  // The first row is "Low End" although m1 says "Old", because the last name seen for a track id
  // labels all its activities and goes ahead of the layout's name. The id "t3" leads to t4, while
  // the name "pad" still finds t3. The last row is not ambiguous, since a track id decides before
  // a name does.
  const EvidenceIdentityCase with_layout[] = {
      {"Low End", "schema:t1", {}, "t1"},  {"Low End", "schema:t1", {}, "t1"},
      {{}, "id:x9", {}, nullptr},          {"bass", "ambiguous:bass:m4", 2, nullptr},
      {"bass", "ambiguous:bass:m5", 2, nullptr}, {"Vox", "schema:t4", {}, "t4"},
      {{}, "id:x9", {}, nullptr},          {"Lead", "name:lead", {}, nullptr},
      {{}, {}, {}, nullptr},               {"Set", "schema:t5", {}, "t5"},
      {"Set", "schema:t5", {}, "t5"},      {"Bass", "schema:t2", {}, "t2"},
      {"pad", "schema:t3", {}, "t3"},      {"Bass", "schema:t2", {}, "t2"},
  };
  // With no layout, a key is made from the track id if there is one, else from the lowered name.
  // Two moves on "bass" are then simply one track, and "t3" has no label because no activity names
  // it.
  const EvidenceIdentityCase without_layout[] = {
      {"Low End", "id:a1", {}, nullptr}, {"Low End", "id:a1", {}, nullptr}, {{}, "id:x9", {}, nullptr},
      {"bass", "name:bass", {}, nullptr}, {"bass", "name:bass", {}, nullptr}, {{}, "id:t3", {}, nullptr},
      {{}, "id:x9", {}, nullptr},        {"Lead", "name:lead", {}, nullptr}, {{}, {}, {}, nullptr},
      {"Set", "name:set", {}, nullptr},  {"Set", "name:set", {}, nullptr},   {"Bass", "id:t2", {}, nullptr},
      {"pad", "name:pad", {}, nullptr},  {"Bass", "id:t2", {}, nullptr},
  };
  const TrackIndex laid_out(activities, &schema);
  const TrackIndex bare(activities, nullptr);
  // The tables arrive as plain pointers without a length, so each needs exactly one row per
  // activity.
  for (const auto& [index, expected] : {std::pair{&laid_out, with_layout}, std::pair{&bare, without_layout}}) {
    for (std::size_t i = 0; i < activities.size(); ++i) {
      const Activity& a = activities[i];
      EXPECT_EQ(index->label(a), expected[i].label) << a.id.view();
      // The second round must repeat the first, so an answer that was kept cannot differ from a
      // fresh one.
      for (int asked = 0; asked < 2; ++asked) {
        const TrackIdentity id = index->identity(a);
        EXPECT_EQ(id.key, expected[i].key) << a.id.view();
        EXPECT_EQ(id.ambiguous, expected[i].ambiguous) << a.id.view();
        // A missing track becomes empty text on both sides, so that a null pointer is never read
        // as text.
        EXPECT_EQ(id.schema_track ? id.schema_track->id : "", expected[i].schema_track ? expected[i].schema_track : "")
            << a.id.view();
      }
    }
  }
}

TEST(TrackIndex, DuplicatedDevicesOfALayoutTrack) {
  const ProjectSchema schema = evidence_schema();
  const TrackIndex index({}, &schema);
  // Devices are counted within one track, so "Comp" on both t1 and t3 is no duplicate. The asked
  // name is matched without regard to case but is not trimmed, although the layout's own "eq eight
  // " is. A key that does not come from the layout has no devices to look up.
  const std::tuple<const char*, Text, bool> cases[] = {
      {"schema:t1", "EQ Eight", true}, {"schema:t1", "eq eight", true}, {"schema:t1", " eq eight", false},
      {"schema:t1", "Comp", false},    {"schema:t3", "Comp", false},    {"schema:t1", std::nullopt, false},
      {"schema:t1", "", false},        {"name:bass", "EQ Eight", false},
  };
  for (const auto& [key, device, duplicated] : cases)
    EXPECT_EQ(index.duplicated_device(key, device), duplicated) << key << " " << device.value_or("(none)");
}

TEST(Evidence, MoveDetail) {
  const char* dash = "\xE2\x80\x94";
  // The dash stands for a side that was not captured. Equal values on both sides read like a
  // single known value, "Set to 1", and not as a change.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {dash, dash, "Adjusted \xE2\x80\x94 values were not captured"},
      {"1", dash, "Started at 1 \xE2\x80\x94 final value was not captured"},
      {dash, "2", "Set to 2"},
      {"1", "1", "Set to 1"},
      {"1", "2", "1 \xE2\x86\x92 2"},
  };
  for (const auto& [before, after, detail] : cases) EXPECT_EQ(move_detail(before, after), detail);
}

struct EvidenceItemCase {
  std::string id;
  std::string capture_id;
  Text track;
  Text position;
  std::string subject;
  std::string detail;
};

TEST(Evidence, ItemOfEachKind) {
  EvidenceRecords r;
  ParameterChange shown;
  // The texts are chosen to force a fallback: "100 Hz" is used once trimmed, but "0" does not
  // count as a display value, so the percentage takes over and 42.25 becomes "42.3%".
  shown.before_display_value = " 100 Hz ";
  shown.after_display_value = "0";
  shown.after_value_percent = 42.25;
  test_extras(shown, [](MoveExtras& x) {
    // A blank observed position is passed over for the automation's start, which is trimmed to
    // "3.1.1".
    x.observed_arrangement_position = " ";
    x.automation_start_position = " 3.1.1 ";
  });
  ParameterChange valued;
  // With no display text the raw numbers are used: 0.125 rounds to 0.13, 3 stays without decimals,
  // and the trimmed unit follows each.
  valued.before_value = 0.125;
  valued.after_value = 3;
  test_control(valued, [](ControlNames& n) { n.unit = " dB "; });
  NoteEdit added;
  added.note_count = 4;
  added.previous_note_count = 3;
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "E3"
  // of the note name would be read as part of it.
  added.pitch_range = "C3\xE2\x80\x93" "E3";
  added.observed_arrangement_position = "9.1.1";
  NoteEdit summarised;
  // There are no note counts, so the summary supplies the detail. It loses the clip's name "Hook",
  // and "to" turns into an arrow.
  summarised.summary = "Hook C3 to E3";
  NoteEdit cleared;
  cleared.note_count = 0;
  cleared.previous_note_count = 2;

  std::vector<Activity> activities = {
      r.move("m1", "t1", "Lead", shown),
      r.move("m2", std::nullopt, std::nullopt, valued),
      r.move("m3", std::nullopt, std::nullopt),
      r.midi("n1", std::nullopt, "Keys", "UNTITLED clip", added),
      r.midi("n2", "t1", std::nullopt, "Hook", summarised),
      r.midi("n3", "zz", std::nullopt, std::nullopt, cleared),
      r.clip("c1", "sample_added", "Kick", "kick.wav"),
      r.clip("c2", "audio_clip_recorded", "Take 1", std::nullopt),
      r.clip("c3", "midi_clip_recorded", std::nullopt, std::nullopt),
      r.clip("c4", "warp_marker", std::nullopt, std::nullopt),
      r.clip("c5", "midi_clip_created", "x", std::nullopt),
      r.moment("k1", "Idea", "try", "keeper"),
      r.moment("k2", "Saved note", std::nullopt, "maybe"),
      EvidenceRecords::structure("s1", "Drums", "Track removed", "Drums"),
  };
  // The names are set after the activities were made. This works because the activities point at
  // these records and hold no copies.
  test_control(r.changes[0], [](ControlNames& n) {
    n.device_name = "Operator";
    n.parameter_name = "Filter Freq";
  });
  // A source id of its own goes ahead of the take id passed to fill_evidence_items, so this item
  // alone is filed under "take-b".
  activities[1].source_id = "take-b";
  test_control(r.changes[2], [](ControlNames& n) { n.device_name = "EQ"; });

  // For n1 the name "UNTITLED clip" counts as none, so the track becomes the subject; n3 has no
  // track label either and gets a general one. For c1 the sample name wins over the clip name. The
  // unlisted type of c4 is worded as a clip that was added. A moment shows its note, or else its
  // confidence, as k2 does.
  const EvidenceItemCase expected[] = {
      {"move:m1", "take-a", "Lead", "3.1.1", "Operator \xC2\xB7 Filter Freq", "100 Hz \xE2\x86\x92 42.3%"},
      {"move:m2", "take-b", {}, {}, "Unlabelled control", "0.13 dB \xE2\x86\x92 3 dB"},
      {"move:m3", "take-a", {}, {}, "EQ \xC2\xB7 Unlabelled control", "Adjusted \xE2\x80\x94 values were not captured"},
      {"midi:n1", "take-a", "Keys", "9.1.1", "Keys", "Added 1 note \xC2\xB7 3 \xE2\x86\x92 4 notes \xC2\xB7 C3\xE2\x80\x93" "E3"},
      {"midi:n2", "take-a", "Lead", {}, "Hook", "C3 \xE2\x86\x92 E3"},
      {"midi:n3", "take-a", {}, {}, "MIDI changes", "Cleared the part \xC2\xB7 2 notes removed"},
      {"clip:c1", "take-a", {}, {}, "kick.wav", "Inserted kick.wav"},
      {"clip:c2", "take-a", {}, {}, "Take 1", "Recorded audio \xC2\xB7 Take 1"},
      {"clip:c3", "take-a", {}, {}, "MIDI recorded", "Recorded MIDI \xC2\xB7 Untitled clip"},
      {"clip:c4", "take-a", {}, {}, "Clip created", "Added Untitled clip"},
      {"clip:c5", "take-a", {}, {}, "x", "Added x"},
      {"moment:k1", "take-a", "Set", {}, "Idea", "try"},
      {"moment:k2", "take-a", "Set", {}, "Saved note", "maybe moment"},
      {"structure:s1", "take-a", "Drums", " 4.1.1 ", "Track removed", "Drums"},
  };
  const TrackIndex tracks(activities, nullptr);
  // The list has its full size beforehand, as the items are written into places that already
  // exist.
  std::vector<EvidenceItem> items(activities.size());
  fill_evidence_items(activities, tracks, "take-a", items);
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const Activity& a = activities[i];
    const EvidenceItem& item = items[i];
    const EvidenceItemCase& e = expected[i];
    EXPECT_EQ(item.id(), e.id);
    EXPECT_EQ(item.activity, &a);
    EXPECT_EQ(item.capture_id, e.capture_id) << e.id;
    EXPECT_EQ(item.track, e.track) << e.id;
    EXPECT_EQ(item.position(), e.position) << e.id;
    EXPECT_EQ(item.subject(), e.subject) << e.id;
    EXPECT_EQ(item.detail(), e.detail) << e.id;
    EXPECT_EQ(item.kind, evidence_kind(a)) << e.id;
    // Each accessor answers only for its own kind and gives null for the others, so callers can
    // test the pointer instead of the kind.
    EXPECT_EQ(item.control(), a.kind == ActivityKind::move ? a.change : nullptr) << e.id;
    EXPECT_EQ(item.midi(), a.kind == ActivityKind::midi ? a.edit : nullptr) << e.id;
    // Filling never marks an item as a change; that is left to a later step.
    EXPECT_FALSE(item.counts_as_change);
  }
}

// Items by id ("{kind}:{activity id}"), each naming an activity of its own and told apart by a mark
// (held as its take's id).
struct EvidenceMapItems {
  // Items point into this list, so it must not move its elements as it grows, and this maker has
  // to live longer than the items it made.
  std::deque<Activity> activities;
  std::deque<std::string> marks;  // the items view them
  EvidenceItem operator()(std::string_view id, std::string_view mark) {
    // Only the first colon splits kind from activity id, so "move:pc::1" gives the id "pc::1".
    const std::size_t colon = id.find(':');
    Activity& a = activities.emplace_back();
    a.id = test_string(id.substr(colon + 1));
    // The view is taken of the stored copy, not of the argument, which may be a temporary that is
    // gone after the call.
    EvidenceItem item{.activity = &a, .capture_id = marks.emplace_back(mark)};
    for (EvidenceKind kind : {EvidenceKind::move, EvidenceKind::midi, EvidenceKind::clip, EvidenceKind::moment,
                              EvidenceKind::structure})
      if (evidence_kind_name(kind) == id.substr(0, colon)) item.kind = kind;
    return item;
  }
};

// The ids and marks of the map's items, in their order.
std::vector<std::pair<std::string, std::string>> evidence_map_marks(const EvidenceMap& map) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& in_map : map.items()) got.emplace_back(in_map.id(), std::string(in_map.capture_id));
  return got;
}

// As a script Map set in turn: an id met again keeps its first place and takes the later item. A
// list whose ids are all distinct is indexed as it stands; one with an id twice is left whole until
// its moves are made.
TEST(Evidence, MapKeepsTheFirstPlaceOfAnIdSetAgain) {
  EvidenceMapItems item;
  const std::vector<EvidenceItem> sent = {
      item("move:1", "first"), item("midi:2", "second"), item("move:1", "again"),
      item("clip:3", "third"), item("midi:2", "twice"),
  };
  EvidenceMap whole;
  whole.hold(sent);
  // Finding an id twice gives no places and leaves the map as it was, so index_held can still be
  // called on the full list.
  EXPECT_EQ(whole.index_unique(), std::nullopt);
  EXPECT_EQ(whole.size(), sent.size());
  // Each item's place, an item sent again at its id's first place.
  EXPECT_EQ(whole.index_held(), (std::vector<ItemPlace>{0, 1, 0, 2, 1}));
  // Five items shrink to three: "again" takes place 0 from "first", "twice" takes place 1 from
  // "second", and clip:3 moves up to place 2.
  EXPECT_EQ(evidence_map_marks(whole), (std::vector<std::pair<std::string, std::string>>{
                                           {"move:1", "again"}, {"midi:2", "twice"}, {"clip:3", "third"}}));
  // Another kind of the same activity id is another item.
  EvidenceMap distinct;
  distinct.hold({item("move:1", "a"), item("clip:1", "b"), item("move:2", "c")});
  // With all ids distinct, one call is enough and each item keeps the place it was sent at.
  EXPECT_EQ(distinct.index_unique(), (std::vector<ItemPlace>{0, 1, 2}));
  EXPECT_EQ(evidence_map_marks(distinct),
            (std::vector<std::pair<std::string, std::string>>{{"move:1", "a"}, {"clip:1", "b"}, {"move:2", "c"}}));
}

// Items ordered by id without writing it: as their ids' texts order, kinds by name first.
TEST(Evidence, ItemsOrderAsTheirIds) {
  EvidenceMapItems item;
  // The ids include the awkward cases: "move:10" comes before "move:2" because they are compared
  // as text, and "moment" comes before "move" because the kind's name decides and not its place in
  // the enum.
  const std::vector<EvidenceItem> items = {item("move:2", ""),   item("clip:9", ""),      item("structure:a", ""),
                                           item("midi:1", ""),   item("moment:0", ""),    item("move:10", ""),
                                           item("move:pc::1", ""), item("move:1", "")};
  // Each pair is compared both ways and each item with itself, where the answer has to be false.
  for (const EvidenceItem& a : items)
    for (const EvidenceItem& b : items) EXPECT_EQ(id_less(a, b), a.id() < b.id()) << a.id() << " " << b.id();
}

// A list long enough that probes pass over held slots, ids sent again now and then (the later item
// takes the first one's place): each item's place is where its id first stood, and each place holds
// the last item sent with its id.
TEST(Evidence, MapIndexesALongListAsSetInTurn) {
  EvidenceMapItems item;
  constexpr std::size_t COUNT = 40'000;
  std::vector<EvidenceItem> sent;
  std::unordered_map<std::string, ItemPlace> first;
  std::vector<std::pair<std::string, std::string>> expected_marks;
  std::vector<ItemPlace> expected_places;
  for (std::size_t i = 0; i < COUNT; ++i) {
    // Every ninth item repeats an earlier id, of the same kind or (every other time) of another.
    const bool again = i % 9 == 8;
    // At i = 8 this gives 2 and the id "move:2", which was sent before. At i = 17 it gives 5 and
    // "clip:5", which has the number of an earlier move but is a new id.
    const std::size_t n = again ? i / 3 : i;
    const std::string id = std::string(again && i % 2 ? "clip:" : "move:") + std::to_string(n);
    sent.push_back(item(id, std::to_string(i)));
    // The size is read before the insertion, so a new id gets the next free place. For a known id
    // nothing is inserted, and the iterator leads to the place it got first.
    const auto [at, added] = first.emplace(id, static_cast<ItemPlace>(first.size()));
    // A new id adds a mark at the end, while a repeated one overwrites the mark at its first
    // place. For i = 8 that puts "8" at place 2.
    if (added) expected_marks.emplace_back(id, std::to_string(i));
    else expected_marks[at->second].second = std::to_string(i);
    // Recorded for each item sent, so this list has COUNT entries, while the list of marks has one
    // entry per distinct id.
    expected_places.push_back(at->second);
  }
  EvidenceMap whole;
  whole.hold(sent);
  // Goes on only if the repeats were noticed, as index_held expects a list that is still whole.
  ASSERT_EQ(whole.index_unique(), std::nullopt);
  EXPECT_EQ(whole.index_held(), expected_places);
  EXPECT_EQ(evidence_map_marks(whole), expected_marks);
}

}  // namespace
}  // namespace tavrin::report
