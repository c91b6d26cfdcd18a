// The Report's first view composed from the view parts the worker keeps per take: the view a build
// of all the takes gives, or none while a part is missing or stale (its take then handed to the
// worker) or the takes interact.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_models/read_models_fixture.hpp"
#include "read_models/report/report_view.hpp"
#include "read_models/report_view_parts.hpp"
#include "read_models/report_views.hpp"

namespace tavrin {
namespace {

constexpr int64_t VIEW_PARTS_HOUR = 3'600'000;

class ReportViewPartsTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    add_take(FIRST, 0, std::to_string(VIEW_PARTS_HOUR));
    add_take(SECOND, 5 * VIEW_PARTS_HOUR, std::to_string(6 * VIEW_PARTS_HOUR));
    snapshot(10, LAYOUT, FIRST);
    snapshot(5 * VIEW_PARTS_HOUR + 10, LAYOUT, SECOND);
    move(FIRST, 60'000, "Bass");
    move(FIRST, 70'000, "Bass");
    move(SECOND, 5 * VIEW_PARTS_HOUR + 60'000, "Bass");
    move(SECOND, 5 * VIEW_PARTS_HOUR + 90'000, "Keys");
    storage.value = state;
  }

  void move(const std::string& take, int64_t at, const std::string& track) {
    event("parameter_changed", at,
          {{"track_id", track == "Bass" ? "'1'" : "'2'"}, {"track_name", "'" + track + "'"}, {"parameter_name", "'Drive'"},
           {"parameter_value", "0.7"}, {"previous_parameter_value", "0.5"},
           {"action_id", "(SELECT MAX(id) + 1 FROM events)"}, {"action_cause", "'unknown'"}},
          take);
  }

  // What the worker does for the take: its projection, then its part.
  void make_part(const std::string& take) {
    for (const auto& part : {storage::projection_part(), storage::report_view_part()}) {
      auto done = part.bring_up_to_date(storage, take, storage::GiveWay{});
      ASSERT_TRUE(done) << done.error();
    }
  }

  std::optional<std::string> composed(const std::vector<std::string>& takes, DerivedWork* derived = nullptr) {
    auto view = storage::composed_report_view(storage, takes, derived);
    EXPECT_TRUE(view) << view.error();
    return view ? *view : std::nullopt;
  }

  std::string built(const std::vector<std::string>& takes) {
    storage::ReportViews views{64u << 20};
    auto report = views.report(storage, takes, {});
    EXPECT_TRUE(report) << report.error();
    return report::view_json(**report, 0);
  }

  static constexpr const char* LAYOUT = R"({"tracks":[{"id":1,"name":"Bass","devices":[]},{"id":2,"name":"Keys","devices":[]}]})";
  static constexpr const char* FIRST = "session-a";
  static constexpr const char* SECOND = "session-b";
  Guarded<StorageState> storage;
};

TEST_F(ReportViewPartsTest, ComposedFromCurrentPartsAsABuildGivesIt) {
  DerivedWork work;
  // None stored yet: nothing composed, and both takes handed to the worker.
  EXPECT_EQ(composed({FIRST, SECOND}, &work), std::nullopt);
  EXPECT_EQ(work.pending(), 2u);
  make_part(FIRST);
  make_part(SECOND);
  const auto view = composed({SECOND, FIRST});
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, built({SECOND, FIRST}));
  EXPECT_EQ(nlohmann::json::parse(*view)["periods"].size(), 2u);

  // Each change the view would show makes the take's part stale until the worker makes it again.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"a move", [&] { move(SECOND, 5 * VIEW_PARTS_HOUR + 120'000, "Pad"); }},
      {"a moment", [&] { moment("m", std::to_string(5 * VIEW_PARTS_HOUR + 200'000), 1, "NULL", SECOND); }},
      {"a renamed take", [&] { exec("UPDATE sessions SET capture_name = 'Renamed' WHERE id = 'session-b'"); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_EQ(composed({FIRST, SECOND}), std::nullopt) << what;
    make_part(SECOND);
    const auto again = composed({FIRST, SECOND});
    ASSERT_TRUE(again) << what;
    EXPECT_EQ(*again, built({FIRST, SECOND})) << what;
  }
}

TEST_F(ReportViewPartsTest, NoneForAnOpenTakeOrTakesThatInteract) {
  make_part(FIRST);
  make_part(SECOND);
  // An open take keeps no part: its view depends on the time asked.
  make_part(TAKE);
  EXPECT_EQ(value("SELECT COUNT(*) FROM report_view_parts WHERE session_id = 'session-1000'"), "0");
  EXPECT_EQ(composed({FIRST, TAKE}), std::nullopt);
  // A take moving the first's control again: within two minutes of its last move (70 s), one burst
  // across both takes, which no part of one take holds; a moment later, apart.
  const std::vector<std::tuple<std::string, int64_t, bool>> takes = {
      {"session-c", 75'000, true},   // a few seconds after
      {"session-d", 190'000, true},  // exactly two minutes after: still one burst
      {"session-e", 190'001, false},
  };
  for (const auto& [take, at, joined] : takes) {
    add_take(take, at - 4'000, std::to_string(at + 5'000));
    snapshot(at - 3'990, LAYOUT, take);
    move(take, at, "Bass");
    make_part(take);
    const auto view = composed({FIRST, take});
    if (joined) {
      EXPECT_EQ(view, std::nullopt) << take << " moves the first take's control " << at - 70'000
                                    << " ms after it: one burst, composed from two parts";
    } else {
      ASSERT_TRUE(view) << take;
      EXPECT_EQ(*view, built({FIRST, take})) << take;
    }
  }
  const auto apart = composed({"session-c", SECOND});
  ASSERT_TRUE(apart);
  EXPECT_EQ(*apart, built({"session-c", SECOND}));
}

}  // namespace
}  // namespace tavrin
