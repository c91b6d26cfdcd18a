/*
 * Checks what a report's view says as JSON (its periods, choices, filtered lines and pages of
 * items) against small captures written out as literal replies. view_report_of parses the replies
 * into records and builds one report of them; view_json, lines_json and items_json are then called
 * on it and their text is parsed back for comparing. Periods are named by their place in the
 * view's list, so the indexes that lines_json gives and items_json takes count in that order.
 * Times are milliseconds, and `now` is passed in as a plain number, which keeps the results free
 * of the real clock.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <tuple>

#include "read_models/report/report.hpp"
#include "read_models/report/report_view.hpp"
#include "read_models/kept_views.hpp"
#include "support/capture_record_text.hpp"

namespace tavrin::report {
namespace {

using nlohmann::json;

// Milliseconds in a minute, a double because `now` is one: 140 of them make 8400000 and 150 make
// 9000000, on either side of the open take's last move at 8460000.
constexpr double VIEW_MINUTE = 60'000;

// One list of a reply, held (a loop over a member of a parsed temporary would outlive it).
json view_list(const std::string& text, const char* key) { return json::parse(text).at(key); }

// Parses each reply and builds one report from the records in the order given. A reply that does
// not parse fails the test with its error but is left out, so the report is still built from the
// others.
Report view_report_of(std::initializer_list<std::string_view> replies) {
  std::vector<std::shared_ptr<const CaptureRecord>> takes;
  for (auto reply : replies) {
    auto record = parse_capture_record(reply);
    // gtest evaluates what is streamed only when the check fails, so error() is not asked of a
    // record that parsed.
    EXPECT_TRUE(record) << record.error();
    if (record) takes.push_back(std::make_shared<const CaptureRecord>(std::move(*record)));
  }
  auto report = build_report(std::move(takes));
  EXPECT_TRUE(report) << report.error();
  return std::move(*report);
}

// A closed take of an hour: two moves on Lead, then Keys' note edit and a move half an hour later.
constexpr std::string_view VIEW_CLOSED = R"({
 "session":{"id":"take-a","name":"A","take_origin":"recorded","started_at_ms":0,"ended_at_ms":3600000,
  "event_count":1,"creative_event_count":1,"heartbeat_count":0,
  "events":[{"id":"1","type":"focus_changed","timestamp_ms":5,"payload":"{\"track_name\":\"Lead\"}","action_id":1}]},
 "schema":null,
 "changes":[
  {"id":"pc::a1","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","after_display_value":"200 Hz","changed_at_ms":60000},
  {"id":"pc::a2","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Resonance","before_value":0.5,"after_value":0.25,"unit":"%","is_quantized":false,"changed_at_ms":120000},
  {"id":"pc::a3","event_type":"parameter_changed","track_name":"Keys","device_name":"Mixer","parameter_name":"Track Volume","after_display_value":"-3 dB","changed_at_ms":1800000}],
 "note_edits":[{"id":"ne-1","track_name":"Keys","clip_name":"Chords","note_count":4,"previous_note_count":3,"midi_notes":[{"pitch":60,"start":0.5}],"changed_at_ms":1860000}]})";

// An open take starting later: a move soon after its start and one 40 minutes on.
constexpr std::string_view VIEW_OPEN = R"({
 "session":{"id":"take-b","name":"B","take_origin":"recorded","started_at_ms":6000000,"ended_at_ms":null,
  "event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},
 "schema":null,
 "changes":[
  {"id":"pc::b1","event_type":"parameter_changed","track_name":"Bass","device_name":"Wavetable","parameter_name":"Position","changed_at_ms":6060000},
  {"id":"pc::b2","event_type":"parameter_changed","track_name":"Bass","device_name":"Wavetable","parameter_name":"Position","changed_at_ms":8460000}]})";

// Periods are cut per take and at long pauses: the 28 minutes between 120000 and 1800000 part the
// closed take and 40 minutes part the open one, while moves a minute apart stay together. A period
// runs from its first item to its last, so one with a single item starts and ends at the same
// time.
TEST(ReportView, PeriodsOfTwoTakesEndAnOpenTakeAtNow) {
  // Given in reverse: the view goes by the takes' starts.
  const Report report = view_report_of({VIEW_OPEN, VIEW_CLOSED});
  // Makes the view anew for the given `now` and copies its periods into tuples, so whole lists can
  // be compared at once.
  const auto periods_at = [&](double now) {
    std::vector<std::tuple<std::string, double, double, int, int, std::string>> out;
    for (const auto& p : view_list(view_json(report, now), "periods"))
      out.emplace_back(p["sessionId"], p["startMs"], p["endMs"], p["items"], p["changes"], p["detail"]);
    return out;
  };
  using P = std::tuple<std::string, double, double, int, int, std::string>;
  // Each detail comes from the period's oldest item: the first period also holds the Resonance
  // move at 120000, the second the Chords edit at 1860000. The focus event at 5 is no item, so it
  // neither starts a period nor is counted.
  const std::vector<P> closed = {
      {"take-a", 60000, 120000, 2, 2, "Lead · Operator · Filter Freq"},
      {"take-a", 1800000, 1860000, 2, 2, "Keys · Mixer · Track Volume"},
      {"take-b", 6060000, 6060000, 1, 1, "Bass · Wavetable · Position"},
  };
  auto later = closed;
  later.emplace_back("take-b", 8460000, 8460000, 1, 1, "Bass · Wavetable · Position");
  // Here `now` is 9000000, yet the last period ends at its move, 8460000: an open take does not
  // stretch its periods up to `now`.
  EXPECT_EQ(periods_at(150 * VIEW_MINUTE), later);
  // A move stored in the open take is its own even when stamped past `now` (Live's clock ahead).
  EXPECT_EQ(periods_at(140 * VIEW_MINUTE), later);

  const json view = json::parse(view_json(report, 150 * VIEW_MINUTE));
  // The span of activity goes by items as well: it starts at pc::a1, not at the focus event at 5
  // or the take's start at 0.
  EXPECT_EQ(view["activityStartMs"], 60000);
  EXPECT_EQ(view["activityEndMs"], 8460000);
  // The one watched track is Lead, named by the closed take's focus event; the open take has no
  // such event. Moves do not make a track watched, or Bass and Keys would count too.
  EXPECT_EQ(view["coverage"], json::parse(R"({"observed":true,"watchedTracks":1,"truncatedDevices":0})"));
  // With no layout a track's id is made from its lowered name. The order is not that of first
  // touch, which would put Lead first.
  EXPECT_EQ(view["tracks"], json::parse(R"([{"id":"track:name:bass","label":"Bass"},{"id":"track:name:keys","label":"Keys"},
                                            {"id":"track:name:lead","label":"Lead"}])"));
  // The note edit is the writing and Track Volume the mixing. The four device moves fall under
  // other, since without a layout nothing tells that Operator or Wavetable is an instrument.
  EXPECT_EQ(view["typeItems"], json::parse(R"({"writing":1,"arrangement":0,"sound":0,"mixing":1,"other":4})"));
  // Each of the six items counts as one change here, so both tallies agree.
  EXPECT_EQ(view["typeCounts"], json::parse(R"({"writing":1,"arrangement":0,"sound":0,"mixing":1,"other":4})"));
}

// A view kept for a report is handed out again only while `now` cannot change it: never past a
// later `now` while a take is open.
TEST(ReportView, AKeptViewIsMadeAgainWhenNowMovesOverAnOpenTake) {
  // The two reports differ in what matters here: the first holds take-b, whose ended_at_ms is
  // null, the second only a take that has ended.
  auto open = std::make_shared<const Report>(view_report_of({VIEW_OPEN, VIEW_CLOSED}));
  auto closed = std::make_shared<const Report>(view_report_of({VIEW_CLOSED}));
  EXPECT_TRUE(depends_on_now(*open));
  EXPECT_FALSE(depends_on_now(*closed));
  storage::KeptViews kept;
  const auto before = kept.view(open, 140 * VIEW_MINUTE);
  EXPECT_EQ(before.text, view_json(*open, 140 * VIEW_MINUTE));
  const auto after = kept.view(open, 150 * VIEW_MINUTE);
  EXPECT_EQ(after.text, view_json(*open, 150 * VIEW_MINUTE));
  // The periods are the same at 140 and 150 minutes, as the test above shows, so equal texts alone
  // would not prove a fresh view; `made` tells it from a kept one.
  EXPECT_TRUE(after.made);
  // The first view asked of this report, so it is made although the same KeptViews has already
  // served another report.
  EXPECT_TRUE(kept.view(closed, 1).made);
  // Made once: handed out again at any `now` (what the program saves for its next start).
  const auto again = kept.view(closed, 2);
  // The text kept from `now` 1 must equal a view made directly at 2: that is what allows a closed
  // report's view to be handed out again.
  EXPECT_EQ(again.text, view_json(*closed, 2));
  EXPECT_FALSE(again.made);
}

// The whole object is compared, so activityStartMs and activityEndMs must be absent, not null or
// 0. The reply has no changes list either, and a take without items gives no period.
TEST(ReportView, ALayoutlessEmptyReportLeavesItsTimesOut) {
  const Report report = view_report_of({R"({"session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":0,"ended_at_ms":1,
    "event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},"schema":null})"});
  EXPECT_EQ(json::parse(view_json(report, 10)), json::parse(R"({"periods":[],"tracks":[],"works":[],
    "typeCounts":{"writing":0,"arrangement":0,"sound":0,"mixing":0,"other":0},
    "typeItems":{"writing":0,"arrangement":0,"sound":0,"mixing":0,"other":0},
    "coverage":{"observed":false,"watchedTracks":0,"truncatedDevices":0}})"));
}

// A line's index is the period's place in the unfiltered view, so a filter leaves gaps rather than
// renumbering: "keys" answers with index 1 alone. Items, changes and detail are told from the
// items kept: RESONANCE keeps one of the two in period 0, and the detail goes from Filter Freq to
// Resonance.
TEST(ReportView, LinesKeepThePeriodsWithItemsAFilterKeeps) {
  const Report report = view_report_of({VIEW_CLOSED, VIEW_OPEN});
  const double now = 150 * VIEW_MINUTE;
  const json works = json::parse(view_json(report, now))["works"];
  ASSERT_FALSE(works.empty());
  struct Case {
    ViewFilter filter;
    std::string periods;  // [index, items, changes, detail] each
  };
  // The parts of a filter must hold together: "filter" is found in Filter Freq on Lead, but with
  // the Bass track chosen nothing is left. "keys" matches both items of period 1 by their track,
  // "-3 db" only the volume move, by its detail.
  const std::vector<Case> cases = {
      {{"", "", ""}, R"([[0,2,2,"Lead · Operator · Filter Freq"],[1,2,2,"Keys · Mixer · Track Volume"],
                         [2,1,1,"Bass · Wavetable · Position"],[3,1,1,"Bass · Wavetable · Position"]])"},
      // Trimmed and lowered, found in the track, the subject or the detail.
      {{"  RESONANCE ", "", ""}, R"([[0,1,1,"Lead · Operator · Resonance"]])"},
      {{"keys", "", ""}, R"([[1,2,2,"Keys · Mixer · Track Volume"]])"},
      {{"-3 db", "", ""}, R"([[1,1,1,"Keys · Mixer · Track Volume"]])"},
      {{"", "track:name:bass", ""}, R"([[2,1,1,"Bass · Wavetable · Position"],[3,1,1,"Bass · Wavetable · Position"]])"},
      {{"filter", "track:name:bass", ""}, "[]"},
      // A choice the view does not offer filters nothing, as the Log's would.
      {{"", "track:name:nobody", "work:nothing"}, R"([[0,2,2,"Lead · Operator · Filter Freq"],[1,2,2,"Keys · Mixer · Track Volume"],
                         [2,1,1,"Bass · Wavetable · Position"],[3,1,1,"Bass · Wavetable · Position"]])"},
      {{"nothing like it", "", ""}, "[]"},
  };
  for (const auto& c : cases) {
    // Begun as an array because a default json is null, which would not equal the [] of a case
    // that keeps nothing.
    json got = json::array();
    for (const auto& l : view_list(lines_json(report, now, c.filter), "periods"))
      got.push_back({l["index"], l["items"], l["changes"], l["detail"]});
    EXPECT_EQ(got, json::parse(c.periods)) << "query '" << c.filter.query << "', track " << c.filter.track;
  }
  // Each work choice keeps exactly its own items: together they hold every item once.
  int total = 0;
  // The ids are taken from the view itself, as an id it does not offer would filter nothing and
  // add all six items to the sum.
  for (const auto& w : works)
    for (const auto& l : view_list(lines_json(report, now, {"", "", w["id"]}), "periods")) total += l["items"].get<int>();
  // Three moves and one note edit in the closed take, two moves in the open one.
  EXPECT_EQ(total, 6);
}

// A name stands alone when it starts with the track's number and that number does not run on: 3
// fits "3-Bass", but 4 does not fit "40 Keys", which becomes "4. 40 Keys". For 2.5 the dot also
// matches the x of "2x5 Pad" but not the line end inside track e's name, so that one gets its
// number in front.
TEST(ReportView, ATrackIsLabelledByItsNumberUnlessItsNameStartsWithIt) {
  // The number's text is read as the page's pattern reads it: its "." any character but a line end.
  const Report report = view_report_of({R"({"session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":0,"ended_at_ms":100000000,"event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},
 "schema":{"tracks":[{"id":"a","name":"2x5 Pad","number":2.5,"type":"midi","devices":[]},{"id":"b","name":"3-Bass","number":3,"type":"midi","devices":[]},
   {"id":"c","name":"40 Keys","number":4,"type":"midi","devices":[]},{"id":"d","name":"1","number":1,"type":"midi","devices":[]},
   {"id":"e","name":"2\n5 Lead","number":2.5,"type":"midi","devices":[]},{"id":"f","name":"-1 Sub","number":-1,"type":"midi","devices":[]}]},
 "changes":[{"id":"c1","event_type":"parameter_changed","track_id":"a","device_name":"Operator","parameter_name":"A","changed_at_ms":1000},
  {"id":"c2","event_type":"parameter_changed","track_id":"b","device_name":"Operator","parameter_name":"A","changed_at_ms":2000},
  {"id":"c3","event_type":"parameter_changed","track_id":"c","device_name":"Operator","parameter_name":"A","changed_at_ms":3000},
  {"id":"c4","event_type":"parameter_changed","track_id":"d","device_name":"Operator","parameter_name":"A","changed_at_ms":4000},
  {"id":"c5","event_type":"parameter_changed","track_id":"e","device_name":"Operator","parameter_name":"A","changed_at_ms":5000},
  {"id":"c6","event_type":"parameter_changed","track_id":"f","device_name":"Operator","parameter_name":"A","changed_at_ms":6000}]})"});
  // The moves carry only a track_id, so each label has to come from the layout.
  std::vector<std::string> labels;
  for (const auto& c : view_list(view_json(report, 0), "tracks")) labels.push_back(c["label"]);
  // The expected order follows the numbers, -1, 1, 2.5, 2.5, 3 and 4, not the order of the layout.
  EXPECT_EQ(labels, (std::vector<std::string>{"-1 Sub", "1", "2x5 Pad", "2.5. 2\n5 Lead", "3-Bass", "4. 40 Keys"}));
}

TEST(ReportView, ChoicesHoldEachItemOnceWhenAMoveWasSentTwice) {
  // One id sent twice is one item for two activities: the choices then find what each holds by id.
  const Report report = view_report_of({R"({
 "session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":0,"ended_at_ms":600000,
  "event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},"schema":null,
 "changes":[
  {"id":"pc::m1","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":1000},
  {"id":"pc::m1","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":2000},
  {"id":"pc::m2","event_type":"parameter_changed","track_name":"Bass","device_name":"Mixer","parameter_name":"Track Volume","changed_at_ms":3000},
  {"id":"pc::m3","event_type":"parameter_changed","device_name":"Mixer","parameter_name":"Crossfade","changed_at_ms":4000}]})"});
  // Makes sure the capture is the case meant: four moves were sent, pc::m1 twice, so the evidence
  // holds fewer items than there are activities. Without that the counts below would prove nothing
  // about repeats.
  ASSERT_LT(report.evidence.size(), report.activities.size());
  const json view = json::parse(view_json(report, 0));
  std::vector<std::pair<std::string, int>> held;
  for (const char* list : {"tracks", "works"})
    for (const auto& choice : view[list]) {
      // One part of the filter is set for each choice, the track or the work. `list` is a const
      // char*, so it is compared through std::string to go by its text rather than its address.
      const ViewFilter filter{"", list == std::string("tracks") ? choice["id"].get<std::string>() : "",
                              list == std::string("works") ? choice["id"].get<std::string>() : ""};
      // Summed over the lines, as a choice's items may lie in several periods.
      int n = 0;
      for (const auto& l : view_list(lines_json(report, 0, filter), "periods")) n += l["items"].get<int>();
      held.emplace_back(choice["id"], n);
    }
  // Bass holds pc::m1 once and pc::m2; the crossfade move names no track and is held by
  // unassigned. The works part the same three items into one sound and two mixing, so either list
  // adds up to three. Works are sorted apart from types: Operator is sound here without a layout,
  // while the type tallies of the first test put it under other.
  EXPECT_EQ(held, (std::vector<std::pair<std::string, int>>{
                      {"track:name:bass", 2}, {"unassigned", 1}, {"work:sound", 1}, {"work:mixing", 2}}));
}

// A selection names a period or a type, and its filter narrows that further. Item ids carry the
// kind in front of the id that was sent, as in move:pc::a3 or midi:ne-1, while sourceId keeps the
// sent one.
TEST(ReportView, ItemsOfAPeriodOrATypeAreTheModelsItemsWithTheirRecordsWhole) {
  const Report report = view_report_of({VIEW_CLOSED, VIEW_OPEN});
  const double now = 150 * VIEW_MINUTE;
  const auto ids = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& i : view_list(text, "items")) out.push_back(i["id"]);
    return out;
  };
  // Period 1 is the closed take's second, with the volume move at 1800000 and the note edit at
  // 1860000.
  ItemSelection second{1, {}, {}};
  const json items = json::parse(items_json(report, now, second))["items"];
  // Has to stop here on a wrong size: `items` is const, and indexing a const json array past its
  // end is undefined.
  ASSERT_EQ(items.size(), 2u);
  // Compared whole, so `control` must hold just the fields that were sent, with none added as
  // null.
  EXPECT_EQ(items[0], json::parse(R"({"id":"move:pc::a3","sourceId":"pc::a3","captureId":"take-a","atMs":1800000,"track":"Keys",
    "kind":"move","subject":"Mixer · Track Volume","detail":"Set to -3 dB",
    "control":{"id":"pc::a3","event_type":"parameter_changed","track_name":"Keys","device_name":"Mixer","parameter_name":"Track Volume",
      "after_display_value":"-3 dB","changed_at_ms":1800000},"countsAsChange":true})"));
  // The note edit whole, its notes as the reply gave them.
  EXPECT_EQ(items[1]["midi"]["midi_notes"], json::parse(R"([{"pitch":60,"start":0.5}])"));
  EXPECT_EQ(items[1]["midi"]["note_count"], 4);

  // Period and filter work together: period 0 holds two moves and the filter leaves one.
  EXPECT_EQ(ids(items_json(report, now, {0, {}, {"resonance", "", ""}})), std::vector<std::string>{"move:pc::a2"});
  // A type reaches over the periods of both takes, unlike a period's index.
  EXPECT_EQ(ids(items_json(report, now, {std::nullopt, "other", {}})),
            (std::vector<std::string>{"move:pc::a1", "move:pc::a2", "move:pc::b1", "move:pc::b2"}));
  EXPECT_EQ(ids(items_json(report, now, {std::nullopt, "other", {"", "track:name:bass", ""}})),
            (std::vector<std::string>{"move:pc::b1", "move:pc::b2"}));
  EXPECT_EQ(ids(items_json(report, now, {std::nullopt, "writing", {}})), std::vector<std::string>{"midi:ne-1"});
  // What the view does not hold selects nothing.
  EXPECT_TRUE(ids(items_json(report, now, {4, {}, {}})).empty());
  // The view has periods 0 to 3, so the 4 above is one too many; a type name that does not exist
  // selects nothing in the same way.
  EXPECT_TRUE(ids(items_json(report, now, {std::nullopt, "lyrics", {}})).empty());
  // Neither a period nor a type is given: an empty selection means no items, not all of them.
  EXPECT_TRUE(ids(items_json(report, now, {})).empty());
}

// A take that overlaps VIEW_CLOSED, its move between that take's first two, and a track removed at
// the move's very time (the report lists the removal first; by id it comes after).
constexpr std::string_view VIEW_OVERLAPPING = R"({
 "session":{"id":"take-c","name":"C","take_origin":"recorded","started_at_ms":30000,"ended_at_ms":200000,
  "event_count":1,"creative_event_count":1,"heartbeat_count":0,
  "events":[{"id":"7","type":"track_deleted","timestamp_ms":90000,"action_id":1,"track":"Pad"}]},
 "schema":null,
 "changes":[{"id":"pc::c1","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":90000}]})";

// Total and shared describe the whole selection, so they do not change with the page. In these
// cases shared is true where the selected items have one track and one subject, and false for an
// empty selection.
TEST(ReportView, ItemsComeAPageAtATimeOldestFirstWithTheSelectionsTotalAndSharedHeading) {
  const Report report = view_report_of({VIEW_CLOSED, VIEW_OVERLAPPING, VIEW_OPEN});
  const double now = 150 * VIEW_MINUTE;
  struct Answer {
    std::vector<std::string> ids;
    int total;
    bool shared;
    bool operator==(const Answer&) const = default;
  };
  // Reads with at(), which throws when a key is missing, so a reply without total or shared fails
  // the test at once.
  const auto answer = [&](const ItemSelection& selection, ItemPage page) {
    const json reply = json::parse(items_json(report, now, selection, page));
    Answer out{{}, reply.at("total"), reply.at("shared")};
    for (const auto& i : reply.at("items")) out.ids.push_back(i["id"]);
    return out;
  };
  const ItemSelection other{std::nullopt, "other", {}};
  // The largest size_t, as a limit that cuts nothing off. Given as offset and limit together it
  // also tries the bounds: the sum of the two wraps round to one less than the maximum, so an end
  // found by plain adding would lie before the offset.
  constexpr auto ALL = std::numeric_limits<std::size_t>::max();
  // At 90000 the move and the removed track tie, and "move:" sorts before "structure:". Offset 5
  // with limit 2 gets the one item left; offset 6 gets none, with the total still 6. Period 0 is
  // take-a's alone: pc::c1 lies between its two moves in time but belongs to another take, so that
  // selection holds two items.
  const std::vector<std::tuple<ItemSelection, ItemPage, Answer>> cases = {
      // A work type's items by time, then id, across takes.
      {other, {0, ALL}, {{"move:pc::a1", "move:pc::c1", "structure:event-memory-7", "move:pc::a2", "move:pc::b1", "move:pc::b2"}, 6, false}},
      {other, {1, 2}, {{"move:pc::c1", "structure:event-memory-7"}, 6, false}},
      {other, {5, 2}, {{"move:pc::b2"}, 6, false}},
      {other, {6, 2}, {{}, 6, false}},
      {other, {ALL, ALL}, {{}, 6, false}},
      // Shared is the whole selection's, whatever the page holds.
      {{std::nullopt, "other", {"", "track:name:bass", ""}}, {0, 1}, {{"move:pc::b1"}, 2, true}},
      {{std::nullopt, "other", {"filter", "", ""}}, {1, 1}, {{"move:pc::c1"}, 2, true}},
      {{0, {}, {}}, {1, 5}, {{"move:pc::a2"}, 2, false}},
      {{std::nullopt, "lyrics", {}}, {0, 10}, {{}, 0, false}},
  };
  for (const auto& [selection, page, expected] : cases) {
    const Answer got = answer(selection, page);
    // A failure names its page as offset+limit: 1+2 is the page of two items after the first.
    EXPECT_EQ(got.ids, expected.ids) << page.offset << "+" << page.limit;
    EXPECT_EQ(got.total, expected.total) << page.offset << "+" << page.limit;
    EXPECT_EQ(got.shared, expected.shared) << page.offset << "+" << page.limit;
  }
}

// A control's type is sought from the device on the move's own track, by ableton_id or by name
// with case and outer spaces ignored; the track's " Lead " is matched to Lead likewise. When the
// layout has no such device, the sent name may still tell, as it does for Compressor.
TEST(ReportView, WorkTypesOfControlsGoByTheLayoutsDevices) {
  // Lead holds an instrument known to Live by another id, an EQ under a name of its own and two
  // devices of one name.
  const Report report = view_report_of({R"({
 "session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":0,"ended_at_ms":100000000,
  "event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},
 "schema":{"tracks":[{"id":"t1","name":" Lead ","number":1,"type":"midi","devices":[
   {"id":"d1","ableton_id":"101","name":"Operator","role":"instrument"},
   {"id":"d2","name":"My EQ","class_name":" EQ8 "},
   {"id":"d3","name":"Wavetable","role":"instrument"},{"id":"d4","name":"wavetable","role":"instrument"}]},
  {"id":"t2","name":"Other","number":2,"type":"midi","devices":[{"id":"d5","name":"My EQ","role":"instrument"}]}]},
 "changes":[
  {"id":"c1","event_type":"parameter_changed","track_name":"Lead","device_name":"Mixer","parameter_name":"Track Volume","changed_at_ms":1000000},
  {"id":"c2","event_type":"parameter_changed","track_name":"Lead","device_name":"MIXER","parameter_name":"SEND A","changed_at_ms":2000000},
  {"id":"c3","event_type":"parameter_changed","track_name":"Lead","device_name":"Mixer","parameter_name":"Track Activator","changed_at_ms":3000000},
  {"id":"c4","event_type":"parameter_changed","track_name":"Lead","device_name":"my eq","parameter_name":"Gain","changed_at_ms":4000000},
  {"id":"c5","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":5000000},
  {"id":"c6","event_type":"parameter_changed","track_name":"Lead","device_id":"101","device_name":"Synth","parameter_name":"Tone","changed_at_ms":6000000},
  {"id":"c7","event_type":"parameter_changed","track_name":"Lead","device_name":"Wavetable","parameter_name":"Position","changed_at_ms":7000000},
  {"id":"c8","event_type":"parameter_changed","track_name":"Lead","device_name":" Compressor ","parameter_name":"Ratio","changed_at_ms":8000000},
  {"id":"c9","event_type":"parameter_changed","track_name":"Lead","device_name":"Drift","parameter_name":"Pan","changed_at_ms":9000000}]})"});
  std::map<std::string, std::string> type_of;
  // Asks for the types in turn and notes under which each move came back; a move under no type
  // would be missing from the map. Here `now` may be 0, before the moves, because the take has
  // ended.
  for (std::string type : {"writing", "arrangement", "sound", "mixing", "other"})
    for (const auto& i : view_list(items_json(report, 0, {std::nullopt, type, {}}), "items")) type_of[i["sourceId"]] = type;
  // c4 is mixing through the class EQ8 of Lead's own "My EQ"; the device of that name on Other is
  // an instrument and does not count. c6 finds Operator by 101 although it was sent as Synth. c7
  // fits two devices, so it stays other even though both are instruments. c3 shows that not every
  // Mixer control is mixing, and c9 that Pan on an unlisted Drift is not either.
  EXPECT_EQ(type_of, (std::map<std::string, std::string>{{"c1", "mixing"},
                                                         {"c2", "mixing"},
                                                         {"c3", "other"},
                                                         {"c4", "mixing"},
                                                         {"c5", "sound"},
                                                         {"c6", "sound"},
                                                         {"c7", "other"},
                                                         {"c8", "mixing"},
                                                         {"c9", "other"}}));
}

// Both replies carry the same session, so their items belong to one take whichever record brought
// them. Together they run ne-1 at 500, pc::a and pc::z at 1000, then pc::c at 2000000.
TEST(ReportView, PeriodsAreToldInTheOrderOfTimeThenIdWhateverOrderTheItemsCameIn) {
  // One take id sent twice, the second time with earlier edits and a move at the time of one already
  // sent: the take's items are told oldest first (then by id), whose first subject and tracks lead.
  const std::string_view head = R"({"session":{"id":"t","name":"T","take_origin":"recorded","started_at_ms":0,"ended_at_ms":3600000,
  "event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},"schema":null,)";
  const std::string later = std::string(head) + R"("changes":[
  {"id":"pc::z","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":1000},
  {"id":"pc::c","event_type":"parameter_changed","track_name":"Pad","device_name":"Mixer","parameter_name":"Track Volume","changed_at_ms":2000000}]})";
  // pc::a shares its time with pc::z of the other reply, so the id alone decides that Keys is told
  // before Lead.
  const std::string earlier = std::string(head) + R"("changes":[
  {"id":"pc::a","event_type":"parameter_changed","track_name":"Keys","device_name":"Operator","parameter_name":"Resonance","changed_at_ms":1000}],
 "note_edits":[{"id":"ne-1","track_name":"Bass","clip_name":"Riff","note_count":4,"previous_note_count":3,"changed_at_ms":500}]})";
  const Report report = view_report_of({later, earlier});
  json periods = json::array();
  for (const auto& p : view_list(view_json(report, 0), "periods"))
    periods.push_back({p["startMs"], p["endMs"], p["items"], p["changes"], p["detail"]});
  // Two tracks are named and the rest counted: Bass, Keys, then Lead as "+1 tracks", with Riff as
  // the oldest item's subject. The gap of 1999000 before pc::c, over 33 minutes, starts the second
  // period.
  const json once = json::parse(R"([[500,1000,3,3,"Bass · Keys · Riff · +1 tracks"],[2000000,2000000,1,1,"Pad · Mixer · Track Volume"]])");
  // Each of the two records shows the take's periods.
  json twice = once;
  // The range is taken from `once` because json throws when asked to insert a range of its own
  // elements.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(periods, twice);
  // The lines with no filter are the view's periods told from their items listed.
  json lines = json::array();
  for (const auto& l : view_list(lines_json(report, 0, {}), "periods")) lines.push_back(l["detail"]);
  // Place 4 in each row is the detail.
  EXPECT_EQ(lines, (json{twice[0][4], twice[1][4], twice[2][4], twice[3][4]}));
}

// A closed take of ten minutes from `start` minutes: one move on `track`, and focus events whose
// payloads are `focus` (none when empty).
std::string view_take(const std::string& id, int start, const std::string& track, std::vector<std::string> focus) {
  // Minutes counted from the take's own start, as the text of a millisecond time: for a start of
  // 30, ms(5) is 2100000.
  const auto ms = [&](int minutes) { return std::to_string(start * 60'000 + minutes * 60'000); };
  std::string events;
  // A payload is a JSON text inside the event's JSON. Building the event with json and dumping it
  // escapes the quotes in the payload, which pasting it in would not.
  for (std::size_t k = 0; k < focus.size(); ++k)
    events += (k ? "," : "") + json{{"id", id + std::to_string(k)}, {"type", "focus_changed"}, {"timestamp_ms", start * 60'000 + 1},
                                    {"payload", focus[k]}, {"action_id", 1}}.dump();
  // The id and the track are pasted in as they are, so they must hold no quotes or backslashes.
  return R"({"session":{"id":")" + id + R"(","name":"T","take_origin":"recorded","started_at_ms":)" + ms(0) +
         R"(,"ended_at_ms":)" + ms(10) + R"(,"event_count":1,"creative_event_count":1,"heartbeat_count":0,"events":[)" + events +
         R"(]},"schema":null,"changes":[{"id":"pc::)" + id + R"(","event_type":"parameter_changed","track_name":")" + track +
         R"(","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":)" + ms(5) + "}]}";
}

TEST(ReportView, TheViewMadeOnThreadsIsTheViewMadeInTurn) {
  // Four takes: a device shown in part in the first and the last counts once, and the last alone
  // holds the second device.
  const std::string a = R"({"truncated_devices":[{"device_name":"Operator","watched":8,"available":12}]})";
  const std::string b = R"({"track_name":"Pad","truncated_devices":[{"device_name":"Wavetable","watched":4,"available":9},{"device_name":"Operator","watched":2,"available":12}]})";
  // The takes last ten minutes and start half an hour apart, so none overlap, and the one move in
  // each gives one period.
  const std::vector<std::string> takes = {view_take("t1", 0, "Bass", {a}), view_take("t2", 30, "Keys", {}),
                                          view_take("t3", 60, "Bass", {}), view_take("t4", 90, "Lead", {b})};
  // These views point into the strings of `takes`, which must stay in place while they are parsed.
  std::vector<std::string_view> replies(takes.begin(), takes.end());
  std::vector<std::shared_ptr<const CaptureRecord>> records;
  for (auto reply : replies) records.push_back(std::make_shared<const CaptureRecord>(*parse_capture_record(reply)));
  const Report report = *build_report(records);
  const std::string in_turn = view_json(report, 0);
  // Compared as text, so even the order of keys and list entries has to be the same.
  EXPECT_EQ(view_json(report, 0, ViewThreads::always), in_turn);
  const json view = json::parse(in_turn);
  // Two equal texts could still both be empty of periods, so the content is checked as well.
  EXPECT_EQ(view["periods"].size(), 4u);
  // Operator is shown in part in t1 and t4 but counts once, beside Wavetable, which makes 2. The
  // second payload names Pad, yet no track is expected to count as watched, while observed is
  // true.
  EXPECT_EQ(view["coverage"], (json{{"observed", true}, {"watchedTracks", 0}, {"truncatedDevices", 2}}));
}

}  // namespace
}  // namespace tavrin::report
