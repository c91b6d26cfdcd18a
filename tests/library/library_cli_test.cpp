// Projects and takes through tavrin-cli against a fresh app data folder: the texts a producer
// sees for names, refusals and the listing shapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

// Each command is a process of its own, so what one leaves for the next passes through the files
// in this test's temporary home.
struct LibraryCli : ::testing::Test {
  test::TempDir home;

  // Both variables point into the temporary home, which keeps the producer's real library out of
  // reach.
  test::ProcessResult cli(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return test::run_process({TAVRIN_CLI_PATH, "invoke", command, args.dump()},
                             {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()});
  }
  // The reply: the last line of standard output (trace lines come before it).
  nlohmann::ordered_json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    // The final newline goes first, or the last line would be empty: "trace\n[]\n" becomes
    // "trace\n[]", and "[]" is parsed. The ordered JSON type keeps the keys as printed, which the
    // listing test depends on.
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.out << result.err;
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    auto last = out.rfind('\n');
    return nlohmann::ordered_json::parse(last == std::string::npos ? out : out.substr(last + 1));
  }
  // A refusal is exit code 1 with its text on standard output. With no output the search finds
  // nothing, and adding 1 wraps to 0, so the result is empty.
  std::string error(const std::string& command, const nlohmann::json& args) {
    auto result = cli(command, args);
    EXPECT_EQ(result.exit_code, 1) << command << ": " << result.out;
    return result.out.substr(0, result.out.find_last_not_of('\n') + 1);
  }
  // Opens the same database file the commands use, to set up or alter rows between two runs.
  sqlite::Connection db() { return test::open_db(home / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite"); }
};

TEST_F(LibraryCli, ProjectNamesAreCleanedAndBlankNamesRefused) {
  // The second name is made of spaces and slashes alone; nothing is left after cleaning, so it is
  // refused just like an empty one.
  const std::pair<const char*, const char*> refusals[] = {
      {"", "[PROJECT_CREATE] Creating the project: Project name cannot be empty."},
      {" /\\/ ", "[PROJECT_CREATE] Creating the project: Project name cannot be empty."},
  };
  for (const auto& [name, text] : refusals) EXPECT_EQ(error("create_project", {{"displayName", name}}), text);

  auto id = ok("create_project", {{"displayName", "  My Song /\\ "}});
  ASSERT_TRUE(id.is_string());
  EXPECT_TRUE(id.get<std::string>().starts_with("project-"));
  // A null here is accepted like an argument left out.
  auto listed = ok("list_projects", {{"includeArchived", nullptr}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["display_name"], "My Song");
  // The comparison covers the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& item : listed[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "display_name", "ableton_name", "ableton_path", "archived_at_ms",
                                            "created_at_ms", "updated_at_ms", "last_updated_at_ms", "capture_count",
                                            "active_capture_count", "captures", "folder_metadata"}));
  EXPECT_EQ(error("rename_project", {{"projectId", "nope"}, {"displayName", "X"}}),
            "[PROJECT_RENAME] Renaming the project: Project not found: nope");
  // A value of the wrong type is refused with the argument's name and without the bracketed code
  // that the other refusals here carry.
  EXPECT_EQ(error("list_projects", {{"includeArchived", "yes"}}),
            "invalid args `includeArchived` for command `list_projects`: invalid type: string \"yes\", expected a "
            "boolean");
}

TEST_F(LibraryCli, AProjectWithAnOpenTakeCannotBeArchivedUntilTheTakeEnds) {
  const std::string id = ok("create_project", {{"displayName", "Song"}});
  auto take = ok("new_take_for_project", {{"projectId", id}});
  ASSERT_TRUE(take["session_id"].is_string());
  EXPECT_EQ(error("archive_project", {{"projectId", id}}),
            "[PROJECT_ARCHIVE] Archiving the project: Stop the active capture before archiving this project.");
  auto listed = ok("list_projects");
  EXPECT_EQ(listed[0]["active_capture_count"], 1);
  EXPECT_EQ(listed[0]["captures"][0]["id"], take["session_id"]);

  // Ends the take behind the program's back, by giving it an end time and the complete status. The
  // next command is a new process and reads the row afresh.
  ASSERT_TRUE(db().exec("UPDATE sessions SET ended_at_ms = started_at_ms + 1, capture_status = 'complete'"));
  EXPECT_EQ(ok("archive_project", {{"projectId", id}}), nullptr);
  // An archived project leaves the plain listing but keeps its take: asked for with
  // includeArchived, it still counts 1.
  EXPECT_EQ(ok("list_projects").size(), 0u);
  EXPECT_EQ(ok("list_projects", {{"includeArchived", true}})[0]["capture_count"], 1);
  EXPECT_EQ(ok("unarchive_project", {{"projectId", id}}), nullptr);
  EXPECT_EQ(error("unarchive_project", {{"projectId", id}}),
            "[PROJECT_UNARCHIVE] Restoring the project: This project is not archived.");
}

TEST_F(LibraryCli, TakesListWithTracesAndRelinkingOntoARecordedTakeIsRefused) {
  // Standard output holds the reply alone (it parses as JSON whole); traces go to standard error.
  auto empty = cli("list_saved_sessions");
  EXPECT_EQ(empty.out, "[]\n");
  EXPECT_NE(empty.err.find("COMMAND list_saved_sessions called -> 0 sessions\n"), std::string::npos) << empty.err;
  ASSERT_TRUE(db().exec(
      "INSERT INTO sessions (id, capture_status, als_path, started_at_ms, ended_at_ms, created_at_ms) VALUES "
      "('session-1', 'complete', '/m/A.als', 1, 2, 1), ('session-5', 'complete', '/m/B.als', 5, 6, 5)"));
  // The set B.als already belongs to session-5, so session-1 may not move onto it. The listing
  // further down shows session-1 still on A.als.
  EXPECT_EQ(error("relink_take", {{"sessionId", "session-1"}, {"alsPath", "/m/B.als"}}),
            "[TAKE_RELINK] Relinking the take to its set: That version already has a recorded take. Move or merge "
            "isn't supported yet.");
  auto listed = cli("list_saved_sessions");
  ASSERT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.err.find("COMMAND list_saved_sessions called -> 2 sessions\n"), std::string::npos) << listed.err;
  auto rows = nlohmann::ordered_json::parse(listed.out);
  // The take started at 5 is listed before the one started at 1, newest first.
  EXPECT_EQ(rows[0]["id"], "session-5");
  EXPECT_EQ(rows[1]["als_path"], "/m/A.als");
  EXPECT_EQ(rows[0].size(), 16u);

  auto deleted = cli("delete_saved_session", {{"sessionId", "session-1"}});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.out;
  EXPECT_TRUE(nlohmann::json::accept(deleted.out)) << deleted.out;
  EXPECT_NE(deleted.err.find("COMMAND delete_saved_session called -> deleted archived session_id: session-1\n"),
            std::string::npos) << deleted.err;
  // The first delete really removed the row, so a second one finds no such take.
  EXPECT_EQ(error("delete_saved_session", {{"sessionId", "session-1"}}), "Saved session not found: session-1");
}

TEST_F(LibraryCli, StartNewSessionTracesTheNewTake) {
  auto started = cli("start_new_session");
  ASSERT_EQ(started.exit_code, 0) << started.out;
  auto status = nlohmann::json::parse(started.out);
  // The id comes from the reply on standard output and is then looked for in the trace on standard
  // error, which ties the two to the same take.
  const std::string id = status["session_id"];
  EXPECT_NE(started.err.find("COMMAND start_new_session called -> active: true, session_id: Some(\"" + id + "\")\n"),
            std::string::npos) << started.err;
}

// A task command's thread is joined before tavrin-cli ends: one left running while exit tore the
// libraries down freed their per-thread state twice and aborted the process now and then. Each
// thread's own exit is held back a moment (strace delays the call), so a thread nobody waits for is
// still ending when the process does.
TEST_F(LibraryCli, ATaskCommandsThreadEndsBeforeTheProgramDoes) {
  // Takes the first folder on PATH that holds strace. An unset PATH is read as empty, and the
  // assertion below then fails with its hint.
  std::filesystem::path strace;
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; strace.empty() && std::getline(path, dir, ':');)
    if (std::filesystem::exists(std::filesystem::path(dir) / "strace")) strace = std::filesystem::path(dir) / "strace";
  ASSERT_FALSE(strace.empty()) << "strace is needed here (scripts/bootstrap.sh --tests installs it)";
  const auto trace = home / "trace";
  // Following threads needs -f, and -o keeps the trace out of the program's own output. The delay
  // of 500,000 microseconds is put on exit, which ends one thread, and not on exit_group, which
  // ends the whole process; an unjoined thread therefore loses the race by half a second.
  auto traced = test::run_process({strace.string(), "-f", "-q", "-o", trace.string(), "-e", "trace=exit,exit_group", "-e",
                                   "inject=exit:delay_enter=500000", TAVRIN_CLI_PATH, "invoke",
                                   "get_session_change_counts", "{}"},
                                  {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()});
  ASSERT_EQ(traced.exit_code, 0) << traced.out << traced.err;
  ASSERT_EQ(traced.out, "[]\n");
  // Lines "PID  call..." and "PID  +++ exited with N +++", in the order they happened.
  std::istringstream lines(test::read_file(trace));
  std::string line, program;
  // True for a thread whose end was logged before the program's exit_group call.
  std::map<std::string, bool> threads;  // other than the program's first: ended before it
  while (std::getline(lines, line)) {
    const std::string pid = line.substr(0, line.find(' '));
    // The process that calls exit_group is the program. An exit logged while it is still unknown
    // came earlier: "101 +++ exited" and then "100 exit_group(0)" marks 101 true, while the other
    // order marks it false.
    if (program.empty() && line.find("exit_group(") != std::string::npos) program = pid;
    else if (pid != program && line.find("+++ exited") != std::string::npos) threads[pid] = program.empty();
  }
  // Without these two checks a trace with no program exit or no second thread would leave the loop
  // below nothing to fail on.
  ASSERT_FALSE(program.empty()) << test::read_file(trace);
  ASSERT_FALSE(threads.empty()) << "the task ran on no thread of its own:\n" << test::read_file(trace);
  for (const auto& [pid, ended_before] : threads)
    EXPECT_TRUE(ended_before) << "thread " << pid << " was still ending when the program exited: nobody joined it\n"
                              << test::read_file(trace);
}

}  // namespace
}  // namespace tavrin
