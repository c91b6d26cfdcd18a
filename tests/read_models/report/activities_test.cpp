/*
 * Checks how take_activities turns the events, moves, note edits, clip events and moments of a
 * CaptureRecord into one sorted list, and what it drops or counts on the way. The builders at the
 * top make small records with fixed defaults, and a test changes just the fields its rule depends
 * on. Most rules are written as tables of cases, where the case name is printed with a failure.
 * The last tests cover the order of activities, filling a stretch of a larger list, and the work
 * kind given to an activity.
 */
#include <gtest/gtest.h>

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "read_models/report/test_texts.hpp"
#include "read_models/report/activities.hpp"

namespace tavrin::report {
namespace {

// Record builders: small takes in the shapes the core sends (every event says whether it has an
// action; by default it has action 1).
StoredEvent activities_event(std::string id, std::string type, double at, Number action = 1.0, Text cause = {},
                             Text payload = {}) {
  StoredEvent e;
  e.id = test_string(std::move(id));
  e.type = test_string(std::move(type));
  e.timestamp_ms = at;
  // Stays true even when action is nullopt: the event then says it has no action, which the filter
  // treats differently from an event that says nothing of actions.
  e.has_action_field = true;
  e.action_id = action;
  e.action_cause = test_text(std::move(cause));
  // Without a payload this builder makes no content at all, so an event can also stand for one
  // that came without any.
  if (payload) test_content(e, [&](EventContent& c) { c.payload = test_text(payload); });
  return e;
}

TakeRecord activities_take(std::vector<StoredEvent> events = {}, double started_at_ms = 0) {
  TakeRecord t;
  t.id = "take-a";
  t.name = "Take A";
  t.take_origin = "recorded";
  t.started_at_ms = started_at_ms;
  // The size has to be read before the events are moved out on the next line; afterwards it would
  // count an emptied list.
  t.event_count = static_cast<double>(events.size());
  t.events = std::move(events);
  return t;
}

// Takes the value by copy or move and returns it changed, so a builder's result can be adjusted
// inside an initializer list.
template <class T, class Change>
T activities_with(T value, Change change) {
  change(value);
  return value;
}

// Two moves built for the same time differ in their id alone and so count as duplicates. Tests
// that need both to survive must give them different times or values.
ParameterChange activities_move(double at, std::string id) {
  ParameterChange c;
  c.id = test_string(std::move(id));
  c.event_type = "parameter_changed";
  // The names sit in the move's control block, which test_control fills; a later test_control call
  // in a test changes single names and relies on the others staying.
  test_control(c, [](ControlNames& n) {
    n.track_name = "Lead";
    n.device_name = "Operator";
    n.parameter_name = "Filter Freq";
  });
  c.before_display_value = "100 Hz";
  c.after_display_value = "200 Hz";
  c.changed_at_ms = at;
  return c;
}

// Leaves clip_id unset, so by default the clip is known by its track and clip name. Tests of the
// id rule set it themselves.
NoteEdit activities_note_edit(double at, std::string id) {
  NoteEdit e;
  e.id = test_string(std::move(id));
  e.track_name = "Keys";
  e.clip_name = "Chords";
  e.note_count = 4;
  e.previous_note_count = 3;
  e.midi_notes_json = "[]";
  e.changed_at_ms = at;
  return e;
}

// Has no sample name and no place in the arrangement; tests that match clips by either must add
// it.
ClipEvent activities_clip(std::string type, double at, std::string id) {
  ClipEvent e;
  e.id = test_string(std::move(id));
  e.event_type = test_string(std::move(type));
  e.track_name = "Drums";
  e.changed_at_ms = at;
  return e;
}

// Returns the ids in list order, so comparing the result checks the sorting as well as what was
// kept.
std::vector<std::string> activities_ids(const TakeActivities& t) {
  std::vector<std::string> out;
  for (const Activity& a : t.activities) out.push_back(a.id.str());
  return out;
}

std::vector<double> activities_times(const TakeActivities& t) {
  std::vector<double> out;
  for (const Activity& a : t.activities) out.push_back(a.at_ms);
  return out;
}

TEST(ReportActivities, ActionFilterKeepsRecordsByTheEventTheyCameFrom) {
  CaptureRecord c;
  // Events 7, 8, 11 and 12 state that they have no action. That drops the move and the tempo
  // change, but not the note edit or the new track. Event 9 has an action, yet its cause
  // "set_load" drops its move. The tempo change lies 50 s after the start, so the rule for state
  // reported on arrival cannot be what removes it.
  c.session = activities_take({
      activities_event("7", "parameter_changed", 10, std::nullopt),
      activities_event("8", "clip_notes_changed", 20, std::nullopt),
      activities_event("9", "parameter_changed", 30, 4.0, "set_load"),
      activities_event("10", "parameter_changed", 40, 5.0, "user"),
      activities_event("11", "tempo_changed", 50'000, std::nullopt, {}, R"({"bpm":100})"),
      activities_event("12", "track_created", 60'000, std::nullopt, {}, "{}"),
      // Says nothing of actions: not part of the filter, so its record keeps no key.
      activities_with(activities_event("13", "parameter_changed", 70, 7.0),
                      [](StoredEvent& e) { e.has_action_field = false; }),
  });
  // No event has the id "unstored", so that move has nothing to be judged by and is kept without a
  // key.
  c.changes = {activities_move(10, "pc::7"), activities_move(30, "pc::9"), activities_move(40, "pc::10"),
               activities_move(45, "pc::unstored"), activities_move(70, "pc::13")};
  c.note_edits = {activities_note_edit(20, "note-8")};
  const TakeActivities t = take_activities(c, false);
  std::vector<std::pair<std::string, Text>> kept;
  for (const Activity& a : t.activities) kept.emplace_back(a.id, a.action_key());
  // Listed by time: 20, 40, 45, 70 and 60'000. Action 5.0 is written as a whole number in the key.
  const std::vector<std::pair<std::string, Text>> expected{{"note-8", std::nullopt},
                                                           {"pc::10", "action:5"},
                                                           {"pc::unstored", std::nullopt},
                                                           {"pc::13", std::nullopt},
                                                           {"event-memory-12", std::nullopt}};
  EXPECT_EQ(kept, expected);
}

// A record finds its event by the digits that end its id, written exactly as the event's id.
TEST(ReportActivities, ActionFilterFindsEventsByTheirIdsWrittenExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> event_ids;
    std::vector<std::string> move_ids;
    std::vector<Text> keys;
  };
  // The near misses matter most here. "007" finds neither "07" nor "7", and "234567890123" is
  // "1234567890123" without its first digit, so matching by number or by a shared ending would
  // give it a wrong key.
  const std::vector<Case> cases{
      {"close together", {"7", "8"}, {"7", "8", "9"}, {"action:1", "action:2", std::nullopt}},
      {"far apart", {"5", "900000000"}, {"5", "900000000", "6"}, {"action:1", "action:2", std::nullopt}},
      {"with leading zeros", {"07", "7"}, {"07", "7", "007"}, {"action:1", "action:2", std::nullopt}},
      {"longer than nine digits", {"1234567890123", "12"}, {"1234567890123", "234567890123"}, {"action:1", std::nullopt}},
      {"sent twice (the later counts)", {"9", "9"}, {"9"}, {"action:2"}},
      {"sent twice far apart", {"9", "900000000", "9"}, {"9"}, {"action:3"}},
  };
  for (const Case& k : cases) {
    CaptureRecord c;
    // An event's action is its position plus one, so the key tells which event was found: with
    // "9", "900000000", "9" the key action:3 means the last one.
    for (std::size_t i = 0; i < k.event_ids.size(); ++i)
      c.session.events.push_back(
          activities_event(k.event_ids[i], "parameter_changed", 10, static_cast<double>(i + 1), "user"));
    // The moves are a millisecond apart, which keeps them in the order of the expected keys and
    // stops them from counting as duplicates of each other.
    for (std::size_t i = 0; i < k.move_ids.size(); ++i)
      c.changes.push_back(activities_move(10 + static_cast<double>(i), "pc::" + k.move_ids[i]));
    std::vector<Text> keys;
    for (const Activity& a : take_activities(c, false).activities) keys.push_back(a.action_key());
    EXPECT_EQ(keys, k.keys) << k.name;
  }
}

TEST(ReportActivities, ASampleAddedAndDeletedAtOnceLeavesNothing) {
  struct Case {
    const char* name;
    double later;
    const char* track;
    double start;
    // Counts the addition and the deletion together: 2 when both stay, 0 when they cancel.
    std::size_t left;
  };
  const Case cases[]{
      {"4 s later at the same place vanishes", 4'000, "Drums", 16, 0},
      {"6 s later stays", 6'000, "Drums", 16, 2},
      {"on another track stays", 4'000, "Bass", 16, 2},
      {"at another place stays", 4'000, "Drums", 17, 2},
  };
  for (const Case& k : cases) {
    // The deletion comes from a stored event while the addition is a clip event record, so the
    // pair has to be matched across two sources. to_string writes 16 as 16.000000, which is still
    // the number 16 in JSON.
    StoredEvent del = activities_event(
        "50", "clip_deleted", 1'000 + k.later, 1.0, {},
        R"({"arrangement_start_beats":)" + std::to_string(k.start) +
            R"(,"arrangement_end_beats":)" + std::to_string(k.start + 16) + "}");
    // The track is given in the event's content rather than in its payload, and the payload set by
    // the builder must survive this second call.
    test_content(del, [&](EventContent& c) { c.track = test_text(k.track); });
    CaptureRecord c;
    c.session = activities_take({del});
    // The id ends in a letter, so this record finds no stored event by its digits. It covers beats
    // 16 to 32, and a case starting at 17 moves the deleted clip's end to 33 too.
    c.clip_events = {activities_with(activities_clip("sample_added", 1'000, "clip-event-1x"), [](ClipEvent& e) {
      e.arrangement_start_beats = 16;
      e.arrangement_end_beats = 32;
    })};
    EXPECT_EQ(take_activities(c, false).activities.size(), k.left) << k.name;
  }
}

TEST(ReportActivities, AClipMovedAndMovedStraightBackLeavesNothing) {
  // The two payloads mirror each other: one goes from beats 0–4 to 8–12, the other from 8–12 to
  // 0–4.
  const std::string there = R"("previous_arrangement_start_beats":0,"previous_arrangement_end_beats":4,)"
                            R"("arrangement_start_beats":8,"arrangement_end_beats":12)";
  const std::string back = R"("previous_arrangement_start_beats":8,"previous_arrangement_end_beats":12,)"
                           R"("arrangement_start_beats":0,"arrangement_end_beats":4)";
  // The fragment brings its own leading comma, so the payload stays valid JSON with or without an
  // id.
  const auto id = [](const char* clip) { return clip == nullptr ? std::string() : std::string(R"(,"clip_id":")") + clip + "\""; };
  struct Case {
    const char* first;
    const char* second;
    std::vector<double> left;
  };
  // Two different ids keep the pair apart, but an id on one side alone does not. Where the pair
  // cancels, just the third event at 30'000 is left.
  const Case cases[]{
      {nullptr, nullptr, {30'000}},
      {"a", "a", {30'000}},
      {"a", "b", {100, 9'000, 30'000}},  // two clips
      {"a", nullptr, {30'000}},
  };
  for (const Case& k : cases) {
    CaptureRecord c;
    // The first two are 8.9 s apart and cancel although one is a move and the other a resize. The
    // third undoes the second's change of place as well, but comes 21 s after it.
    c.session = activities_take({
        activities_event("1", "clip_moved", 100, 1.0, {}, "{" + there + id(k.first) + "}"),
        activities_event("2", "clip_resized", 9'000, 1.0, {}, "{" + back + id(k.second) + "}"),
        // Back again, but too late to cancel.
        activities_event("3", "clip_moved", 30'000, 1.0, {}, "{" + there + "}"),
    });
    EXPECT_EQ(activities_times(take_activities(c, false)), k.left)
        << (k.first ? k.first : "-") << " " << (k.second ? k.second : "-");
  }
}

TEST(ReportActivities, RepeatedNoteEditsAreKeptOnceWithin250Ms) {
  const auto same = [](double at, std::string id) {
    return activities_with(activities_note_edit(at, std::move(id)), [](NoteEdit& e) {
      e.clip_id = "c1";
      e.midi_notes_json = R"([{"pitch":60}])";
    });
  };
  const auto named_clip = [](double at, std::string id, const char* clip) {
    return activities_with(activities_note_edit(at, std::move(id)), [&](NoteEdit& e) { e.clip_name = test_text(clip); });
  };
  CaptureRecord c;
  // n2 goes because it repeats n1 200 ms later, while n3 is 300 ms after n2 and stays. n4 and n5
  // lie close to n3 but differ in note count or notes. n8 repeats n6 with n7 in between, so
  // comparing with the previous edit alone would miss it. n9 has no track name and therefore
  // counts as another clip. n12 goes because it shares c3 with n11 despite its new name.
  c.note_edits = {
      same(0, "n1"),
      same(200, "n2"),
      same(500, "n3"),
      activities_with(same(600, "n4"), [](NoteEdit& e) { e.note_count = 9; }),
      activities_with(same(700, "n5"), [](NoteEdit& e) { e.midi_notes_json = R"([{"pitch":61}])"; }),
      // Without a clip id the clip is known by its track and name.
      named_clip(2'000, "n6", "A"),
      named_clip(2'100, "n7", "B"),
      named_clip(2'200, "n8", "A"),
      activities_with(named_clip(2'300, "n9", "A"), [](NoteEdit& e) { e.track_name.reset(); }),
      // With one, by the id alone: two clips of one name, and one clip renamed.
      activities_with(named_clip(4'000, "n10", "A"), [](NoteEdit& e) { e.clip_id = "c2"; }),
      activities_with(named_clip(4'100, "n11", "A"), [](NoteEdit& e) { e.clip_id = "c3"; }),
      activities_with(named_clip(4'200, "n12", "Renamed"), [](NoteEdit& e) { e.clip_id = "c3"; }),
  };
  // Identical moves of one millisecond, so one is dropped as a duplicate. They are here to tell
  // that count apart from the repeated note edits.
  c.changes = {activities_move(1'000, "pc::a"), activities_move(1'000, "pc::b")};
  const TakeActivities t = take_activities(c, false);
  EXPECT_EQ(activities_ids(t), (std::vector<std::string>{"n1", "n3", "n4", "n5", "pc::a", "n6", "n7", "n9", "n10", "n11"}));
  // The one counted is pc::b. The repeated edits n2, n8 and n12 leave the list without adding to
  // this number.
  EXPECT_EQ(t.duplicate_report_count, 1);
}

// Two reports of one millisecond are one when their keys match; the keys join their fields without
// a separator, as the interface's do.
TEST(ReportActivities, DuplicatesAreReportsOfOneMillisecondWithOneKey) {
  struct Case {
    const char* name;
    std::vector<ParameterChange> changes;
    std::vector<ClipEvent> clips;
    double duplicates;
  };
  const auto move = [](double at, std::string id, auto change) {
    return activities_with(activities_move(at, std::move(id)), change);
  };
  // Changes nothing, so two such moves differ in id alone; as they count as duplicates, the id is
  // not part of the key.
  const auto keep = [](ParameterChange&) {};
  // Clears the shown texts, which are the same in both moves by default, so that the numbers are
  // what the keys are made from.
  const auto values = [](double before, double after) {
    return [=](ParameterChange& c) {
      c.before_value = before;
      c.after_value = after;
      c.before_display_value.reset();
      c.after_display_value.reset();
    };
  };
  const auto sample = [](std::string id, const char* name) {
    return activities_with(activities_clip("sample_added", 5, std::move(id)), [&](ClipEvent& e) { e.sample_name = test_text(name); });
  };
  // A track id outweighs the track name: "A" and "B" under t1 are one track. Without an id the
  // names are compared regardless of case and outer spaces. Since no separator is written, 1 then
  // 10 and 11 then 0 both give 110.
  const std::vector<Case> cases{
      {"identical moves", {move(5, "x1", keep), move(5, "x2", keep)}, {}, 1},
      {"moves a millisecond apart", {move(5, "x1", keep), move(6, "x2", keep)}, {}, 0},
      {"another shown value",
       {move(5, "x1", keep), move(5, "x2", [](ParameterChange& c) { c.after_display_value = "300 Hz"; })},
       {},
       0},
      {"track names differing in case and space",
       {move(5, "x1", [](ParameterChange& c) { test_control(c, [](ControlNames& n) { n.track_name = "lead"; }); }),
        move(5, "x2", [](ParameterChange& c) { test_control(c, [](ControlNames& n) { n.track_name = " LEAD "; }); })},
       {},
       1},
      {"one track id, two names",
       {move(5, "x1", [](ParameterChange& c) { test_control(c, [](ControlNames& n) { n.track_id = "t1", n.track_name = "A"; }); }),
        move(5, "x2", [](ParameterChange& c) { test_control(c, [](ControlNames& n) { n.track_id = "t1", n.track_name = "B"; }); })},
       {},
       1},
      {"values 1 → 10 and 11 → 0 read alike", {move(5, "x1", values(1, 10)), move(5, "x2", values(11, 0))}, {}, 1},
      {"samples differing in case", {}, {sample("c1", "Kick.wav"), sample("c2", "kick.WAV")}, 1},
  };
  for (const Case& k : cases) {
    CaptureRecord c;
    c.changes = k.changes;
    c.clip_events = k.clips;
    EXPECT_EQ(take_activities(c, false).duplicate_report_count, k.duplicates) << k.name;
  }
}

TEST(ReportActivities, StateReportedOnArrivalIsDroppedUnlessTheScriptSettlesIt) {
  struct Case {
    const char* name;
    // An empty list means no script start at all, while a nullopt entry is a script start that
    // came without a payload.
    std::vector<Text> versions;  // one script start per payload
    double tempo_at;
    double started_at;
    std::size_t kept;
  };
  // Each script start must carry a readable version of 0.13 or later for early state to be kept; a
  // single older one is enough to drop it. The window reaches to both sides of the start: with a
  // start at 100, a tempo at -900 is 1'000 ms early and dropped, while one at -1'000 is 1'100 ms
  // early and kept.
  const std::vector<Case> cases{
      {"no script start", {}, 2'000, 0, 0},
      {"an old script", {R"({"script_version":"0.12.9"})"}, 2'000, 0, 0},
      {"a 0.13 script", {R"({"script_version":"0.13"})"}, 2'000, 0, 1},
      {"one old among new", {R"({"script_version":"0.13.0"})", R"({"script_version":"0.12"})"}, 2'000, 0, 0},
      {"a version that is not text", {R"({"script_version":13})"}, 2'000, 0, 0},
      {"a payload that is not JSON", {"not json"}, 2'000, 0, 0},
      {"no payload", {std::nullopt}, 2'000, 0, 0},
      {"6 s after the start", {}, 6'000, 0, 1},
      {"just under a second before the start", {}, -900, 100, 0},
      {"more than a second before the start", {}, -1'000, 100, 1},
  };
  for (const Case& k : cases) {
    std::vector<StoredEvent> events;
    // The ids begin at 100 so that they cannot clash with the tempo event's id "1".
    for (std::size_t i = 0; i < k.versions.size(); ++i)
      events.push_back(activities_event(std::to_string(100 + i), "bridge_started", 0, 1.0, {}, k.versions[i]));
    events.push_back(activities_event("1", "tempo_changed", k.tempo_at, 1.0, {}, R"({"bpm":100})"));
    CaptureRecord c;
    c.session = activities_take(std::move(events), k.started_at);
    const TakeActivities t = take_activities(c, false);
    // The tempo change is the one thing that can be listed: a script start makes no activity of
    // its own, or the cases with versions would count more.
    EXPECT_EQ(t.activities.size(), k.kept) << k.name;
    // A dropped tempo change must be counted as opening state, so kept and counted add up to 1.
    EXPECT_EQ(t.opening_state_event_count, 1.0 - static_cast<double>(k.kept)) << k.name;
  }
}

TEST(ReportActivities, MomentsTakeTheirTimeTitleAndTrackAndPassTheActionFilter) {
  CaptureRecord c;
  // This event has the same closing digits as moment-7 and a cause that drops moves. The moment
  // has to stay all the same, and the event itself adds nothing to the list.
  c.session = activities_take({activities_event("7", "parameter_changed", 0, 3.0, "set_load")});
  Moment untitled;
  untitled.id = "moment-7";
  // A title of spaces counts as missing and gives "Saved note". With no timeline start, the
  // creation time 900 becomes the activity's time.
  untitled.title = "  ";
  untitled.type = "idea_to_revisit";
  untitled.created_at_ms = 900;
  // The clip target is passed over and the first track target is used, trimmed to "t2"; the second
  // track is ignored.
  untitled.targets = {{"clip", "c"}, {"track", " t2 "}, {"track", "t3"}};
  Moment hook;
  hook.id = "moment-8";
  hook.title = " Hook ";
  hook.type = "idea_to_revisit";
  hook.note = " ok ";
  // The timeline start wins over the creation time, so this moment sorts to 100 and comes first
  // although it is listed second.
  hook.timeline_start_ms = 100;
  hook.created_at_ms = 5'000;
  c.moments = {untitled, hook};
  const TakeActivities t = take_activities(c, false);
  ASSERT_EQ(t.activities.size(), 2u);
  const Activity& first = t.activities[0];
  EXPECT_EQ(first.id, "moment-8");
  EXPECT_EQ(first.at_ms, 100);
  EXPECT_EQ(first.title(), "Hook");
  EXPECT_EQ(first.note(), Text("ok"));
  EXPECT_EQ(first.track_id, std::nullopt);
  const Activity& second = t.activities[1];
  EXPECT_EQ(second.at_ms, 900);
  EXPECT_EQ(second.title(), "Saved note");
  EXPECT_EQ(second.track_id, Text("t2"));
  EXPECT_EQ(second.note(), std::nullopt);
}

TEST(ReportActivities, SeveralTakesNameTheirTakeAndSortByTakeIdAndKindName) {
  CaptureRecord c;
  c.session = activities_take();
  c.session.id = "b";
  c.session.display_name = " Night ";
  // The move and the clip share the time 5 and the id "7", which leaves the kind as the one thing
  // to sort them by.
  c.changes = {activities_move(5, "7")};
  c.clip_events = {activities_clip("clip_created", 5, "7")};
  const TakeActivities t = take_activities(c, true);
  ASSERT_EQ(t.activities.size(), 2u);
  // One time and id: "clip" sorts before "move" by name.
  EXPECT_EQ(t.activities[0].kind, ActivityKind::clip);
  EXPECT_EQ(t.activities[1].kind, ActivityKind::move);
  EXPECT_EQ(t.activities[0].source_id, Text("b"));
  EXPECT_EQ(t.activities[0].source_label, Text("Night"));
  // With a single take the source stays unset, even though the session has an id.
  EXPECT_EQ(take_activities(c, false).activities[0].source_id, std::nullopt);

  // A display name that does not count falls back on the name, even an empty one.
  c.session.name = "";
  c.session.display_name = "0";
  EXPECT_EQ(take_activities(c, true).activities[0].source_label, Text(""));

  const auto activity = [](double at, std::optional<std::string_view> source, std::string id, ActivityKind kind) {
    Activity a;
    a.at_ms = at;
    a.source_id = source ? StoredText::viewing(*source) : StoredText();
    a.id = test_string(id);
    a.kind = kind;
    return a;
  };
  struct Order {
    Activity first;
    Activity second;
  };
  // In the first three rows the later keys point the other way, so a row fails if the keys are
  // compared in another order. Time comes first, then a missing source before a set one, then ids
  // as text ("10" before "9"), and last the kind by name ("memory" before "midi").
  const Order orders[]{
      {activity(1, "z", "z", ActivityKind::move), activity(2, "a", "a", ActivityKind::clip)},
      {activity(1, std::nullopt, "z", ActivityKind::move), activity(1, "a", "a", ActivityKind::clip)},
      {activity(1, "a", "10", ActivityKind::move), activity(1, "a", "9", ActivityKind::clip)},
      {activity(1, "a", "9", ActivityKind::memory), activity(1, "a", "9", ActivityKind::midi)},
  };
  for (const Order& o : orders) {
    // Both directions are checked, because a comparison that gives the same sign when its
    // arguments are swapped cannot be used for sorting.
    EXPECT_LT(compare_activities(o.first, o.second), 0) << o.first.id.view() << " " << o.second.id.view();
    EXPECT_GT(compare_activities(o.second, o.first), 0) << o.first.id.view() << " " << o.second.id.view();
  }
  EXPECT_EQ(compare_activities(orders[0].first, orders[0].first), 0);
}

// A take made into a stretch of a larger list writes from the stretch's start and leaves what lies
// past the stretch as it was: the stretches of other takes lie there. A stretch too short for what the take can make is
// refused before anything is written.
TEST(ReportActivities, ATakeFillsOnlyTheStartOfItsStretch) {
  CaptureRecord c;
  c.session = activities_take();
  c.changes = {activities_move(5, "pc::a"), activities_move(5, "pc::a"), activities_move(3, "pc::b")};
  // The bound counts the records before duplicates are removed: 3 here, though the take ends up
  // with 2 activities.
  ASSERT_EQ(most_activities(c), 3u);
  std::vector<Activity> list(5);
  // Marks the slot just past the four-slot stretch, so that a write beyond it would show up.
  list[4].id = "other take";
  const TakeStretch made = fill_take_activities(std::span(list).first(4), c, false);
  EXPECT_EQ(made.count, 2u);
  // Of the two moves at 5 one is dropped, and pc::b at 3 sorts ahead of the one that remains.
  EXPECT_EQ(made.duplicate_report_count, 1);
  std::vector<std::string> ids;
  for (const Activity& a : std::span(list).first(made.count)) ids.push_back(a.id.str());
  EXPECT_EQ(ids, (std::vector<std::string>{"pc::b", "pc::a"}));
  EXPECT_EQ(list[4].id.view(), "other take");

  // Two slots would hold the final result, but the check goes by the bound of 3 and must throw.
  std::vector<Activity> short_list(2);
  EXPECT_THROW(fill_take_activities(short_list, c, false), std::length_error);
  // A change pointer that is still null shows that no move was placed before the throw.
  for (const Activity& a : short_list) EXPECT_EQ(a.change, nullptr);
}

TEST(ReportActivities, WorkKinds) {
  const auto one = [](CaptureRecord c) {
    auto t = take_activities(c, false);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a lambda that
    // returns one. After a failed check on an empty list, at(0) throws instead of reading past the
    // end.
    EXPECT_EQ(t.activities.size(), 1u);
    return work_kind(t.activities.at(0));
  };
  const auto mixer_move = [&](const char* device, const char* parameter) {
    CaptureRecord c;
    c.changes = {activities_with(activities_move(0, "pc::1"), [&](ParameterChange& m) {
      test_control(m, [&](ControlNames& n) {
        n.device_name = test_text(device);
        n.parameter_name = test_text(parameter);
      });
    })};
    return one(c);
  };
  const auto clip = [&](const char* type) {
    CaptureRecord c;
    c.clip_events = {activities_clip(type, 0, "clip-1")};
    return one(c);
  };
  const auto memory = [&](const char* type, const char* payload = "{}") {
    CaptureRecord c;
    // The event lies 9 s after the start at 0, outside the window in which reported state is
    // dropped.
    c.session = activities_take({activities_event("1", type, 9'000, 1.0, {}, payload)});
    return one(c);
  };
  struct Case {
    const char* name;
    WorkKind got;
    WorkKind expected;
  };
  // The mixer rule needs a device named exactly "mixer" in any case, and volume, pan or send as a
  // whole word. Spaces, dashes and a letter outside ASCII end a word, while an underscore or a
  // further ASCII letter does not. The kinds are worked out while this table is built, so a failed
  // check inside the helper is reported without a case name.
  const Case cases[]{
      {"a mixer volume move", mixer_move("Mixer", "Track Volume"), WorkKind::mixing},
      {"a mixer pan move", mixer_move("MIXER", "Pan"), WorkKind::mixing},
      {"a send after a digit and space", mixer_move("mixer", "2 Send"), WorkKind::mixing},
      {"a pan after a dash", mixer_move("Mixer", "A-Pan"), WorkKind::mixing},
      {"a send before a letter outside ASCII", mixer_move("Mixer", "Sendé"), WorkKind::mixing},
      {"a mixer move of another control", mixer_move("mixer", "Volumetric"), WorkKind::sound},
      {"a word joined by an underscore", mixer_move("Mixer", "pan_law"), WorkKind::sound},
      {"a device that is not the mixer", mixer_move("Mixers", "Volume"), WorkKind::sound},
      {"a device move", mixer_move("Operator", "Filter Freq"), WorkKind::sound},
      {"a recorded clip", clip("audio_clip_recorded"), WorkKind::recording},
      {"a captured clip", clip("clip_captured"), WorkKind::recording},
      {"a sample", clip("sample_added"), WorkKind::sound},
      {"a created clip", clip("clip_created"), WorkKind::arrangement},
      {"a routing change",
       memory("track_routing_changed", R"({"previous_output_routing_type":"A","output_routing_type":"B"})"),
       WorkKind::mixing},
      {"quantized notes", memory("notes_quantized"), WorkKind::writing},
      {"a locator", memory("cue_point_added"), WorkKind::arrangement},
      {"a track added", memory("track_created"), WorkKind::project},
      {"a save", memory("project_saved"), WorkKind::project},
      {"a scene launch", memory("scene_launched"), WorkKind::recording},
  };
  // Compares the names of the kinds rather than the enum values, so a failure prints readable
  // words.
  for (const Case& k : cases) EXPECT_EQ(work_kind_name(k.got), work_kind_name(k.expected)) << k.name;
}

}  // namespace
}  // namespace tavrin::report
