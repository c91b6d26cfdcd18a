/*
 * Runs the command-line program as a child process and checks its exit code, output and error
 * text. The fixture lets the program create a library in a temporary home, then points its own
 * `StorageState` at the same database file and writes one take into it, so test and program meet
 * through files on disk. Expected answers are either literals or made in the test process by the
 * report code from the take's own records. The tests of kept rows and saved views first take an
 * answer from a build, then alter what is stored; a changed answer shows where the program read
 * it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "capture/events_batch.hpp"
#include "capture/take_store.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/changelog_rows.hpp"
#include "read_models/report/changelog_json.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report/report_view.hpp"
#include "support/capture_record_text.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// The commands through the real runner, on a library filled the way capture fills it: a take
// started by the session store and events written by the batch writer.
class ReadModelCommands : public ::testing::Test {
 protected:
  // The order matters: `env` must be set before the first `invoke`, and the program must have
  // created the library before this process opens it to add a take.
  void SetUp() override {
    env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()};
    auto created = invoke("get_session_change_counts", "{}");  // creates the library
    ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
    // This must be the file the program picks under the `XDG_DATA_HOME` given above, otherwise the
    // events written here would land in a database that the commands don't read.
    state.configure(home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite");
    auto started = storage::start_fresh_session_at(state, 1'700'000'000'000);
    ASSERT_TRUE(started) << started.error();
    take = started->session_id.value();
    std::vector<TavrinEvent> batch;
    // Every event shares protocol, source and take; what differs is type, time and payload. The
    // type doubles as title and description, because the tests don't look at those texts.
    auto add = [&](const char* type, uint64_t at, std::optional<std::string> payload) {
      TavrinEvent e;
      e.protocol = "tavrin.protocol.v1";
      e.source = "control_surface";
      e.event_type = type;
      e.timestamp_ms = at;
      e.title = type;
      e.description = type;
      e.payload = std::move(payload);
      e.session_id = take;
      batch.push_back(std::move(e));
    };
    add("bridge_started", 1'700'000'000'100, R"({"script_version":"0.14.1"})");
    add("live_set_snapshot", 1'700'000'000'200, R"({"tracks":[{"id":1,"name":"Drums","devices":[]}]})");
    // The batch is deliberately out of time order: this save at ...500 is written before the clip
    // at ...300 and the save at ...400. A command that answered in order of writing would return
    // ...500 first and fail `SavesComeInTimeOrder`. The two saves also name their path under
    // different payload keys, `project_path` and `file_path`, and both must come out as
    // `als_path`.
    add("project_saved", 1'700'000'000'500, R"({"project_path":"/music/Song.als"})");
    add("midi_clip_created", 1'700'000'000'300, R"({"arrangement_start_beats":16})");
    add("project_saved", 1'700'000'000'400, R"({"file_path":"/music/Song.als"})");
    auto saved = storage::save_events_batch(state, batch);
    ASSERT_TRUE(saved) << saved.error();
  }

  // Each call is a fresh process, so nothing held in memory carries over from one command to the
  // next; whatever a later call sees must have been on disk. Replies and refusals are checked in
  // `out`, progress and skipped takes in `err`.
  test::ProcessResult invoke(const std::string& name, const std::string& args) {
    return test::run_process({TAVRIN_CLI_PATH, "invoke", name, args}, env);
  }

  // Declared first, so it is destroyed after `state`, whose database path lies inside it.
  test::TempDir home;
  std::vector<std::string> env;
  StorageState state;
  // The session store chooses this id, so tests build their arguments and expected texts from it
  // rather than from a literal.
  std::string take;
};

// An unknown id among known ones does not fail this command: the exit code stays 0, the known take
// is served and the reason goes to the error stream. The report and sitting commands, tested
// below, fail the whole request instead.
TEST_F(ReadModelCommands, BundleSkipsUnknownTakesAndLogsWhy) {
  auto result = invoke("load_version_bundle", json{{"sessionIds", {take, "nope"}}}.dump());
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  auto bundle = json::parse(result.out);
  ASSERT_EQ(bundle["captures"].size(), 1u);
  EXPECT_EQ(bundle["captures"][0]["session"]["id"], take);
  EXPECT_EQ(bundle["captures"][0]["schema"]["tracks"][0]["name"], "Drums");
  // The payload holds the integer 16. The JSON library compares numbers by value, so this passes
  // whether the reply writes 16 or 16.0.
  EXPECT_EQ(bundle["captures"][0]["clip_events"][0]["arrangement_start_beats"], 16.0);
  EXPECT_EQ(bundle["saves"].size(), 2u);
  EXPECT_NE(result.err.find("bundle: skipping nope -> Saved session not found: nope"), std::string::npos)
      << result.err;

  // With no takes asked for, both lists are still present and empty, so a reader can rely on the
  // two keys. The text is compared exactly, including the closing newline.
  auto empty = invoke("load_version_bundle", R"({"sessionIds":[]})");
  EXPECT_EQ(empty.out, "{\"captures\":[],\"saves\":[]}\n");
}

TEST_F(ReadModelCommands, SavesComeInTimeOrder) {
  auto result = invoke("get_observed_saves", json{{"sessionIds", {take}}}.dump());
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  auto saves = json::parse(result.out);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0]["saved_at_ms"], 1'700'000'000'400u);
  EXPECT_EQ(saves[1]["saved_at_ms"], 1'700'000'000'500u);
  for (auto& save : saves) {
    EXPECT_TRUE(save["id"].get<std::string>().starts_with("save-")) << save;
    EXPECT_EQ(save["als_path"], "/music/Song.als");
  }
  // The version comes from the payload of the take's `bridge_started` event.
  auto versions = json::parse(invoke("get_capture_script_versions", json{{"sessionIds", {take}}}.dump()).out);
  EXPECT_EQ(versions, json::parse(R"([{"session_id":")" + take + R"(","script_version":"0.14.1"}])"));
}

TEST_F(ReadModelCommands, ChangeCountsRoundTrip) {
  // A count may be sent as an object with named fields or as an array of the same three values in
  // order; this request mixes both. The array names a session the library does not hold: the save
  // still succeeds, and reading back yields the known take's row alone.
  auto saved = invoke("save_session_change_counts",
                      json{{"counts", {{{"session_id", take}, {"stamp", "v1:abc"}, {"change_count", 12}},
                                       json::array({"session-unknown", "x", 3})}}}
                          .dump());
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  EXPECT_EQ(saved.out, "null\n");
  auto read = invoke("get_session_change_counts", "{}");
  EXPECT_EQ(read.out, R"([{"session_id":")" + take + R"(","stamp":"v1:abc","change_count":12}])" + "\n");

  // A missing field is refused with exit code 1, and the message names the argument, the command
  // and the field. It is part of the program's output, not its error stream.
  auto bad = invoke("save_session_change_counts", R"({"counts":[{"session_id":"a","stamp":"s"}]})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out,
            "invalid args `counts` for command `save_session_change_counts`: missing field `change_count`\n");
}

TEST_F(ReadModelCommands, ReportTakeAfterACursorReadsOnlyWhatCameAfterIt) {
  auto whole = invoke("load_report_take", json{{"sessionId", take}, {"payloadTypes", json::array()}}.dump());
  ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
  auto all = json::parse(whole.out);
  ASSERT_EQ(all["session"]["events"].size(), 5u);
  EXPECT_EQ(all["total"], 5);
  // After the second event in time order: the three stamped later, the total of the whole take.
  const json second = all["session"]["events"][1];
  // The cursor is a pair, time and event id. The reply gives ids as strings while the argument is
  // a number, hence the conversion. In time order the events stand at ...100, ...200, ...300,
  // ...400 and ...500, so a cursor on the second one must leave exactly the last three.
  auto after = invoke("load_report_take", json{{"sessionId", take},
                                                {"payloadTypes", json::array()},
                                                {"afterTimestampMs", second["timestamp_ms"]},
                                                {"afterEventId", std::stoll(second["id"].get<std::string>())}}
                                               .dump());
  ASSERT_EQ(after.exit_code, 0) << after.out << after.err;
  auto tail = json::parse(after.out);
  EXPECT_EQ(tail["session"]["events"], json(std::vector<json>(all["session"]["events"].begin() + 2, all["session"]["events"].end())));
  // `event_count` describes the events in this reply, 3, while `last` and `total` go on describing
  // the whole take. A reader adding the tail to what it already has can therefore check it against
  // the full 5.
  EXPECT_EQ(tail["session"]["event_count"], 3);
  EXPECT_EQ(tail["last"], all["last"]);
  EXPECT_EQ(tail["total"], 5);

  // Half a cursor is refused, never read as the whole take.
  for (const char* half : {"afterTimestampMs", "afterEventId"}) {
    auto bad = invoke("load_report_take", json{{"sessionId", take}, {"payloadTypes", json::array()}, {half, 1}}.dump());
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.out.find("invalid args"), std::string::npos) << bad.out;
  }
  // Both halves are given here, but one has the wrong type; the refusal must name that one.
  auto wrong = invoke("load_report_take", json{{"sessionId", take}, {"payloadTypes", json::array()},
                                               {"afterTimestampMs", "soon"}, {"afterEventId", 1}}.dump());
  EXPECT_NE(wrong.out.find("invalid args `afterTimestampMs`"), std::string::npos) << wrong.out;
}

// The view commands serve what the take's own records make: the same report the page would
// build from `load_report_take`'s reply with the Report's payload types.
TEST_F(ReadModelCommands, ReportViewCommandsServeTheReportOfTheTakesRecords) {
  // The expected texts are made in this process: the program's own record reply is parsed and
  // built into a report, then rendered by the same functions the commands are held to. The payload
  // types must be the Report's, since with others the record could lack payloads the build reads.
  auto reply = invoke("load_report_take", json{{"sessionId", take}, {"payloadTypes", report::payload_types()}}.dump());
  ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
  auto record = report::parse_capture_record(reply.out);
  ASSERT_TRUE(record) << record.error();
  auto built = report::build_report({std::make_shared<const report::CaptureRecord>(std::move(*record))});
  ASSERT_TRUE(built) << built.error();
  // A fixed time, 100 seconds after the take began. The take is still open and its view ends at
  // `now`, so both sides must use the same value or the texts would differ.
  constexpr double now = 1'700'000'100'000;
  const json scope{{"sessionIds", {take}}, {"now", now}};
  auto with = [&](json extra) {
    extra.update(scope);
    return extra.dump();
  };
  const std::string view = report::view_json(*built, now);
  // The cases below ask for period 0, so there has to be one; without this check they could agree
  // on an empty answer.
  ASSERT_FALSE(json::parse(view)["periods"].empty()) << view;
  // The checks at the end of the test pick `cases[3]` and `cases[4]` by position, so a case
  // inserted before them would break those checks. Blank `query`, `track` and `work` must give the
  // same lines as a default filter.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"load_report_view", scope.dump(), view},
      {"load_report_lines", with({{"query", ""}, {"track", ""}, {"work", ""}}), report::lines_json(*built, now, {})},
      {"load_report_lines", with({{"query", "no such words"}, {"track", ""}, {"work", ""}}),
       report::lines_json(*built, now, {.query = "no such words"})},
      {"load_report_items", with({{"period", 0}, {"offset", 0}, {"limit", 1000}}), report::items_json(*built, now, {.period = 0})},
      {"load_report_items", with({{"period", 0}, {"offset", 1}, {"limit", 1}}),
       report::items_json(*built, now, {.period = 0}, {.offset = 1, .limit = 1})},
      {"load_report_items", with({{"type", "arrangement"}, {"query", "clip"}, {"offset", 0}, {"limit", 50}}),
       report::items_json(*built, now, {.type = "arrangement", .filter = {.query = "clip"}}, {.offset = 0, .limit = 50})},
  };
  for (const auto& [name, args, expected] : cases) {
    auto result = invoke(name, args);
    EXPECT_EQ(result.exit_code, 0) << name << " " << args << ": " << result.out << result.err;
    EXPECT_EQ(result.out, expected + "\n") << name << " " << args;
  }
  // A program that keeps no report reads the takes, telling the page how far it is; the screen's
  // close is taken at any time.
  auto read = invoke("load_report_view", scope.dump());
  // Progress goes to the error stream, which leaves the output as pure JSON. For this single take
  // it reports 1 read of 1.
  EXPECT_NE(read.err.find(R"({"event":"report-progress","payload":{"read":1,"takes":1}})"), std::string::npos) << read.err;
  auto closed = invoke("close_report", "{}");
  EXPECT_EQ(closed.exit_code, 0) << closed.err;
  EXPECT_EQ(closed.out, "null\n");
  // The page is the second of the period's items, not the whole.
  const json whole = json::parse(std::get<2>(cases[3]));
  const json page = json::parse(std::get<2>(cases[4]));
  // With two items in the period, offset 1 and limit 1 must give the item at index 1, while
  // `total` stays 2: it counts the period's items, not the page's.
  ASSERT_EQ(whole["total"], 2) << whole;
  EXPECT_EQ(page["items"], json::array({whole["items"][1]}));
  EXPECT_EQ(page["total"], 2);
}

// The Changelog's commands serve the sitting the take's own records make: its decisions, one
// decision's evidence and the decision holding an item; incomplete asks are refused.
TEST_F(ReadModelCommands, ChangelogCommandsServeTheSittingOfTheTakesRecords) {
  auto reply = invoke("load_report_take", json{{"sessionId", take}, {"payloadTypes", report::payload_types()}}.dump());
  ASSERT_EQ(reply.exit_code, 0) << reply.out << reply.err;
  auto record = report::parse_capture_record(reply.out);
  ASSERT_TRUE(record) << record.error();
  auto built = report::build_report({std::make_shared<const report::CaptureRecord>(std::move(*record))});
  ASSERT_TRUE(built) << built.error();
  ASSERT_FALSE(built->decisions.empty());
  const report::Decision& first = built->decisions.front();
  // A decision's `evidence` holds indexes into the report's item list, so an item's id is found by
  // going through that list.
  const std::string item = built->evidence.items()[first.evidence.front()].id();
  const json sitting{{"sessionIds", {take}}};
  auto with = [&](json extra) {
    extra.update(sitting);
    return extra.dump();
  };
  // An id that the sitting lacks is answered with `null` and exit code 0, unlike a missing
  // argument, which is refused. `cases[0]` and `cases[1]` are read again by position after the
  // loop.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"load_changelog_sitting", sitting.dump(), report::changelog_sitting_json(*built)},
      {"load_changelog_evidence", with({{"decisionId", first.id}}), report::changelog_evidence_json(*built, first.id)},
      {"load_changelog_evidence", with({{"decisionId", "decision:none"}}), "null"},
      {"find_changelog_evidence", with({{"evidenceId", item}}), json(first.id).dump()},
      {"find_changelog_evidence", with({{"evidenceId", "move:none"}}), "null"},
  };
  for (const auto& [name, args, expected] : cases) {
    auto result = invoke(name, args);
    EXPECT_EQ(result.exit_code, 0) << name << " " << args << ": " << result.out << result.err;
    EXPECT_EQ(result.out, expected + "\n") << name << " " << args;
  }
  const json answer = json::parse(std::get<2>(cases[0]));
  EXPECT_EQ(answer["decisions"].size(), built->decisions.size());
  EXPECT_EQ(answer["decisions"][0]["evidenceCount"], first.evidence.size());
  EXPECT_EQ(json::parse(std::get<2>(cases[1])).size(), first.evidence.size());

  // The first four requests fail on their arguments. The last is well formed but names an unknown
  // take beside a known one, and fails with the coded read error rather than serving the known
  // half.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"load_changelog_sitting", "{}", "invalid args `sessionIds` for command `load_changelog_sitting`"},
      {"load_changelog_sitting", json{{"sessionIds", json::array()}}.dump(), "invalid args `sessionIds`"},
      {"load_changelog_evidence", sitting.dump(), "invalid args `decisionId` for command `load_changelog_evidence`"},
      {"find_changelog_evidence", sitting.dump(), "invalid args `evidenceId` for command `find_changelog_evidence`"},
      {"load_changelog_sitting", json{{"sessionIds", {take, "session-nope"}}}.dump(), "[VERSION_READ] Reading the version: "},
  };
  for (const auto& [name, args, prefix] : refused) {
    auto result = invoke(name, args);
    EXPECT_EQ(result.exit_code, 1) << name << " " << args;
    EXPECT_NE(result.out.find(prefix), std::string::npos) << name << " " << args << ": " << result.out;
  }
}

// A sitting read a page at a time: the pages, walked from either end by their cursor, put the whole
// sitting back together in order, each with the sitting's total; a page too large is refused.
TEST_F(ReadModelCommands, ChangelogSittingIsServedInPagesThatMakeTheWhole) {
  const json sitting{{"sessionIds", {take}}};
  auto read = [&](json extra) {
    extra.update(sitting);
    auto result = invoke("load_changelog_sitting", extra.dump());
    EXPECT_EQ(result.exit_code, 0) << extra << ": " << result.out << result.err;
    return json::parse(result.out);
  };
  // With no `limit` the reply is the whole sitting, so it starts at 0 and has no `next`. It serves
  // as the reference for the pages below. `times` lists the time of each decision in the same
  // order as `decisions`.
  const json whole = read(json{{"times", true}});
  const std::size_t total = whole["decisions"].size();
  // With fewer than two decisions, pages of one would not show any walking.
  ASSERT_GE(total, 2u) << whole;
  EXPECT_EQ(whole["total"], total);
  EXPECT_EQ(whole["start"], 0);
  EXPECT_TRUE(whole["next"].is_null());
  json times = json::array();
  for (const json& d : whole["decisions"]) times.push_back(d["atMs"]);
  EXPECT_EQ(whole["times"], times);

  for (const bool from_end : {false, true}) {
    json walked = json::array();
    std::size_t offset = 0;
    // The bound stops the walk if the cursor does not end; the comparison with the whole then
    // fails instead of the test hanging. It also means the fixture's sitting may hold at most ten
    // decisions.
    for (int pages = 0; pages < 10; ++pages) {
      const json page = read(json{{"offset", offset}, {"limit", 1}, {"fromEnd", from_end}});
      EXPECT_EQ(page["total"], total);
      EXPECT_FALSE(page.contains("times"));
      ASSERT_EQ(page["decisions"].size(), 1u);
      const std::size_t start = page["start"];
      for (std::size_t i = 0; i < page["decisions"].size(); ++i)
        EXPECT_EQ(page["decisions"][i], whole["decisions"][start + i]) << "from end " << from_end << " at " << start + i;
      offset += page["decisions"].size();
      // From the end, `offset` counts back from the last decision, yet decisions within a page
      // keep their forward order, so each page goes in front of what was gathered. With a total of
      // 3, the first page starts at 2; `offset` then becomes 1, and 3 - 1 = 2 agrees. This walk
      // ends at start 0, the forward one when `next` is null.
      if (from_end) {
        EXPECT_EQ(start, total - offset);
        walked.insert(walked.begin(), page["decisions"].begin(), page["decisions"].end());
        if (start == 0) break;
      } else {
        walked.insert(walked.end(), page["decisions"].begin(), page["decisions"].end());
        if (page["next"].is_null()) break;
        EXPECT_EQ(page["next"], offset);
      }
    }
    EXPECT_EQ(walked, whole["decisions"]) << "from end " << from_end;
  }
  // An offset past the end is an empty page, not a failure.
  EXPECT_EQ(read(json{{"offset", total + 5}, {"limit", 2}})["decisions"], json::array());

  // The limits just outside the range, 0 and 5001, are refused, as are a negative offset and a
  // `fromEnd` that is not a boolean. They are not clamped or replaced by defaults.
  for (const json& bad : {json{{"limit", 0}}, json{{"limit", 5001}}, json{{"offset", -1}, {"limit", 2}}, json{{"fromEnd", "yes"}}}) {
    json args = bad;
    args.update(sitting);
    auto result = invoke("load_changelog_sitting", args.dump());
    EXPECT_EQ(result.exit_code, 1) << args;
    EXPECT_TRUE(result.out.starts_with("invalid args `")) << args << ": " << result.out;
  }
}

// Once the worker keeps a closed take's sitting, the command answers from those rows (a row made
// different here shows it), each page as the build of the take would.
TEST_F(ReadModelCommands, AClosedTakesSittingIsAnsweredFromItsKeptRows) {
  const json sitting{{"sessionIds", {take}}};
  auto read = [&](json extra) {
    extra.update(sitting);
    auto result = invoke("load_changelog_sitting", extra.dump());
    EXPECT_EQ(result.exit_code, 0) << extra << ": " << result.out << result.err;
    return result.out;
  };
  {
    // The take must be closed, because rows are kept for closed takes. It is closed before the
    // reference answers are read, so that those and the kept rows describe the same state of the
    // take. The end lies 500 ms after its last event.
    auto db = state.open_connection();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("UPDATE sessions SET ended_at_ms = 1700000001000 WHERE id = '" + take + "'"));
  }
  const std::vector<json> pages = {json::object(), json{{"times", true}}, json{{"offset", 0}, {"limit", 1}},
                                   json{{"offset", 0}, {"limit", 1}, {"fromEnd", true}}};
  // These answers are read while no rows are kept yet, so they come from a build and can serve as
  // the reference for the kept rows.
  std::vector<std::string> built;
  for (const json& page : pages) built.push_back(read(page));
  Guarded<StorageState> storage;
  storage.value = state;
  // Does the worker's job in this process, in its order: the projection first, then the sitting's
  // rows.
  for (const auto& part : {storage::projection_part(), storage::changelog_rows_part()}) {
    auto done = part.bring_up_to_date(storage, take, storage::GiveWay{});
    ASSERT_TRUE(done) << done.error();
  }
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(read(pages[i]), built[i]) << pages[i];
  {
    // The kept rows are changed through the connection for derived data. Only a decision's text is
    // altered; the stamp in `changelog_sittings` stays, so the rows still count as current and the
    // command serves the altered text. A build would have given the real id.
    auto db = state.for_deriving().open_connection();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("UPDATE changelog_decisions SET decision = '{\"id\":\"kept\"}' WHERE place = 0"));
  }
  EXPECT_EQ(json::parse(read(json{{"offset", 0}, {"limit", 1}}))["decisions"][0]["id"], "kept");
}

// The cards' evidence and an item's decision, once kept, are answered from those rows too.
TEST_F(ReadModelCommands, AClosedTakesEvidenceIsAnsweredFromItsKeptRows) {
  auto ask = [&](const std::string& command, const json& args) {
    json with = args;
    with["sessionIds"] = {take};
    auto result = invoke(command, with.dump());
    EXPECT_EQ(result.exit_code, 0) << command << with << ": " << result.out << result.err;
    return result.out;
  };
  {
    auto db = state.open_connection();
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("UPDATE sessions SET ended_at_ms = 1700000001000 WHERE id = '" + take + "'"));
  }
  // The decision, its card and one of its items are taken before any rows are kept, so they are
  // the build's answers.
  const std::string decision = json::parse(ask("load_changelog_sitting", json::object()))["decisions"][0]["id"];
  const std::string card = ask("load_changelog_evidence", {{"decisionId", decision}});
  const std::string item = json::parse(card).at(0)["id"];
  ASSERT_EQ(json::parse(ask("find_changelog_evidence", {{"evidenceId", item}})), decision);
  Guarded<StorageState> storage;
  storage.value = state;
  for (const auto& part : {storage::projection_part(), storage::changelog_rows_part()}) {
    auto done = part.bring_up_to_date(storage, take, storage::GiveWay{});
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_EQ(ask("load_changelog_evidence", {{"decisionId", decision}}), card);
  auto db = state.for_deriving().open_connection();
  ASSERT_TRUE(db) << db.error();
  // Renames the decision in the kept row alone. The take's records still give the old id, so the
  // answer "kept" can come only from the row.
  ASSERT_TRUE(db->exec("UPDATE changelog_evidence SET decision_id = 'kept' WHERE decision_id = '" + decision + "'"));
  EXPECT_EQ(json::parse(ask("find_changelog_evidence", {{"evidenceId", item}})), "kept");
  // No decision built from the records is called "kept", so a build would answer `null`; the empty
  // list shows that the card was read from the row.
  ASSERT_TRUE(db->exec("UPDATE changelog_evidence SET items = '[]' WHERE decision_id = 'kept'"));
  EXPECT_EQ(json::parse(ask("load_changelog_evidence", {{"decisionId", "kept"}})), json::array());
}

TEST_F(ReadModelCommands, ReportViewCommandsRefuseIncompleteArgumentsAndFailOnAnUnknownTake) {
  const json scope{{"sessionIds", {take}}, {"now", 1}};
  auto with = [&](json extra) {
    extra.update(scope);
    return extra.dump();
  };
  // Items are asked for either by `period` or by `type`: giving neither and giving both are each
  // refused under the name `period`. The last case has complete arguments and fails while reading,
  // since one unknown take fails the whole report.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"load_report_view", json{{"now", 1}}.dump(), "invalid args `sessionIds` for command `load_report_view`"},
      {"load_report_view", json{{"sessionIds", json::array()}, {"now", 1}}.dump(), "invalid args `sessionIds`"},
      {"load_report_view", json{{"sessionIds", {take}}}.dump(), "invalid args `now`"},
      {"load_report_lines", with({{"query", ""}, {"work", ""}}), "invalid args `track` for command `load_report_lines`"},
      {"load_report_items", with({{"offset", 0}, {"limit", 50}}), "invalid args `period` for command `load_report_items`"},
      {"load_report_items", with({{"period", 0}, {"type", "writing"}, {"offset", 0}, {"limit", 50}}), "invalid args `period`"},
      {"load_report_items", with({{"period", -1}, {"offset", 0}, {"limit", 50}}), "invalid args `period`"},
      {"load_report_items", with({{"type", "writing"}, {"query", 3}, {"offset", 0}, {"limit", 50}}), "invalid args `query`"},
      // A page is always asked for, and never more than a reply may hold.
      {"load_report_items", with({{"period", 0}, {"limit", 50}}), "invalid args `offset`"},
      {"load_report_items", with({{"period", 0}, {"offset", -1}, {"limit", 50}}), "invalid args `offset`"},
      {"load_report_items", with({{"period", 0}, {"offset", 0}}), "invalid args `limit`"},
      {"load_report_items", with({{"period", 0}, {"offset", 0}, {"limit", 0}}), "invalid args `limit`"},
      {"load_report_items", with({{"period", 0}, {"offset", 0}, {"limit", 1001}}), "invalid args `limit`"},
      {"load_report_view", json{{"sessionIds", {take, "session-nope"}}, {"now", 1}}.dump(),
       "[REPORT_READ] Reading the takes for their report: "},
  };
  for (const auto& [name, args, prefix] : cases) {
    auto result = invoke(name, args);
    EXPECT_EQ(result.exit_code, 1) << name << " " << args;
    EXPECT_TRUE(result.out.starts_with(prefix)) << name << " " << args << ": " << result.out;
  }
  EXPECT_NE(invoke("load_report_view", json{{"sessionIds", {"session-nope"}}, {"now", 1}}.dump()).out.find("session-nope"),
            std::string::npos);
}

// Each invocation is a program just started: its first view of takes that are all closed comes from
// the view saved by the last build of them while they stay the same.
TEST_F(ReadModelCommands, AFirstViewOfClosedTakesIsSavedForTheNextStart) {
  const std::filesystem::path folder = home / "data" / "com.vantor.tavrin-studio" / "report-views";
  const std::string args = json{{"sessionIds", {take}}, {"now", 1'700'000'100'000}}.dump();
  // Gives the first file found, or nothing when the folder is missing or empty. Directory order is
  // unspecified, so this relies on the test having a single saved view at a time.
  auto saved_file = [&]() -> std::optional<std::filesystem::path> {
    if (!std::filesystem::exists(folder)) return std::nullopt;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) return entry.path();
    return std::nullopt;
  };
  auto text_of = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // What follows the file's first line (what the view was made from, hashed).
  auto body_of = [&](const std::filesystem::path& file) {
    // If the text had no newline, `find` would give `npos`, and adding 1 wraps to 0, so the whole
    // text would be returned.
    const std::string text = text_of(file);
    return text.substr(text.find('\n') + 1);
  };
  // An open take's view ends at `now`: never saved.
  ASSERT_EQ(invoke("load_report_view", args).exit_code, 0);
  EXPECT_FALSE(saved_file());

  auto db = test::open_db(*state.db_path);
  ASSERT_TRUE(db.exec("UPDATE sessions SET ended_at_ms = 1700000001000 WHERE id = '" + take + "'"));
  const auto made = invoke("load_report_view", args);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const auto file = saved_file();
  ASSERT_TRUE(file);
  // The saved body lacks the newline that the command prints after its reply.
  EXPECT_EQ(body_of(*file) + "\n", made.out);

  // Shown by the file changed behind the program's back: the next start reads no record.
  const std::string text = text_of(*file);
  // The first line is kept, so the file still matches the unchanged take and only its body
  // differs. The stream is a temporary, closed at the end of this statement, so the text is on
  // disk before the next program starts.
  std::ofstream(*file, std::ios::binary | std::ios::trunc) << text.substr(0, text.find('\n') + 1) << R"({"saved":true})";
  EXPECT_EQ(invoke("load_report_view", args).out, "{\"saved\":true}\n");

  // A take that changed is read and built again, and its view saved anew.
  ASSERT_TRUE(db.exec("INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
                      "created_at_ms) VALUES ('" + take + "', 'p', 's', 'clip_created', 1700000000600, 'T', 'D', 1)"));
  // The added event falls inside the closed take, at ...600 with the end at ...1000, so the take
  // stays closed and its new view can be saved. The check below reads the same path as before: the
  // new view replaces the old file.
  const auto rebuilt = invoke("load_report_view", args);
  ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.out << rebuilt.err;
  EXPECT_NE(rebuilt.out, made.out);
  EXPECT_TRUE(json::parse(rebuilt.out).contains("periods")) << rebuilt.out;
  EXPECT_EQ(body_of(*file) + "\n", rebuilt.out);

  // A deleted take leaves no view of it on disk.
  const auto deleted = invoke("delete_saved_session", json{{"sessionId", take}}.dump());
  ASSERT_EQ(deleted.exit_code, 0) << deleted.out << deleted.err;
  EXPECT_FALSE(saved_file());
}

TEST_F(ReadModelCommands, FailuresAreCodedOnce) {
  auto db = test::open_db(*state.db_path);
  // Plants one failure for each command below. SQLite keeps text that is not a number, and a blob,
  // as they are even in columns meant for other types, so 'soon' and X'00' are stored and fail
  // later, when the rows are read. The trigger lives in the derived database, so it also stops the
  // insert made by the separate program.
  ASSERT_TRUE(db.exec("INSERT INTO creative_moments (id, session_id, title, type, created_at_ms, updated_at_ms) "
                      "VALUES ('m', '" + take + "', 'T', 'arrangement', 'soon', 1);"
                      "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, "
                      "description, created_at_ms, clip_name) VALUES ('" + take + "', 'p', 's', 'clip_created', 1, "
                      "'T', 'D', 1, X'00');"
                      "CREATE TRIGGER derived.refuse BEFORE INSERT ON session_change_counts BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END"));
  // Each expected text is the code, what was being done, then the cause, with the code at the very
  // start. For the save, the cause is the trigger's own word, "refused".
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"list_creative_moments", json{{"sessionId", take}}.dump(),
       "[MOMENTS_LIST] Reading moments: Failed to collect creative_moments: "},
      {"get_timeline_clip_events", json{{"sessionId", take}}.dump(),
       "[CLIP_EVENTS_READ] Reading clip changes: Failed to collect timeline clip events: "},
      {"save_session_change_counts", json{{"counts", {json::array({take, "s", 1})}}}.dump(),
       "[EDIT_COUNTS_SAVE] Saving edit counts: Failed to save a change count: refused"},
  };
  for (const auto& [name, args, prefix] : cases) {
    auto result = invoke(name, args);
    EXPECT_EQ(result.exit_code, 1) << name;
    EXPECT_TRUE(result.out.starts_with(prefix)) << name << ": " << result.out;
  }

  EXPECT_EQ(invoke("get_observed_saves", R"({"sessionIds":[]})").out, "[]\n");
}

}  // namespace
}  // namespace tavrin
