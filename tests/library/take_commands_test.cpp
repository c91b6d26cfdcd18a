// The take commands in-process: starting, picking up, deleting, relinking, renaming and moving
// takes, with the current take, the open set and the capture-port flag set by the test.
#include <gtest/gtest.h>

#include "capture/take_lifecycle.hpp"
#include "library/command_fixture.hpp"
#include "library/take_support.hpp"

namespace tavrin::library {
namespace {

using nlohmann::json;
using test::CommandTest;

struct TakeCommands : CommandTest {
  // The value comes back as an SQL literal: text keeps its single quotes, as in "'complete'", so
  // it can't be confused with a real NULL. An id without a row gives "<no row>", which the
  // deletion tests rely on.
  std::string take_column(const std::string& id, const std::string& column) {
    return value("SELECT quote(" + column + ") FROM sessions WHERE id = '" + id + "'");
  }
};

TEST(OpenFileMatch, CaseAndSeparatorsAreIgnoredButFoldersNeedASeparator) {
  struct Case {
    const char* project;
    const char* open;
    bool belongs;
  };
  // A folder project needs a separator right after its path: "Song Project 2" starts with the same
  // letters but is another folder, and the folder's own path is not a file in it. A project that
  // names a set file matches that file alone. Backslashes count as slashes, and blanks around the
  // project path are ignored.
  const Case cases[] = {
      {"/Music/Song Project", "/music/song project/Song.als", true},
      {"/Music/Song Project/", "\\Music\\Song Project\\Backup\\Song.als", true},
      {"/Music/Song Project", "/Music/Song Project 2/Song.als", false},
      {"/Music/Song Project", "/Music/Song Project", false},
      {"/Music/Song Project/Song.als", "/music/song project/song.ALS", true},
      {"/Music/Song Project/Song.als", "/Music/Song Project/Song 2.als", false},
      {" /Music/Song Project ", "/Music/Song Project/x.als", true},
  };
  for (const auto& c : cases) EXPECT_EQ(open_file_belongs_to_project(c.project, c.open), c.belongs) << c.project << " | " << c.open;
}

TEST_F(TakeCommands, StartNewSessionEndsTheCurrentTakeAndStartsAnother) {
  add_take("session-100", 100);
  make_current("session-100", 100);
  add_recent_event();
  auto status = ok("start_new_session");
  EXPECT_EQ(status["active"], true);
  ASSERT_TRUE(status["session_id"].is_string());
  const std::string id = status["session_id"];
  EXPECT_NE(id, "session-100");
  EXPECT_TRUE(status["ended_at_ms"].is_null());
  EXPECT_EQ(take_column("session-100", "capture_status"), "'complete'");
  EXPECT_NE(take_column("session-100", "ended_at_ms"), "NULL");
  EXPECT_EQ(take_column(id, "capture_status"), "'active'");
  EXPECT_EQ(current().session_id, id);
  // The recent events belonged to the take that was ended, so the new one starts with none.
  EXPECT_EQ(recent_events(), 0u);
}

TEST_F(TakeCommands, ANewTakeNeverFallsIntoAStoredTakesRow) {
  // Ids for the next seconds are taken by complete takes: the new take must get a row of its own.
  const uint64_t now = storage::now_ms();
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO sessions (id, capture_status, started_at_ms, ended_at_ms, created_at_ms) "
       "SELECT 'session-' || (" + std::to_string(now) + " + i), 'complete', 1, 2, 1 FROM n");
  auto status = ok("start_new_session");
  const std::string id = status["session_id"];
  // Had the new take landed in one of the filler rows, that row would still read complete, with an
  // end time of 2.
  EXPECT_EQ(take_column(id, "capture_status"), "'active'");
  EXPECT_EQ(take_column(id, "ended_at_ms"), "NULL");
  // When the id moves on to a free millisecond, the start time moves with it, so the two still
  // agree.
  EXPECT_EQ(id, "session-" + std::to_string(status["started_at_ms"].get<uint64_t>()));
  EXPECT_EQ(current().session_id, id);
}

TEST_F(TakeCommands, NewTakeForProjectFilesTheTakeOrRefusesAndKeepsTheCurrentOne) {
  add_project("p", "'/Music/Song Project'");
  add_project("gone", "NULL", "5");
  add_take("session-100", 100);
  make_current("session-100", 100);

  // An archived project is treated like an unknown one, and the message covers both.
  EXPECT_EQ(error("new_take_for_project", {{"projectId", "gone"}}), "Project not found or archived: gone");
  set_open_set("/Music/Other/Beat.als");
  EXPECT_EQ(error("new_take_for_project", {{"projectId", "p"}}),
            "Ableton currently has 'Beat.als' open, not a version in this project. Open the matching set before "
            "starting this capture.");
  // Both refusals come before anything is ended: session-100 is still the current take and still
  // active.
  EXPECT_EQ(current().session_id, "session-100");
  EXPECT_TRUE(current().active);

  // The open set now lies in the project's folder, although the letter case differs, so the take
  // is allowed and session-100 is ended.
  set_open_set("/music/song project/Song.als");
  auto filed = ok("new_take_for_project", {{"projectId", "p"}});
  EXPECT_EQ(take_column(filed["session_id"], "project_id"), "'p'");
  EXPECT_EQ(take_column("session-100", "capture_status"), "'complete'");
  EXPECT_EQ(bound_set(), std::nullopt);  // the bound set is not this command's to change

  // A null project starts a take that belongs to none, even though the open set lies in the folder
  // of "p".
  auto loose = ok("new_take_for_project", {{"projectId", nullptr}});
  EXPECT_EQ(take_column(loose["session_id"], "project_id"), "NULL");
}

TEST_F(TakeCommands, OpenTakeClaimsThenKeepsTheTakeAlreadyOnTheOpenSet) {
  add_project("p", "'/Music/Song'");
  // The take is already on the open set but has no project, so the first call can file it under
  // "p" instead of starting another.
  add_take("session-100", 100, "NULL", ", als_path", ", '/Music/Song/Song.als'");
  make_current("session-100", 100);
  set_open_set("/Music/Song/Song.als", "/Music/Song/Song.als");
  add_recent_event();

  auto claimed = ok("open_take_for_open_file", {{"projectId", "p"}});
  EXPECT_EQ(claimed["session_id"], "session-100");
  EXPECT_EQ(take_column("session-100", "project_id"), "'p'");
  // Now the take has both the right set and the right project, so the second call changes nothing
  // and gives the same status.
  auto kept = ok("open_take_for_open_file", {{"projectId", "p"}});
  EXPECT_EQ(kept, claimed);
  EXPECT_EQ(recent_events(), 1u);  // kept and claimed takes keep their recent events
}

TEST_F(TakeCommands, OpenTakeSwitchesOnAnyPathDifferenceOrWithoutAProject) {
  add_project("p", "'/Music/Song'");
  add_take("session-100", 100, "NULL", ", als_path, project_id", ", '/Music/Song/Song.als', 'p'");
  // This take is closed, but it is the one whose set path equals the open one to the letter.
  add_take("session-50", 50, "60", ", als_path, project_id", ", '/Music/Song/song.als', 'p'");
  make_current("session-100", 100);
  // Bound to a path that differs only in letter case: the exact comparison switches.
  set_open_set("/Music/Song/song.als", "/Music/Song/Song.als");
  add_recent_event();
  auto switched = ok("open_take_for_open_file", {{"projectId", "p"}});
  // The stored take is picked up again rather than a new one made: it keeps its start time of 50,
  // loses its end time and becomes current, while session-100 is completed. The bound set follows
  // the open one.
  EXPECT_EQ(switched["session_id"], "session-50");
  EXPECT_EQ(switched["started_at_ms"], 50);
  EXPECT_EQ(take_column("session-50", "ended_at_ms"), "NULL");
  EXPECT_EQ(take_column("session-100", "capture_status"), "'complete'");
  EXPECT_EQ(current().session_id, "session-50");
  EXPECT_EQ(bound_set(), "/Music/Song/song.als");
  EXPECT_EQ(recent_events(), 0u);

  // Without a project the take of the open set that has no project is used (here a new one).
  auto loose = ok("open_take_for_open_file", {{"projectId", nullptr}});
  // session-50 is on the open set but belongs to "p", so it does not serve here. The new take gets
  // its name from the open file, "song.als" without its ending.
  EXPECT_NE(loose["session_id"], "session-50");
  EXPECT_EQ(take_column(loose["session_id"], "project_id"), "NULL");
  EXPECT_EQ(take_column(loose["session_id"], "capture_name"), "'song'");
}

TEST_F(TakeCommands, WithoutAnOpenSetTheProjectsOpenTakeIsPickedUp) {
  add_project("p");
  add_take("session-70", 70, "NULL", ", project_id", ", 'p'");
  auto picked = ok("open_take_for_open_file", {{"projectId", "p"}});
  // With no set to match, the project's take without an end time is used, and no set becomes
  // bound.
  EXPECT_EQ(picked["session_id"], "session-70");
  EXPECT_EQ(bound_set(), std::nullopt);
}

TEST_F(TakeCommands, AnotherCopyOwningCaptureStopsEveryTakeStartAndChangesNothing) {
  add_project("p");
  add_take("session-100", 100);
  make_current("session-100", 100);
  app.metrics->capture_port_conflict = true;
  // The refusal must come before any change: the checks below find the same current take, still
  // open, and no second row.
  for (const char* name : {"start_new_session", "new_take_for_project", "open_take_for_open_file"})
    EXPECT_EQ(error(name, {{"projectId", "p"}}), capture_listener::HISTORY_ONLY_TEXT) << name;
  EXPECT_EQ(current().session_id, "session-100");
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions"), "1");
  EXPECT_EQ(take_column("session-100", "ended_at_ms"), "NULL");
}

TEST_F(TakeCommands, DeletingTheCurrentTakeStartsANewOneOtherwiseNothingMoves) {
  add_take("session-100", 100);
  add_take("session-50", 50, "60");
  make_current("session-100", 100);
  add_recent_event();
  // Deleting another take answers with the status of the current one, which goes on with its
  // recent events.
  auto untouched = ok("delete_saved_session", {{"sessionId", "session-50"}});
  EXPECT_EQ(untouched["session_id"], "session-100");
  EXPECT_EQ(recent_events(), 1u);
  // A second delete of the same id is an error, so a caller learns that nothing was there to
  // remove.
  EXPECT_EQ(error("delete_saved_session", {{"sessionId", "session-50"}}), "Saved session not found: session-50");

  // Capture can't be left without a take, so deleting the current one starts a new take at once,
  // with its own row and no recent events.
  auto fresh = ok("delete_saved_session", {{"sessionId", "session-100"}});
  EXPECT_EQ(fresh["active"], true);
  EXPECT_NE(fresh["session_id"], "session-100");
  EXPECT_EQ(take_column("session-100", "id"), "<no row>");
  EXPECT_EQ(take_column(fresh["session_id"], "capture_status"), "'active'");
  EXPECT_EQ(recent_events(), 0u);
}

TEST_F(TakeCommands, WhileAnotherCopyCapturesOnlyClosedTakesCanBeDeleted) {
  add_take("session-100", 100);       // open: the other copy may be writing into it
  add_take("session-50", 50, "60");  // closed
  app.metrics->capture_port_conflict = true;
  EXPECT_EQ(error("delete_saved_session", {{"sessionId", "session-100"}}), capture_listener::HISTORY_ONLY_TEXT);
  EXPECT_EQ(take_column("session-100", "id"), "'session-100'");
  EXPECT_TRUE(run("delete_saved_session", {{"sessionId", "session-50"}}));
  EXPECT_EQ(take_column("session-50", "id"), "<no row>");
}

TEST_F(TakeCommands, MaintenanceErrorsCarryTheirStepCodes) {
  add_project("p");
  add_project("gone", "NULL", "5");
  add_take("session-1", 1, "2", ", project_id, als_path", ", 'p', '/a.als'");
  add_take("session-2", 2, "3", ", project_id, als_path", ", 'p', '/b.als'");
  // This take came from a folder scan, unlike session-2, and that difference decides below whether
  // its set can be relinked to.
  add_take("take-9-0", 9, "9", ", project_id, als_path, take_origin, capture_status",
           ", 'p', '/c.als', 'scanned', 'scanned'");
  // Each call is a JSON array of the command name and its arguments, read back as call[0] and
  // call[1]. The code in brackets names the step that failed, and the cause follows the colon.
  const std::pair<json, std::string> cases[] = {
      {{"relink_take", {{"sessionId", "session-1"}, {"alsPath", "  "}}},
       "[TAKE_RELINK] Relinking the take to its set: No file chosen to relink to."},
      {{"relink_take", {{"sessionId", "session-1"}, {"alsPath", "/b.als"}}},
       "[TAKE_RELINK] Relinking the take to its set: That version already has a recorded take. Move or merge isn't "
       "supported yet."},
      {{"rename_capture", {{"sessionId", "session-1"}, {"captureName", " \t"}}},
       "[CAPTURE_RENAME] Renaming the capture: Capture name cannot be empty."},
      {{"rename_capture", {{"sessionId", "nope"}, {"captureName", "X"}}},
       "[CAPTURE_RENAME] Renaming the capture: Saved session not found: nope"},
      {{"assign_session_to_project", {{"sessionId", "session-1"}, {"projectId", "gone"}}},
       "[SESSION_ASSIGN] Moving the session to a project: Project not found or archived: gone"},
  };
  for (const auto& [call, text] : cases) EXPECT_EQ(error(call[0], call[1]), text) << call.dump();

  // Onto a scanned take of the same project: the scanned take is absorbed.
  EXPECT_TRUE(run("relink_take", {{"sessionId", "session-1"}, {"alsPath", " /c.als "}}));
  EXPECT_EQ(take_column("session-1", "als_path"), "'/c.als'");
  EXPECT_EQ(take_column("take-9-0", "id"), "<no row>");
  EXPECT_TRUE(run("rename_capture", {{"sessionId", "session-1"}, {"captureName", "  Late night  "}}));
  EXPECT_EQ(take_column("session-1", "capture_name"), "'Late night'");
  // A null project takes the session out of its project, and the take itself stays.
  EXPECT_TRUE(run("assign_session_to_project", {{"sessionId", "session-1"}, {"projectId", nullptr}}));
  EXPECT_EQ(take_column("session-1", "project_id"), "NULL");
}

}  // namespace
}  // namespace tavrin::library
