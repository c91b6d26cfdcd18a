// Commands that only read run beside the writer: while the capture writer holds the storage lock
// (here the test holds it, as a batch would), every read command still answers, and a command
// that writes waits its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "library/command_fixture.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

struct ReadPathTest : CommandTest {
  void SetUp() override {
    CommandTest::SetUp();
    add_take(TAKE, 1000);
    add_event(TAKE, "live_set_snapshot", 1100, R"('{"tracks":[{"id":1,"name":"Bass","devices":[]}]}')");
    add_project("p1", "'/music/Song Project'");
  }
  std::future<commands::CommandResult> start(const std::string& name, const nlohmann::json& args) {
    return std::async(std::launch::async, [this, name, args] { return run(name, args); });
  }
  static constexpr const char* TAKE = "session-1000";
};

TEST_F(ReadPathTest, ReadCommandsAnswerWhileTheWriterHoldsTheLock) {
  const nlohmann::json take = {{"sessionId", TAKE}};
  const nlohmann::json takes = {{"sessionIds", {TAKE}}};
  const std::vector<std::pair<std::string, nlohmann::json>> reads = {
      {"list_saved_sessions", {}},
      {"load_session_events", take},
      {"list_projects", {}},
      {"list_producer_notes", {}},
      {"list_report_reflections", {}},
      {"list_planner_tasks", {}},
      {"get_achievement_facts", {}},
      {"get_project_schema", take},
      {"get_parameter_changes", take},
      {"get_note_edits", take},
      {"list_creative_moments", take},
      {"get_timeline_clip_events", take},
      {"get_observed_saves", takes},
      {"get_capture_script_versions", takes},
      {"get_session_change_counts", {}},
      {"list_organizer_projects", {}},
      {"list_project_als_files", {{"projectId", "p1"}}},
      {"suggest_music_folders", {}},
      {"export_capture_bundle", take},
  };
  std::unique_lock writer(app.storage->mutex);
  for (const auto& [name, args] : reads) {
    auto reply = start(name, args.is_null() ? nlohmann::json::object() : args);
    ASSERT_TRUE(test::ready(reply, name + " while the writer holds the library (a read must not wait for it)"));
    auto result = reply.get();
    EXPECT_TRUE(result) << name << ": " << result.error().message;
  }
}

TEST_F(ReadPathTest, ACommandThatWritesWaitsForTheWriter) {
  exec("INSERT INTO producer_notes VALUES ('n1', 'Idea', 'body', NULL, 1, 1)");
  std::unique_lock writer(app.storage->mutex);
  auto deleted = start("delete_producer_note", {{"id", "n1"}});
  EXPECT_EQ(deleted.wait_for(300ms), std::future_status::timeout);
  // Derived data has a file and a writer of its own: storing counts waits for no writer of the library.
  auto saved = start("save_session_change_counts",
                     {{"counts", {{{"session_id", TAKE}, {"stamp", "r1:x:1"}, {"change_count", 3}}}}});
  ASSERT_TRUE(test::ready(saved, "storing counts, which waits for no writer of the library"));
  EXPECT_TRUE(saved.get());
  EXPECT_EQ(value("SELECT change_count FROM session_change_counts"), "3");
  writer.unlock();
  ASSERT_TRUE(test::ready(deleted, "the write once the writer let go"));
  EXPECT_TRUE(deleted.get());
  EXPECT_EQ(value("SELECT COUNT(*) FROM producer_notes"), "0");
}

}  // namespace
}  // namespace tavrin::test
