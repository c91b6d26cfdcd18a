// A closed take's Changelog sitting answered from the rows the worker keeps: every page equal to what
// a build of the take answers, and none (the build answers) while the rows are missing or stale.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "projection/derived_rows.hpp"
#include "read_models/changelog_rows.hpp"
#include "read_models/read_models_fixture.hpp"
#include "read_models/report/changelog_json.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report_view_parts.hpp"
#include "read_models/report_views.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

constexpr int64_t KEPT_SITTING_HOUR = 3'600'000;

class ChangelogRowsTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    add_take(CLOSED, 0, std::to_string(KEPT_SITTING_HOUR));
    snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]},{"id":2,"name":"Keys","devices":[]}]})", CLOSED);
    // Moves on other controls and tracks, minutes apart: each its own decision.
    for (int i = 0; i < 7; ++i) turn(CLOSED, 60'000 + i * 300'000, i % 2 == 0 ? "Bass" : "Keys", "Knob " + std::to_string(i % 3));
    storage.value = state;
  }

  void turn(const std::string& take, int64_t at, const std::string& track, const std::string& parameter) {
    event("parameter_changed", at,
          {{"track_id", track == "Bass" ? "'1'" : "'2'"}, {"track_name", "'" + track + "'"},
           {"parameter_name", "'" + parameter + "'"}, {"parameter_value", "0.7"}, {"previous_parameter_value", "0.5"},
           {"action_id", "(SELECT MAX(id) + 1 FROM events)"}, {"action_cause", "'unknown'"}},
          take);
  }

  // What the worker does for the take: its projection, then its rows, `rows_a_step` at a time.
  void make_rows(const std::string& take, std::size_t rows_a_step = 2) {
    for (const auto& part : {storage::projection_part(), storage::changelog_rows_part(rows_a_step)}) {
      auto done = part.bring_up_to_date(storage, take, storage::GiveWay{});
      ASSERT_TRUE(done) << done.error();
    }
  }

  std::optional<std::string> kept(const std::vector<std::string>& takes, const report::SittingPage& page = {}) {
    auto answer = storage::stored_changelog_sitting(storage, takes, page);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : std::nullopt;
  }

  std::string built(const std::vector<std::string>& takes, const report::SittingPage& page = {}) {
    storage::ReportViews views{64u << 20};
    auto report = views.report(storage, takes, {});
    EXPECT_TRUE(report) << report.error();
    return report ? report::changelog_sitting_json(**report, page) : "";
  }

  // Every page shape the reader asks for, each equal to the build's.
  void expect_pages_as_built(const std::string& take, const std::string& when) {
    const std::size_t total = json::parse(built({take}))["decisions"].size();
    ASSERT_GE(total, 5u) << when;
    std::vector<report::SittingPage> pages = {{}, {.times = true}, {.offset = total + 3, .limit = 2}};
    for (const bool from_end : {false, true})
      for (std::size_t offset = 0; offset < total; offset += 2) pages.push_back({.offset = offset, .limit = 3, .from_end = from_end});
    for (const auto& page : pages) {
      const auto answer = kept({take}, page);
      ASSERT_TRUE(answer) << when << " at " << page.offset << " from end " << page.from_end;
      EXPECT_EQ(*answer, built({take}, page)) << when << " at " << page.offset << " from end " << page.from_end;
    }
  }

  static constexpr const char* CLOSED = "session-a";
  Guarded<StorageState> storage;
};

// Written two rows a step, so the kept rows cross the worker's steps as the pages cross each other.
TEST_F(ChangelogRowsTest, KeptRowsAnswerEveryPageAsTheBuildDoes) {
  // None kept yet: the build answers.
  EXPECT_FALSE(kept({CLOSED}));
  make_rows(CLOSED);
  expect_pages_as_built(CLOSED, "first made");
  // A take changed since: its rows are not current until made again, then they are the new build's.
  turn(CLOSED, 40 * 60'000, "Keys", "Knob 9");
  EXPECT_FALSE(kept({CLOSED}));
  make_rows(CLOSED, 500);
  expect_pages_as_built(CLOSED, "after a change");
}

// Each decision's card and each listed item's decision, answered from the kept rows (written two
// decisions a step) as the build answers them; ids the take lacks answer null both ways.
TEST_F(ChangelogRowsTest, KeptCardsAnswerEveryDecisionAndItemAsTheBuildDoes) {
  make_rows(CLOSED);
  storage::ReportViews views{64u << 20};
  auto report = views.report(storage, {CLOSED}, {});
  ASSERT_TRUE(report) << report.error();
  std::vector<std::string> decisions = {"decision-nope"}, items = {"item-nope", "{\"id\":\"x\","};
  const json sitting = json::parse(report::changelog_sitting_json(**report));
  for (const json& d : sitting["decisions"]) {
    decisions.push_back(d["id"]);
    for (const json& item : json::parse(report::changelog_evidence_json(**report, d["id"].get<std::string>())))
      items.push_back(item["id"]);
  }
  ASSERT_GE(decisions.size(), 6u);
  ASSERT_GE(items.size(), decisions.size());
  for (const std::string& decision : decisions) {
    auto card = storage::stored_changelog_evidence(storage, {CLOSED}, decision);
    ASSERT_TRUE(card && *card) << decision;
    EXPECT_EQ(**card, report::changelog_evidence_json(**report, decision)) << decision;
  }
  for (const std::string& item : items) {
    auto decision = storage::stored_changelog_decision_of(storage, {CLOSED}, item);
    ASSERT_TRUE(decision && *decision) << item;
    EXPECT_EQ(**decision, report::changelog_decision_of_json(**report, item)) << item;
  }
  // Changed since, or asked for several takes: the build answers.
  turn(CLOSED, 41 * 60'000, "Bass", "Knob 8");
  for (const auto& takes : {std::vector<std::string>{CLOSED}, std::vector<std::string>{CLOSED, CLOSED}}) {
    auto card = storage::stored_changelog_evidence(storage, takes, decisions[1]);
    auto decision = storage::stored_changelog_decision_of(storage, takes, items[2]);
    ASSERT_TRUE(card && decision);
    EXPECT_FALSE(*card);
    EXPECT_FALSE(*decision);
  }
}

// The reader's asks of a long sitting: its first screen newest first with every decision's time, the
// whole sitting in one bulk page (the reading by track), the pages beside them and past the end. Each
// equals the build's and is made in one block of its own size: grown a step at a time, a reply of
// thousands of decisions was mapped, faulted and copied again at each step.
TEST_F(ChangelogRowsTest, ALongSittingsPagesAreTheBuildsEachMadeInOneBlock) {
  const std::string take = "session-long";
  const int64_t start = 2 * KEPT_SITTING_HOUR;
  constexpr int TURNS = 400;
  add_take(take, start, std::to_string(start + (TURNS + 1) * 300'000));
  snapshot(start + 10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]},{"id":2,"name":"Keys","devices":[]}]})", take);
  for (int i = 0; i < TURNS; ++i) turn(take, start + 60'000 + i * 300'000, i % 2 == 0 ? "Bass" : "Keys", "Knob " + std::to_string(i % 3));
  make_rows(take, 500);
  storage::ReportViews views{64u << 20};
  auto report = views.report(storage, {take}, {});
  ASSERT_TRUE(report) << report.error();
  const std::size_t total = (*report)->decisions.size();
  ASSERT_GE(total, 350u);
  const std::vector<report::SittingPage> pages = {
      {.offset = 0, .limit = 200, .from_end = true, .times = true},
      {.offset = 0, .limit = 5000, .times = true},
      {.offset = 200, .limit = 200},
      {.offset = 200, .limit = 200, .from_end = true},
      {.offset = total - 1, .limit = 5000},
      {.offset = total, .limit = 5},
      {}};
  for (const auto& page : pages) {
    const std::string where = std::to_string(page.offset) + (page.from_end ? " from the end" : "");
    auto answer = storage::stored_changelog_sitting(storage, {take}, page);
    ASSERT_TRUE(answer && *answer) << where;
    const std::string built = report::changelog_sitting_json(**report, page);
    EXPECT_EQ(**answer, built) << where;
    EXPECT_EQ((*answer)->capacity(), (*answer)->size()) << where;
    EXPECT_EQ(built.capacity(), built.size()) << where;
  }
  // Its texts fill more than one of the blocks rows are read into (256 KiB).
  EXPECT_GT(kept({take}, {.limit = 5000})->size(), 256u << 10);
}

// A derivation change (a stamp made by another) leaves the rows stale: the build answers until the
// worker has made them again.
TEST_F(ChangelogRowsTest, ADerivationChangeFallsBackToTheBuildUntilRemade) {
  make_rows(CLOSED);
  ASSERT_TRUE(kept({CLOSED}));
  auto keys = storage::current_report_take_keys(storage, {CLOSED}, report::payload_types());
  ASSERT_TRUE(keys && keys->front());
  const std::string decision = json::parse(built({CLOSED}))["decisions"][0]["id"];
  // Another derivation's stamp, and rows written before the cards were kept (the bare stamp, no card
  // rows): neither is read, and the worker makes both again.
  for (const auto& stale : {storage::view_part_stamp(*keys->front(), report::DERIVATION - 1),
                            storage::view_part_stamp(*keys->front())}) {
    exec("UPDATE changelog_sittings SET stamp = '" + stale + "'");
    exec("DELETE FROM changelog_evidence");
    EXPECT_FALSE(kept({CLOSED})) << stale;
    auto card = storage::stored_changelog_evidence(storage, {CLOSED}, decision);
    ASSERT_TRUE(card);
    EXPECT_FALSE(*card) << stale;
    make_rows(CLOSED);
    expect_pages_as_built(CLOSED, "remade");
    card = storage::stored_changelog_evidence(storage, {CLOSED}, decision);
    ASSERT_TRUE(card && *card);
    EXPECT_NE(**card, "null");
  }
  // Half-written rows (the head not yet stamped) are never read.
  exec("UPDATE changelog_sittings SET stamp = ''");
  EXPECT_FALSE(kept({CLOSED}));
}

// The worker's part builds a take's report once for all it keeps from it, and keeps what the
// separate parts keep; a take over one thing's limit and under the other's still gets that one.
TEST_F(ChangelogRowsTest, OneBuildKeepsTheViewPartsAndTheRowsAsTheSeparatePartsDo) {
  const std::vector<std::pair<std::string, std::string>> kept_tables = {
      {"view", "SELECT stamp, part FROM report_view_parts"},
      {"search", "SELECT stamp, part FROM report_search_parts"},
      {"rows", "SELECT s.stamp, s.total, s.captures, s.schema, group_concat(d.place || ' ' || d.at_ms || ' ' || "
               "d.decision || ' ' || e.decision_id || ' ' || e.items, '|') FROM changelog_sittings s "
               "JOIN changelog_decisions d USING (session_id) JOIN changelog_evidence e USING (session_id, place) "
               "GROUP BY s.session_id"},
  };
  auto kept_now = [&] {
    std::map<std::string, std::vector<std::vector<std::string>>> out;
    for (const auto& [what, sql] : kept_tables) out[what] = rows(sql);
    return out;
  };
  // What the two parts make one after the other.
  make_rows(CLOSED);
  ASSERT_TRUE(storage::report_view_part().bring_up_to_date(storage, CLOSED, storage::GiveWay{}));
  const auto separate = kept_now();
  for (const auto& [what, rows] : separate) ASSERT_EQ(rows.size(), 1u) << what;
  const auto none = decltype(separate){{"view", {}}, {"search", {}}, {"rows", {}}};
  auto only = [&](std::initializer_list<std::string> kept) {
    auto out = none;
    for (const auto& what : kept) out[what] = separate.at(what);
    return out;
  };
  const uint64_t events = std::stoull(value("SELECT COUNT(*) FROM events WHERE session_id = 'session-a'"));
  const std::string older_view = "'" + storage::view_part_stamp(*storage::current_take_key(storage, CLOSED).value(),
                                                                report::DERIVATION - 1) + "'";
  const std::string forget_all = "DELETE FROM report_view_parts; DELETE FROM report_search_parts; "
                                 "DELETE FROM changelog_sittings; DELETE FROM changelog_decisions; "
                                 "DELETE FROM changelog_evidence";
  struct Case {
    std::string what, stale;
    storage::KeptFromReport limits;
    int builds;
    decltype(separate) kept;
  };
  const std::vector<Case> cases = {
      {"first made", forget_all, {}, 1, separate},
      {"a derivation change", "UPDATE report_view_parts SET stamp = " + older_view +
           "; UPDATE report_search_parts SET stamp = " + older_view + "; UPDATE changelog_sittings SET stamp = " + older_view,
       {}, 1, separate},
      {"all current", "", {}, 0, separate},
      {"only the rows stale", "DELETE FROM changelog_sittings", {}, 1, separate},
      {"only the search part stale", "DELETE FROM report_search_parts", {}, 1, separate},
      {"over the view part's limit", forget_all, {.view_most_events = events - 1}, 1, only({"rows"})},
      {"over the rows' limit", forget_all, {.changelog_most_events = events - 1}, 1, only({"view", "search"})},
      {"over both limits", forget_all, {.view_most_events = events - 1, .changelog_most_events = events - 1}, 1, none},
  };
  for (auto c : cases) {
    if (!c.stale.empty()) exec(c.stale);
    int builds = 0;
    c.limits.rows_a_step = 3;
    c.limits.build = [&](Guarded<StorageState>& s, std::string_view id, const storage::ReportTakeParts& key,
                         uint64_t most, const storage::GiveWay& way) {
      ++builds;
      return storage::build_closed_take_report(s, id, key, most, way);
    };
    auto done = storage::kept_from_report_part(c.limits).bring_up_to_date(storage, CLOSED, storage::GiveWay{});
    ASSERT_TRUE(done) << c.what << ": " << done.error();
    EXPECT_FALSE(done->again_after) << c.what;
    EXPECT_EQ(builds, c.builds) << c.what;
    EXPECT_EQ(kept_now(), c.kept) << c.what;
  }
}

// An open take and a sitting of several takes keep nothing: each is built when read.
TEST_F(ChangelogRowsTest, OpenTakesAndSittingsOfSeveralTakesAreBuilt) {
  add_take("session-open", 2 * KEPT_SITTING_HOUR);
  turn("session-open", 2 * KEPT_SITTING_HOUR + 60'000, "Bass", "Knob 1");
  make_rows("session-open");
  make_rows(CLOSED);
  EXPECT_EQ(value("SELECT COUNT(*) FROM changelog_sittings WHERE session_id = 'session-open'"), "0");
  EXPECT_FALSE(kept({"session-open"}));
  EXPECT_FALSE(kept({CLOSED, "session-open"}));
  EXPECT_FALSE(kept({"session-nope"}));
  // A removed take's rows go with its other derived rows.
  exec("DELETE FROM events WHERE session_id = 'session-a'");
  exec("DELETE FROM sessions WHERE id = 'session-a'");
  auto forgotten = storage::forget_removed_take(storage, CLOSED);
  ASSERT_TRUE(forgotten) << forgotten.error();
  EXPECT_EQ(value("SELECT COUNT(*) FROM changelog_decisions"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM changelog_evidence"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM changelog_sittings"), "0");
}

}  // namespace
}  // namespace tavrin
