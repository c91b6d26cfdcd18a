/*
 * Checks the steps that need no database: building and reading ids, turning snapshot JSON into
 * parsed tracks, devices and racks, and writing records as JSON. The snapshot parser is forgiving
 * and replaces missing or odd values with defaults, while the reader of stored rack JSON rejects
 * what doesn't fit. Ids built from parent to child link these layers, so their exact text matters
 * as much as the values.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "projection/parsed_snapshot.hpp"
#include "projection/projected_records.hpp"
#include "projection/projection_ids.hpp"

namespace tavrin::schema_projection {
namespace {

using nlohmann::json;

TEST(ProjectionIds, LiveIdWhenNotBlankElsePosition) {
  struct Case {
    std::optional<std::string> live_id;
    std::size_t index;
    std::string expected;
  };
  // A blank id counts as missing and gives way to the position, idx3. An id that isn't blank is
  // used as it is, so " 7" keeps its space and differs from "7".
  for (const auto& c : std::vector<Case>{{"   ", 3, "session-5::t::idx3"},
                                         {std::nullopt, 3, "session-5::t::idx3"},
                                         {"7", 3, "session-5::t::7"},
                                         {" 7", 0, "session-5::t:: 7"}}) {
    EXPECT_EQ(storage::make_id("session-5", c.live_id, c.index), c.expected);
  }
  // Each child id is its parent's full id plus a letter and its own part, so parents have to be
  // built first. Nested parameters add ::c:: and the bare position, without idx.
  std::string device = storage::make_child_id("session-5::t::idx3", "d", std::nullopt, 0);
  EXPECT_EQ(device, "session-5::t::idx3::d::idx0");
  std::string param = storage::make_child_id(device, "p", std::nullopt, 1);
  EXPECT_EQ(param, "session-5::t::idx3::d::idx0::p::idx1");
  EXPECT_EQ(storage::make_nested_id(param, 0), "session-5::t::idx3::d::idx0::p::idx1::c::0");
  EXPECT_EQ(storage::make_child_id(storage::make_id("session-1000", "7", 0), "d", "11", 0),
            "session-1000::t::7::d::11");
}

TEST(ProjectionIds, SourceEventIdOfChangeIds) {
  EXPECT_EQ(storage::source_event_id("pc::1234"), 1234);
  EXPECT_EQ(storage::source_event_id("pc::-3"), -3);
  EXPECT_EQ(storage::source_event_id("pc::+3"), 3);
  // The lowest value has no positive twin in 64 bits, so reading the digits first and negating
  // afterwards would overflow.
  EXPECT_EQ(storage::source_event_id("pc::-9223372036854775808"), INT64_MIN);
  // The prefix is required and everything after it must be one number that fits 64 bits; trailing
  // letters, a space or a lone sign give no id.
  for (const char* bad : {"pc::abc", "1234", "pc::", "pc::-", "pc::12a", "pc::99999999999999999999", "pc:: 1"})
    EXPECT_EQ(storage::source_event_id(bad), std::nullopt) << bad;
}

TEST(TrackTypeText, ExactLowerCaseOnly) {
  EXPECT_EQ(track_type_from_str("midi"), TrackType::Midi);
  EXPECT_EQ(track_type_from_str("return"), TrackType::Return);
  EXPECT_EQ(track_type_from_str("group"), TrackType::Group);
  EXPECT_EQ(track_type_from_str("master"), TrackType::Master);
  // Unknown text is no error but falls back to audio, and device roles do the same with
  // AudioEffect. A misspelt type in a stored row therefore goes unnoticed.
  for (const char* other : {"Midi", "", " midi", "audio", "MASTER"}) EXPECT_EQ(track_type_from_str(other), TrackType::Audio);
  EXPECT_EQ(device_role_from_str("midi_effect"), DeviceRole::MidiEffect);
  EXPECT_EQ(device_role_from_str("Instrument"), DeviceRole::AudioEffect);
}

TEST(SnapshotParsing, TrackTypePrecedence) {
  struct Case {
    const char* track;
    bool is_return;
    TrackType expected;
  };
  // The cases run from the strongest sign to the weakest: return, foldable, MIDI input, devices,
  // clips. A stronger sign that says no also ends the search, so has_midi_input 0 gives Audio
  // despite an instrument. In the same way a role text beats type, even when a leading space keeps
  // it from matching, and is_midi_clip on the slot beats the one inside its clip.
  const std::vector<Case> cases = {
      {R"({"has_midi_input": true})", true, TrackType::Return},
      {R"({"is_foldable": 1, "has_midi_input": true})", false, TrackType::Group},
      {R"({"is_foldable": false, "has_midi_input": true})", false, TrackType::Midi},
      {R"({"has_midi_input": 0, "devices": [{"role": "instrument"}]})", false, TrackType::Audio},
      {R"({"has_midi_input": 1.0, "devices": [{"role": "instrument"}]})", false, TrackType::Midi},
      {R"({"devices": [{"type": 1}]})", false, TrackType::Midi},
      {R"({"devices": [{"role": " instrument", "type": 1}]})", false, TrackType::Audio},
      {R"({"clip_slots": [{"is_midi_clip": false, "clip": {"is_midi_clip": true}}]})", false, TrackType::Audio},
      {R"({"clip_slots": [{"clip": {"is_midi_clip": true}}]})", false, TrackType::Midi},
      {R"({"clip_slots": []})", false, TrackType::Audio},
      {R"({})", false, TrackType::Audio},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_track(json::parse(c.track), c.is_return).track_type, c.expected) << c.track;
}

TEST(SnapshotParsing, ValueRulesAndDefaults) {
  // An entry that isn't an object still takes its place as a track with default values, while a
  // root that isn't an object gives no tracks.
  auto defaults = parse_session_tree(json::parse(R"({"tracks": [5]})"));
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0], ParsedTrack{});
  EXPECT_TRUE(parse_session_tree(json::parse("[1,2]")).empty());
  EXPECT_TRUE(parse_session_tree(json::parse(R"({"other": []})")).empty());

  struct IdCase {
    const char* value;
    std::optional<std::string> expected;
  };
  // Numbers become ids in their JSON spelling, so 5.0 keeps its fraction and differs from 5. Blank
  // text, null and booleans give none, and spaces around real text stay.
  for (const auto& c : std::vector<IdCase>{{"42", "42"}, {"4.5", "4.5"}, {"5.0", "5.0"}, {R"("  ")", std::nullopt},
                                           {R"(" a ")", " a "}, {"null", std::nullopt}, {"true", std::nullopt}}) {
    auto value = json::parse(c.value);
    EXPECT_EQ(read_id(&value), c.expected) << c.value;
  }

  struct IndexCase {
    const char* index;
    int64_t number;
  };
  // The number is the index plus one: 3 gives 4, and -1 gives 0. A value that isn't a whole JSON
  // integer, such as 2.0 or the text "3", is ignored and counts as index 0, giving 1.
  for (const auto& c : std::vector<IndexCase>{{"3", 4}, {"2.0", 1}, {"-1", 0}, {"\"3\"", 1}}) {
    auto track = parse_track(json::parse(std::string(R"({"index": )") + c.index + "}"), false);
    EXPECT_EQ(track.number, c.number) << c.index;
  }

  // Whatever their ids, tracks come first, then returns, then the master. A blank name becomes
  // none on a normal track but Main on the master, and the numeric color and group turn into text.
  auto tree = parse_session_tree(json::parse(R"({
    "tracks": [{"id": 1, "name": "   ", "color": 16711680, "group_track": 9}],
    "return_tracks": [{"id": "r", "name": "A"}],
    "master_track": {"id": null, "name": " "}})"));
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].name, std::nullopt);
  EXPECT_EQ(tree[0].color, "16711680");
  EXPECT_EQ(tree[0].group_id, "9");
  EXPECT_EQ(tree[1].track_type, TrackType::Return);
  EXPECT_EQ(tree[2].track_type, TrackType::Master);
  EXPECT_EQ(tree[2].name, "Main");
  EXPECT_EQ(parse_session_tree(json::parse(R"({"master_track": {"name": "M"}})")).size(), 0u);
}

TEST(SnapshotParsing, DevicesAndParameters) {
  auto device = parse_device(json::parse(R"({
    "id": 11, "name": "Op", "class_name": "Operator", "is_active": false, "host_parameter_count": -1,
    "parameters": [
      {"id": 1, "name": "Cutoff", "value": 1, "display_value": "1 kHz", "state": 2, "is_quantized": 1,
       "value_items": ["Lo", "", 3, "Hi"], "children": [{"name": "inner", "children": [{"name": "deep"}]}]},
      {}, {}]})"));
  EXPECT_FALSE(device.enabled);
  EXPECT_FALSE(device.initial_enabled);
  EXPECT_EQ(device.class_name, "Operator");
  // The -1 is refused and the listed parameters are counted instead. The two empty objects count,
  // but the nested inner and deep do not, so the result is 3 and not 5.
  EXPECT_EQ(device.host_parameter_count, 3u);
  EXPECT_FALSE(device.rack);
  const auto& p = device.parameters[0];
  EXPECT_EQ(p.value, 1.0);
  EXPECT_EQ(p.initial_value, 1.0);
  EXPECT_EQ(p.initial_display_value, "1 kHz");
  EXPECT_EQ(p.parameter_state, 2);
  EXPECT_EQ(p.is_quantized, true);
  // The empty text and the number 3 are dropped, so positions in this list can differ from those
  // in the snapshot.
  EXPECT_EQ(p.value_items, (std::vector<std::string>{"Lo", "Hi"}));
  ASSERT_EQ(p.children.size(), 1u);
  EXPECT_EQ(p.children[0].children.size(), 1u);

  // Neither a fraction nor text is accepted as a flag, so both leave the device enabled, unlike
  // the plain false above.
  for (const char* active : {R"("is_active": 0.0)", R"("is_active": "no")"}) {
    auto d = parse_device(json::parse(std::string("{") + active + "}"));
    EXPECT_TRUE(d.enabled && d.initial_enabled) << active;
  }
  // A valid count is kept even when it differs from the listed parameters, here 40 against none.
  EXPECT_EQ(parse_device(json::parse(R"({"host_parameter_count": 40})")).host_parameter_count, 40u);
}

TEST(SnapshotParsing, RackContents) {
  auto pads_only = parse_device(json::parse(R"({"drum_pads": [{"note": 36}]})"));
  ASSERT_TRUE(pads_only.rack);
  EXPECT_TRUE(pads_only.rack->chains.empty());
  EXPECT_EQ(pads_only.rack->drum_pads[0].note, 36);
  // The key alone makes the device a rack, even with a null value.
  EXPECT_TRUE(parse_device(json::parse(R"({"chains": null})")).rack);

  // A chain without an index takes its position in the list, so the third gets 2, not 8 after the
  // explicit 7.
  auto rack = parse_device(json::parse(R"({"chains": [{}, {"index": 7}, {"devices": [{"id": 3, "class_display_name": "EQ"}]}]})")).rack;
  ASSERT_TRUE(rack);
  EXPECT_EQ(rack->chains[0].index, 0);
  EXPECT_EQ(rack->chains[1].index, 7);
  EXPECT_EQ(rack->chains[2].index, 2);
  EXPECT_EQ(rack->chains[2].devices[0].class_name, "EQ");
}

TEST(RackJson, WrittenCompactAndReadBackByteForByte) {
  auto drum = parse_device(json::parse(
      R"({"chains": [{"id": 7, "name": "Kick", "devices": []}], "drum_pads": [{"name": "Kick", "note": 36}]})"));
  // The text fixes key order as well as content: the numeric id 7 is written as text, the missing
  // index is filled in as 0, and the pad's absent id is written as null instead of being left out.
  const std::string expected =
      R"({"chains":[{"ableton_id":"7","name":"Kick","index":0,"devices":[]}],"drum_pads":[{"ableton_id":null,"name":"Kick","note":36}]})";
  EXPECT_EQ(write_rack_json(*drum.rack), expected);
  auto back = read_rack_json(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *drum.rack);
  EXPECT_EQ(write_rack_json(*back), expected);

  struct Bad {
    const char* text;
    const char* error_part;
  };
  // Stored text is held to stricter rules than a snapshot: a numeric ableton_id or a note of 36.0
  // is refused here. The repeated key needs a check of its own, because a plain json::parse
  // accepts it silently.
  for (const auto& c : std::vector<Bad>{
           {R"({"chains":[]})", "missing field `drum_pads`"},
           {R"({"chains":[{"devices":[]}],"drum_pads":[]})", "missing field `index`"},
           {R"({"chains":[],"chains":[],"drum_pads":[]})", "duplicate field `chains`"},
           {R"({"chains":[{"index":"0","devices":[]}],"drum_pads":[]})", "invalid type"},
           {R"({"chains":[],"drum_pads":[{"note":36.0}]})", "invalid type"},
           {R"({"chains":[],"drum_pads":[{"ableton_id":7}]})", "invalid type"},
           {R"({"chains":[)", "parse error"},
       }) {
    auto read = read_rack_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.text << " -> " << read.error();
  }
  // Unknown keys such as x, a device with no fields and a null note must still be readable.
  auto lenient = read_rack_json(R"({"chains":[{"index":1,"devices":[{}],"x":1}],"drum_pads":[{"note":null}]})");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->chains[0].index, 1);
}

TEST(ProjectedRecordsJson, OptionalKeysAndOrder) {
  ProjectSchema schema;
  schema.session_id = "session-1";
  schema.name = "Session 1";
  TrackObj track;
  track.id = "session-1::t::1";
  DeviceObj device;
  device.id = "d";
  device.track_id = track.id;
  device.als_id = "als:1/2";
  track.devices.push_back(device);
  schema.tracks.push_back(track);
  auto out = json::parse(to_json_text(schema));
  EXPECT_FALSE(out["tracks"][0].contains("als_id"));
  EXPECT_EQ(out["tracks"][0]["devices"][0]["als_id"], "als:1/2");
  EXPECT_TRUE(out["tracks"][0]["devices"][0]["rack"].is_null());
  // The raw text is compared because parsing into plain json sorts the keys and would hide their
  // order. The 60 is the length of the expected piece, so both must change together.
  EXPECT_EQ(to_json_text(schema).substr(0, 60),
            R"({"session_id":"session-1","name":"Session 1","has_snapshot":)");
  // id comes before ableton_id here, so to_json has to return a type that keeps insertion order.
  // The unset als_id adds no key.
  std::vector<std::string> keys;
  auto track_json = to_json(track);
  for (auto& [key, value] : track_json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ableton_id", "name", "number", "type", "color", "group_id",
                                            "chain_index", "devices"}));
}

}  // namespace
}  // namespace tavrin::schema_projection
