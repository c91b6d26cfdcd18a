/*
 * A raw JSON message is turned into a flat event record, and these tests fix each rule of that
 * step. normalize_event_json fills in missing envelope fields, finds detail fields under their
 * aliases at the top level and then in the payload, and stores the payload as text. It refuses
 * non-objects and unsupported protocols; other envelope values of a wrong type pass through, and
 * TavrinEvent::deserialize turns them down afterwards. The alias table also checks each record
 * against the separate lookup functions, and the last test runs both stages through the
 * command-line program.
 */
#include "capture/event_normalizer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/take_state.hpp"
#include "capture/telemetry_event.hpp"
#include "support/test_support.hpp"

namespace tavrin::capture_listener {
namespace {

using json = nlohmann::json;

// The 25 detail fields of a record, which must read as null when the message supplies no usable
// value.
const char* const DETAIL_KEYS[] = {
    "track_name", "track_id", "track_type", "device_id", "device_name", "parameter_name", "clip_name",
    "sample_name", "file_path", "project_name", "project_path", "device_chain", "bpm", "playing",
    "observed_arrangement_position", "observed_arrangement_beats", "arrangement_start_beats",
    "arrangement_end_beats", "parameter_value", "previous_parameter_value", "parameter_value_percent",
    "previous_parameter_value_percent", "parameter_display_value", "previous_parameter_display_value",
    "parameter_is_quantized"};

// For messages that should be accepted. The text must be valid JSON, since json::parse throws
// otherwise; a refusal is recorded as a failure and gives back a null value.
json normalized(std::string_view text) {
  auto out = normalize_event_json(json::parse(text));
  EXPECT_TRUE(out) << text << ": " << (out ? "" : out.error());
  return out ? *out : json();
}

// The normaliser's detail fields must be exactly what the three lookups give for each alias list.
void expect_details_match_lookups(std::string_view text, const json& out) {
  // Parsed afresh from the text, so the expected values come from the message itself and not from
  // the record under test.
  json message = json::parse(text);
  json payload;
  if (auto p = message.find("payload"); p != message.end()) {
    // Text is parsed with exceptions turned off: a payload such as "not json" becomes a discarded
    // value, which is no object and so is not searched below.
    payload = p->is_string() ? json::parse(p->get<std::string>(), nullptr, false) : *p;
    // The lookups get the payload in its text form, as the record holds it; the original was
    // copied out in the line above, so the order matters.
    message["payload"] = out["payload"];
  }
  const json* details = payload.is_object() ? &payload : nullptr;
  for (const auto& field : DETAIL_FIELDS) {
    SCOPED_TRACE(std::string(field.record_key));
    // The span stops at alias_count, so slots of the array past that count are not tried as keys.
    std::span<const std::string_view> keys(field.aliases.data(), field.alias_count);
    // Starts as null, so a lookup that finds no usable value demands null in the record.
    json expected;
    if (field.kind == DetailKind::Text) {
      if (auto v = find_string(message, details, keys)) expected = *v;
    } else if (field.kind == DetailKind::Number) {
      if (auto v = find_f64(message, details, keys)) expected = *v;
    } else {
      // find_bool takes two separate keys, not a span, so a flag field needs exactly two aliases.
      // This is checked before keys[1] is read, as indexing past the end of a span is undefined.
      ASSERT_EQ(keys.size(), 2u);
      if (auto v = find_bool(message, details, keys[0], keys[1])) expected = *v;
    }
    // The record is const here, and nlohmann's const operator[] needs the key to exist, so a
    // detail field has to be present even when it is null.
    EXPECT_EQ(out[std::string(field.record_key)], expected);
  }
}

TEST(EventNormalizer, FillsTheEnvelopeFromTheCatalog) {
  // The clock is read before and after the call because the filled-in timestamp cannot be known
  // exactly, only bounded.
  auto before = *session::system_time_ms();
  auto out = normalized(R"({"event_type":"track_created"})");
  auto after = *session::system_time_ms();
  EXPECT_EQ(out["protocol"], "tavrin.protocol.v1");
  EXPECT_EQ(out["source"], "unknown");
  EXPECT_EQ(out["title"], "Track Created");
  EXPECT_EQ(out["description"], "A track was created in Ableton.");
  EXPECT_EQ(out["payload"], "{}");
  EXPECT_TRUE(out["session_id"].is_null());
  ASSERT_TRUE(out["timestamp_ms"].is_number_unsigned());
  EXPECT_GE(out["timestamp_ms"].get<uint64_t>(), before);
  EXPECT_LE(out["timestamp_ms"].get<uint64_t>(), after);
  for (const char* field : DETAIL_KEYS) EXPECT_TRUE(out[field].is_null()) << field;
  // An id is not made up for a message without one, and the event read from the record has none
  // either.
  EXPECT_FALSE(out.contains("id"));

  // Shows that the filled-in defaults have the types the reader demands.
  auto event = TavrinEvent::deserialize(out);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->event_type, "track_created");
  EXPECT_FALSE(event->id);
}

// A missing or non-string event_type becomes "unknown", while an empty string is kept. A protocol
// that is missing, null or a number counts as not given, but a string has to match exactly: "" and
// " tavrin.v1" are refused.
TEST(EventNormalizer, EventTypeAndProtocolCases) {
  struct Case {
    const char* message;
    const char* event_type;  // nullptr: the message is refused
    // Holds the expected title, or the whole error text when event_type is nullptr.
    const char* title_or_error;
  };
  const Case cases[] = {
      {R"({})", "unknown", "Tavrin Event: unknown"},
      {R"({"event_type":""})", "", "Tavrin Event: "},
      {R"({"event_type":7})", "unknown", "Tavrin Event: unknown"},
      {R"({"event_type":"Heartbeat"})", "Heartbeat", "Tavrin Event: Heartbeat"},
      {R"({"protocol":"tavrin.v2","event_type":"heartbeat"})", "heartbeat", "Heartbeat Received"},
      {R"({"protocol":"tavrin.v1"})", "unknown", "Tavrin Event: unknown"},
      {R"({"protocol":2})", "unknown", "Tavrin Event: unknown"},
      {R"({"protocol":null})", "unknown", "Tavrin Event: unknown"},
      {R"({"protocol":"TAVRIN.V1"})", nullptr, "Unsupported protocol: TAVRIN.V1"},
      {R"({"protocol":"tavrin.v3"})", nullptr, "Unsupported protocol: tavrin.v3"},
      {R"({"protocol":""})", nullptr, "Unsupported protocol: "},
      {R"({"protocol":" tavrin.v1"})", nullptr, "Unsupported protocol:  tavrin.v1"},
      {R"({"title":"","description":"mine","event_type":"heartbeat"})", "heartbeat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto out = normalize_event_json(json::parse(c.message));
    if (!c.event_type) {
      // Has to stop the test if the message was accepted, because calling error() on a result that
      // holds a value is undefined.
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.title_or_error);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["event_type"], c.event_type);
    EXPECT_EQ((*out)["title"], c.title_or_error);
  }
  auto v2 = normalized(R"({"protocol":"tavrin.v2"})");
  EXPECT_EQ(v2["protocol"], "tavrin.v2");
  // A numeric protocol is replaced by the default, not copied into the record.
  EXPECT_EQ(normalized(R"({"protocol":2})")["protocol"], "tavrin.protocol.v1");
}

// The third text is a JSON string that contains an object. It is refused as a message, although a
// payload written that way is parsed and searched.
TEST(EventNormalizer, NonObjectsAreRefused) {
  for (const char* text : {"[]", "3", "\"{}\"", "null"})
    EXPECT_EQ(normalize_event_json(json::parse(text)).error(), "event JSON was not an object") << text;
}

// The order of the aliases decides, not the order in the message: path beats sample_path though it
// is written second. A value of the wrong type or an empty text is passed over and the search goes
// on, so a track_id of 5 gives way to trackId "t-5". For flags, 9223372036854775807 fits a signed
// 64-bit integer and reads as false, while one more does not fit and gives null.
TEST(EventNormalizer, AliasPrecedenceAndUsability) {
  struct Case {
    const char* message;
    const char* field;
    // Held as json so that one table can expect texts, numbers, flags and, through nullptr, null.
    json expected;
  };
  const Case cases[] = {
      // Every key at the top level is tried before any key in the payload.
      {R"({"track":"Top","payload":{"track_name":"Nested"}})", "track_name", "Top"},
      {R"({"track_name":"","track":"Alias"})", "track_name", "Alias"},
      {R"({"track_name":"","payload":{"track_name":"Nested"}})", "track_name", "Nested"},
      {R"({"selected_track_name":"Late","selectedTrack":"Early"})", "track_name", "Early"},
      {R"({"track_id":5})", "track_id", nullptr},
      {R"({"track_id":5,"trackId":"t-5"})", "track_id", "t-5"},
      {R"({"device":"Operator","plugin_name":"Serum"})", "device_name", "Operator"},
      {R"({"param":"Cutoff"})", "parameter_name", "Cutoff"},
      {R"({"sample_path":"/a.wav","path":"/b.wav"})", "file_path", "/b.wav"},
      {R"({"set_name":"Song"})", "project_name", "Song"},
      {R"({"live_set_path":"/s.als"})", "project_path", "/s.als"},
      {R"({"chain":"A > B"})", "device_chain", "A > B"},
      // Numbers: any JSON number, never a string.
      {R"({"payload":"{\"tempo\":120}"})", "bpm", 120.0},
      {R"({"payload":{"tempo":"120"}})", "bpm", nullptr},
      {R"({"bpm":"128","tempo":90})", "bpm", 90.0},
      {R"({"bpm":1e2})", "bpm", 100.0},
      {R"({"value":0.25,"param_value":0.5})", "parameter_value", 0.25},
      {R"({"before_value":-3})", "previous_parameter_value", -3.0},
      {R"({"normalized_percent":50})", "parameter_value_percent", 50.0},
      {R"({"previous_value_percent":10.5})", "previous_parameter_value_percent", 10.5},
      {R"({"observed_arrangement_beats":16})", "observed_arrangement_beats", 16.0},
      {R"({"arrangement_end_beats":"8"})", "arrangement_end_beats", nullptr},
      // Flags: booleans, or integers where only 1 is true.
      {R"({"playing":1})", "playing", true},
      {R"({"playing":2})", "playing", false},
      {R"({"playing":0})", "playing", false},
      {R"({"playing":-1})", "playing", false},
      {R"({"playing":1.0,"is_playing":true})", "playing", true},
      {R"({"playing":1.0})", "playing", nullptr},
      {R"({"playing":9223372036854775808})", "playing", nullptr},
      {R"({"playing":9223372036854775807})", "playing", false},
      {R"({"playing":"true"})", "playing", nullptr},
      {R"({"is_quantized":true})", "parameter_is_quantized", true},
      {R"({"payload":{"is_quantized":1}})", "parameter_is_quantized", true},
      // Texts: only non-empty strings.
      {R"({"display_value":"12 dB"})", "parameter_display_value", "12 dB"},
      {R"({"previous_display_value":""})", "previous_parameter_display_value", nullptr},
      {R"({"observed_arrangement_position":"1.1.1"})", "observed_arrangement_position", "1.1.1"},
      // A payload that is not an object (or text of one) is not looked into.
      {R"({"payload":"[{\"track\":\"x\"}]"})", "track_name", nullptr},
      {R"({"payload":"not json {\"track\":\"x\"}"})", "track_name", nullptr},
      {R"({"payload":"  {\"track\":\"Spaced\"}"})", "track_name", "Spaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto out = normalized(c.message);
    EXPECT_EQ(out[c.field], c.expected);
    EXPECT_TRUE(TavrinEvent::deserialize(out).has_value());
    // Compares all detail fields, so a value that also landed in a field the case does not name is
    // caught.
    expect_details_match_lookups(c.message, out);
  }
}

// A payload sent as text is kept byte for byte, spacing and key order included. Other values are
// written compactly, with object keys sorted because nlohmann's default object is an ordered map:
// {"b":1,"a":[1, 2.5]} becomes {"a":[1,2.5],"b":1}. A missing payload gives "{}", but an explicit
// null gives "null".
TEST(EventNormalizer, PayloadBecomesText) {
  struct Case {
    const char* message;
    const char* payload;
  };
  const Case cases[] = {
      {R"({})", "{}"},
      {R"({"payload":{"b":1,"a":[1, 2.5]}})", R"({"a":[1,2.5],"b":1})"},
      {R"({"payload":null})", "null"},
      {R"({"payload":[3, true]})", "[3,true]"},
      {R"({"payload":false})", "false"},
      {R"({"payload":"not json at all"})", "not json at all"},
      {R"({"payload":"{ \"b\": 1,  \"a\": 2 }"})", R"({ "b": 1,  "a": 2 })"},
      {R"({"payload":{"name":"Bäss ✓"}})", R"({"name":"Bäss ✓"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(normalized(c.message)["payload"], c.payload);
  }
}

// Defaults replace missing keys, not bad values: a null title counts as present, stays null and is
// turned down by the reader. The timestamp must be a non-negative JSON integer, so 5.0 fails
// although it is a whole number.
TEST(EventNormalizer, PresentEnvelopeValuesPassThroughForTheReaderToJudge) {
  struct Case {
    const char* message;
    bool reads;
  };
  const Case cases[] = {
      {R"({"timestamp_ms":5})", true},
      {R"({"timestamp_ms":5.5})", false},
      {R"({"timestamp_ms":5.0})", false},
      {R"({"timestamp_ms":"5"})", false},
      {R"({"timestamp_ms":-5})", false},
      {R"({"title":null})", false},
      {R"({"source":null})", false},
      {R"({"description":3})", false},
      {R"({"session_id":"s-1"})", true},
      {R"({"session_id":3})", false},
      {R"({"id":12})", true},
      {R"({"id":"12"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto out = normalized(c.message);
    // normalized() has already required the first stage to accept the message, so a false here is
    // the reader's verdict alone.
    EXPECT_EQ(TavrinEvent::deserialize(out).has_value(), c.reads);
  }
  auto stamped = normalized(R"({"timestamp_ms":5,"source":"control_surface","id":12})");
  EXPECT_EQ(stamped["timestamp_ms"], 5);
  EXPECT_EQ(stamped["source"], "control_surface");
  EXPECT_EQ(stamped["id"], 12);
}

// The choice falls inside json::parse, whose object keeps the last value for a repeated key, so
// the normaliser never sees the earlier ones.
TEST(EventNormalizer, LastOccurrenceOfADuplicateKeyCounts) {
  auto out = normalized(R"({"event_type":"heartbeat","event_type":"tempo_changed","bpm":90,"bpm":120})");
  EXPECT_EQ(out["event_type"], "tempo_changed");
  EXPECT_EQ(out["bpm"], 120.0);
}

// Keys the record has no field for are kept, and an alias such as track stays beside the field it
// fills.
TEST(EventNormalizer, UnrelatedKeysStayAndLookupsAreReusable) {
  auto out = normalized(R"({"bridge_version":"1.2","track":"Bass"})");
  EXPECT_EQ(out["bridge_version"], "1.2");
  EXPECT_EQ(out["track"], "Bass");

  json top = json::parse(R"({"a":"","b":2})");
  json payload = json::parse(R"({"a":"p","b":"q"})");
  const std::string_view keys[] = {"a", "b"};
  // At the top level a is empty and b is a number, so neither is a usable text and the payload's a
  // answers. With no payload, the next call finds nothing.
  EXPECT_EQ(find_string(top, &payload, keys), "p");
  EXPECT_EQ(find_string(top, nullptr, keys), std::nullopt);
  EXPECT_EQ(find_f64(top, &payload, keys), 2.0);
  EXPECT_EQ(find_bool(top, &payload, "a", "b"), false);  // 2 is an integer other than 1
  EXPECT_EQ(find_bool(payload, nullptr, "a", "b"), std::nullopt);
}

TEST(EventNormalizer, CliPrintsTheRecordOrTheRefusal) {
  auto ok = test::run_process({TAVRIN_CLI_PATH, "normalize", R"({"event_type":"track_created"})"});
  ASSERT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  // Parsed as ordered_json because plain json sorts its keys, which would hide that id is printed
  // first.
  auto record = nlohmann::ordered_json::parse(ok.out);
  // The size is checked before the indexing below, since operator[] on a mutable json adds a
  // missing key as null and would change the count.
  ASSERT_EQ(record.size(), 34u);
  EXPECT_EQ(record.begin().key(), "id");
  EXPECT_EQ(record["protocol"], "tavrin.protocol.v1");
  EXPECT_EQ(record["source"], "unknown");
  EXPECT_EQ(record["title"], "Track Created");
  EXPECT_EQ(record["description"], "A track was created in Ableton.");
  EXPECT_EQ(record["payload"], "{}");
  for (const char* field : DETAIL_KEYS) EXPECT_TRUE(record[field].is_null()) << field;

  struct Refusal {
    const char* message;
    const char* starts_with;
  };
  // One message for each stage that can refuse: the protocol check, the object check, the reader
  // and the JSON parser. The first two end in a newline and so fix the whole line; the others give
  // just the opening, as the rest is detail about the failure.
  const Refusal refusals[] = {
      {R"({"protocol":"TAVRIN.V1"})", "Unsupported protocol: TAVRIN.V1\n"},
      {"[1]", "event JSON was not an object\n"},
      {R"({"timestamp_ms":1.5})", "The control surface's message was accepted but cannot become an event: "},
      {"{", "json parse: "},
  };
  for (const auto& r : refusals) {
    auto out = test::run_process({TAVRIN_CLI_PATH, "normalize", r.message});
    EXPECT_EQ(out.exit_code, 1) << r.message;
    // The refusal is expected on standard output, together with exit code 1.
    EXPECT_TRUE(out.out.starts_with(r.starts_with)) << out.out;
  }
}

}  // namespace
}  // namespace tavrin::capture_listener
