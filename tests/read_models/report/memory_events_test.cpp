/*
 * Feeds stored events to memory_event and memory_events and checks the lines that come out: their
 * wording, which events give none, the track, clip and facts they carry, and how runs of key
 * changes are joined. memory_test_event makes an event with a JSON payload, and tests then use
 * test_content to set fields beside the payload, such as the track name. The last test checks the
 * wording helper and the event type lists directly.
 */
#include "read_models/report/test_texts.hpp"
#include "read_models/report/memory_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavrin::report {
namespace {

// Ids come from a counter shared by all tests, so they are unique but depend on which tests ran
// before. Compare with e.id instead of a fixed number.
StoredEvent memory_test_event(std::string type, double at, std::string payload = "{}") {
  static int next_id = 1;
  StoredEvent e;
  e.id = test_string(std::to_string(next_id++));
  e.type = test_string(std::move(type));
  e.timestamp_ms = at;
  e.has_action_field = true;
  e.action_id = 1;
  // Only the payload is set here. A later test_content call on the same event adds to the same
  // content, so payload and named fields can be tested together.
  test_content(e, [&](EventContent& c) { c.payload = test_text(payload); });
  return e;
}

struct MemoryEventsLineCase {
  const char* type;
  const char* payload;
  Text track;
  Text device;
  Text clip_name;
  Number bpm;
  const char* title;
  const char* summary;
};

// Expected lines are the interface's for the same events.
TEST(MemoryEvents, RulesWordEventsAsTheInterfaceDoes) {
  // Halves round up, towards the larger number: 120.25 gives 120.3 and -12.345 gives -12.34. A
  // repeated JSON key counts with its last value, and a payload behind a byte order mark is not
  // read, leaving "Changed". Root note 16 wraps by 12 to 4, which is E. Indexes count from 0, so
  // variation 2 reads "Variation 3". is_active decides before enabled even when it is 0 or null.
  // The resized clip goes from 0–8 to 8–20, so both its start and its length changed and the title
  // says both.
  const MemoryEventsLineCase cases[] = {
      {"tempo_changed", R"({"previous_bpm":120,"bpm":124.5})", {}, {}, {}, {}, "Tempo changed", "120 BPM → 124.5 BPM"},
      {"tempo_changed", R"({"tempo":90})", {}, {}, {}, 128, "Tempo changed", "Set to 128 BPM"},
      {"tempo_changed", R"({"previous_bpm":120.25,"bpm":1e21})", {}, {}, {}, {}, "Tempo changed", "120.3 BPM → 1e+21 BPM"},
      {"tempo_changed", R"({"bpm":1,"bpm":2.25})", {}, {}, {}, {}, "Tempo changed", "Set to 2.3 BPM"},
      {"tempo_changed", "\xEF\xBB\xBF{\"bpm\":3}", {}, {}, {}, {}, "Tempo changed", "Changed"},
      {"time_signature_changed", R"({"numerator":7,"denominator":8})", {}, {}, {}, {}, "Time signature changed", "Set to 7/8"},
      {"scale_changed", R"({"previous_root_note":0,"previous_scale_name":"Major","root_note":16,"scale_name":"Minor"})", {}, {}, {},
       {}, "Key and scale changed", "C Major → E Minor"},
      {"recording_started", "{}", {}, {}, {}, {}, "Recording started", "A recording pass began"},
      {"track_name_changed", R"({"previous_track_name":"01 Bass"})", "01 Sub Bass", {}, {}, {}, "Track renamed",
       "01 Bass → 01 Sub Bass"},
      {"track_name_changed", R"({"previous_name":"3-Pad"})", "3-Warm Pad", {}, {}, {}, "Track renamed", "3-Pad → 3-Warm Pad"},
      {"track_name_changed", R"({"previous_name":"1 Pad"})", "2\u00a0Pad", {}, {}, {}, "Track renamed", "1 Pad → 2\u00a0Pad"},
      {"track_routing_changed", R"({"previous_output_routing_type":"Main","output_routing_type":"No output"})", "Pad", {}, {}, {},
       "Signal path updated", "Pad now has no output instead of Main"},
      {"track_routing_changed", R"({"previous_input_routing_type":"Ext. In","input_routing_type":"Resampling"})", "Vox", {}, {},
       {}, "Input source updated", "Vox now listens to Resampling instead of Ext. In"},
      {"track_routing_changed", R"({"previous_output_routing_type":"<Routing object at 0x7f3a>","output_routing_type":"Main"})",
       {}, {}, {}, {}, "Signal path updated", "Untitled track now feeds Main instead of —"},
      {"device_toggled", R"({"is_active":0,"enabled":true})", "Pad", "Reverb", {}, {}, "Device bypassed", "Reverb on Pad"},
      {"device_toggled", R"({"is_active":null,"enabled":false})", "Pad", "Reverb", {}, {}, "Device enabled", "Reverb on Pad"},
      {"cue_point_added", R"({"cue_name":"Drop","cue_time":32.5})", {}, {}, {}, {}, "Locator added: Drop", "Marked at beat 32.5"},
      {"cue_point_moved", R"({"previous_cue_time":16,"cue_time":32.25})", {}, {}, {}, {}, "Locator moved: Unnamed locator",
       "beat 16 → beat 32.25"},
      {"project_saved", R"({"file_path":"/m/Song v2.als"})", {}, {}, {}, {}, "Version saved", "Song v2"},
      {"project_saved", R"({"path":"C:\\Sets\\Mix.ALS"})", {}, {}, {}, {}, "Version saved", "Mix"},
      {"clip_moved",
       R"({"arrangement_start_beats":8,"arrangement_end_beats":16,"previous_arrangement_start_beats":0,"previous_arrangement_end_beats":8})",
       {}, {}, {}, {}, "Clip moved", "Clip on Untitled track"},
      {"clip_resized",
       R"({"arrangement_start_beats":8,"arrangement_end_beats":20,"previous_arrangement_start_beats":0,"previous_arrangement_end_beats":8})",
       {}, {}, {}, {}, "Clip moved and resized", "Clip on Untitled track"},
      {"clip_cropped", "{}", "Vox", {}, "Hook", {}, "Clip cropped", "Hook on Vox"},
      {"clip_pitch_changed", R"({"pitch_fine":-3.333})", {}, {}, {}, {}, "Clip pitch changed", "Clip: -3.33 ct"},
      {"crossfade_assignment_changed", R"({"crossfade_assign":2})", "Keys", {}, {}, {}, "Crossfade assignment changed", "Keys: B"},
      {"crossfade_assignment_changed", R"({"crossfade_assign":0.5})", "Keys", {}, {}, {}, "Crossfade assignment changed",
       "Keys: Assignment changed"},
      {"mix_energy_summary", R"({"mean_db":-12.345,"peak_db":-0.5})", {}, {}, {}, {}, "Levels", "-12.34 dB average · -0.5 dB peak"},
      {"rack_variation_tavrined", R"({"selected_variation_index":2})", {}, "Rack", {}, {}, "Rack variation recalled",
       "Rack: Variation 3"},
      {"automation_envelope_changed", R"({"points":[1,2,3]})", {}, "Auto Filter", {}, {}, "Automation shaped",
       "Auto Filter · parameter · 3 points"},
      {"scene_launched", R"({"scene_index":0})", {}, {}, {}, {}, "Scene launched", "Scene 1"},
  };
  for (const auto& c : cases) {
    StoredEvent e = memory_test_event(c.type, 10, c.payload);
    // Written for every row, so an empty column also leaves the field empty. The payload set
    // earlier is kept.
    test_content(e, [&](EventContent& content) {
      content.track = test_text(c.track);
      content.device = test_text(c.device);
      content.clip_name = test_text(c.clip_name);
      content.bpm = c.bpm;
    });
    const auto m = memory_event(e);
    // Without a line there is nothing to read below, so this ends the whole test, and later rows
    // are not tried. The message names the row by type and payload.
    ASSERT_TRUE(m.has_value()) << c.type << " " << c.payload;
    EXPECT_EQ(m->title, c.title) << c.payload;
    EXPECT_EQ(m->summary, c.summary) << c.payload;
  }
}

// The other half of the wording test: memory_event must return nothing here, not a line with empty
// text.
TEST(MemoryEvents, NoLineForWhatIsNobodysWork) {
  // "01 Bass" and "02 bass" differ only in number and letter case, so no rename is reported. The
  // unchanged routing is found although its previous value sits under another key, without
  // "_type". The last rows are types that give no line whatever their payload.
  const std::pair<const char*, const char*> cases[] = {
      {"track_name_changed", R"({"previous_track_name":"01 Bass","track_name":"02 bass"})"},  // renumbered only
      {"track_routing_changed", R"({"previous_output_routing_type":"No output","output_routing_type":"Master"})"},
      {"track_routing_changed", R"({"output_routing_type":"Main","previous_output_routing":"Main"})"},  // unchanged
      {"groove_changed", R"({"previous_groove_amount":1,"groove_amount":0})"},
      {"parameter_changed", "{}"},
      {"transport_play", "{}"},
      {"something_new", "{}"},
  };
  for (const auto& [type, payload] : cases) EXPECT_FALSE(memory_event(memory_test_event(type, 10, payload))) << type << payload;

  // track_created normally gives a line, so here the heartbeat flag alone must hold it back, and
  // in the check after it a time that is not a number.
  StoredEvent heartbeat = memory_test_event("track_created", 10);
  heartbeat.is_heartbeat = true;
  EXPECT_FALSE(memory_event(heartbeat));
  EXPECT_FALSE(memory_event(memory_test_event("track_created", std::nan(""))));

  // A renamed track whose name ends on a new line is no renumbering: the script's pattern stops at it.
  StoredEvent broken = memory_test_event("track_name_changed", 10, R"({"previous_track_name":"1 Pad\nx"})");
  // The newline is a real one here, while the payload's raw string holds the JSON escape for it,
  // which becomes the same character once parsed. The two names then differ only in their leading
  // number.
  test_content(broken, [](EventContent& c) { c.track = "2 Pad\nx"; });
  EXPECT_TRUE(memory_event(broken));
}

// One event filled with as many fields as possible, to see where each ends up. Spaces around the
// track id and clip name in the payload must be gone in the result.
TEST(MemoryEvents, LineCarriesTrackClipAndFacts) {
  StoredEvent e = memory_test_event(
      "clip_gain_changed", 5,
      R"({"track_id":" t1 ","track_name":"Vox","clip_name":" Hook ","clip_id":"c9","previous_gain":0.5,"gain_display_string":"-6 dB",)"
      R"("arrangement_start_beats":4,"observed_arrangement_beats":12,"cue_position":"3.1.1","warp_markers":[1],"notes":[1,2],"sample_rate":44100})");
  // The payload holds no track type, so the "audio" expected below can only come from this field.
  test_content(e, [](EventContent& c) { c.track_type = "audio"; });
  const auto m = memory_event(e);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "event-memory-" + e.id.str());
  // The old gain has no display text and is shown as the plain number 0.5, while the new one uses
  // its display string.
  EXPECT_EQ(m->summary, "Hook: 0.5 → -6 dB");
  EXPECT_EQ(m->category, "sound");
  EXPECT_EQ(m->track_id, "t1");
  EXPECT_EQ(m->track_name, "Vox");
  EXPECT_EQ(m->track_type, "audio");
  EXPECT_EQ(m->device_name, std::nullopt);
  EXPECT_EQ(m->observed_arrangement_position, "3.1.1");
  EXPECT_EQ(m->observed_arrangement_beats, 12);
  // Guards the reads through m->clip that follow.
  ASSERT_TRUE(m->clip);
  EXPECT_EQ(m->clip->id, "c9");
  EXPECT_EQ(m->clip->name, "Hook");
  EXPECT_EQ(m->clip->start_beats, 4);
  // The payload gives a start but no end, and the end must not be filled in from the start.
  EXPECT_EQ(m->clip->end_beats, std::nullopt);
  // The order is part of the check: Pattern comes before Warping although warp_markers stands
  // before notes in the payload. One marker is worded in the singular, two notes in the plural.
  std::vector<std::string> facts;
  for (const auto& f : m->evidence) facts.push_back(f.label + "=" + f.value);
  EXPECT_EQ(facts, (std::vector<std::string>{"Gain=-6 dB", "Sample rate=44100 Hz", "Pattern=2 captured notes",
                                             "Warping=1 captured marker"}));

  // The old name comes trimmed from the payload, the new one from the track field.
  StoredEvent renamed = memory_test_event("track_name_changed", 5, R"({"previous_name":" Old "})");
  test_content(renamed, [](EventContent& c) { c.track = "New"; });
  EXPECT_EQ(memory_event(renamed)->previous_track_name, "Old");
  // An event with no clip data gets no clip at all, not one with empty fields.
  EXPECT_FALSE(memory_event(memory_test_event("track_created", 5))->clip);
}

// Sorted by time, the four changes up to 200000 give a single line at 0, from C major to E minor,
// and the track line between them stays at 2000. The step from G back to F at 315000 gets no line
// and leaves "F major → G major" as it was. G to A minor at 330000 has its own line.
TEST(MemoryEvents, QuickRunsOfKeyChangesReadAsOneLineShownOnce) {
  const auto key = [](double at, std::string from, std::string to) {
    // Keys are split at the first space, so "C major" gives root "C" and scale "major". A key
    // without a space would yield the whole text for both.
    const auto root = [](const std::string& k) { return k.substr(0, k.find(' ')); };
    const auto scale = [](const std::string& k) { return k.substr(k.find(' ') + 1); };
    return memory_test_event("scale_changed", at,
                             R"({"previous_root_note_name":")" + root(from) + R"(","previous_scale_name":")" + scale(from) +
                                 R"(","root_note_name":")" + root(to) + R"(","scale_name":")" + scale(to) + R"("})");
  };
  // Given out of time order: the lines are sorted first, and a line met while a run is open keeps its time.
  const std::vector<StoredEvent> events = {
      key(5'000, "D major", "E minor"),  key(0, "C major", "D major"),       memory_test_event("track_created", 2'000),
      key(60'000, "E minor", "C major"), key(200'000, "C major", "E minor"), key(300'000, "F major", "G major"),
      key(315'000, "G major", "F major"), key(330'000, "G major", "A minor"),
  };
  // Times and texts are collected in the order returned, so the comparison also checks the
  // sorting.
  std::vector<std::pair<double, std::string>> lines;
  for (const auto& m : memory_events(events)) lines.emplace_back(m.at_ms, m.summary);
  const std::vector<std::pair<double, std::string>> expected = {
      {0, "C major → E minor"}, {2'000, "Added Untitled track"}, {300'000, "F major → G major"}, {330'000, "G major → A minor"}};
  EXPECT_EQ(lines, expected);
}

// Equal old and new values read as "Set to", the same as when the old one is missing, so no arrow
// joins two equal texts. With no new value the old one stands alone.
TEST(MemoryEvents, TextsAndTypes) {
  EXPECT_EQ(change_text("1", "2"), "1 → 2");
  EXPECT_EQ(change_text(std::nullopt, "2"), "Set to 2");
  EXPECT_EQ(change_text("2", "2"), "Set to 2");
  EXPECT_EQ(change_text("1", std::nullopt), "1");
  EXPECT_EQ(change_text(std::nullopt, std::nullopt), "Changed");

  const auto& types = payload_types();
  // binary_search below needs a sorted list. On an unsorted one it could miss types that are
  // there.
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  for (const char* type : {"focus_changed", "bridge_started", "key_changed", "midi_captured", "clip_resized"})
    EXPECT_TRUE(std::binary_search(types.begin(), types.end(), type)) << type;
  EXPECT_TRUE(has_memory_rule("automation_envelope_cleared"));
  // focus_changed is in payload_types yet has no rule, so the two lists must not be taken for one
  // another.
  EXPECT_FALSE(has_memory_rule("focus_changed"));
}

}  // namespace
}  // namespace tavrin::report
