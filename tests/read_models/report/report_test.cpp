#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "read_models/report/coverage.hpp"
#include "read_models/report/folding.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/spans.hpp"
#include "read_models/report/test_texts.hpp"
#include "support/capture_record_text.hpp"

namespace tavrin::report {
namespace {

// The ids of the items at these places of the report's evidence.
std::vector<std::string> report_build_item_ids(const Report& r, const std::vector<ItemPlace>& places) {
  std::vector<std::string> ids;
  for (const ItemPlace place : places) ids.push_back(r.evidence.items().at(place).id());
  return ids;
}

CaptureRecord report_build_record(std::string_view reply) {
  auto record = parse_capture_record(reply);
  EXPECT_TRUE(record) << record.error();
  return std::move(*record);
}

std::expected<Report, std::string> report_build_of(std::vector<CaptureRecord> records) {
  std::vector<std::shared_ptr<const CaptureRecord>> takes;
  for (auto& r : records) takes.push_back(std::make_shared<const CaptureRecord>(std::move(r)));
  return build_report(std::move(takes));
}

// The later take: two moves on one control, sent under one id.
constexpr std::string_view REPORT_LATER = R"({
 "session":{"id":"take-b1","name":"Later","take_origin":"recorded","started_at_ms":100,"ended_at_ms":5000,"last_updated_at_ms":4000,
  "event_count":1,"creative_event_count":1,"heartbeat_count":2,
  "events":[{"id":"1","type":"focus_changed","timestamp_ms":5,"payload":"{\"track_name\":\"Pad\"}","action_id":1}]},
 "schema":{"tracks":[{"id":"t1","name":"Bass","number":1,"type":"midi","devices":[]}]},
 "changes":[
   {"id":"pc::m1","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","after_display_value":"1","changed_at_ms":1000},
   {"id":"pc::m1","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","after_display_value":"2","changed_at_ms":2000}]})";

// The earlier take, still open: the same move reported twice at the millisecond of the later take's first.
constexpr std::string_view REPORT_EARLIER = R"({
 "session":{"id":"take-b2","name":"Earlier","display_name":" Shown ","take_origin":"recorded","started_at_ms":10,"ended_at_ms":null,
  "event_count":7,"creative_event_count":3,"heartbeat_count":1,
  "events":[{"id":"5","type":"focus_changed","timestamp_ms":6,"payload":"{\"track_name\":\"Lead\"}","action_id":1}]},
 "schema":{"tracks":[{"id":"x","name":"Other","number":1,"type":"midi","devices":[]}]},
 "changes":[
   {"id":"pc::x2","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":1000},
   {"id":"pc::a3","event_type":"parameter_changed","track_name":"Lead","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":1000}]})";

TEST(ReportBuild, NeedsAtLeastOneTake) {
  const auto r = build_report({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NO_CAPTURES);
}

TEST(ReportBuild, SeveralTakesReadAsOneSpanningFirstStartToLastEnd) {
  const auto r = report_build_of({report_build_record(REPORT_LATER), report_build_record(REPORT_EARLIER)});
  ASSERT_TRUE(r) << r.error();
  const TakeRecord& s = r->session;
  EXPECT_EQ(s.id, "take-b1");
  EXPECT_EQ(s.name, "Later");
  EXPECT_EQ(s.started_at_ms, 10);
  EXPECT_FALSE(s.ended_at_ms);  // one take is still open
  EXPECT_EQ(s.last_updated_at_ms, 4000);
  EXPECT_EQ(s.event_count, 2);  // the events themselves, not the takes' counts
  EXPECT_EQ(s.creative_event_count, 4);
  EXPECT_EQ(s.heartbeat_count, 3);
  EXPECT_TRUE(s.events.empty());
  ASSERT_NE(r->schema, nullptr);
  EXPECT_EQ(r->schema->tracks.at(0).id, "t1");

  // Merged by time, then by take; the earlier take's duplicate is counted and dropped.
  std::vector<std::tuple<std::string, Text, Text>> activities;
  for (const auto& a : r->activities) activities.emplace_back(a.id, a.source_id, a.source_label);
  EXPECT_EQ(activities, (std::vector<std::tuple<std::string, Text, Text>>{{"pc::m1", "take-b1", "Later"},
                                                                           {"pc::a3", "take-b2", "Shown"},
                                                                           {"pc::m1", "take-b1", "Later"}}));
  EXPECT_EQ(r->duplicate_report_count, 1);
  EXPECT_EQ(r->opening_state_event_count, 0);
  EXPECT_EQ(r->activity_start_ms, 1000);
  EXPECT_EQ(r->activity_end_ms, 2000);
  EXPECT_EQ(r->wall_clock_ms, 1000);

  std::vector<std::string> decisions;
  for (const auto& d : r->decisions) decisions.push_back(d.id);
  EXPECT_EQ(decisions, (std::vector<std::string>{"decision:control:schema:t1:label:operator · filter freq",
                                                 "decision:control:name:lead:label:operator · filter freq"}));
  // The item sent twice is one item, one counted change and one piece of its section's evidence.
  std::vector<std::pair<std::string, bool>> evidence;
  for (const auto& e : r->evidence.items()) evidence.emplace_back(e.id(), e.counts_as_change);
  EXPECT_EQ(evidence, (std::vector<std::pair<std::string, bool>>{{"move:pc::m1", true}, {"move:pc::a3", true}}));
  const auto& sound = r->work_sections[std::size_t(WorkKind::sound)];
  EXPECT_EQ(report_build_item_ids(*r, sound.evidence), (std::vector<std::string>{"move:pc::m1", "move:pc::a3"}));
  ASSERT_FALSE(r->tracks.empty());
  EXPECT_EQ(r->tracks.front().id, "schema:t1");
  EXPECT_EQ(report_build_item_ids(*r, r->tracks.front().evidence), (std::vector<std::string>{"move:pc::m1", "move:pc::m1"}));
  EXPECT_EQ(r->tracks.front().control_count, 1);
}

// Takes one after another: each take's activities are sorted and freed of duplicates on their own,
// so the later take's move that repeats the earlier take's last at its millisecond stays.
TEST(ReportBuild, TakesOneAfterAnotherDropOnlyTheirOwnDuplicates) {
  const auto take = [](std::string_view id, int start, std::string_view changes) {
    return report_build_record(std::string(R"({"session":{"id":")") + std::string(id) +
                               R"(","name":"N","take_origin":"recorded","started_at_ms":)" + std::to_string(start) +
                               R"(,"ended_at_ms":null,"event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},"changes":[)" +
                               std::string(changes) + "]}");
  };
  const auto move = [](std::string_view id, int at) {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":)" +
           std::to_string(at) + "}";
  };
  const auto r = report_build_of({take("take-b", 500, move("pc::9", 3000) + "," + move("pc::2", 1000) + "," + move("pc::8", 3000)),
                                  take("take-a", 0, move("pc::1", 1000))});
  ASSERT_TRUE(r) << r.error();
  std::vector<std::pair<std::string, std::string>> activities;
  for (const auto& a : r->activities) activities.emplace_back(std::string(a.id), std::string(*a.source_id));
  EXPECT_EQ(activities, (std::vector<std::pair<std::string, std::string>>{
                            {"pc::1", "take-a"}, {"pc::2", "take-b"}, {"pc::8", "take-b"}}));
  EXPECT_EQ(r->duplicate_report_count, 1);
}

// Takes large enough to be made at once on several threads, each writing its own stretch of the
// report's list: some one after another, some overlapping the next, one that makes nothing, each with
// duplicates and the tempo Live reports on arrival dropped. The list, its order and the dropped counts
// are those of each take's activities made alone, joined and merged by time.
TEST(ReportBuild, ManyLargeTakesMatchEachTakeMadeAlone) {
  struct Shape {
    int start;
    int moves;  // a millisecond apart from the start; every seventh reported twice
  };
  const std::vector<Shape> shapes{{0, 4'000},      {10'000, 3'000}, {12'000, 3'500}, {60'000, 0},
                                  {70'000, 5'000}, {71'000, 2'500}, {200'000, 4'000}, {199'000, 1'500}};
  std::vector<std::shared_ptr<const CaptureRecord>> takes;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    const auto [start, moves] = shapes[k];
    const std::string at = std::to_string(start + 200);
    std::string reply = R"({"session":{"id":"take-)" + std::to_string(k) +
                        R"(","name":"N","take_origin":"recorded","started_at_ms":)" + std::to_string(start) +
                        R"(,"ended_at_ms":null,"event_count":2,"creative_event_count":0,"heartbeat_count":0,"events":[)" +
                        R"({"id":"1","type":"tempo_changed","timestamp_ms":)" + at + R"(,"payload":"{\"bpm\":120}"},)" +
                        R"({"id":"2","type":"tempo_changed","timestamp_ms":)" + std::to_string(start + 30'000) +
                        R"(,"payload":"{\"bpm\":90}"}]},"changes":[)";
    for (int i = 0; i < moves; ++i) {
      const std::string move = R"({"id":"pc::)" + std::to_string(i) +
                               R"(","event_type":"parameter_changed","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":)" +
                               std::to_string(start + 1'000 + i) + "}";
      reply += (i ? "," : "") + move + (i % 7 == 0 ? "," + move : "");
    }
    takes.push_back(std::make_shared<const CaptureRecord>(report_build_record(reply + "]}")));
  }

  using Row = std::tuple<std::string, std::string, double, std::string, const ParameterChange*>;
  const auto row = [](const Activity& a) {
    return Row{std::string(*a.source_id), std::string(a.id), a.at_ms, a.event_type(), a.change};
  };
  // Each take alone, in the order of their starts, then merged as a stable sort by time merges them.
  std::vector<const CaptureRecord*> by_start;
  for (const auto& t : takes) by_start.push_back(t.get());
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const auto* a, const auto* b) { return a->session.started_at_ms < b->session.started_at_ms; });
  std::vector<TakeActivities> alone;
  double duplicates = 0, opening = 0;
  std::vector<const Activity*> joined;
  for (const CaptureRecord* t : by_start) {
    alone.push_back(take_activities(*t, true));
    duplicates += alone.back().duplicate_report_count;
    opening += alone.back().opening_state_event_count;
  }
  for (const TakeActivities& t : alone)
    for (const Activity& a : t.activities) joined.push_back(&a);
  std::stable_sort(joined.begin(), joined.end(),
                   [](const Activity* a, const Activity* b) { return compare_activities(*a, *b) < 0; });
  std::vector<Row> expected;
  for (const Activity* a : joined) expected.push_back(row(*a));

  // Built alone, and in lists made ready before: with room enough, too little, and holding leftovers.
  const auto r = build_report(takes);
  ASSERT_TRUE(r) << r.error();
  std::vector<Row> made;
  for (const Activity& a : r->activities) made.push_back(row(a));
  EXPECT_EQ(made, expected);
  EXPECT_EQ(r->duplicate_report_count, duplicates);
  EXPECT_EQ(r->opening_state_event_count, opening);
  const auto ready = [](std::size_t room, std::size_t leftovers) {
    ReadyLists lists;
    lists.activities.reserve(room);
    lists.items.reserve(room);
    lists.activities.resize(leftovers);
    lists.items.resize(leftovers);
    return lists;
  };
  for (const auto& [room, leftovers] : {std::pair<std::size_t, std::size_t>{40'000, 0}, {10, 0}, {40'000, 3}}) {
    SCOPED_TRACE(testing::Message() << "room " << room << ", leftovers " << leftovers);
    const auto in_ready = build_report(takes, ready(room, leftovers));
    ASSERT_TRUE(in_ready) << in_ready.error();
    std::vector<Row> rows;
    for (const Activity& a : in_ready->activities) rows.push_back(row(a));
    EXPECT_EQ(rows, expected);
    ASSERT_EQ(in_ready->evidence.items().size(), r->evidence.items().size());
    const auto item = [](const EvidenceItem& e) {
      return std::tuple(std::string(e.activity->id), e.at_ms, e.kind, e.counts_as_change, e.subject(), e.detail());
    };
    for (std::size_t i = 0; i < r->evidence.items().size(); ++i)
      ASSERT_EQ(item(in_ready->evidence.items()[i]), item(r->evidence.items()[i])) << "item " << i;
    // One take alone fills its own list from its start.
    const auto one = build_report({takes[0]}), one_in_ready = build_report({takes[0]}, ready(room, leftovers));
    ASSERT_TRUE(one && one_in_ready);
    std::vector<Row> one_rows, one_ready_rows;
    for (const Activity& a : one->activities) one_rows.push_back(row(a));
    for (const Activity& a : one_in_ready->activities) one_ready_rows.push_back(row(a));
    EXPECT_EQ(one_ready_rows, one_rows);
  }
  // The fixture drops what it means to: every take but the empty one loses its duplicates and the
  // tempo at its start.
  EXPECT_EQ(duplicates, 3'361);
  EXPECT_EQ(opening, 8);
}

// A report large enough (a hundred thousand activities) to be built on several threads (items made in stretches, the decisions beside
// the map's index, the rows beside the folding) equals its steps made in turn on one thread: with
// every item one activity's, and with takes sending the same ids (items sent twice, which the map
// moves once the decisions are made).
TEST(ReportBuild, LargeReportEqualsItsStepsMadeInTurn) {
  for (const bool shared_ids : {false, true}) {
    SCOPED_TRACE(shared_ids ? "ids shared by the takes" : "ids of each take's own");
    std::vector<std::shared_ptr<const CaptureRecord>> takes;
    for (int k = 0; k < 4; ++k) {
      const int start = k * 100'000'000;
      std::string reply = R"({"session":{"id":"take-)" + std::to_string(k) +
                          R"(","name":"N","take_origin":"recorded","started_at_ms":)" + std::to_string(start) +
                          R"(,"ended_at_ms":null,"event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},)" +
                          R"("schema":{"tracks":[{"id":"t1","name":"Bass","number":1,"type":"midi","devices":[]}]},"changes":[)";
      for (int i = 0; i < 25'500; ++i) {
        // Three tracks, two controls each; a pause now and then ends the bursts.
        const std::string id = shared_ids ? std::to_string(i) : std::to_string(k) + "-" + std::to_string(i);
        reply += std::string(i ? "," : "") + R"({"id":"pc::)" + id +
                 R"(","event_type":"parameter_changed","track_name":")" + std::string(i % 3 ? "Lead" : "Bass") +
                 std::to_string(i % 3 == 2 ? 2 : 1) + R"(","device_name":"Operator","parameter_name":")" +
                 (i % 2 ? "Filter Freq" : "Volume") + R"(","after_display_value":")" + std::to_string(i % 5) +
                 R"(","changed_at_ms":)" + std::to_string(start + i * 1'000 + (i / 500) * 200'000) + "}";
      }
      takes.push_back(std::make_shared<const CaptureRecord>(report_build_record(reply + "]}")));
    }
    const auto r = build_report(takes);
    ASSERT_TRUE(r) << r.error();
    ASSERT_GE(r->activities.size(), 100'000u);

    const std::vector<Activity>& activities = r->activities;
    const TrackIndex tracks(activities, r->schema);
    std::vector<EvidenceItem> items(activities.size());
    fill_evidence_items(activities, tracks, r->records.back()->session.id, items);
    ControlKeysByActivity keys;
    std::vector<Decision> decisions = decisions_of(activities, items, tracks, &keys);
    EvidenceMap evidence;
    evidence.hold(items);
    const std::vector<ItemPlace> places = evidence.index_held();
    const bool unique = evidence.size() == activities.size();
    EXPECT_EQ(unique, !shared_ids);
    if (!unique)
      for (Decision& d : decisions)
        for (ItemPlace& p : d.evidence) p = places[p];
    decisions = fold_structure(std::move(decisions), beats_per_bar(r->schema));
    mark_counted_changes(decisions, evidence);
    std::vector<const std::vector<StoredEvent>*> events;
    for (const auto& c : r->records) events.push_back(&c->session.events);
    const std::vector<TrackRow> rows =
        track_rows(activities, r->schema, tracks, coverage_of(events), places,
                   unique ? ControlKeyOf([&keys](std::size_t i) { return keys.of(i); })
                          : control_keys_by_item(decisions, places));
    const std::vector<WorkSection> sections = work_sections(decisions, unique);

    using ItemRow = std::tuple<const Activity*, std::string, std::string, bool>;
    const auto item_rows = [](const EvidenceMap& map) {
      std::vector<ItemRow> out;
      for (const EvidenceItem& i : map.items())
        out.emplace_back(i.activity, std::string(i.track.value_or("-")), std::string(i.capture_id), i.counts_as_change);
      return out;
    };
    EXPECT_EQ(item_rows(r->evidence), item_rows(evidence));
    using DecisionRow = std::tuple<std::string, std::string, std::string, std::vector<ItemPlace>>;
    const auto decision_rows = [](const std::vector<Decision>& list) {
      std::vector<DecisionRow> out;
      for (const Decision& d : list) out.emplace_back(d.id, d.key, d.outcome, d.evidence);
      return out;
    };
    EXPECT_EQ(decision_rows(r->decisions), decision_rows(decisions));
    EXPECT_GT(decisions.size(), 4u * 12);
    using TrackRowRow = std::tuple<std::string, double, double, std::string, std::vector<ItemPlace>>;
    const auto track_row_rows = [](const std::vector<TrackRow>& list) {
      std::vector<TrackRowRow> out;
      for (const TrackRow& t : list) out.emplace_back(t.id, t.action_count, t.control_count, t.work_label, t.evidence);
      return out;
    };
    EXPECT_EQ(track_row_rows(r->tracks), track_row_rows(rows));
    ASSERT_EQ(r->work_sections.size(), sections.size());
    for (std::size_t s = 0; s < sections.size(); ++s) {
      EXPECT_EQ(r->work_sections[s].decisions, sections[s].decisions);
      EXPECT_EQ(r->work_sections[s].evidence, sections[s].evidence);
    }
  }
}

bool report_build_lies_in(std::string_view text, std::string_view owner) {
  return text.data() >= owner.data() && text.data() + text.size() <= owner.data() + owner.size();
}

// Whether `text` lies in what the report keeps: its records' pools and strings, or `line` (a memory
// line an activity holds).
bool report_build_keeps(const Report& r, const MemoryEvent* line, std::string_view text) {
  for (const auto& c : r.records) {
    for (const auto& pool : c->texts)
      if (pool->holds(text)) return true;
    const TakeRecord& s = c->session;
    if (report_build_lies_in(text, s.id) || report_build_lies_in(text, s.name) ||
        (s.display_name && report_build_lies_in(text, *s.display_name)))
      return true;
    for (const Moment& m : c->moments) {
      if (report_build_lies_in(text, m.id)) return true;
      for (const MomentTarget& t : m.targets)
        if (report_build_lies_in(text, t.target_id)) return true;
    }
    if (c->schema)
      for (const SchemaTrack& t : c->schema->tracks)
        if (t.name && report_build_lies_in(text, *t.name)) return true;
  }
  return line && (report_build_lies_in(text, line->id) || (line->track_id && report_build_lies_in(text, *line->track_id)) ||
                  (line->track_name && report_build_lies_in(text, *line->track_name)));
}

// Where the first activity or evidence item views a text the report does not keep ("" when none
// does). An item's track label "Set" is a literal.
std::string report_build_texts_outside(const Report& r) {
  for (std::size_t i = 0; i < r.activities.size(); ++i) {
    const Activity& a = r.activities[i];
    const std::pair<const char*, std::optional<std::string_view>> texts[] = {{"id", a.id.view()},
                                                                           {"source id", a.source_id},
                                                                           {"source label", a.source_label},
                                                                           {"track id", a.track_id},
                                                                           {"track name", a.track_name}};
    for (const auto& [name, text] : texts)
      if (text && !report_build_keeps(r, a.memory.get(), *text)) return "activity " + std::to_string(i) + ": " + name;
  }
  for (std::size_t i = 0; i < r.evidence.size(); ++i) {
    const EvidenceItem& item = r.evidence.items()[i];
    if (item.track && *item.track != "Set" && !report_build_keeps(r, item.activity->memory.get(), *item.track))
      return "item " + std::to_string(i) + ": track";
  }
  return "";
}

// An activity's texts are views: into its record, or into the memory line it holds (a short text
// lives inside its string, so a view taken before the line moved would point at what is gone); an
// item's track label views the same (not the track index, gone once the report is built). The
// report moved elsewhere keeps them all.
TEST(ReportBuild, ActivitiesViewOnlyWhatTheReportKeeps) {
  const auto take = [](std::string_view id, int at, std::string_view display) {
    const std::string t = std::to_string(at);
    return report_build_record(std::string(R"({"session":{"id":")") + std::string(id) +
        R"(","name":"N","display_name":")" + std::string(display) + R"(","take_origin":"recorded","started_at_ms":)" + t +
        R"(,"ended_at_ms":null,"event_count":1,"creative_event_count":0,"heartbeat_count":0,
         "events":[{"id":"7","type":"track_deleted","timestamp_ms":)" + std::to_string(at + 9000) +
        R"(,"action_id":1,"track":" Pad ","payload":"{\"track_id\":\"t9\"}"}]},
         "changes":[{"id":"pc::1","event_type":"parameter_changed","track_id":" t1 ","track_name":"Bass","device_name":"Operator","parameter_name":"Filter Freq","changed_at_ms":)" +
        std::to_string(at + 8000) + R"(}],
         "moments":[{"id":"moment-1","title":"Keeper","type":"idea_to_revisit","timeline_start_ms":)" + std::to_string(at + 7000) +
        R"(,"confidence":"keeper","created_at_ms":1,"targets":[{"target_type":"track","target_id":"t2"}]}]})");
  };
  auto built = report_build_of({take("take-a", 0, " Night "), take("take-b", 100000, "")});
  ASSERT_TRUE(built) << built.error();
  const Report r = std::move(*built);
  ASSERT_EQ(r.activities.size(), 6u);
  std::vector<std::tuple<std::string, Text, Text, Text, Text>> seen;
  for (const Activity& a : r.activities)
    seen.emplace_back(std::string(a.id), a.source_id, a.source_label, a.track_id, a.track_name);
  EXPECT_EQ(seen[0], std::make_tuple("moment-1", Text("take-a"), Text("Night"), Text("t2"), Text()));
  EXPECT_EQ(seen[1], std::make_tuple("pc::1", Text("take-a"), Text("Night"), Text("t1"), Text("Bass")));
  EXPECT_EQ(seen[2], std::make_tuple("event-memory-7", Text("take-a"), Text("Night"), Text("t9"), Text("Pad")));
  EXPECT_EQ(std::get<2>(seen[5]), Text("N"));
  std::vector<Text> labels;
  for (const EvidenceItem& item : r.evidence.items()) labels.push_back(item.track);
  EXPECT_EQ(labels, (std::vector<Text>{"Set", "Bass", "Pad"}));  // one id sent by both takes is one item
  EXPECT_EQ(report_build_texts_outside(r), "");
}

TEST(ReportBuild, SchemaComesFromTheLatestTakeThatHasOne) {
  CaptureRecord later = report_build_record(REPORT_LATER);
  later.schema.reset();
  const auto r = report_build_of({std::move(later), report_build_record(REPORT_EARLIER)});
  ASSERT_TRUE(r) << r.error();
  ASSERT_NE(r->schema, nullptr);
  EXPECT_EQ(r->schema->tracks.at(0).id, "x");
  EXPECT_EQ(r->tracks.front().id, "schema:x");
}

TEST(ReportBuild, OneTakeKeepsItsOwnRowAndNamesNoTake) {
  const auto r = report_build_of({report_build_record(REPORT_EARLIER)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->session.id, "take-b2");
  EXPECT_EQ(r->session.event_count, 7);
  EXPECT_FALSE(r->session.ended_at_ms);
  ASSERT_EQ(r->activities.size(), 1u);
  EXPECT_FALSE(r->activities[0].source_id);
  EXPECT_EQ(r->evidence.items().at(0).capture_id, "take-b2");
}

TEST(ReportBuild, NoActivitiesMeansNoSpan) {
  const auto r = report_build_of({report_build_record(R"({"session":{"id":"t","name":"T","take_origin":"scanned","started_at_ms":0,
    "ended_at_ms":null,"event_count":0,"creative_event_count":0,"heartbeat_count":0,"events":[]},"schema":null})")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->activities.empty());
  EXPECT_EQ(r->wall_clock_ms, 0);
  EXPECT_FALSE(r->activity_start_ms);
  EXPECT_FALSE(r->activity_end_ms);
  EXPECT_EQ(r->work_sections.size(), WORK_KIND_COUNT);
}

}  // namespace
}  // namespace tavrin::report
