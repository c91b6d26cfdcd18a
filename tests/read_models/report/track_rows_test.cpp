/*
 * Checks the rows a report gives for its tracks: which rows exist, in what order, and what each
 * one counts and says. track_rows_report parses the replies through track_rows_take and builds the
 * report, whose `tracks` are the rows. A row keeps its items as places in the report's evidence,
 * so reading them back needs the report too. The captures cover tracks of a layout, tracks known
 * only by name, a name shared by two tracks, and takes with and without focus events.
 */
#include <gtest/gtest.h>

#include "read_models/report/report.hpp"
#include "support/capture_record_text.hpp"

namespace tavrin::report {
namespace {

// The ids of the items at these places of the report's evidence.
std::vector<std::string> track_rows_item_ids(const Report& r, const std::vector<ItemPlace>& places) {
  // Keeps the order and the repeats of `places`: a place listed twice gives its id twice, which
  // the test of an item sent twice relies on.
  std::vector<std::string> ids;
  for (const ItemPlace place : places) ids.push_back(r.evidence.items().at(place).id());
  return ids;
}

std::shared_ptr<const CaptureRecord> track_rows_take(std::string_view reply) {
  auto record = parse_capture_record(reply);
  // EXPECT rather than ASSERT, as gtest allows fatal checks only in functions that return void.
  EXPECT_TRUE(record) << record.error();
  return std::make_shared<const CaptureRecord>(std::move(*record));
}

Report track_rows_report(std::vector<std::string_view> replies) {
  std::vector<std::shared_ptr<const CaptureRecord>> takes;
  for (auto reply : replies) takes.push_back(track_rows_take(reply));
  auto report = build_report(std::move(takes));
  EXPECT_TRUE(report) << report.error();
  return std::move(*report);
}

// Joins the kinds in the row's own order, so comparing the text checks that order as well. A row
// with no work gives an empty text.
std::string track_rows_kinds(const TrackRow& row) {
  std::string out;
  for (WorkKind k : row.work_kinds) out += (out.empty() ? "" : ",") + std::string(work_kind_name(k));
  return out;
}

// An unset value is told apart from false, because the label of a row without items differs
// between the two.
std::string track_rows_watched(const std::optional<bool>& w) { return !w ? "unknown" : *w ? "yes" : "no"; }

// A set of three numbered tracks (one listing a device twice, one unnamed), moves on a known track
// by id and by name, moves on a track the set does not list, a note edit, a moment and a track added.
constexpr std::string_view TRACK_ROWS_SET = R"({
 "session":{"id":"take-a","name":"Take A","take_origin":"recorded","started_at_ms":0,"ended_at_ms":1000000,"event_count":2,
  "creative_event_count":2,"heartbeat_count":0,
  "events":[{"id":"1","type":"focus_changed","timestamp_ms":5,"payload":"{\"track_name\":\"Pad\"}","action_id":1},
            {"id":"2","type":"track_created","timestamp_ms":4000,"track":"Vox","payload":"{}","action_id":2}]},
 "schema":{"tracks":[
   {"id":"t1","name":"Bass","number":2,"type":"midi","devices":[{"id":"d1","name":"Operator"},{"id":"d2","name":"  "},{"id":"d3","name":"Operator"}]},
   {"id":"t2","name":" Pad ","number":1,"type":"audio","devices":[]},
   {"id":"t3","name":"","number":3,"type":"midi","devices":[]}]},
 "changes":[
   {"id":"pc::11","event_type":"parameter_changed","track_id":"t1","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":1000},
   {"id":"pc::12","event_type":"parameter_changed","track_id":"t1","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":2000},
   {"id":"pc::13","event_type":"parameter_changed","track_name":"Bass","device_name":"Mixer","parameter_name":"Track Volume","changed_at_ms":2500},
   {"id":"pc::14","event_type":"parameter_changed","track_name":"Lead","device_id":"dev-9","device_name":"Reverb","parameter_name":"Decay","changed_at_ms":6000},
   {"id":"pc::15","event_type":"parameter_changed","track_name":"Lead","device_name":"Reverb","parameter_name":"Decay","changed_at_ms":7000},
   {"id":"pc::16","event_type":"parameter_changed","track_name":"Lead","device_name":"Reverb","parameter_name":"Size","parameter_id":"p1","changed_at_ms":8000}],
 "note_edits":[{"id":"note-edit-17","track_name":"Keys","clip_name":"Chords","note_count":4,"previous_note_count":3,"changed_at_ms":9000}],
 "clip_events":[],
 "moments":[{"id":"moment-m1","title":"Keeper","type":"idea_to_revisit","timeline_start_ms":3000,"confidence":"keeper","created_at_ms":3000,"targets":[]}]})";

// Rows of the layout come by number, so Pad with 1 leads Bass with 2 though it is listed after it.
// The others follow by actions, 3 for Lead and 1 for Keys, then Set and Vox, both with none, by
// name.
TEST(ReportTrackRows, NumberedTracksFirstThenOthersByActionsAndName) {
  const Report r = track_rows_report({TRACK_ROWS_SET});
  // Actions are the moves and note edits; sources also take in the moment and the added track, so
  // Set and Vox have one source and no action. The moment has no targets and lands on Set.
  // Controls go by item, so the two Filter Freq moves on Bass count twice. Lead is not in the
  // layout and its chain comes from its moves: Reverb sent with dev-9 and Reverb sent by name
  // alone count as two devices.
  struct Expected {
    std::string id, name;
    std::optional<double> number;
    double actions, sources, controls, chain, shaped;
    bool mixer;
    std::string watched, label, kinds;
    std::optional<double> last;
  };
  // " Pad " is matched by its untrimmed lowered name, so the focus on "Pad" does not reach it.
  const std::vector<Expected> expected = {
      {"schema:t2", "Pad", 1, 0, 0, 0, 0, 0, false, "no", "Not watched", "", std::nullopt},
      {"schema:t1", "Bass", 2, 3, 3, 3, 3, 2, true, "no", "Sound & samples + Mixing", "sound,mixing", 2500},
      {"schema:t3", "Untitled track", 3, 0, 0, 0, 0, 0, false, "no", "Not watched", "", std::nullopt},
      {"name:lead", "Lead", std::nullopt, 3, 3, 3, 2, 2, false, "no", "Sound & samples", "sound", 8000},
      {"name:keys", "Keys", std::nullopt, 1, 1, 0, 0, 0, false, "no", "Writing", "writing", 9000},
      {"name:set", "Set", std::nullopt, 0, 1, 0, 0, 0, false, "no", "Marked moments", "moment", 3000},
      {"name:vox", "Vox", std::nullopt, 0, 1, 0, 0, 0, false, "no", "Project changes", "project", 4000},
  };
  // Stops on a wrong count, since the loop reads a row at each expected place.
  ASSERT_EQ(r.tracks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TrackRow& row = r.tracks[i];
    const Expected& e = expected[i];
    // Adds the row's id to a failure below, as the same checks run for each row.
    SCOPED_TRACE(e.id);
    EXPECT_EQ(row.id, e.id);
    EXPECT_EQ(row.name, e.name);
    EXPECT_EQ(row.number, e.number);
    EXPECT_EQ(row.action_count, e.actions);
    EXPECT_EQ(row.source_event_count, e.sources);
    EXPECT_EQ(row.control_count, e.controls);
    EXPECT_EQ(row.chain_device_count, e.chain);
    EXPECT_EQ(row.shaped_device_count, e.shaped);
    EXPECT_EQ(row.mixer_touched, e.mixer);
    EXPECT_EQ(track_rows_watched(row.watched), e.watched);
    EXPECT_EQ(row.work_label, e.label);
    EXPECT_EQ(track_rows_kinds(row), e.kinds);
    EXPECT_EQ(row.last_touched_ms, e.last);
  }
  // The places used from here on follow the order just checked: 1 is Bass, 4 Keys, 5 Set and 6
  // Vox.
  const TrackRow& bass = r.tracks[1];
  EXPECT_EQ(bass.type, "midi");
  // A device with a blank name is shown as Device, and a name listed twice stays twice.
  EXPECT_EQ(bass.device_chain, (std::vector<std::string>{"Operator", "Device", "Operator"}));
  // pc::13 was sent without a track_id and reaches this row by its name, which only one track has.
  EXPECT_EQ(track_rows_item_ids(r, bass.evidence), (std::vector<std::string>{"move:pc::11", "move:pc::12", "move:pc::13"}));
  EXPECT_EQ(bass.move_count, 3);
  // The counts are indexed by the kind's own value, hence the cast: the two Operator moves are
  // sound and the volume move is mixing.
  EXPECT_EQ(bass.work_counts[std::size_t(WorkKind::sound)], 2);
  EXPECT_EQ(bass.work_counts[std::size_t(WorkKind::mixing)], 1);
  EXPECT_EQ(r.tracks[4].midi_count, 1);
  EXPECT_EQ(r.tracks[5].moment_count, 1);
  EXPECT_EQ(r.tracks[6].structure_count, 1);
}

// Moves on a name two tracks share, one of them sent twice under one id.
constexpr std::string_view TRACK_ROWS_AMBIGUOUS = R"({
 "session":{"id":"take-b1","name":"Later","take_origin":"recorded","started_at_ms":100,"ended_at_ms":5000,"event_count":1,
  "creative_event_count":1,"heartbeat_count":2,
  "events":[{"id":"1","type":"focus_changed","timestamp_ms":5,"payload":"{\"track_name\":\"Pad\"}","action_id":1}]},
 "schema":{"tracks":[{"id":"t1","name":"Bass","number":1,"type":"midi","devices":[]},{"id":"t2","name":"Bass","number":2,"type":"audio","devices":[]},
                     {"id":"t3","name":"Pad","number":3,"type":"midi","devices":[]}]},
 "changes":[
   {"id":"pc::m1","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","after_display_value":"1","changed_at_ms":1000},
   {"id":"pc::m1","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","after_display_value":"2","changed_at_ms":2000}],
 "note_edits":[],"clip_events":[],"moments":[]})";

// A name that two tracks share cannot say which one was meant, so the moves go to neither and get
// a row after the numbered ones, with `ambiguous_name` telling how many tracks share it. Whether
// that row was watched stays unknown, though the focus event settles it for the other three.
TEST(ReportTrackRows, AmbiguousNameGetsItsOwnRowAndAnItemSentTwiceIsOneControl) {
  const Report r = track_rows_report({TRACK_ROWS_AMBIGUOUS});
  ASSERT_EQ(r.tracks.size(), 4u);
  std::vector<std::pair<std::string, std::string>> ids;
  for (const auto& t : r.tracks) ids.emplace_back(t.id, track_rows_watched(t.watched));
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, std::string>>{
                     {"schema:t1", "no"}, {"schema:t2", "no"}, {"schema:t3", "yes"}, {"ambiguous:Bass", "unknown"}}));
  const TrackRow& bass = r.tracks[3];
  EXPECT_EQ(bass.ambiguous_name, 2);
  EXPECT_EQ(track_rows_item_ids(r, bass.evidence), (std::vector<std::string>{"move:pc::m1", "move:pc::m1"}));
  // The evidence lists the move once for each time it was sent, but controls are counted by item
  // id, so two sendings with different values are one control.
  EXPECT_EQ(bass.control_count, 1);
  EXPECT_EQ(bass.shaped_device_count, 1);
  // Pad was in focus and has no items, so it can be called untouched; a row known not to be
  // watched reads "Not watched" instead.
  EXPECT_EQ(r.tracks[2].work_label, "Untouched this version");
}

// With no focus event at all, nothing shows which tracks were looked at, so even Bass, which is in
// the layout, is unknown rather than no.
TEST(ReportTrackRows, WithoutFocusChangesWatchedIsUnknown) {
  const Report r = track_rows_report({R"({"session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":0,
    "ended_at_ms":10,"event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},
    "schema":{"tracks":[{"id":"t1","name":"Bass","number":1,"type":"midi","devices":[]}]},
    "changes":[{"id":"pc::1","event_type":"parameter_changed","track_name":"Lead","changed_at_ms":5}]})"});
  ASSERT_EQ(r.tracks.size(), 2u);
  EXPECT_EQ(track_rows_watched(r.tracks[0].watched), "unknown");
  // The label follows from that: with watching unknown it claims neither that the track was
  // untouched nor that it was not watched.
  EXPECT_EQ(r.tracks[0].work_label, "No edits recorded");
  EXPECT_EQ(track_rows_watched(r.tracks[1].watched), "unknown");
  // The move names no device and its track is not in the layout, yet it still gets a row, with an
  // id made from the lowered name.
  EXPECT_EQ(r.tracks[1].id, "name:lead");
}

}  // namespace
}  // namespace tavrin::report
