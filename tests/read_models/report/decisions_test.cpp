/*
 * Checks how decisions_of gathers a take's activities into decisions: repeated moves of one
 * control or placements of one sample become a burst, and other kinds stand alone. DecisionsTake
 * builds activities and evidence items side by side, so place i in one list matches place i in the
 * other. A test fills the take first, then builds a TrackIndex over its activities and passes both
 * to decisions_of, which can also report each activity's control key. Results are compared as
 * lines of text. The later tests cover which evidence counts as the change and the order
 * sort_decisions gives.
 */
#include "read_models/report/test_texts.hpp"
#include "read_models/report/decisions.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::report {
namespace {

// Fields a case leaves out stay empty, which is how it says that a value was not captured.
// Designated initializers must follow the order of declaration, so moving a field here breaks the
// calls that name it.
struct DecisionsMove {
  Text track;
  Text device;
  Text parameter;
  Text parameter_id;
  Text device_id;
  Text before_display;
  Text after_display;
  Number before_value;
  Number after_value;
  Number after_percent;
  Text unit;
};

// Activities and their evidence items made by hand, the records they point to kept alive beside them.
struct DecisionsTake {
  // Deques, because adding at the end leaves earlier elements where they are. Activities hold
  // plain pointers to these records, which a growing vector would leave dangling.
  std::deque<ParameterChange> changes;
  std::deque<ClipEvent> clips;
  std::deque<NoteEdit> edits;
  std::deque<Moment> moments;
  std::vector<Activity> activities;
  std::vector<EvidenceItem> items;

  // Its item's subject and detail are written from the activity.
  void add(Activity a, EvidenceKind kind) {
    EvidenceItem item;
    item.at_ms = a.at_ms;
    item.kind = kind;
    item.track = a.track_name;
    // The item took its time and track name from the activity above, before this move empties it.
    activities.push_back(std::move(a));
    items.push_back(std::move(item));
    // Each item names its activity (the list may have moved).
    for (std::size_t i = 0; i < items.size(); ++i) items[i].activity = &activities[i];
  }

  // The record and its activity share one id and time. The track goes only on the activity, and
  // the device and parameter names only on the change. No track id is set, so a track can be found
  // by name alone.
  void move(const std::string& id, double at, DecisionsMove m) {
    ParameterChange& c = changes.emplace_back();
    c.id = test_string(id);
    c.event_type = "parameter_changed";
    c.changed_at_ms = at;
    c.before_display_value = test_text(m.before_display);
    c.after_display_value = test_text(m.after_display);
    c.before_value = m.before_value;
    c.after_value = m.after_value;
    c.after_value_percent = m.after_percent;
    test_control(c, [&](ControlNames& n) {
      n.parameter_id = test_text(m.parameter_id);
      n.device_id = test_text(m.device_id);
      n.unit = test_text(m.unit);
      n.device_name = test_text(m.device);
      n.parameter_name = test_text(m.parameter);
    });
    Activity a;
    a.kind = ActivityKind::move;
    a.id = test_string(id);
    a.at_ms = at;
    a.track_name = test_text(m.track);
    a.change = &c;
    add(std::move(a), EvidenceKind::move);
  }

  // Only the sample name is filled in, so subjects and outcomes of clip decisions are worded from
  // it.
  void clip(const std::string& id, double at, const std::string& type, const std::string& track,
            const std::string& sample) {
    ClipEvent& e = clips.emplace_back();
    e.id = test_string(id);
    e.event_type = test_string(type);
    e.changed_at_ms = at;
    e.sample_name = test_text(sample);
    Activity a;
    a.kind = ActivityKind::clip;
    a.id = test_string(id);
    a.at_ms = at;
    a.track_name = test_text(track);
    a.clip_event = &e;
    add(std::move(a), EvidenceKind::clip);
  }

  // Note counts are left at their defaults, which is why the expected outcomes speak of 0 notes.
  // The clip id is optional so that a case can show what the key falls back on.
  void midi(const std::string& id, double at, const std::string& track, Text clip_id, Text clip_name) {
    NoteEdit& e = edits.emplace_back();
    e.id = test_string(id);
    e.changed_at_ms = at;
    e.clip_id = test_text(std::move(clip_id));
    e.clip_name = test_text(std::move(clip_name));
    Activity a;
    a.kind = ActivityKind::midi;
    a.id = test_string(id);
    a.at_ms = at;
    a.track_name = test_text(track);
    a.edit = &e;
    add(std::move(a), EvidenceKind::midi);
  }

  // The activity shares ownership of its record, so no deque is needed for it. It is filed as
  // structure evidence, which gives the item an id such as "structure:s1", and it carries no
  // track.
  void memory(const std::string& id, double at, const std::string& type, const std::string& summary) {
    auto m = std::make_shared<MemoryEvent>();
    m->id = id;
    m->event_type = type;
    m->at_ms = at;
    m->summary = summary;
    m->category = "song";
    m->title = "t";
    Activity a;
    a.kind = ActivityKind::memory;
    a.id = test_string(id);
    a.at_ms = at;
    a.memory = std::move(m);
    add(std::move(a), EvidenceKind::structure);
  }

  // Title and confidence are fixed, so a moment made here has the subject "Idea" and the outcome
  // "keeper moment".
  void moment(const std::string& id, double at) {
    Moment& m = moments.emplace_back();
    m.id = id;
    m.title = "Idea";
    m.confidence = "keeper";
    Activity a;
    a.kind = ActivityKind::moment;
    a.id = test_string(id);
    a.at_ms = at;
    a.moment = &m;
    add(std::move(a), EvidenceKind::moment);
  }
};

// "id | key | work kind | subject | outcome | at-end | count | evidence ids"
std::vector<std::string> decisions_lines(const std::vector<Decision>& decisions, const std::vector<EvidenceItem>& items) {
  std::vector<std::string> lines;
  for (const Decision& d : decisions) {
    // Times and counts are cast to whole numbers to keep the lines short, so a fraction of a
    // millisecond would not show up in a comparison.
    std::string line = d.id + " | " + d.key + " | " + std::string(work_kind_name(d.work_kind)) + " | " + d.subject +
                       " | " + d.outcome + " | " + std::to_string(static_cast<long>(d.at_ms)) + "-" +
                       std::to_string(static_cast<long>(d.end_ms)) + " | " + std::to_string(static_cast<long>(d.count)) +
                       " |";
    // A decision names its evidence by place in the item list. Using at() makes a place outside
    // the list throw instead of reading past the end.
    for (const ItemPlace place : d.evidence) line += " " + items.at(place).id();
    lines.push_back(line);
  }
  return lines;
}

// Each activity's control key as a text (none when it has none).
std::vector<Text> decisions_keys(const ControlKeysByActivity& keys) {
  std::vector<Text> out;
  for (std::size_t i = 0; i < keys.of_activity.size(); ++i)
    out.push_back(keys.of(i) ? Text(*keys.of(i)) : Text());
  return out;
}

// Gives the ids of the items marked as the change of their decision. The map has to hold and index
// the items before the marking, and the marks are read from the map because the caller's list is
// const.
std::vector<std::string> decisions_counted(const std::vector<Decision>& decisions, const std::vector<EvidenceItem>& items) {
  EvidenceMap evidence;
  evidence.hold(items);
  evidence.index_held();
  mark_counted_changes(decisions, evidence);
  std::vector<std::string> counted;
  for (const EvidenceItem& item : evidence.items()) {
    if (item.counts_as_change) counted.push_back(item.id());
  }
  return counted;
}

TEST(ReportDecisions, ControlMovesBurstByControlAndWordTheirOutcomeFromFirstAndLastValue) {
  ProjectSchema schema;
  SchemaTrack& bass = schema.tracks.emplace_back();
  bass.id = "t1";
  bass.name = "Bass";
  bass.number = 1;
  bass.type = "midi";
  // The two names differ only in case, so the name "EQ" cannot tell which device was moved. The
  // moves m7 and m8 rely on this.
  bass.devices = {{"d1", "EQ"}, {"d2", "eq"}};
  DecisionsTake take;
  take.move("m1", 0, {.track = "Bass", .parameter = "Gain", .parameter_id = "p1", .before_display = "-12 dB",
            .after_display = "-6 dB"});
  take.move("m2", 60000, {.track = "Bass", .parameter = "Gain", .parameter_id = "p1", .before_display = "-6 dB",
            .after_display = "-3 dB"});
  // This move comes 140000 ms after m2, more than the two minutes that hold a burst together, so
  // it starts a second decision with the same key.
  take.move("m3", 200000, {.track = "Bass", .parameter = "Gain", .parameter_id = "p1", .before_display = "-3 dB",
            .after_display = "0 dB"});
  take.move("m4", 210000, {.track = "Bass", .parameter = "Gain", .parameter_id = "p1", .before_display = "0 dB",
            .after_display = "-3 dB"});
  // Without a parameter id, the key is made of the device id and the lowered parameter name. The
  // device id need not be one the layout lists.
  take.move("m5", 210000, {.track = "Bass", .parameter = "Cutoff", .device_id = "d9"});
  // With no parameter name either, the key ends in "unlabelled". The raw numbers give the outcome,
  // as there are no display texts.
  take.move("m6", 220000, {.track = "Bass", .device_id = "d9", .before_value = 1, .after_value = 2});
  // A device name the track holds twice: each move is a control of its own.
  take.move("m7", 230000, {.track = "Bass", .device = "EQ", .parameter = "Freq",
            .after_percent = 50});
  take.move("m8", 240000, {.track = "Bass", .device = "EQ", .parameter = "Freq",
            .after_percent = 60});
  // By label, whatever its case.
  take.move("m9", 250000, {.track = "Bass", .device = "Comp", .parameter = "Ratio",
            .before_value = 2, .after_value = 4, .unit = "x"});
  // Joins m9, as labels are compared in lower case. The outcome runs from the first move's 2 to
  // this move's 3.333, written as 3.33, and the subject keeps the spelling of m9.
  take.move("m10", 260000, {.track = "Bass", .device = "comp", .parameter = "ratio",
            .before_value = 4, .after_value = 3.333, .unit = "x"});
  // Other names that make one label: one control.
  take.move("m11", 270000, {.track = "Bass", .device = "Amp \xC2\xB7 Drive", .parameter = "Tone"});
  // Joining device and parameter with the separator gives the same text as for m11, so the two
  // moves share a key although their parts differ.
  take.move("m12", 280000, {.track = "Bass", .device = "Amp", .parameter = "Drive \xC2\xB7 Tone"});
  // A parameter's name on another device is another control.
  take.move("m13", 290000, {.track = "Bass", .device = "Gate", .parameter = "Tone"});
  // Built after the last move, since adding an activity can make the vector move the ones already
  // there.
  const TrackIndex tracks(take.activities, &schema);
  ControlKeysByActivity keys;
  const std::vector<Decision> decisions = decisions_of(take.activities, take.items, tracks, &keys);

  // The first burst goes from -12 dB to -3 dB. The second starts and ends at -3 dB, so it reads
  // "Returned to" that value. Its id gets the start time added, while its key stays the plain one.
  EXPECT_EQ(decisions_lines(decisions, take.items),
            (std::vector<std::string>{
                "decision:control:schema:t1:parameter:p1 | control:schema:t1:parameter:p1 | sound | Gain | -12 dB → -3 dB | 0-60000 | 2 | move:m1 move:m2",
                "decision:control:schema:t1:parameter:p1:200000 | control:schema:t1:parameter:p1 | sound | Gain | Returned to -3 dB | 200000-210000 | 2 | move:m3 move:m4",
                "decision:control:schema:t1:device:d9:parameter:cutoff | control:schema:t1:device:d9:parameter:cutoff | sound | Cutoff | Adjusted — values were not captured | 210000-210000 | 1 | move:m5",
                "decision:control:schema:t1:device:d9:parameter:unlabelled | control:schema:t1:device:d9:parameter:unlabelled | sound | Unlabelled control | 1 → 2 | 220000-220000 | 1 | move:m6",
                "decision:control:schema:t1:legacy:m7 | control:schema:t1:legacy:m7 | sound | EQ · Freq | Set to 50% | 230000-230000 | 1 | move:m7",
                "decision:control:schema:t1:legacy:m8 | control:schema:t1:legacy:m8 | sound | EQ · Freq | Set to 60% | 240000-240000 | 1 | move:m8",
                "decision:control:schema:t1:label:comp · ratio | control:schema:t1:label:comp · ratio | sound | Comp · Ratio | 2 x → 3.33 x | 250000-260000 | 2 | move:m9 move:m10",
                "decision:control:schema:t1:label:amp · drive · tone | control:schema:t1:label:amp · drive · tone | sound | Amp · Drive · Tone | Adjusted — values were not captured | 270000-280000 | 2 | move:m11 move:m12",
                "decision:control:schema:t1:label:gate · tone | control:schema:t1:label:gate · tone | sound | Gate · Tone | Adjusted — values were not captured | 290000-290000 | 1 | move:m13",
            }));
  // One key per activity in the order of the take, not per decision. The four Gain moves have the
  // same key although they fall into two bursts.
  const std::vector<Text> expected_keys = {
      "control:schema:t1:parameter:p1", "control:schema:t1:parameter:p1", "control:schema:t1:parameter:p1",
      "control:schema:t1:parameter:p1", "control:schema:t1:device:d9:parameter:cutoff",
      "control:schema:t1:device:d9:parameter:unlabelled", "control:schema:t1:legacy:m7",
      "control:schema:t1:legacy:m8", "control:schema:t1:label:comp · ratio", "control:schema:t1:label:comp · ratio",
      "control:schema:t1:label:amp · drive · tone", "control:schema:t1:label:amp · drive · tone",
      "control:schema:t1:label:gate · tone"};
  EXPECT_EQ(decisions_keys(keys), expected_keys);
  // The facts point at the take's own change records, so the addresses are compared and not the
  // contents.
  EXPECT_EQ(decisions[0].facts.first, &take.changes[0]);
  EXPECT_EQ(decisions[0].facts.last, &take.changes[1]);
  // Nine decisions give nine counted items, the earliest of each. Later moves of a burst, such as
  // m2 and m10, stay unmarked.
  EXPECT_EQ(decisions_counted(decisions, take.items),
            (std::vector<std::string>{"move:m1", "move:m3", "move:m5", "move:m6", "move:m7", "move:m8", "move:m9",
                                      "move:m11", "move:m13"}));
}

// Tracks taking turns on controls of the same names (the same texts of the take): each track's
// moves are its own control, and a name two tracks share is each move's own track.
TEST(ReportDecisions, TracksTakingTurnsOnControlsOfOneNameKeepTheirOwnKeys) {
  ProjectSchema schema;
  // Two tracks are called "Pad", so a move that gives only that name fits both t3 and t4.
  for (const auto& [id, name] : {std::pair{"t1", "Bass"}, {"t2", "Keys"}, {"t3", "Pad"}, {"t4", "Pad"}}) {
    SchemaTrack& t = schema.tracks.emplace_back();
    t.id = id;
    t.name = name;
  }
  DecisionsTake take;
  const char* turns[] = {"Bass", "Keys", "Pad", "Pad", "Bass", "Keys"};
  // Six moves one second apart, well inside one burst. Bass and Keys come round a second time
  // after moves on other tracks, so a burst must survive being interrupted.
  for (int i = 0; i < 6; ++i)
    take.move("m" + std::to_string(i + 1), 1000.0 * i, {.track = turns[i], .parameter = "Gain", .parameter_id = "p1"});
  // The same tracks again, now with no parameter id, so that the label form of the key is tested
  // in the same way.
  for (int i = 0; i < 4; ++i)
    take.move("m" + std::to_string(i + 7), 6000 + 1000.0 * i, {.track = turns[i], .device = "Comp", .parameter = "Ratio"});
  // Each text held once, as a take's records hold them.
  const auto held_once = [](StoredText t) { return t ? test_text_pool().repeated(*t) : t; };
  // Index i fits both lists because this take holds nothing but moves. With equal names sharing
  // one text, only the track is left to tell the controls apart.
  for (std::size_t i = 0; i < take.activities.size(); ++i) {
    take.activities[i].track_name = held_once(take.activities[i].track_name);
    test_control(take.changes[i], [&](ControlNames& n) {
      for (StoredText* t : {&n.parameter_id, &n.device_name, &n.parameter_name}) *t = held_once(*t);
    });
  }
  const TrackIndex tracks(take.activities, &schema);
  ControlKeysByActivity keys;
  const std::vector<Decision> decisions = decisions_of(take.activities, take.items, tracks, &keys);
  // The ambiguous keys contain the move's own id, so m3 and m4 never join although both say "Pad"
  // and "p1".
  const std::vector<Text> expected = {
      "control:schema:t1:parameter:p1",         "control:schema:t2:parameter:p1",
      "control:ambiguous:Pad:m3:parameter:p1",  "control:ambiguous:Pad:m4:parameter:p1",
      "control:schema:t1:parameter:p1",         "control:schema:t2:parameter:p1",
      "control:schema:t1:label:comp · ratio",   "control:schema:t2:label:comp · ratio",
      "control:ambiguous:Pad:m9:label:comp · ratio", "control:ambiguous:Pad:m10:label:comp · ratio",
  };
  EXPECT_EQ(decisions_keys(keys), expected);
  // Ten moves make eight decisions: m1 joins m5, m2 joins m6, and the other six stand alone.
  EXPECT_EQ(decisions.size(), 8u);
}

TEST(ReportDecisions, ALaterBurstTakesATimedIdAndNoKeyTakesAnotherKeysTimedId) {
  DecisionsTake take;
  // With no track and no layout, the keys fall under "project".
  take.move("a1", 0, {.parameter = "a"});
  take.move("a2", 200000, {.parameter = "a"});
  // Its plain id would be the id a2's burst took.
  take.move("a3", 300000, {.parameter = "a:200000"});
  // This name also looks like a timed id, but nothing has taken "a:5", so it keeps its plain id.
  // It shares its time with a3 and follows it because "a:2" sorts before "a:5".
  take.move("a4", 300000, {.parameter = "a:5"});
  // This comes 500000 ms after a2, so it opens a third burst of "a".
  take.move("a5", 700000, {.parameter = "a"});
  // Two minutes to the millisecond still belong to the burst.
  take.move("a6", 820000, {.parameter = "a"});
  const TrackIndex tracks(take.activities, nullptr);
  std::vector<std::string> ids;
  // The pointer for the control keys may be left out when a caller has no use for them.
  const std::vector<Decision> decisions = decisions_of(take.activities, take.items, tracks);
  for (const Decision& d : decisions) ids.push_back(d.id);
  // The last burst holds a5 and a6, exactly 820000 - 700000 = 120000 ms apart.
  EXPECT_EQ(decisions.back().count, 2);
  EXPECT_EQ(ids, (std::vector<std::string>{"decision:control:project:label:a", "decision:control:project:label:a:200000",
                                           "decision:control:project:label:a:200000:300000",
                                           "decision:control:project:label:a:5",
                                           "decision:control:project:label:a:700000"}));
}

TEST(ReportDecisions, ClipsBurstIntoPlacementPatternsAndOtherKindsStandAlone) {
  // The kinds are interleaved on purpose: c1 and c2 must still join across the MIDI edit and the
  // structure event between them.
  DecisionsTake take;
  take.clip("c1", 0, "sample_added", "Drums", "Kick.WAV");
  take.midi("n1", 1000, "Keys", std::nullopt, "Verse");
  take.memory("s1", 1000, "locator_added", "Locator DROP");
  take.clip("c2", 30000, "sample_added", "Drums", "kick.wav");
  // The same sample on the same track, but the event type is part of the key. A recording
  // therefore neither joins the placements nor counts as one of them.
  take.clip("c3", 40000, "audio_clip_recorded", "Drums", "Kick.wav");
  take.moment("o1", 40000);
  // Same track and clip name as n1, but here a clip id is given, and the key takes the id instead
  // of the name.
  take.midi("n2", 50000, "Keys", "k7", "Verse");
  // Two minutes and more after the pattern's last placement.
  take.clip("c4", 200000, "sample_added", "Drums", "Kick.wav");
  const TrackIndex tracks(take.activities, nullptr);
  // Starts with leftover content to show that decisions_of replaces what it is given and does not
  // add to it.
  ControlKeysByActivity keys{{"stale"}, {0}};
  const std::vector<Decision> decisions = decisions_of(take.activities, take.items, tracks, &keys);
  // The pattern wording needs two placements, so c4 alone reads "Inserted Kick.wav". A second clip
  // burst is told apart by its own activity id, with no time added. At 1000 ms "Verse" precedes
  // "t" because upper case sorts before lower case, and at 40000 ms "Idea" precedes "Kick.wav"
  // although it was added later.
  EXPECT_EQ(decisions_lines(decisions, take.items),
            (std::vector<std::string>{
                "decision:clip:c1 | clip:name:drums:sample_added:kick.wav | sound | Kick.WAV | Placement pattern across the arrangement | 0-30000 | 2 | clip:c1 clip:c2",
                "decision:midi:n1 | midi:name:keys:Verse | writing | Verse | Rewrote the part · 0 notes | 1000-1000 | 1 | midi:n1",
                "decision:structure:s1 | structure:name:set:locator_added:locator drop | arrangement | t | Locator DROP | 1000-1000 | 1 | structure:s1",
                "decision:moment:o1 | moment:o1 | moment | Idea | keeper moment | 40000-40000 | 1 | moment:o1",
                "decision:clip:c3 | clip:name:drums:audio_clip_recorded:kick.wav | recording | Kick.wav | Recorded audio · Kick.wav | 40000-40000 | 1 | clip:c3",
                "decision:midi:n2 | midi:name:keys:k7 | writing | Verse | Rewrote the part · 0 notes | 50000-50000 | 1 | midi:n2",
                "decision:clip:c4 | clip:name:drums:sample_added:kick.wav | sound | Kick.wav | Inserted Kick.wav | 200000-200000 | 1 | clip:c4",
            }));
  // Stops here if the count is off, since the next check reads the second entry.
  ASSERT_EQ(decisions[0].facts.placements.size(), 2u);
  EXPECT_EQ(decisions[0].facts.placements[1], &take.clips[1]);
  // No activity here is a move, so each has an entry and that entry is empty.
  EXPECT_EQ(decisions_keys(keys), std::vector<Text>(take.activities.size()));
}

TEST(ReportDecisions, DecisionsOfOneMillisecondGoBySubjectAndTheEarliestEvidenceCounts) {
  DecisionsTake take;
  take.move("x1", 5000, {.parameter = "Resonance"});
  take.move("x2", 5000, {.parameter = "Drive"});
  take.move("x3", 5000, {.parameter = "Attack"});
  // Joins x2, so the Drive decision runs from 5000 to 6000. Its place among the others is set by
  // its start.
  take.move("x4", 6000, {.parameter = "Drive"});
  const TrackIndex tracks(take.activities, nullptr);
  const std::vector<Decision> decisions = decisions_of(take.activities, take.items, tracks);
  EXPECT_EQ(decisions_lines(decisions, take.items),
            (std::vector<std::string>{
                "decision:control:project:label:attack | control:project:label:attack | sound | Attack | Adjusted — values were not captured | 5000-5000 | 1 | move:x3",
                "decision:control:project:label:drive | control:project:label:drive | sound | Drive | Adjusted — values were not captured | 5000-6000 | 2 | move:x2 move:x4",
                "decision:control:project:label:resonance | control:project:label:resonance | sound | Resonance | Adjusted — values were not captured | 5000-5000 | 1 | move:x1",
            }));

  // Of items at one time the lower id counts.
  Decision tie;
  // The evidence is out of order, and its three items all happened at 5000 ms. Place 0 holds
  // move:x1, the lowest id, although place 1 is listed first.
  tie.evidence = {1, 0, 2};
  // A mark left from before must be cleared: x3 is set here and is missing from the result.
  take.items[2].counts_as_change = true;
  EXPECT_EQ(decisions_counted({tie}, take.items), (std::vector<std::string>{"move:x1"}));
}

TEST(ReportDecisions, SortKeepsTiesInTheirOrderWhateverCyclesThePlacesForm) {
  struct Case {
    std::vector<std::pair<double, std::string>> given;
    std::vector<std::string> ids;
  };
  // In the second case the two decisions at 1 go by subject, "a" before "z", which gives places 3
  // and 1. Of those at 2, both "a" entries keep their order, 2 then 4, ahead of "b" at place 0.
  const std::vector<Case> cases = {
      // Places 0→1→2→0 in one cycle, and a pair of ties.
      {{{3, "c"}, {1, "a"}, {2, "b"}}, {"1", "2", "0"}},
      {{{2, "b"}, {1, "z"}, {2, "a"}, {1, "a"}, {2, "a"}}, {"3", "1", "2", "4", "0"}},
      {{{1, "a"}, {1, "a"}}, {"0", "1"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Decision> decisions;
    for (const auto& [at, subject] : c.given) {
      Decision& d = decisions.emplace_back();
      // The id is the place in the given order, so the sorted ids show where each decision came
      // from, even when time and subject are equal.
      d.id = std::to_string(decisions.size() - 1);
      d.at_ms = at;
      d.subject = subject;
    }
    sort_decisions(decisions);
    std::vector<std::string> ids;
    for (const Decision& d : decisions) ids.push_back(d.id);
    EXPECT_EQ(ids, c.ids);
  }
}

}  // namespace
}  // namespace tavrin::report
