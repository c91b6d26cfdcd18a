// The capture bundle: event lines, the byte budget, reading bundles back, the file name, and
// the export command over a stored take.
#include "capture/capture_bundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/command_fixture.hpp"

namespace tavrin::capture_bundle {
namespace {

using nlohmann::json;

// Id and title are derived from the timestamp, so an event made with 7 is titled T7 and can be
// recognised in the output.
SavedSessionEvent event(std::string type, uint64_t timestamp, std::optional<std::string> payload = std::nullopt) {
  SavedSessionEvent e;
  e.id = std::to_string(timestamp);
  e.type = std::move(type);
  e.timestamp_ms = timestamp;
  e.title = "T" + std::to_string(timestamp);
  e.description = "D";
  e.source = "control_surface";
  e.payload = std::move(payload);
  return e;
}

// Leaves the capture name and the end time unset, so tests that need them set them afterwards.
SavedSession take_of(std::vector<SavedSessionEvent> events) {
  SavedSession take;
  take.meta.id = "session-42";
  take.meta.name = "Session 42";
  take.meta.started_at_ms = 42;
  take.events = std::move(events);
  return take;
}

TEST(WireLine, KeysAndPayloadKeysComeOutInByteOrder) {
  // Byte order puts capitals before small letters, so "B" comes before "a" and "z". The sorting
  // reaches into nested objects, while array order is kept.
  EXPECT_EQ(wire_line(event("tempo_changed", 7, R"({ "z": 1, "B": {"y": 2, "a": [3]}, "a": null })")).dump(),
            R"({"description":"D","event_type":"tempo_changed","payload":{"B":{"a":[3],"y":2},"a":null,"z":1},)"
            R"("protocol":"tavrin.v2","source":"control_surface","timestamp_ms":7,"title":"T7"})");
  // A payload that can't be parsed and one that is missing both become an empty object, so a
  // reader finds an object there. The text "null" is valid JSON and stays null.
  EXPECT_EQ(wire_line(event("x", 1, "not json"))["payload"], json::object());
  EXPECT_EQ(wire_line(event("live_set_snapshot", 1))["payload"], json::object());
  EXPECT_TRUE(wire_line(event("x", 1, "null"))["payload"].is_null());
}

TEST(BundleText, HeaderThenEventLinesWithoutHeartbeats) {
  auto take = take_of({event("heartbeat", 1), event("track_created", 2, R"({"k":1})"), event("heartbeat", 3)});
  take.meta.capture_name = "Night";
  take.meta.ended_at_ms = 9;
  std::string text = bundle_from_session(take, std::string("0.1.0"), 1234, BUNDLE_BUDGET_BYTES);
  // Unlike the event lines, the header keeps a fixed key order. Its event_count is 1 because the
  // two heartbeats are left out before counting, and they don't count as dropped.
  EXPECT_EQ(text,
            R"({"kind":"tavrin.capture_bundle","version":1,"origin":"tavrin_export","app_version":"0.1.0",)"
            R"("exported_at_ms":1234,"session_id":"session-42","capture_name":"Night","started_at_ms":42,)"
            R"("ended_at_ms":9,"event_count":1,"snapshots_dropped":0,"events_dropped":0})"
            "\n" +
                wire_line(take.events[1]).dump() + "\n");
  // The header alone is longer than the 100 bytes allowed here and is still written, since the
  // budget covers just the event lines.
  auto only_heartbeats = bundle_from_session(take_of({event("heartbeat", 1)}), std::nullopt, 0, 100);
  EXPECT_EQ(std::count(only_heartbeats.begin(), only_heartbeats.end(), '\n'), 1);
  // Without a capture name the take's own name goes into the header.
  EXPECT_EQ(parse_bundle(only_heartbeats)->header.capture_name, "Session 42");
}

// Lines of a given size: "S" marks a snapshot line; each line costs its length plus 1.
std::vector<BundleLine> lines_of(const std::string& kinds, size_t length = 9) {
  std::vector<BundleLine> lines;
  // The last character of each line is its position, which lets a test name the survivors. It is a
  // single digit, so up to ten lines can be told apart.
  for (size_t i = 0; i < kinds.size(); ++i)
    lines.push_back({std::string(length - 1, 'a') + static_cast<char>('0' + i), kinds[i] == 'S'});
  return lines;
}
std::string kept_positions(const std::vector<BundleLine>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.text.back();
  return out;
}

TEST(TrimToBudget, DropsMiddleSnapshotsFirstThenOldLinesSparingTheLeadingSnapshot) {
  struct Case {
    const char* kinds;
    uint64_t budget;
    const char* kept;
    uint64_t snapshots_dropped;
    uint64_t events_dropped;
  };
  // Every line costs 10 bytes.
  const Case cases[] = {
      {"eeee", 40, "0123", 0, 0},       // exactly the budget: nothing goes
      {"eeee", 39, "123", 0, 1},        // the oldest line goes
      {"SeSeSeS", 60, "012356", 1, 0},  // middle snapshots go newest first...
      {"SeSeSeS", 50, "01356", 2, 0},   // ...the first and the last stay
      {"SeSeSeS", 40, "0356", 2, 1},    // then the line right after the leading snapshot
      {"SeeS", 20, "03", 0, 2},         // two snapshots: none dropped in the first step
      {"See", 9, "", 0, 3},             // the leading snapshot goes last, when it alone is too big
      {"eSe", 10, "1", 0, 2},           // a snapshot is spared once it is the oldest line
  };
  for (const auto& c : cases) {
    auto lines = lines_of(c.kinds, 9);
    auto dropped = trim_to_budget(lines, c.budget);
    SCOPED_TRACE(std::string(c.kinds) + " within " + std::to_string(c.budget));
    EXPECT_EQ(kept_positions(lines), c.kept);
    EXPECT_EQ(dropped.snapshots_dropped, c.snapshots_dropped);
    EXPECT_EQ(dropped.events_dropped, c.events_dropped);
  }
}

TEST(BundleText, ALargeTakeIsTrimmedToTheBudgetOfEventLines) {
  std::vector<SavedSessionEvent> events;
  const std::string big_payload = R"({"blob":")" + std::string(100'000, 'x') + R"("})";
  // Every tenth event is a snapshot, at 0, 10 and so on up to 60. With about 100 kB each, the 70
  // events come to some 7 MB.
  for (int i = 0; i < 70; ++i) events.push_back(event(i % 10 == 0 ? "live_set_snapshot" : "parameter_changed", i, big_payload));
  std::string text = bundle_from_session(take_of(std::move(events)), std::nullopt, 0, BUNDLE_BUDGET_BYTES);
  auto header_end = text.find('\n');
  // The header line is cut off before measuring because it isn't part of the budget.
  EXPECT_LE(text.size() - header_end - 1, BUNDLE_BUDGET_BYTES);
  auto parsed = parse_bundle(text);
  ASSERT_TRUE(parsed) << parsed.error();
  // 7 snapshots: the 5 middle ones go first, then the oldest non-snapshot lines.
  EXPECT_EQ(parsed->header.snapshots_dropped, 5u);
  EXPECT_EQ(parsed->header.event_count, parsed->events.size());
  // Whatever the budget lets through, each event is either kept or counted in one of the two
  // dropped fields.
  EXPECT_EQ(parsed->header.event_count + parsed->header.events_dropped + parsed->header.snapshots_dropped, 70u);
  EXPECT_EQ(parsed->events.front()["event_type"], "live_set_snapshot");
  // The leading snapshot survives with time 0, so a reader still has the starting state, and the
  // newest event at 69 stays as well.
  EXPECT_EQ(parsed->events.front()["timestamp_ms"], 0);
  EXPECT_EQ(parsed->events.back()["timestamp_ms"], 69);
}

TEST(ParseBundle, RefusesWhatItCannotReadWithItsTexts) {
  const std::string header = R"({"kind":"tavrin.capture_bundle","version":1,"origin":"o","session_id":"s",)"
                             R"("started_at_ms":1,"event_count":2})";
  const std::pair<std::string, std::string> failures[] = {
      {"", "The capture file is empty."},
      {" \n\t\r\n", "The capture file is empty."},
      {R"({"kind":"other","version":1,"origin":"o","session_id":"s","started_at_ms":1,"event_count":0})",
       "Not a Tavrin capture file (kind other)."},
      {R"({"kind":"tavrin.capture_bundle","version":2,"origin":"o","session_id":"s","started_at_ms":1,"event_count":0})",
       "This capture file is version 2; this Tavrin reads up to 1."},
      {header + "\n{\"a\":1}\n\n  \nnot json\n", "Line 3 of the capture file is not JSON: "},
  };
  for (const auto& [text, message] : failures) {
    auto parsed = parse_bundle(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with(message)) << parsed.error();
  }
  // In order: no origin, a repeated key, a version given as text, something after the closing
  // brace, an array instead of an object, and a cut-off object. A repeated key is refused even
  // though both values are the same.
  const std::string bad_headers[] = {
      R"({"kind":"tavrin.capture_bundle","version":1,"session_id":"s","started_at_ms":1,"event_count":0})",
      R"({"kind":"tavrin.capture_bundle","kind":"tavrin.capture_bundle","version":1,"origin":"o","session_id":"s","started_at_ms":1,"event_count":0})",
      R"({"kind":"tavrin.capture_bundle","version":"1","origin":"o","session_id":"s","started_at_ms":1,"event_count":0})",
      R"({"kind":"tavrin.capture_bundle","version":1,"origin":"o","session_id":"s","started_at_ms":1,"event_count":0} x)",
      R"([1])",
      "{",
  };
  for (const auto& text : bad_headers) {
    auto parsed = parse_bundle(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("Not a Tavrin capture file (bad header: ")) << parsed.error();
  }
}

TEST(ParseBundle, ReadsOlderAndSparseHeadersAndAnyEventValue) {
  // A blank first line and CRLF line ends are accepted, an unknown key is ignored, and an older
  // version 0 passes because the check just refuses newer ones. An end time of null reads the same
  // as a missing one.
  auto parsed = parse_bundle(
      "\r\n{\"kind\":\"tavrin.capture_bundle\",\"version\":0,\"origin\":\"x\",\"session_id\":\"s\",\"started_at_ms\":5,"
      "\"event_count\":9,\"extra\":true,\"ended_at_ms\":null}\r\n[1,2]\r\n\"text\"\n");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->header.version, 0u);
  EXPECT_EQ(parsed->header.events_dropped, 0u);
  EXPECT_EQ(parsed->header.ended_at_ms, std::nullopt);
  EXPECT_EQ(parsed->header.event_count, 9u);  // not compared with the lines
  // Event lines may be any JSON value, so an array and a bare string are kept as they are.
  ASSERT_EQ(parsed->events.size(), 2u);
  EXPECT_EQ(parsed->events[1], "text");
}

TEST(BundleFileName, OneDashPerCharacterTrimmedAtTheEnds) {
  const std::pair<std::optional<std::string>, std::string> names[] = {
      {"My Song (v2)", "tavrin-capture-My-Song--v2.jsonl"},
      {std::nullopt, "tavrin-capture-capture.jsonl"},
      {"Session 1700000000000", "tavrin-capture-Session-1700000000000.jsonl"},
      {"Späti ✓", "tavrin-capture-Sp-ti.jsonl"},
      {"((()))", "tavrin-capture-.jsonl"},
  };
  // Each character outside the plain letters and digits becomes one dash, then dashes at both ends
  // go: "My Song (v2)" turns into "My-Song--v2-" and loses the last one. The "ä" gives one dash
  // although it takes two bytes in UTF-8. A missing name falls back to "capture", while a name
  // made up of brackets ends up empty.
  for (const auto& [name, file] : names) EXPECT_EQ(bundle_file_name(name), file);
}

struct ExportCommand : test::CommandTest {};

TEST_F(ExportCommand, PicksTheNamedTakeTheCurrentOneOrTheLatestOne) {
  // A null sessionId means no take was named, and with an empty library there is nothing to fall
  // back on.
  EXPECT_EQ(error("export_capture_bundle", {{"sessionId", nullptr}}), NOTHING_CAPTURED_YET);
  add_take("session-10", 10, "20");
  add_take("session-30", 30, "40");
  add_event("session-10", "track_created", 11, "'{\"b\":1,\"a\":2}'");
  add_event("session-10", "heartbeat", 12);
  exec("UPDATE sessions SET capture_name = 'My Song (v2)' WHERE id = 'session-10'");

  // No take is current yet, so the one that started last is chosen, at 30.
  auto latest = ok("export_capture_bundle", {{"sessionId", nullptr}});
  EXPECT_EQ(latest["file_name"], "tavrin-capture-Session-30.jsonl");
  make_current("session-10", 10);
  // Once a take is current it wins over the newer session-30, and leaving sessionId out works like
  // passing null.
  auto current = ok("export_capture_bundle", json::object());
  EXPECT_EQ(current["file_name"], "tavrin-capture-My-Song--v2.jsonl");
  EXPECT_EQ(current["event_count"], 1);
  EXPECT_EQ(current["events_dropped"], 0);
  std::vector<std::string> keys;
  // The plain json type sorts its keys, so the response body is parsed again with ordered_json to
  // see the order in which it was sent.
  auto ordered = nlohmann::ordered_json::parse(run("export_capture_bundle", json::object())->body);
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file_name", "text", "event_count", "events_dropped"}));
  auto parsed = parse_bundle(current["text"].get<std::string>());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.session_id, "session-10");
  EXPECT_EQ(parsed->header.app_version, TAVRIN_VERSION);
  // The payload was stored with "b" first and comes out sorted, so the byte order of the event
  // lines also holds through the command.
  EXPECT_EQ(parsed->events[0]["payload"].dump(), R"({"a":2,"b":1})");
  // An unknown id is an error and doesn't fall back to the current take.
  EXPECT_EQ(error("export_capture_bundle", {{"sessionId", "nope"}}), "Saved session not found: nope");
}

}  // namespace
}  // namespace tavrin::capture_bundle
