/*
 * Checks how coverage_of turns stored events into the set of watched tracks, the list of devices
 * that were only partly captured and the sentence that tells the reader so. The helpers build
 * events whose payload is raw JSON text, so malformed payloads can be passed as easily as good
 * ones. A case for one take goes through the local wrapper, and the last test hands over pointers
 * to two takes.
 */
#include <gtest/gtest.h>

#include "read_models/report/test_texts.hpp"
#include "read_models/report/coverage.hpp"

namespace tavrin::report {
namespace {

// The type says what happened, while the payload and track go in through test_content. Each event
// has the id "1", so no case here can depend on ids.
StoredEvent coverage_event(std::string type, Text payload, Text track = std::nullopt) {
  StoredEvent e;
  e.id = "1";
  e.type = test_string(std::move(type));
  test_content(e, [&](EventContent& c) {
    c.payload = test_text(payload);
    c.track = test_text(track);
  });
  return e;
}

// One take's events.
Coverage coverage_of(std::vector<StoredEvent> events) {
  // The qualified name reaches the function under test, not this wrapper. The pointer is good for
  // the whole call because events lives until the wrapper returns.
  return report::coverage_of(std::vector<const std::vector<StoredEvent>*>{&events});
}

StoredEvent coverage_focus(Text payload, Text track = std::nullopt) {
  return coverage_event("focus_changed", std::move(payload), std::move(track));
}

TEST(ReportCoverage, NoFocusChangeMeansNothingWasObserved) {
  // The event names a track both in its payload and on itself, so the empty result follows from
  // its type alone.
  const Coverage c = coverage_of({coverage_event("parameter_changed", R"({"track_name":"Bass"})", "Bass")});
  EXPECT_FALSE(c.observed);
  EXPECT_TRUE(c.watched_track_names.empty());
  EXPECT_FALSE(c.partial);
  EXPECT_FALSE(c.limit_sentence);
}

TEST(ReportCoverage, WatchedTracksComeFromThePayloadNameElseTheEventsTrack) {
  const Coverage c = coverage_of({
      coverage_focus("not json", " Pad "),                       // unreadable payload: the event's track
      coverage_focus(R"({"track_name":"  BASS "})", "Other"),    // the payload's name wins, trimmed and lowered
      coverage_focus(R"({"track_name":"0"})", "Ärger"),          // a name of "0" does not count
      coverage_focus("[1]", "Keys"),                             // not an object
      coverage_focus(R"({"track_name":5})", std::nullopt),      // no name at all
      coverage_focus(std::nullopt, "  "),
      coverage_focus("\xEF\xBB\xBF{\"track_name\":\"Vox\"}", "Drums"),  // a byte order mark: no JSON
  });
  EXPECT_TRUE(c.observed);
  // Seven events leave five names, as the fifth and sixth offer no usable one. Lowering also
  // reaches letters outside ASCII: "Ärger" becomes "ärger".
  EXPECT_EQ(c.watched_track_names, (std::set<std::string>{"pad", "bass", "ärger", "keys", "drums"}));
  EXPECT_FALSE(c.partial);
}

TEST(ReportCoverage, EachDeviceKeepsItsWorstShortfallAndTheWorstComeFirst) {
  const Coverage c = coverage_of({coverage_focus(R"({"truncated_devices":[
    {"device_name":"Operator","watched":8,"available":12},
    {"device_name":"Reverb","watched":2,"available":3},
    {"device_name":"Operator","watched":8,"available":10},
    {"device_name":"Reverb","watched":1,"available":7},
    {"device_name":"  ","watched":4,"available":8},
    {"device_name":"Bad","watched":0,"available":8},
    {"device_name":"Bad","watched":1.5,"available":8},
    {"device_name":"Bad","watched":8,"available":8},
    {"device_name":"Bad","watched":"1","available":8},
    [1,2], null, 7]})")});
  ASSERT_EQ(c.truncated_devices.size(), 3u);
  const std::vector<std::tuple<std::string, double, double, double>> expected = {
      {"Reverb", 1, 7, 6}, {"Operator", 8, 12, 4}, {"Unnamed device", 4, 8, 4}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& d = c.truncated_devices[i];
    EXPECT_EQ(std::tuple(d.name, d.watched, d.available, d.shortfall), expected[i]) << i;
  }
  // The kept shortfalls add up: 6 + 4 + 4 = 14.
  EXPECT_EQ(c.unwatched_parameter_count, 14);
  EXPECT_TRUE(c.partial);
  EXPECT_EQ(c.limit_sentence,
            "14 controls on Reverb, Operator and 1 more were outside capture range — moves there were not recorded.");
}

TEST(ReportCoverage, LimitSentenceNamesOneOrTwoDevices) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"device_name":"Operator","watched":11,"available":12}])",
       "1 control on Operator were outside capture range — moves there were not recorded."},
      {R"([{"device_name":"B","watched":1,"available":2},{"device_name":"A","watched":1,"available":3}])",
       "3 controls on A and B were outside capture range — moves there were not recorded."},
  };
  // In the second case A comes first although B is listed first, because A misses 2 controls and B
  // misses 1.
  for (const auto& [list, sentence] : cases)
    EXPECT_EQ(coverage_of({coverage_focus(R"({"truncated_devices":)" + list + "}")}).limit_sentence, sentence);
}

TEST(ReportCoverage, SeveralTakesReadAsOneList) {
  const std::vector<StoredEvent> first = {
      coverage_focus(R"({"truncated_devices":[{"device_name":"A","watched":1,"available":3}]})", "Bass")};
  const std::vector<StoredEvent> second = {
      coverage_focus(R"({"truncated_devices":[{"device_name":"A","watched":1,"available":9}]})", "Pad")};
  const Coverage c = coverage_of(std::vector<const std::vector<StoredEvent>*>{&first, &second});
  EXPECT_EQ(c.watched_track_names, (std::set<std::string>{"bass", "pad"}));
  ASSERT_EQ(c.truncated_devices.size(), 1u);
  // The same device in two takes keeps the larger of 2 and 8; the shortfalls are not added to 10.
  EXPECT_EQ(c.truncated_devices[0].shortfall, 8);
}

}  // namespace
}  // namespace tavrin::report
