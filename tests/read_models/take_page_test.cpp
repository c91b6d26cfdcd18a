// A take read a page at a time holds, page by page, exactly the records the Report reads of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/library_access.hpp"
#include "projection/materialize.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/read_models_fixture.hpp"
#include "read_models/report_take.hpp"
#include "read_models/take_page.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// The clip's arrival is read whole; the knob turns and note edit only by their records.
const std::vector<std::string> PAYLOAD_TYPES = {"clip_created", "track_created"};

class TakePageTest : public test::ReadModelTest {
 protected:
  void SetUp() override {
    ReadModelTest::SetUp();
    storage.value = state;
    snapshot(10, R"({"tracks":[{"id":1,"name":"Bass","devices":[]}]})");
    // Stored out of time order, with several events in one millisecond.
    for (int64_t at : {50, 20, 20, 90, 20, 70, 30}) {
      event("parameter_changed", at,
            {{"track_id", "'1'"}, {"parameter_name", "'Gain'"}, {"parameter_value", std::to_string(at)}});
    }
    event("clip_created", 40, {{"clip_name", "'Hook'"}});
    event("clip_notes_changed", 60, {{"payload", lit(R"({"note_count":3,"previous_note_count":2})")}});
  }

  json page(std::optional<storage::TakeCursor> after, int64_t limit, bool following = false) {
    auto text = storage::load_take_page(storage, TAKE, after, limit, PAYLOAD_TYPES, {}, following);
    EXPECT_TRUE(text) << text.error();
    return text ? json::parse(*text) : json();
  }

  Guarded<StorageState> storage;
};

TEST_F(TakePageTest, PagesInTimeOrderHoldExactlyWhatTheReportReads) {
  storage::ReportTakeCache cache(1u << 20);
  auto report = storage::load_report_take_text(storage, TAKE, PAYLOAD_TYPES, cache, {});
  ASSERT_TRUE(report) << report.error();
  auto bundle = json::parse(*report);
  json events = json::array(), changes = json::array(), notes = json::array(), clips = json::array();
  std::optional<storage::TakeCursor> after;
  int pages = 0;
  for (bool more = true; more; ++pages) {
    auto p = page(after, 3);
    EXPECT_EQ(p["total"], 10);
    EXPECT_EQ(p["schema"], bundle["schema"]);
    EXPECT_EQ(p["moments"], bundle["moments"]);
    for (auto& e : p["session"]["events"]) events.push_back(e);
    for (auto& c : p["changes"]) changes.push_back(c);
    for (auto& n : p["note_edits"]) notes.push_back(n);
    for (auto& c : p["clip_events"]) clips.push_back(c);
    more = p["more"];
    ASSERT_FALSE(p["last"].is_null());
    after = storage::TakeCursor{p["last"]["timestamp_ms"], p["last"]["id"]};
  }
  EXPECT_EQ(pages, 4);
  EXPECT_EQ(events, bundle["session"]["events"]);
  EXPECT_EQ(changes, bundle["changes"]);
  EXPECT_EQ(notes, bundle["note_edits"]);
  EXPECT_EQ(clips, bundle["clip_events"]);

  // Nothing after the last page: an empty page that still names the take.
  auto end = page(after, 3);
  EXPECT_TRUE(end["session"]["events"].empty());
  EXPECT_TRUE(end["last"].is_null());
  EXPECT_FALSE(end["more"]);
  EXPECT_EQ(end["session"]["id"], TAKE);

  // An event stored behind the cursor is never in a later page; the total shows it.
  event("parameter_changed", 15, {{"track_id", "'1'"}, {"parameter_name", "'Gain'"}});
  auto later = page(after, 3);
  EXPECT_TRUE(later["session"]["events"].empty());
  EXPECT_EQ(later["total"], 11);
}

// Asked for, the first page names where each later page starts: the last event of every page
// but the last, as reading the pages one after another finds them (the take holds 10 events, a
// limit that divides them included). The page itself is the same.
TEST_F(TakePageTest, TheFirstPageNamesWhereTheLaterPagesStart) {
  for (int64_t limit : {1, 3, 5, 9, 10, 11}) {
    SCOPED_TRACE(limit);
    json lasts = json::array();
    std::optional<storage::TakeCursor> after;
    for (json p = page(after, limit); p["more"]; p = page(after, limit)) {
      lasts.push_back(p["last"]);
      after = storage::TakeCursor{p["last"]["timestamp_ms"], p["last"]["id"]};
    }
    auto first = page(std::nullopt, limit, true);
    EXPECT_EQ(first["following"], lasts);
    first.erase("following");
    EXPECT_EQ(first, page(std::nullopt, limit));
    // From a cursor inside the take, the same pages from there.
    if (lasts.size() < 2) continue;
    auto second = page(storage::TakeCursor{lasts[0]["timestamp_ms"], lasts[0]["id"]}, limit, true);
    EXPECT_EQ(second["following"], json(std::vector<json>(lasts.begin() + 1, lasts.end())));
  }
}

// The layout comes without its controls, which a set holds by the thousand and each page would
// carry again; the rest of it is the Report's.
TEST_F(TakePageTest, APageCarriesTheLayoutWithoutItsParameters) {
  snapshot(95, R"({"tracks":[{"id":1,"name":"Bass","devices":[{"id":5,"name":"Operator","parameters":[{"id":50,"name":"Gain","value":0.5}]}]}]})");
  storage::ReportTakeCache cache(1u << 20);
  auto layout = json::parse(*storage::load_report_take_text(storage, TAKE, PAYLOAD_TYPES, cache, {}))["schema"];
  ASSERT_EQ(layout["tracks"][0]["devices"][0]["parameters"].size(), 1u);
  layout["tracks"][0]["devices"][0]["parameters"] = json::array();
  EXPECT_EQ(page(std::nullopt, 100)["schema"], layout);
}

// A page read while a build of the take is under way (cut short: the reader that began it went
// away) completes that build first, and holds the whole take.
TEST_F(TakePageTest, APageReadDuringABuildCompletesItFirst) {
  auto whole = page(std::nullopt, 100);
  snapshot(80, R"({"tracks":[{"id":1,"name":"Bass","devices":[]},{"id":2,"name":"Keys","devices":[]}]})");
  ASSERT_TRUE(storage::prepare_projection_steps(state.for_reading(), TAKE));
  auto partway = storage::materialize_session_schema_step(state, TAKE, 2);
  ASSERT_TRUE(partway) << partway.error();
  ASSERT_EQ(partway->through_id, 0);

  auto rebuilt = page(std::nullopt, 100);
  EXPECT_EQ(rebuilt["total"], 11);
  EXPECT_EQ(rebuilt["schema"]["tracks"].size(), 2u);
  EXPECT_EQ(rebuilt["changes"], whole["changes"]);
}

// With the projection current no step is taken, and the page's read itself waits for capture.
TEST_F(TakePageTest, APageOfACurrentTakeWaitsWhileCaptureIsBehind) {
  const auto first = page(std::nullopt, 100);
  int looks = 0;
  const storage::GiveWay way{.capture_behind = [&] { return ++looks < 3; }, .poll = std::chrono::milliseconds(1)};
  auto text = storage::load_take_page(storage, TAKE, std::nullopt, 100, PAYLOAD_TYPES, way);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(json::parse(*text), first);
}

// With a worker running, a take it has yet to catch up with (one being captured) is read as the
// worker last derived it, never waiting on it; only a take with nothing readable derived waits.
TEST_F(TakePageTest, AGrowingTakeIsReadAsLastDerivedWithoutWaitingOnTheWorker) {
  storage::ReportTakeCache cache(1u << 20);
  const auto derived_page = page(std::nullopt, 100);
  const auto derived_take = storage::load_report_take_text(storage, TAKE, PAYLOAD_TYPES, cache, {});
  ASSERT_TRUE(derived_take) << derived_take.error();
  int waits = 0;
  // A worker that never gets to the take: a read that waits on it fails.
  const storage::GiveWay stuck{.await_derived = [&](std::string_view) -> std::expected<void, std::string> {
    ++waits;
    return std::unexpected(std::string("the worker did not come"));
  }};
  auto read = [&](const std::string& take) {
    return storage::load_take_page(storage, take, std::nullopt, 100, PAYLOAD_TYPES, stuck);
  };
  event("parameter_changed", 95, {{"track_id", "'1'"}, {"parameter_name", "'Gain'"}});
  event("parameter_changed", 96, {{"track_id", "'1'"}, {"parameter_name", "'Gain'"}});
  // The take's list row is read as it stands; the rest is what was derived.
  auto as_derived = [](json reply) {
    reply["session"]["last_updated_at_ms"] = 90;  // the last event the fixture stores before these
    return reply;
  };
  auto grown = read(TAKE);
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_EQ(as_derived(json::parse(*grown)), derived_page);
  storage::ReportTakeCache fresh(1u << 20);
  auto take = storage::load_report_take_text(storage, TAKE, PAYLOAD_TYPES, fresh, stuck);
  ASSERT_TRUE(take) << take.error();
  EXPECT_EQ(as_derived(json::parse(*take)), json::parse(*derived_take));
  EXPECT_EQ(waits, 0);

  // Caught up, the same read holds the new events.
  ASSERT_TRUE(storage::bring_projection_up_to_date(storage, TAKE, {}));
  auto caught_up = read(TAKE);
  ASSERT_TRUE(caught_up) << caught_up.error();
  EXPECT_EQ(json::parse(*caught_up)["total"], 12);
  EXPECT_EQ(waits, 0);

  // Nothing derived to read, what is derived no longer the take's, or a take that ended (its last
  // read, asked again by nothing): the read waits on the worker.
  const std::vector<std::pair<std::string, std::function<std::string()>>> due = {
      {"the take ended", [&] {
         event("parameter_changed", 97, {{"track_id", "'1'"}, {"parameter_name", "'Gain'"}});
         exec("UPDATE sessions SET ended_at_ms = 98 WHERE id = 'session-1000'");
         return std::string(TAKE);
       }},
      {"never derived", [&] {
         event("parameter_changed", 2100, {{"track_id", "'1'"}}, OTHER);
         return std::string(OTHER);
       }},
      {"an event removed", [&] {
         exec("UPDATE sessions SET ended_at_ms = NULL WHERE id = 'session-1000'");
         exec("DELETE FROM events WHERE id = (SELECT MIN(id) FROM events WHERE session_id = 'session-1000')");
         return std::string(TAKE);
       }},
  };
  for (const auto& [what, change] : due) {
    const int before = waits;
    auto failed = read(change());
    ASSERT_FALSE(failed) << what;
    EXPECT_NE(failed.error().find("the worker did not come"), std::string::npos) << what << ": " << failed.error();
    EXPECT_EQ(waits, before + 1) << what;
  }
}

TEST_F(TakePageTest, AnUnknownTakeFailsNamingIt) {
  auto text = storage::load_take_page(storage, "session-404", std::nullopt, 3, PAYLOAD_TYPES, {});
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().find("Saved session not found: session-404"), std::string::npos) << text.error();
}

}  // namespace
}  // namespace tavrin
