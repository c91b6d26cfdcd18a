/*
 * Checks how the library's records follow sets into a newly organized project, and how they are
 * put back. Each test seeds projects, sessions and planner tasks through the fixture, moves
 * history for a run id and project index, and reads the tables again with SQL. A move leaves rows
 * in organize_history under that run and index, and a restore works from those rows and then
 * clears them, so the move has to come first. Dumps taken before and after stand for "nothing
 * changed" and also cover columns no test names. The last test covers the helpers that turn set
 * paths into folders.
 */
#include "organize/organize_history.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "capture/take_fixture.hpp"
#include "organize/organize_folder.hpp"

namespace tavrin::storage {
namespace {

using organize_execute::LibraryHistory;
using organize_plan::PlannedProject;

// The tables that table_dump compares. A change in another table goes unnoticed by the test that
// relies on it, so a table the history code starts to touch belongs here too.
const char* const LIBRARY_TABLES[] = {"sessions", "projects", "planner_tasks", "project_folder_metadata", "organize_history"};

// Seeds rows and reads them back as short strings. Values are pasted into the SQL without
// escaping, so ids and paths passed in must not contain a single quote.
struct OrganizeHistory : test::LibraryTest {
  // archived goes in unquoted, so it must be NULL or a number. updated_at_ms starts at 100, which
  // later shows whether a project's time was touched.
  void add_project(const std::string& id, const std::string& path, const std::string& archived = "NULL") {
    exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) VALUES ('" +
         id + "', '" + id + "', '" + path + "', " + archived + ", 1, 100)");
  }
  // A finished take in a project (or none) with its set paths ("NULL" for none).
  void add_take_in(const std::string& id, const std::string& project, const std::string& als, const std::string& project_path,
                   const std::string& ended = "20") {
    // NULL has to reach SQL as a keyword, everything else as text: NULL stays NULL, old becomes
    // 'old'.
    auto quoted = [](const std::string& v) { return v == "NULL" ? v : "'" + v + "'"; };
    add_take(id, 10, ended, ", project_id, als_path, project_path",
             ", " + quoted(project) + ", " + quoted(als) + ", " + quoted(project_path));
  }
  // Packs three columns into one string with "-" for NULL, so one comparison checks the owner and
  // both paths. The session must exist, since the first row is read without a check.
  std::string take(const std::string& id) {
    return rows("SELECT COALESCE(project_id, '-') || ' ' || COALESCE(als_path, '-') || ' ' || COALESCE(project_path, '-') "
                "FROM sessions WHERE id = '" + id + "'")[0][0];
  }
  // Ordering by rowid makes the order of insertion part of the text, so a row that was deleted and
  // inserted again can show up as a difference even when its columns are equal.
  std::string table_dump() {
    std::string out;
    for (const char* table : LIBRARY_TABLES)
      for (auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
        out += table;
        for (auto& cell : row) out += " | " + cell;
        out += "\n";
      }
    return out;
  }
  // Gives the history rows of one project as "kind target" in the order they were written; a row
  // without a target, such as "set", ends in "-".
  std::vector<std::string> history_kinds(const std::string& run = "run", int index = 0) {
    std::vector<std::string> kinds;
    for (auto& row : rows("SELECT kind || ' ' || COALESCE(target_id, '-') FROM organize_history WHERE run_id = '" + run +
                          "' AND project_index = " + std::to_string(index) + " ORDER BY rowid"))
      kinds.push_back(row[0]);
    return kinds;
  }
  // The id is made up during the move, so it is looked up in the "created" history row. A restore
  // deletes that row, so call this before restoring.
  std::string created_project(const std::string& run = "run", int index = 0) {
    return value("SELECT target_id FROM organize_history WHERE kind = 'created' AND run_id = '" + run +
                 "' AND project_index = " + std::to_string(index));
  }
  // The defaults match those of restore, so calls without arguments address the same history rows.
  // A test with a second run passes its own run id.
  std::expected<void, std::string> move(const std::vector<SetMove>& sets, const std::string& run = "run", int index = 0,
                                        const std::string& folder = "/Music/Song Project") {
    return move_organized_history(state, run, index, "  Song  ", folder, sets);
  }
  std::expected<void, std::string> restore(const std::string& run = "run", int index = 0) {
    return restore_organized_history(state, run, index);
  }
};

TEST_F(OrganizeHistory, RecordingAndRestoringPutsTheLibraryBackExactly) {
  add_project("old", "/Music/Loose/Song.als");
  exec("INSERT INTO project_folder_metadata (project_id, file_count, total_size_bytes, als_file_count, audio_file_count, "
       "scanned_at_ms) VALUES ('old', 3, 30, 1, 2, 5)");
  exec("INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms) VALUES "
       "('task', 'Mix', '2026-01-01', 'mix', 'old', 1, 1)");
  // The three takes differ in what can match: by-set has the moved set in als_path,
  // by-project-path has no als_path and matches through project_path, and other-set names a
  // different set in als_path, so its matching project_path must not count.
  add_take_in("by-set", "old", "C:\\Music\\Loose\\Song.als", "/Music/Loose");
  add_take_in("by-project-path", "NULL", "NULL", "c:/music/loose/song.als/");
  add_take_in("other-set", "old", "/Music/Loose/Other.als", "C:\\Music\\Loose\\Song.als");
  std::string before = table_dump();

  // Through the hook, as a run records a project.
  LibraryHistory history(state);
  // Set paths are compared loosely: " C:\MUSIC\Loose\Song.als " has to match
  // "c:/music/loose/song.als/" although spaces, letter case, slash direction and a trailing slash
  // differ.
  PlannedProject project{"  Song  ", "/Music/Song Project", {{" C:\\MUSIC\\Loose\\Song.als ", "/Music/Song Project/Song.als"}}, {}};
  ASSERT_TRUE(history.move_history("run", 0, project));
  std::string created = created_project();
  EXPECT_TRUE(created.starts_with("project-") && created.ends_with("-organized-0")) << created;
  EXPECT_EQ(value("SELECT display_name || '|' || ableton_name || '|' || ableton_path || '|' || (archived_at_ms IS NULL) "
                  "FROM projects WHERE id = '" + created + "'"),
            "Song|Song|/Music/Song Project|1");
  // Only the column that matched is rewritten. by-set keeps /Music/Loose as its project_path, and
  // by-project-path keeps its NULL als_path.
  EXPECT_EQ(take("by-set"), created + " /Music/Song Project/Song.als /Music/Loose");
  EXPECT_EQ(take("by-project-path"), created + " - /Music/Song Project/Song.als");
  EXPECT_EQ(take("other-set"), "old /Music/Loose/Other.als C:\\Music\\Loose\\Song.als");
  // old is archived even though the finished take other-set still belongs to it: finished takes of
  // other sets don't hold a project back.
  EXPECT_EQ(history_kinds(), (std::vector<std::string>{"created " + created, "set -", "session by-set",
                                                       "session by-project-path", "archived old"}));
  EXPECT_NE(value("SELECT archived_at_ms FROM projects WHERE id = 'old'"), "");

  // Recording again changes nothing.
  std::string recorded = table_dump();
  ASSERT_TRUE(history.move_history("run", 0, project));
  EXPECT_EQ(table_dump(), recorded);

  ASSERT_TRUE(history.restore_history("run", 0));
  // Setting the time back to the seeded 100 removes the one difference a restore may leave here;
  // the other columns have to come back by themselves.
  exec("UPDATE projects SET updated_at_ms = 100 WHERE id = 'old'");  // the un-archived project's time moved on
  EXPECT_EQ(table_dump(), before);
  // The history rows are gone by now, so a second restore must succeed without touching anything.
  ASSERT_TRUE(history.restore_history("run", 0));
  EXPECT_EQ(table_dump(), before);
}

// Without sets there is nothing to match takes or former projects by, so the history holds the
// "created" row alone and old stays active beside the new project.
TEST_F(OrganizeHistory, AProjectWithoutSetsStillGetsItsProject) {
  add_project("old", "/Music/Loose");
  ASSERT_TRUE(move({}));
  EXPECT_EQ(history_kinds(), std::vector<std::string>{"created " + created_project()});
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE archived_at_ms IS NULL"), "2");
}

TEST_F(OrganizeHistory, OnlyProjectsTheMoveEmptiedAreArchived) {
  // A real set file in the project's folder keeps the project active, so this one needs a folder
  // on disk. The other projects get by with paths that don't exist.
  test::write_file(dir / "Keeps/Another.als", "");
  std::string keeps = (dir / "Keeps").string();
  add_project("still-holds-a-set", keeps);
  add_project("open-take", "/Music/Open");
  add_project("archived-already", "/Music/Done", "50");
  add_project("emptied", "/Music/Empty/Song.als");
  // The last argument leaves the take unfinished. It uses another set than the one moved, yet it
  // is enough to keep open-take from being archived.
  add_take_in("open", "open-take", "/Music/Open/Other.als", "NULL", "NULL");
  ASSERT_TRUE(move({{keeps + "/Song.als", "/Music/A/Song.als"},
                    {"/Music/Open/Song.als", "/Music/A/Song 2.als"},
                    {"/Music/Done/Song.als", "/Music/A/Song 3.als"},
                    {"/Music/Empty/Song.als", "/Music/A/Song 4.als"}}));
  EXPECT_EQ(rows("SELECT id FROM projects WHERE archived_at_ms IS NOT NULL ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"archived-already"}, {"emptied"}}));
  auto kinds = history_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "archived emptied"), 1);
  // A row for archived-already would let a restore un-archive a project that this move never
  // archived.
  EXPECT_EQ(std::count_if(kinds.begin(), kinds.end(), [](auto& k) { return k.starts_with("archived "); }), 1);
  // Still the seeded 100: a project that was archived before must not be stamped again.
  EXPECT_EQ(value("SELECT updated_at_ms FROM projects WHERE id = 'archived-already'"), "100");
}

// Takes and tasks that joined the created project after the run have no recorded former owner, so
// restore picks one: the project that most of the moved takes came from, else the project of the
// first set's old folder, else none.
TEST_F(OrganizeHistory, RestoreSendsWhatStillPointsAtTheCreatedProjectToTheBestFallback) {
  struct Case {
    const char* what;
    bool recorded_takes;      // two takes of "most" and one of "less" were moved
    bool folder_project;      // a project owns the first set's old folder
    std::string expected_owner;
  };
  const Case cases[] = {
      {"most-counted former project", true, true, "most"},
      {"project of the old folder", false, true, "folder"},
      {"no project at all", false, false, "-"},
  };
  for (const auto& c : cases) {
    // Rows that refer to projects are deleted or detached before the projects go. The history is
    // cleared as well, because the cases share one run id and index.
    exec("DELETE FROM organize_history; DELETE FROM planner_tasks; UPDATE sessions SET project_id = NULL; "
         "DELETE FROM projects; DELETE FROM sessions;");
    add_project("most", "/Elsewhere/Most");
    add_project("less", "/Elsewhere/Less");
    // This project's path names a set, which stands for the folder around it. In the first case it
    // exists beside "most", so the count of takes has to win over the folder.
    if (c.folder_project) add_project("folder", "/Loose/Song.als");
    if (c.recorded_takes) {
      add_take_in("m1", "most", "/Loose/Song.als", "NULL");
      add_take_in("m2", "most", "/Loose/Song.als", "NULL");
      add_take_in("l1", "less", "/Loose/Song.als", "NULL");
    }
    ASSERT_TRUE(move({{"/Loose/Song.als", "/Music/A/Song.als"}})) << c.what;
    std::string created = created_project();
    // Work after the run: a new take, a planner task, and a recorded take given to another project.
    add_take_in("later", created, "/Music/A/Song.als", "/Music/A/Song.als");
    exec("INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms) VALUES "
         "('task', 'Mix', '2026-01-01', 'mix', '" + created + "', 1, 1)");
    // The recorded count is two for "most" and one for "less". If m2 dropped out because of its
    // new owner, the two would tie at one each.
    if (c.recorded_takes) exec("UPDATE sessions SET project_id = 'less' WHERE id = 'm2'");

    ASSERT_TRUE(restore()) << c.what;
    // No session row was recorded for this take, so both of its paths can only be mapped back
    // through the recorded move of the set.
    EXPECT_EQ(take("later"), c.expected_owner + " /Loose/Song.als /Loose/Song.als") << c.what;
    EXPECT_EQ(value("SELECT COALESCE(project_id, '-') FROM planner_tasks"), c.expected_owner) << c.what;
    if (c.recorded_takes) {
      EXPECT_EQ(take("m1"), "most /Loose/Song.als -") << c.what;
      EXPECT_EQ(take("m2"), "less /Music/A/Song.als -") << c.what;  // re-assigned meanwhile: stays
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE id = '" + created + "'"), "0") << c.what;
  }
}

// The project is no longer archived when restore reaches it, so there is nothing to un-archive and
// the time 777 must survive.
TEST_F(OrganizeHistory, AProjectTheProducerUnarchivedKeepsItsTime) {
  add_project("old", "/Loose");
  add_take_in("t", "old", "/Loose/Song.als", "NULL");
  ASSERT_TRUE(move({{"/Loose/Song.als", "/Music/A/Song.als"}}));
  exec("UPDATE projects SET archived_at_ms = NULL, updated_at_ms = 777 WHERE id = 'old'");
  ASSERT_TRUE(restore());
  EXPECT_EQ(value("SELECT updated_at_ms FROM projects WHERE id = 'old'"), "777");
}

// Undoing the older run first is the awkward order: the project that "first" created is the very
// one "second" recorded as the take's former owner.
TEST_F(OrganizeHistory, TwoRunsOverOneSongUndoneOldestFirst) {
  add_project("old", "/Loose");
  add_take_in("t", "old", "/Loose/Song.als", "NULL");
  ASSERT_TRUE(move({{"/Loose/Song.als", "/Music/A/Song.als"}}, "first"));
  std::string first = created_project("first");
  ASSERT_TRUE(move({{"/Music/A/Song.als", "/Music/B/Song.als"}}, "second", 0, "/Music/B"));
  EXPECT_EQ(take("t"), created_project("second") + " /Music/B/Song.als -");

  // By now the take belongs to the project of "second", so this restore has to leave it there
  // while it removes the project of "first".
  ASSERT_TRUE(restore("first"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE id = '" + first + "'"), "0");
  // The take's former project is gone: it is filed like a later take, with its old set path.
  ASSERT_TRUE(restore("second"));
  // The path goes back one step, from /Music/B/Song.als to where "second" found it, and not to
  // /Loose/Song.als. No project owns /Music/A, so the take ends up without one.
  EXPECT_EQ(take("t"), "- /Music/A/Song.als -");
  EXPECT_EQ(value("SELECT COUNT(*) FROM organize_history"), "0");
}

// Each case breaks one statement of a move or restore. The error must name the step, and the
// writes made before it must be rolled back with it, so all of them have to share one transaction.
TEST_F(OrganizeHistory, AFailingStatementLeavesTheLibraryAsItWas) {
  add_project("old", "/Loose");
  add_take_in("t", "old", "/Loose/Song.als", "NULL");
  exec("INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms) VALUES "
       "('task', 'Mix', '2026-01-01', 'mix', 'old', 1, 1)");
  const std::vector<SetMove> sets = {{"/Loose/Song.als", "/Music/A/Song.als"}};
  struct Case {
    const char* trigger;
    const char* text;
  };
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open. Earlier writes
  // of the same move would therefore stay unless the code under test rolls back itself.
  auto fail_on = [&](const char* trigger) {
    exec(std::string("CREATE TRIGGER injected ") + trigger + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
  };
  const Case moving[] = {
      {"BEFORE INSERT ON projects", "Failed to create the organized project: injected"},
      {"BEFORE INSERT ON organize_history WHEN NEW.kind = 'created'", "Failed to record the organize history: injected"},
      {"BEFORE INSERT ON organize_history WHEN NEW.kind = 'set'", "Failed to record the organize history: injected"},
      {"BEFORE INSERT ON organize_history WHEN NEW.kind = 'session'", "Failed to record the organize history: injected"},
      {"BEFORE UPDATE ON sessions", "Failed to move a capture: injected"},
      {"BEFORE UPDATE ON projects", "Failed to archive a project: injected"},
      {"BEFORE INSERT ON organize_history WHEN NEW.kind = 'archived'", "Failed to record the organize history: injected"},
  };
  for (const auto& c : moving) {
    fail_on(c.trigger);
    std::string before = test::dump(db_path);
    auto moved = move(sets);
    ASSERT_FALSE(moved) << c.trigger;
    EXPECT_EQ(moved.error(), c.text);
    EXPECT_EQ(test::dump(db_path), before) << c.trigger;
    // The cases share one trigger name, so the next CREATE TRIGGER would fail while this one
    // exists.
    exec("DROP TRIGGER injected");
  }

  // The same move now succeeds, and its history is what all the restore cases below run against.
  ASSERT_TRUE(move(sets));
  add_take_in("later", created_project(), "/Music/A/Song.als", "NULL");
  const Case restoring[] = {
      {"BEFORE UPDATE ON sessions WHEN NEW.id = 't'", "Failed to restore a capture: injected"},
      {"BEFORE UPDATE ON sessions WHEN NEW.id = 'later'", "Failed to restore a later capture: injected"},
      {"BEFORE UPDATE ON projects", "Failed to un-archive a project: injected"},
      {"BEFORE UPDATE ON planner_tasks", "Failed to move planner tasks back: injected"},
      {"BEFORE DELETE ON project_folder_metadata", "Failed to clear folder facts: injected"},
      {"BEFORE DELETE ON projects", "Failed to remove the organized project: injected"},
      {"BEFORE DELETE ON organize_history", "Failed to clear the organize history: injected"},
  };
  // SQLite triggers fire once per affected row, so the created project needs a metadata row and a
  // planner task of its own. Without them those two cases would not fail.
  exec("INSERT INTO project_folder_metadata (project_id, file_count, total_size_bytes, als_file_count, audio_file_count, "
       "scanned_at_ms) VALUES ('" + created_project() + "', 1, 1, 1, 0, 5)");
  exec("INSERT INTO planner_tasks (id, title, due_date, task_type, project_id, created_at_ms, updated_at_ms) VALUES "
       "('later-task', 'Master', '2026-02-01', 'mix', '" + created_project() + "', 1, 1)");
  for (const auto& c : restoring) {
    fail_on(c.trigger);
    std::string before = test::dump(db_path);
    auto restored = restore();
    ASSERT_FALSE(restored) << c.trigger;
    EXPECT_EQ(restored.error(), c.text);
    EXPECT_EQ(test::dump(db_path), before) << c.trigger;
    exec("DROP TRIGGER injected");
  }
  // After all the failed attempts the history must still be complete enough for a normal restore.
  ASSERT_TRUE(restore());
}

// The three helpers differ on a bare "Song.als": parent_of and organize_folder_of give nothing,
// while folder_of returns the path itself.
TEST(OrganizePaths, ParentFolderAndProjectFolder) {
  using organize::folder_of;
  using organize::parent_of;
  // The leading slash alone doesn't give "/Music" a parent. A trailing slash is dropped first, so
  // "Music/Song.als/" gives "Music", and backslashes split too but are kept in the result.
  const std::pair<const char*, std::optional<std::string>> parents[] = {
      {"/Music", std::nullopt}, {"Music/Song.als/", "Music"}, {"  a\\b\\c  ", "a\\b"}, {"Song.als", std::nullopt}};
  for (const auto& [path, parent] : parents) EXPECT_EQ(parent_of(path), parent) << path;
  // A last part ending in .als, in any letter case, is cut off; any other path is taken as a
  // folder already.
  const std::pair<const char*, const char*> folders[] = {
      {"/Music/Song.ALS", "/Music"}, {"/Music/Song", "/Music/Song"}, {"Song.als", "Song.als"}, {" /M/x.als ", "/M"}};
  for (const auto& [path, folder] : folders) EXPECT_EQ(folder_of(path), folder) << path;
  const std::pair<const char*, std::optional<std::string>> project_folders[] = {
      {"/Music/Song.als", "/Music"}, {"/Music/Song", "/Music/Song"}, {"Song.als", std::nullopt}, {"  ", std::nullopt}, {"", std::nullopt}};
  for (const auto& [path, folder] : project_folders) EXPECT_EQ(organize_folder_of(path), folder) << path;
}

}  // namespace
}  // namespace tavrin::storage
