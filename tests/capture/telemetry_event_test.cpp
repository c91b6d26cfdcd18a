/*
 * Checks how TavrinEvent, the record of one telemetry event, is read from JSON and written back.
 * deserialize takes an object by its keys or an array by position, and reports failure as an error
 * text in its result. Writing has two forms: serialize builds an ordered object, while
 * serialize_text and serialize_events produce text directly. Both forms must agree byte for byte,
 * which a run over random records checks. FIELD_ORDER links these tests, as the order of the
 * written keys and as the order of values in an array.
 */
#include "capture/telemetry_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using json = nlohmann::json;

// The index of a name is also its place in the array form: bpm is at 28 and playing at 29. Moving
// a name therefore changes the expected format of both objects and arrays.
const char* const FIELD_ORDER[] = {
    "id", "protocol", "source", "event_type", "timestamp_ms", "title", "description", "payload", "session_id",
    "track_name", "track_id", "device_id", "track_type", "device_name", "parameter_name", "parameter_value",
    "previous_parameter_value", "parameter_value_percent", "previous_parameter_value_percent",
    "parameter_display_value", "previous_parameter_display_value", "parameter_is_quantized", "clip_name",
    "sample_name", "file_path", "project_name", "project_path", "device_chain", "bpm", "playing",
    "observed_arrangement_position", "observed_arrangement_beats", "arrangement_start_beats",
    "arrangement_end_beats"};

// A small object that reads successfully, built anew on each call. Tests change or remove a key in
// their own copy, so a refusal can be traced to that key.
json required_only() {
  return json::parse(R"({"protocol":"tavrin.protocol.v1","source":"control_surface","event_type":"heartbeat",
                         "timestamp_ms":5,"title":"","description":""})");
}

TEST(TavrinEvent, WritesAll34KeysInFieldOrderWithNulls) {
  TavrinEvent event;
  event.protocol = "tavrin.v2";
  auto out = event.serialize();
  // This has to be an ASSERT: the loop below indexes FIELD_ORDER by position and would run past
  // its end if more keys were written.
  ASSERT_EQ(out.size(), 34u);
  std::size_t i = 0;
  for (auto it = out.begin(); it != out.end(); ++it, ++i) EXPECT_EQ(it.key(), FIELD_ORDER[i]);
  EXPECT_EQ(std::next(out.begin()).key(), "protocol");
  EXPECT_TRUE(out["id"].is_null());
  EXPECT_TRUE(out["payload"].is_null());
  EXPECT_TRUE(out["session_id"].is_null());
  EXPECT_TRUE(out["arrangement_end_beats"].is_null());
  EXPECT_EQ(out["timestamp_ms"], 0);
}

TEST(TavrinEvent, RequiredKeysAloneReadWithEmptyTextsKept) {
  auto event = TavrinEvent::deserialize(required_only());
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->title, "");
  EXPECT_EQ(event->description, "");
  EXPECT_EQ(event->timestamp_ms, 5u);
  TavrinEvent expected;
  expected.protocol = "tavrin.protocol.v1";
  expected.source = "control_surface";
  expected.event_type = "heartbeat";
  expected.timestamp_ms = 5;
  EXPECT_EQ(*event, expected);  // every optional field absent
}

TEST(TavrinEvent, ObjectKindsAreExact) {
  struct Case {
    const char* key;
    json value;
    bool reads;
  };
  // Kinds are not converted, except that an integer is accepted for the floating-point bpm; 5.0 is
  // refused for timestamp_ms although its value is whole. The limits are those of 64-bit integers:
  // 18446744073709551615 is 2^64 - 1 and just fits the unsigned timestamp, while
  // 9223372036854775808 is 2^63, one more than the signed id can hold. A null stands for an absent
  // optional value but is refused for timestamp_ms and title. Unknown keys are ignored.
  const Case cases[] = {
      {"timestamp_ms", 5.0, false},
      {"timestamp_ms", -1, false},
      {"timestamp_ms", "5", false},
      {"timestamp_ms", nullptr, false},
      {"timestamp_ms", json::parse("18446744073709551615"), true},
      {"id", "12", false},
      {"id", 1.5, false},
      {"id", nullptr, true},
      {"id", json::parse("-9223372036854775808"), true},
      {"id", json::parse("9223372036854775808"), false},
      {"title", nullptr, false},
      {"source", 3, false},
      {"bpm", 120, true},
      {"bpm", "120", false},
      {"playing", 1, false},
      {"playing", true, true},
      {"track_name", 7, false},
      {"track_name", nullptr, true},
      {"session_id", json::array(), false},
      {"an_extra_key", json::array({1, 2}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    auto object = required_only();
    object[c.key] = c.value;
    auto event = TavrinEvent::deserialize(object);
    EXPECT_EQ(event.has_value(), c.reads) << (event ? "" : event.error());
  }
  auto with_id = required_only();
  with_id["id"] = nullptr;
  EXPECT_FALSE(TavrinEvent::deserialize(with_id)->id);
  auto with_bpm = required_only();
  with_bpm["bpm"] = 120;
  EXPECT_EQ(TavrinEvent::deserialize(with_bpm)->bpm, 120.0);
}

TEST(TavrinEvent, MissingRequiredKeyIsNamedInFieldOrder) {
  auto object = required_only();
  object.erase("title");
  EXPECT_EQ(TavrinEvent::deserialize(object).error(), "missing field `title`");
  // The title is still missing too, but source comes earlier in the field order, so it is the one
  // named: the first gap ends the read.
  object.erase("source");
  EXPECT_EQ(TavrinEvent::deserialize(object).error(), "missing field `source`");
}

TEST(TavrinEvent, ReadsArraysOf9To34Values) {
  // Nine values reach exactly as far as session_id; the fields after it count as absent.
  json nine = json::parse(R"([null,"tavrin.v1","s","t",7,"T","D","{}","session-1"])");
  auto event = TavrinEvent::deserialize(nine);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->session_id, "session-1");
  EXPECT_FALSE(event->track_name);

  json full = nine;
  // 9 + 25 = 34 values, the full length, so one more makes the array too long.
  for (int i = 0; i < 25; ++i) full.push_back(nullptr);
  full[28] = 128;   // bpm
  full[29] = true;  // playing
  event = TavrinEvent::deserialize(full);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->bpm, 128.0);
  EXPECT_EQ(event->playing, true);

  // The value dropped is session_id, which an object may leave out. An array is refused all the
  // same, because its shortest length is fixed at nine.
  json eight = nine;
  eight.erase(8);
  EXPECT_FALSE(TavrinEvent::deserialize(eight));
  json too_long = full;
  too_long.push_back(nullptr);
  EXPECT_FALSE(TavrinEvent::deserialize(too_long));
  json wrong_kind = nine;
  // Index 4 is timestamp_ms, so the strict kinds of the object form hold for arrays as well.
  wrong_kind[4] = 7.5;
  EXPECT_FALSE(TavrinEvent::deserialize(wrong_kind));
}

TEST(TavrinEvent, OtherValuesNameTheExpectedStruct) {
  for (const char* text : {"\"x\"", "3", "null", "true"}) {
    auto event = TavrinEvent::deserialize(json::parse(text));
    ASSERT_FALSE(event) << text;
    EXPECT_NE(event.error().find("struct TavrinEvent"), std::string::npos) << event.error();
  }
}

TEST(TavrinEvent, ReadThenWriteRestoresFieldOrderAndValues) {
  // nlohmann::json keeps keys sorted by name, so the field order found in the output can only come
  // from serialize.
  json object = json::parse(R"({"track_name":"Bass","playing":false,"bpm":121.5,"id":42,"payload":"{\"a\":1}",
                                "description":"d","title":"t","timestamp_ms":9,"event_type":"x","source":"s",
                                "protocol":"tavrin.v1","parameter_is_quantized":true})");
  auto event = TavrinEvent::deserialize(object);
  ASSERT_TRUE(event) << event.error();
  auto out = event->serialize();
  std::size_t i = 0;
  for (auto it = out.begin(); it != out.end(); ++it, ++i) ASSERT_EQ(it.key(), FIELD_ORDER[i]);
  EXPECT_EQ(out["id"], 42);
  EXPECT_EQ(out["bpm"], 121.5);
  EXPECT_EQ(out["playing"], false);
  EXPECT_EQ(out["track_name"], "Bass");
  // The written object reads back to the same record, and a clone is a deep copy.
  auto again = TavrinEvent::deserialize(json::parse(event->serialize_text()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *event);
  auto copy = event->clone();
  copy.track_name = "Drums";
  EXPECT_EQ(event->track_name, "Bass");
}

// The text is written straight from the fields; it must be exactly the object form's text, for
// every kind of value: escapes, invalid UTF-8, numbers that are not finite, absent values.
TEST(TavrinEvent, TextIsTheObjectFormsText) {
  // The fixed seed gives the same draws on each run, so a failing round can be repeated.
  std::mt19937_64 random(20261214);
  // Besides quotes, control characters and valid sequences of two to four bytes, the list has
  // broken ones: a stray 0xff, sequences cut short and an encoded surrogate. Joined at random, a
  // cut sequence can stand right before a valid character, where the writer must replace the
  // broken bytes and not swallow the next one.
  const std::vector<std::string> pieces = {"a", "Filter Freq", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f",
                                           "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb9", "\xff", "\xc3",
                                           "\xed\xa0\x80", "\xe2\x82", "/", "{\"k\":1}", ""};
  // The extremes are the smallest positive and the largest finite double. NaN and the infinities
  // have no JSON form, and the library writes them as null, so the direct writer has to do the
  // same.
  const std::vector<double> numbers = {0.0, -0.0, 0.1, 1.0, 120.0, 1e20, 1e-7, 123456789.125, 5e-324, 1.7976931348623157e308,
                                       std::nan(""), INFINITY, -INFINITY};
  auto text = [&] {
    std::string out;
    for (int n = static_cast<int>(random() % 5); n > 0; --n) out += pieces[random() % pieces.size()];
    return out;
  };
  auto maybe_text = [&]() -> std::optional<std::string> {
    if (random() % 3 == 0) return std::nullopt;
    return text();
  };
  auto maybe_number = [&]() -> std::optional<double> {
    if (random() % 3 == 0) return std::nullopt;
    return numbers[random() % numbers.size()];
  };
  std::vector<TavrinEvent> events;
  for (int round = 0; round < 300; ++round) {
    TavrinEvent e;
    if (random() % 2) e.id = static_cast<int64_t>(random()) * (random() % 2 ? 1 : -1);
    e.protocol = text();
    e.event_type = text();
    // Draws from the full 64-bit range, so times above the signed maximum are written too.
    e.timestamp_ms = random();
    e.title = text();
    e.payload = maybe_text();
    e.session_id = maybe_text();
    e.track_name = maybe_text();
    e.device_chain = maybe_text();
    e.parameter_value = maybe_number();
    e.previous_parameter_value_percent = maybe_number();
    e.bpm = maybe_number();
    if (random() % 3) e.playing = random() % 2 == 0;
    e.arrangement_end_beats = maybe_number();
    // The replace handler is needed because dump by default throws on invalid UTF-8. An indent of
    // -1 gives compact text without line breaks.
    ASSERT_EQ(e.serialize_text(), e.serialize().dump(-1, ' ', false, json::error_handler_t::replace));
    events.push_back(std::move(e));
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : events) list.push_back(e.serialize());
  EXPECT_EQ(serialize_events(events), list.dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST(TavrinEvent, ListIsAnArrayOfRecords) {
  TavrinEvent a, b;
  a.event_type = "a";
  b.event_type = "b";
  std::vector<TavrinEvent> events{a, b};
  auto list = json::parse(serialize_events(events));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["event_type"], "b");
  EXPECT_EQ(serialize_events({}), "[]");
}

}  // namespace
}  // namespace tavrin
