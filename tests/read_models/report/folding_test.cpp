/*
 * Runs hand-made decision lists through fold_structure and compares the result, written out as one
 * text line per decision, with expected lines. The builders register a readable name for every
 * piece of evidence and store its place in the decision, and folding_lines turns the places back
 * into names, so an expected line shows which members a fold took in and in what order. That name
 * list is shared by the whole test program and only grows, so a place stays valid however far
 * folding moves it. A separate test covers the key, kinds and facts, which the text lines leave
 * out.
 */
#include "read_models/report/folding.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::report {
namespace {

// The parts of a structure event that a case may set. Cases fill it by position, so the order of
// the fields matters: {"Pad", {}, "", "Track created", "Pad"} sets track, clip, summary, subject
// and outcome. The default subject "Change" with an empty outcome shows up in an expected line
// when folding left the decision's wording alone.
struct FoldingStructure {
  Text track;
  std::optional<MemoryClip> clip;
  std::string summary;
  std::string subject = "Change";
  std::string outcome;
};

// The items the hand-made decisions name, by place.
std::vector<std::string>& folding_items() {
  // Held in a function so that it exists at the first call. It is not cleared between cases, since
  // that would leave earlier places pointing at other names.
  static std::vector<std::string> items;
  return items;
}

// Returns the index of the name just added, so the first call gives 0. Names may repeat:
// "structure:s1" is registered by several cases, each time with a new place that reads back as the
// same text.
ItemPlace folding_item(std::string id) {
  folding_items().push_back(std::move(id));
  return static_cast<ItemPlace>(folding_items().size() - 1);
}

// Builds one unfolded structure decision together with the event behind it. Time, track and
// summary go into the event as well as the decision's own fields, so folding finds the same values
// wherever it looks.
Decision folding_structure(const std::string& id, double at, const std::string& type, FoldingStructure s = {}) {
  auto m = std::make_shared<MemoryEvent>();
  m->id = id;
  m->event_type = type;
  m->at_ms = at;
  m->track_name = s.track;
  m->summary = s.summary;
  m->clip = s.clip;
  Decision d;
  // A folded decision's id is its first member's id with a suffix, as in
  // "decision:structure:s1:recording", so this form shows through in the expected lines.
  d.id = "decision:structure:" + id;
  d.key = "structure:" + id;
  d.kind = DecisionKind::structure;
  d.work_kind = WorkKind::arrangement;
  // A single event has no length. A folded line such as 2000-9000 therefore has to take its end
  // from a later member.
  d.at_ms = d.end_ms = at;
  d.track = s.track;
  d.subject = s.subject;
  d.outcome = s.outcome;
  d.evidence = {folding_item("structure:" + id)};
  d.facts.of = DecisionKind::structure;
  d.facts.memory = std::move(m);
  return d;
}

// A burst of two moves: no atom of its own, it only stands between the folded ones.
Decision folding_control(const std::string& id, double at, const std::string& subject) {
  // Leaves facts.memory unset, unlike folding_structure: there is no event behind a control
  // decision.
  Decision d;
  d.id = "decision:" + id;
  d.key = "control:" + id;
  d.kind = DecisionKind::control;
  d.at_ms = d.end_ms = at;
  d.subject = subject;
  d.outcome = "x";
  d.count = 2;
  // A braced list is evaluated left to right, so the "a" move gets the lower place and is listed
  // first.
  d.evidence = {folding_item("move:" + id + "a"), folding_item("move:" + id + "b")};
  d.facts.of = DecisionKind::control;
  return d;
}

// Takes the name first and the id last, as most cases need only a name, while MemoryClip is filled
// with the id first. Numbers left out stay absent and do not become beat 0.
MemoryClip folding_clip(Text name, Number start = {}, Number end = {}, Number previous_start = {},
                        Number previous_end = {}, Text id = {}) {
  return MemoryClip{std::move(id), std::move(name), start, end, previous_start, previous_end};
}

// "id | subject | outcome | at-end | count | evidence ids"
std::vector<std::string> folding_lines(const std::vector<Decision>& decisions) {
  std::vector<std::string> lines;
  for (const Decision& d : decisions) {
    // The casts cut times and counts to whole numbers to keep std::to_string from adding decimals.
    // A fraction of a millisecond would not show in a comparison.
    std::string line = d.id + " | " + d.subject + " | " + d.outcome + " | " + std::to_string(static_cast<long>(d.at_ms)) +
                       "-" + std::to_string(static_cast<long>(d.end_ms)) + " | " +
                       std::to_string(static_cast<long>(d.count)) + " |";
    // at() throws on a place that was never registered, so evidence made up by folding fails the
    // test instead of reading past the list.
    for (const ItemPlace place : d.evidence) line += " " + folding_items().at(place);
    lines.push_back(line);
  }
  return lines;
}

// One input list with its expected lines. bpb goes to fold_structure as its second argument: with
// 4, spans are worded in bars, so beat 4 is Bar 2, and without it lengths are worded in beats.
struct FoldingCase {
  std::string name;
  std::vector<Decision> decisions;
  std::optional<double> bpb;
  std::vector<std::string> expected;
};

// Each case is folded by itself, so ids such as "s1" and "g1" can be used again in the next one.
TEST(ReportFolding, StructureDecisionsFoldIntoWhatTheProducerDid) {
  std::vector<FoldingCase> cases;
  // The fold stands at its first member's time: s1 to s3 become 2000-9000 and come before c2 at
  // 6000, although the pass ends later.
  cases.push_back({"a recording pass, merged between the decisions around it",
                   {folding_control("c1", 1000, "Cutoff"), folding_structure("s1", 2000, "recording_started"),
                    folding_structure("s2", 5000, "midi_clip_recorded", {"Keys", folding_clip("Take 1", 0, 16)}),
                    folding_control("c2", 6000, "Attack"), folding_structure("s3", 9000, "recording_stopped")},
                   4,
                   {"decision:c1 | Cutoff | x | 1000-1000 | 2 | move:c1a move:c1b",
                    "decision:structure:s1:recording | Recorded MIDI | Recorded Take 1 | 2000-9000 | 3 | structure:s1 "
                    "structure:s2 structure:s3",
                    "decision:c2 | Attack | x | 6000-6000 | 2 | move:c2a move:c2b"}});
  // Three decisions start at 0 with the same subject. The fold comes behind both bursts although
  // s1 stood between them in the input. The length 65400 ms is rounded to 1 min 5 s.
  cases.push_back({"a pass with nothing recorded, after the decisions it ties with",
                   {folding_control("c0", 0, "Recording pass"), folding_structure("s1", 0, "recording_started"),
                    folding_control("c1", 0, "Recording pass"), folding_structure("s2", 65400, "recording_stopped")},
                   4,
                   {"decision:c0 | Recording pass | x | 0-0 | 2 | move:c0a move:c0b",
                    "decision:c1 | Recording pass | x | 0-0 | 2 | move:c1a move:c1b",
                    "decision:structure:s1:recording-pass | Recording pass | 1 min 5 s · no recorded clip captured | "
                    "0-65400 | 2 | structure:s1 structure:s2"}});
  // The start, stop and rename join the two Vox clips, which makes 5 members, and the kept name is
  // the one from the rename, not "Take 2". The Bass clip lies inside the pass in time but gets its
  // own line, with itself as its only member.
  cases.push_back(
      {"loop recording keeps the last name; another track's clip is a pass of its own",
       {folding_structure("s1", 0, "recording_started"),
        folding_structure("s2", 1000, "audio_clip_recorded", {"Vox", folding_clip("Take 1")}),
        folding_structure("s5", 1500, "midi_clip_recorded", {"Bass", folding_clip("B1")}),
        folding_structure("s3", 2000, "audio_clip_recorded", {"Vox", folding_clip("Take 2")}),
        folding_structure("s4", 3000, "clip_renamed", {"Vox", folding_clip("Vox")}),
        folding_structure("s6", 4000, "recording_stopped")},
       std::nullopt,
       {"decision:structure:s1:recording | Recorded audio | Loop-recorded 2 passes · kept Vox | 0-4000 | 5 | "
        "structure:s1 structure:s2 structure:s3 structure:s4 structure:s6",
        "decision:structure:s5:recording | Recorded MIDI | Recorded B1 | 1500-1500 | 1 | structure:s5"}});
  // One creation and one removal 300 ms apart make a swap that keeps the wording of t1. With t3,
  // t4 and t5 it is open which new track replaced "Gone", so the three pass through unchanged.
  cases.push_back({"a track swapped; two tracks made beside one removed are not a swap",
                   {folding_structure("t1", 100, "track_created", {"Pad", {}, "", "Track created", "Pad"}),
                    folding_structure("t2", 400, "track_deleted", {"Old"}),
                    folding_structure("t3", 5000, "track_created", {"Lead"}),
                    folding_structure("t4", 5100, "track_created", {"Lead 2"}),
                    folding_structure("t5", 5200, "track_deleted", {"Gone"})},
                   std::nullopt,
                   {"decision:structure:t1:track-swapped | Track created | Pad | 100-400 | 2 | structure:t1 structure:t2",
                    "decision:structure:t3 | Change |  | 5000-5000 | 1 | structure:t3",
                    "decision:structure:t4 | Change |  | 5100-5100 | 1 | structure:t4",
                    "decision:structure:t5 | Change |  | 5200-5200 | 1 | structure:t5"}});
  // m2 starts from span 4–8, where m1 ended, so they chain. The fold compares the first old span
  // with the last new one: 0–4 to 4–12 is 1 bar to 2 bars, and the start goes from Bar 1 to Bar 2.
  // m3 has another clip id and stays alone, yet its subject "Change" is still reworded.
  cases.push_back({"edits of one clip chained by their spans; a lone edit worded from its spans",
                   {folding_structure("m1", 1000, "clip_moved", {"Keys", folding_clip("Hook", 4, 8, 0, 4, "c")}),
                    folding_structure("m2", 3000, "clip_resized", {"Keys", folding_clip("Hook", 4, 12, 4, 8, "c")}),
                    folding_structure("m3", 60000, "clip_moved", {"Keys", folding_clip("Solo", 8, 12, 0, 4, "d")})},
                   4,
                   {"decision:structure:m1:clip-edits | Clip moved and resized | Hook · 1 bar → 2 bars · Bar 1 → Bar 2 "
                    "| 1000-3000 | 2 | structure:m1 structure:m2",
                    "decision:structure:m3 | Clip moved | Solo · Bar 1 → Bar 3 | 60000-60000 | 1 | structure:m3"}});
  // The new clip AB covers 0–8, exactly the spans of the deleted A and B. In the split, L shrinks
  // from 0–8 to 0–4 and R fills the freed 4–8. Beats 0–8 at 4 to the bar read as Bar 1–2 both
  // times.
  cases.push_back({"clips consolidated and a clip split",
                   {folding_structure("g1", 1000, "clip_deleted", {"Drums", folding_clip("A", 0, 4)}),
                    folding_structure("g2", 1100, "clip_deleted", {"Drums", folding_clip("B", 4, 8)}),
                    folding_structure("g3", 1500, "clip_created", {"Drums", folding_clip("AB", 0, 8)}),
                    folding_structure("g4", 10000, "clip_resized", {"Bass", folding_clip("L", 0, 4, 0, 8)}),
                    folding_structure("g5", 10100, "clip_created", {"Bass", folding_clip("R", 4, 8)})},
                   4,
                   {"decision:structure:g1:consolidated | Consolidated 2 clips into one | Bar 1–2 | 1000-1500 | 3 | "
                    "structure:g1 structure:g2 structure:g3",
                    "decision:structure:g4:split | Split a clip | Bar 1–2 | 10000-10100 | 2 | structure:g4 structure:g5"}});
  // The gap to the previous change decides, not the distance from the first: g1 to g3 span 3000 ms
  // but lie 1500 ms apart, while g4 comes 3000 ms after g3. The empty name of g1 is passed over
  // for "Two".
  cases.push_back({"clip changes within two seconds of each other, named by the first clip with a name",
                   {folding_structure("g1", 1000, "clip_created", {"Keys", folding_clip("")}),
                    folding_structure("g2", 2500, "clip_created", {"Keys", folding_clip("Two")}),
                    folding_structure("g3", 4000, "clip_deleted", {"Keys"}),
                    folding_structure("g4", 7000, "clip_deleted", {"Keys"})},
                   std::nullopt,
                   {"decision:structure:g1:clips | Added 2 clips, removed 1 | Two | 1000-4000 | 3 | structure:g1 "
                    "structure:g2 structure:g3",
                    "decision:structure:g4 | Change |  | 7000-7000 | 1 | structure:g4"}});
  {
    // Removals fall at 1000, 3500, 6000, 8500 and 11000, so the run ends at 11000. Three of the
    // five names are spelled out and the other two counted.
    std::vector<Decision> runs;
    const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      runs.push_back(folding_structure("d" + std::to_string(i), 1000 + 2500.0 * i, "track_deleted", {names[i]}));
    }
    // The rename of "Group 1" to "Drums" supplies the group's name. k3 counts as a member, giving
    // 3, but not as a grouped track, so the subject says 2 tracks.
    runs.push_back(folding_structure("k1", 30000, "tracks_grouped", {"Kick", {}, "Kick into Group 1"}));
    runs.push_back(folding_structure("k2", 31000, "tracks_grouped", {"Snare", {}, "Snare into a group"}));
    runs.push_back(folding_structure("k3", 32000, "track_renamed", {"Drums", {}, "Group 1 → Drums"}));
    cases.push_back({"tracks removed in a run; tracks grouped, the group by its new name",
                     std::move(runs),
                     std::nullopt,
                     {"decision:structure:d0:tracks-removed | Removed 5 tracks | A, B, C and 2 more | 1000-11000 | 5 | "
                      "structure:d0 structure:d1 structure:d2 structure:d3 structure:d4",
                      "decision:structure:k1:tracks-grouped | Grouped 2 tracks into Drums | Kick, Snare | 30000-32000 | "
                      "3 | structure:k1 structure:k2 structure:k3"}});
  }
  // Decisions of the same time stand in order of subject. "Clip moved" comes before "Clip moved
  // b", but once m1 is reworded to "Clip resized" it belongs after it, so leaving the input order
  // would be wrong.
  cases.push_back(
      {"a rewording that breaks the order of one millisecond sorts the whole list again",
       {folding_structure("m1", 1000, "clip_resized",
                          {"Keys", folding_clip("Hook", 0, 8, 0, 4), "", "Clip moved"}),
        folding_control("c1", 1000, "Clip moved b"), folding_structure("t1", 1000, "track_deleted", {"A"}),
        folding_structure("t2", 1200, "track_deleted", {"B"})},
       std::nullopt,
       {"decision:c1 | Clip moved b | x | 1000-1000 | 2 | move:c1a move:c1b",
        "decision:structure:m1 | Clip resized | Hook · 4 beats → 8 beats | 1000-1000 | 1 | structure:m1",
        "decision:structure:t1:tracks-removed | Removed 2 tracks | A, B | 1000-1200 | 2 | structure:t1 structure:t2"}});

  // Not const, so that the decisions can be moved out. Each case is folded once, and its name and
  // expected lines stay intact for the comparison.
  for (FoldingCase& c : cases) {
    EXPECT_EQ(folding_lines(fold_structure(std::move(c.decisions), c.bpb)), c.expected) << c.name;
  }
}

// Checks what folding_lines does not print. Here the fold's name comes before the first member's
// key, whereas in the id it comes after.
TEST(ReportFolding, FoldedDecisionKeepsItsFirstMembersFactsUnderABurstKey) {
  std::vector<Decision> decisions = {folding_structure("s1", 0, "recording_started"),
                                     folding_structure("s2", 10, "recording_stopped")};
  const std::vector<Decision> folded = fold_structure(decisions, std::nullopt);
  // Stops the test here if the count is wrong, as the lines below index the first element.
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].key, "burst:recording-pass:structure:s1");
  EXPECT_EQ(folded[0].kind, DecisionKind::structure);
  EXPECT_EQ(folded[0].work_kind, WorkKind::arrangement);
  // The bare event id, without the "decision:structure:" prefix, shows that the facts are those of
  // the first member.
  EXPECT_EQ(folded[0].facts.memory->id, "s1");
}

}  // namespace
}  // namespace tavrin::report
