/*
 * Checks how a take's JSON reply is parsed into the records the report works on. One test builds a
 * reply with the same writers the core uses and reads it back, so a drift between writer and
 * reader shows up here. The others feed handwritten JSON to pin how wrong types, nulls and missing
 * lists are read and which replies are refused. Two more cover text lifetime: records hold views
 * into shared pools, so those pools must outlive the reply and keep their contents aligned and
 * intact as they grow.
 */
#include "read_models/report/capture_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/saved_records.hpp"
#include "projection/note_edits.hpp"
#include "projection/parameter_history.hpp"
#include "projection/projected_records.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/record_diff.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report_take.hpp"
#include "support/capture_record_text.hpp"

namespace tavrin::report {
namespace {

// A take's reply put together by the writers the core's Report read uses, so the records read here
// are the ones it sends.
std::string capture_records_core_reply() {
  // The values set here are the ones the round-trip test expects back, so a change to either side
  // needs the same change in the other.
  SavedSessionMetadata row;
  row.id = "take-1";
  row.name = "Take 1";
  row.display_name = "Morning";
  row.take_origin = "recorded";
  row.capture_status = "ended";
  row.started_at_ms = 1000;
  row.ended_at_ms = 9000;
  row.last_updated_at_ms = 9500;
  row.event_count = 3;
  row.creative_event_count = 1;
  row.heartbeat_count = 0;

  SavedSessionEvent renamed;
  renamed.id = "41";
  renamed.type = "track_name_changed";
  renamed.timestamp_ms = 2000;
  renamed.title = "Track renamed";
  // The old name exists only in this payload, while the new one is the event's track. The summary
  // "Bass → Sub" checked later needs both.
  renamed.payload = R"({"previous_track_name":"Bass"})";
  renamed.track = "Sub";
  renamed.bpm = 120.5;
  renamed.action_id = 41;
  renamed.action_cause = "unknown";
  SavedSessionEvent turn;  // a type whose content the Report does not read: only its head comes
  turn.id = "42";
  turn.type = "parameter_changed";
  turn.timestamp_ms = 3000;
  turn.track = "Sub";

  std::string text = "{\"session\":";
  std::string head = to_json_text(row);
  // The session object is written closed. Dropping its final brace lets the events list go in as
  // one more member, and the "]}" further down closes the list and then the session.
  head.pop_back();
  text += head + ",\"events\":[";
  storage::append_report_event(text, renamed, payload_types());
  text += ',';
  storage::append_report_event(text, turn, payload_types());
  text += "]}";

  schema_projection::ProjectSchema schema;
  schema.session_id = "take-1";
  // An uncommon meter, 7/8, shows that the signature is really read and not filled in from a usual
  // default.
  schema.signature_numerator = 7;
  schema.signature_denominator = 8;
  schema_projection::TrackObj track;
  track.id = "track-1";
  track.ableton_id = "a1";
  track.name = "Sub";
  track.number = 2;
  schema_projection::DeviceObj device;
  device.id = "device-1";
  device.track_id = "track-1";
  device.name = "Operator";
  track.devices.push_back(device);
  schema.tracks.push_back(track);
  text += ",\"schema\":" + schema_projection::to_json_text(schema);

  schema_projection::ParameterChange move;
  move.id = "pc-42";
  move.event_type = "parameter_changed";
  move.track_name = "Sub";
  move.parameter_name = "Filter";
  // Before has only a number and after has both a number and a display text, and no unit is set,
  // so the reader must keep these apart.
  move.before_value = 0.25;
  move.after_value = 1;
  move.after_display_value = "1 kHz";
  move.changed_at_ms = 3000;
  text += ",\"changes\":[";
  storage::append_report_change(text, move);
  text += ']';

  schema_projection::NoteEdit edit;
  edit.id = "note-edit-43";
  edit.clip_id = "clip-7";
  edit.note_count = 2;
  // One note is listed though the count says 2. The test expects 2 back, so the count is taken
  // from its own field and not from the length of the list.
  edit.midi_notes.push_back({.note_id = 1, .pitch = 60, .start_time = 0.5, .duration = 1, .velocity = 100});
  edit.changed_at_ms = 4000;
  // Braces around a single record make a vector of one, which the list writer needs.
  text += ",\"note_edits\":" + schema_projection::to_json_text(std::vector{edit});

  schema_projection::TimelineClipEvent clip;
  clip.id = "clip-event-44";
  clip.event_type = "clip_created";
  clip.clip_name = "Hook";
  clip.arrangement_start_beats = 8;
  clip.changed_at_ms = 5000;
  text += ",\"clip_events\":" + schema_projection::to_json_text(std::vector{clip});
  // These two members sit among the lists in the reply, and parsing has to succeed with them
  // present. Nothing below reads them back.
  text += R"(,"last":{"timestamp_ms":3000,"id":42},"total":2)";

  schema_projection::CreativeMoment moment;
  moment.id = "moment-1";
  moment.title = "Keeper";
  moment.type = "idea_to_revisit";
  moment.timeline_start_ms = 2500;
  moment.confidence = "keeper";
  moment.created_at_ms = 6000;
  moment.targets.push_back({"track", "track-1"});
  // The closing brace added here ends the outer object opened before the session, so anything new
  // must be appended ahead of it.
  text += ",\"moments\":" + schema_projection::to_json_text(std::vector{moment}) + "}";
  return text;
}

TEST(CaptureRecords, ReadsTheReplyTheCoreWrites) {
  const auto record = parse_capture_record(capture_records_core_reply());
  // Stops the test on a failed parse, since the lines below dereference the record, and prints the
  // parser's message.
  ASSERT_TRUE(record) << record.error();

  const TakeRecord& take = record->session;
  EXPECT_EQ(take.id, "take-1");
  EXPECT_EQ(take.display_name, "Morning");
  EXPECT_EQ(take.take_origin, "recorded");
  EXPECT_EQ(take.started_at_ms, 1000);
  EXPECT_EQ(take.ended_at_ms, 9000);
  EXPECT_EQ(take.last_updated_at_ms, 9500);
  EXPECT_EQ(take.event_count, 3);
  EXPECT_EQ(take.creative_event_count, 1);
  // Sizes are asserted before indexing, here and for the lists below, so a short list ends the
  // test instead of reading past its end.
  ASSERT_EQ(take.events.size(), 2u);
  const StoredEvent& renamed = take.events[0];
  EXPECT_EQ(renamed.id, "41");
  EXPECT_EQ(renamed.timestamp_ms, 2000);
  EXPECT_EQ(renamed.content().title, "Track renamed");
  EXPECT_EQ(renamed.content().track, "Sub");
  EXPECT_EQ(renamed.content().bpm, 120.5);
  EXPECT_TRUE(renamed.has_action_field);
  EXPECT_EQ(renamed.action_id, 41);
  EXPECT_EQ(renamed.action_cause, "unknown");
  // Goes one step past parsing: the event as read must still carry enough for its summary to be
  // built from payload and track.
  ASSERT_TRUE(memory_event(renamed));
  EXPECT_EQ(memory_event(renamed)->summary, "Bass → Sub");
  const StoredEvent& turn = take.events[1];
  EXPECT_EQ(turn.type, "parameter_changed");
  EXPECT_TRUE(turn.has_action_field);  // null, but said
  EXPECT_EQ(turn.action_id, std::nullopt);
  EXPECT_EQ(turn.content().track, std::nullopt);  // left out by the core for this type

  ASSERT_TRUE(record->schema);
  EXPECT_EQ(record->schema->signature_numerator, 7);
  EXPECT_FALSE(record->schema->meter_changed);
  ASSERT_EQ(record->schema->tracks.size(), 1u);
  const SchemaTrack& track = record->schema->tracks[0];
  EXPECT_EQ(track.ableton_id, "a1");
  EXPECT_EQ(track.number, 2);
  // The track was built without a type, so "audio" is a default surviving the trip.
  EXPECT_EQ(track.type, "audio");
  ASSERT_EQ(track.devices.size(), 1u);
  EXPECT_EQ(track.devices[0].name, "Operator");

  ASSERT_EQ(record->changes.size(), 1u);
  EXPECT_EQ(record->changes[0].before_value, 0.25);
  EXPECT_EQ(record->changes[0].after_display_value, "1 kHz");
  // A unit that was never set must come back as missing, not as empty text.
  EXPECT_EQ(record->changes[0].control().unit, std::nullopt);
  EXPECT_EQ(record->changes[0].changed_at_ms, 3000);

  ASSERT_EQ(record->note_edits.size(), 1u);
  EXPECT_EQ(record->note_edits[0].clip_id, "clip-7");
  EXPECT_EQ(record->note_edits[0].note_count, 2);
  EXPECT_EQ(record->note_edits[0].previous_note_count, std::nullopt);
  ASSERT_TRUE(record->note_edits[0].midi_notes_json);
  // The notes are kept as JSON text rather than as parsed records, so the check looks for a
  // fragment of that text.
  EXPECT_NE(record->note_edits[0].midi_notes_json->find("\"pitch\":60"), std::string::npos);

  ASSERT_EQ(record->clip_events.size(), 1u);
  EXPECT_EQ(record->clip_events[0].clip_name, "Hook");
  EXPECT_EQ(record->clip_events[0].arrangement_start_beats, 8);
  EXPECT_EQ(record->clip_events[0].arrangement_end_beats, std::nullopt);

  ASSERT_EQ(record->moments.size(), 1u);
  EXPECT_EQ(record->moments[0].timeline_start_ms, 2500);
  EXPECT_EQ(record->moments[0].note, std::nullopt);
  ASSERT_EQ(record->moments[0].targets.size(), 1u);
  EXPECT_EQ(record->moments[0].targets[0].target_id, "track-1");
}

TEST(CaptureRecords, WrongTypesReadAsMissingAndMissingListsAsEmpty) {
  const auto record = parse_capture_record(R"({"session":{"id":"t","name":"T","take_origin":"recorded",
    "started_at_ms":"soon","ended_at_ms":null,"event_count":1,"creative_event_count":0,"heartbeat_count":0,
    "events":[{"id":7,"type":"tempo_changed","timestamp_ms":5,"bpm":"fast","track":3,"is_heartbeat":1,"payload":{"bpm":1}}]},
    "schema":null,"changes":null,
    "note_edits":[{"id":"n","midi_notes":[{"pitch":60.0,"v":1e2,"s":"a\"\u0001"}],"note_count":"2","changed_at_ms":1}]})");
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE(std::isnan(record->session.started_at_ms));  // the script computes with undefined
  // An explicit null end time is missing, unlike the unreadable start time, which becomes NaN.
  EXPECT_EQ(record->session.ended_at_ms, std::nullopt);
  const StoredEvent& e = record->session.events.at(0);
  // A numeric id is accepted and turned into text, while the numeric track below is not converted
  // and reads as missing.
  EXPECT_EQ(e.id, "7");
  // Neither action member appears in this event. The core's null in the earlier test does count as
  // present, so the flag tells null from absent.
  EXPECT_FALSE(e.has_action_field);
  EXPECT_EQ(e.content().bpm, std::nullopt);
  EXPECT_EQ(e.content().track, std::nullopt);
  // The payload is expected as a string holding JSON; a nested object is not turned into one.
  EXPECT_EQ(e.content().payload, std::nullopt);
  // The flag is given as the number 1, not true, and still reads as set.
  EXPECT_TRUE(e.is_heartbeat);
  EXPECT_FALSE(record->schema);
  // The changes are null while clip events and moments are absent; both forms give an empty list.
  EXPECT_TRUE(record->changes.empty());
  EXPECT_TRUE(record->clip_events.empty());
  EXPECT_TRUE(record->moments.empty());
  const NoteEdit& edit = record->note_edits.at(0);
  // The text "2" is not converted to a number.
  EXPECT_EQ(edit.note_count, std::nullopt);
  // The notes' text is the script's JSON.stringify of them: 60.0 and 1e2 as it prints numbers.
  EXPECT_EQ(edit.midi_notes_json, R"([{"pitch":60,"v":100,"s":"a\"\u0001"}])");
}

// The records view their texts in the pools they hold, never in the reply they were read from: a
// copy kept after the reply and the first record are gone reads every text as the reply had it, an
// empty text as there and a missing one as missing, NUL and non-ASCII bytes included.
TEST(CaptureRecords, TextsOutliveTheReplyWithEmptyNulAndWideBytes) {
  std::string reply = R"({"session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":1,
    "event_count":2,"creative_event_count":2,"heartbeat_count":0,"events":[
      {"id":1,"type":"track_name_changed","timestamp_ms":5,"track":"","title":"Bass\u0000Sub","summary":"Bässe ✓"},
      {"id":2,"type":"track_name_changed","timestamp_ms":6,"track":"Bass","device":null,"summary":"Bässe ✓ 2"}]},
    "changes":[{"id":"pc::1","event_type":"parameter_changed","track_name":"Bass","device_name":"","unit":"dB",
      "changed_at_ms":5},{"id":"pc::2","event_type":"parameter_changed","track_name":"Bass Sub","unit":"dB",
      "changed_at_ms":6}]})";
  auto first = parse_capture_record(reply);
  ASSERT_TRUE(first) << first.error();
  // Overwriting the buffer before letting it go makes a stray view show up as x's; freed memory
  // might still hold the old text and let the test pass by luck.
  std::fill(reply.begin(), reply.end(), 'x');
  reply = std::string();
  // The copy is taken while the first record still exists, and the next line destroys that record.
  // From then on the copy alone must keep the pools alive.
  const auto copy = std::make_unique<CaptureRecord>(*first);
  first = std::unexpected(std::string());

  EXPECT_EQ(test::texts_outside_pools(*copy), "");
  const auto& events = copy->session.events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].content().track, "");
  EXPECT_TRUE(events[0].content().track.has_value());
  // The first event leaves the device out and the second gives it as null; both read as missing,
  // while the empty track above stays present.
  EXPECT_FALSE(events[0].content().device.has_value());
  EXPECT_FALSE(events[1].content().device.has_value());
  // The length is spelled out, 4 + 1 + 3 = 8 bytes, because a plain literal would be cut at the
  // NUL and compare as "Bass".
  EXPECT_EQ(events[0].content().title, std::string_view("Bass\0Sub", 8));
  EXPECT_EQ(events[0].content().summary, "Bässe ✓");
  // This summary begins with the whole of the previous one, and "Bass Sub" below begins with
  // "Bass", so a text matched by its start alone would come back wrong.
  EXPECT_EQ(events[1].content().summary, "Bässe ✓ 2");
  EXPECT_EQ(events[1].content().track, "Bass");
  EXPECT_EQ(events[1].id, "2");
  ASSERT_EQ(copy->changes.size(), 2u);
  EXPECT_EQ(copy->changes[0].control().device_name, "");
  EXPECT_EQ(copy->changes[1].control().device_name, std::nullopt);
  EXPECT_EQ(copy->changes[0].control().track_name, "Bass");
  EXPECT_EQ(copy->changes[1].control().track_name, "Bass Sub");
  EXPECT_EQ(copy->changes[1].control().unit, "dB");
}

// An event's content is kept among the pool's texts: each aligned whatever text came before it,
// and none overwritten by what comes after, across new blocks and texts too long for one.
TEST(CaptureRecords, ContentKeptAmongTextsStaysAlignedAndWhole) {
  TextPool pool;
  std::vector<std::pair<const EventContent*, std::string>> kept;
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 1 to 7 bytes so that contents follow texts of differing size, and every
    // 500th text is over 300,000 bytes: i = 500 gives 500 % 7 + 300,000 = 300,003.
    const std::string text(static_cast<std::size_t>(i % 7 + (i % 500 == 0 ? 300'000 : 1)), static_cast<char>('a' + i % 26));
    EventContent c;
    c.title = pool.unique(text);
    c.bpm = i;
    // The pool's pointer is stored next to a separate copy of the text, so the later comparison
    // does not depend on pool memory.
    kept.emplace_back(pool.keep(c), text);
    // Adds 0 to 4 more bytes after the content, shifting where the next one would fall. The count
    // may exceed the text, as at i = 14 with 4 against 1, and substr then stops at the end.
    pool.unique(text.substr(0, static_cast<std::size_t>(i % 5)));
  }
  // The checks wait until all 3000 rounds are done, so a content moved or overwritten by later
  // growth would be caught.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& [c, text] = kept[i];
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(c) % alignof(EventContent), 0u) << i;
    // Covers the full size of the content, not just its first byte, so it must lie wholly in
    // memory the pool owns.
    ASSERT_TRUE(pool.holds(std::string_view(reinterpret_cast<const char*>(c), sizeof *c))) << i;
    ASSERT_EQ(c->title, text) << i;
    ASSERT_EQ(c->bpm, static_cast<double>(i)) << i;
  }
}

TEST(CaptureRecords, TextThatIsNoReplyFails) {
  // The list goes from text that is not JSON, through a wrong outer type and a missing session or
  // events list, to a list given as an object or holding an entry that is no object. Null changes
  // were accepted earlier; an object in their place is not.
  for (const char* text : {"", "not json", "[]", R"({"schema":null})", R"({"session":{"id":"t"}})",
                           R"({"session":{"events":{}}})", R"({"session":{"events":[1]}})",
                           R"({"session":{"events":[]},"changes":{}})", R"({"session":{"events":[]},"moments":[null]})"}) {
    const auto record = parse_capture_record(text);
    // Must stop the test here, because asking a successful result for its error is undefined.
    ASSERT_FALSE(record) << text;
    // Only the fixed opening is compared, leaving the detail after it free to vary by case.
    EXPECT_TRUE(record.error().starts_with("The take's records could not be read: ")) << record.error();
  }
}

}  // namespace
}  // namespace tavrin::report
