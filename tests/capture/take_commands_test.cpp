/*
 * Runs the command-line program as a child process against a temporary data directory, first for
 * an unknown session and then for one seeded straight into its SQLite file, and checks exit codes,
 * output and the JSON reply.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

// The command through the real runner: a stored take comes back with string event ids,
// numeric action ids, snapshot payloads left out and the counts taken from its events.
TEST(LoadSessionEventsCommand, RepliesWithTheTakeAndTracesTheCall) {
  test::TempDir home;
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()};
  auto missing = test::run_process({TAVRIN_CLI_PATH, "invoke", "load_session_events", R"({"sessionId":"nope"})"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "Saved session not found: nope\n");

  {
    // The inner scope ends the lifetime of db before the second process reads the same file.
    auto db = test::open_db(home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite");
    // No event ids are given, so SQLite numbers the rows itself; the first becomes the "1"
    // expected below.
    ASSERT_TRUE(db.exec(
        "INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES ('session-7', 'active', 7, 7);"
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
        "created_at_ms, action_id, action_cause) VALUES "
        "('session-7', 'tavrin.v2', 'control_surface', 'set_snapshot', 8, 'Set', 'd', '{\"big\":1}', 9, NULL, NULL),"
        "('session-7', 'tavrin.v2', 'control_surface', 'tempo_changed', 9, 'Tempo', 'd', '{\"tempo\":99}', 9, 2, "
        "'unknown');"));
  }
  auto found = test::run_process({TAVRIN_CLI_PATH, "invoke", "load_session_events", R"({"sessionId":"session-7"})"}, env);
  ASSERT_EQ(found.exit_code, 0) << found.out << found.err;
  // The trace is expected on stderr, since all of stdout is parsed as JSON next.
  EXPECT_NE(found.err.find("COMMAND load_session_events called -> session_id: session-7, 2 events\n"), std::string::npos)
      << found.err;
  auto reply = nlohmann::json::parse(found.out);
  EXPECT_EQ(reply["name"], "Session 7");
  EXPECT_EQ(reply["event_count"], 2);
  // Of the two events, tempo_changed counts as creative and set_snapshot does not.
  EXPECT_EQ(reply["creative_event_count"], 1);
  EXPECT_EQ(reply["events"][0]["id"], "1");
  // Non-const operator[] yields null for an absent key too, so this accepts either form.
  EXPECT_TRUE(reply["events"][0]["payload"].is_null());
  EXPECT_EQ(reply["events"][1]["action_id"], 2);
  // The stored payload {"tempo":99} surfaces as bpm 99.0.
  EXPECT_EQ(reply["events"][1]["bpm"], 99.0);
}

}  // namespace
}  // namespace tavrin
