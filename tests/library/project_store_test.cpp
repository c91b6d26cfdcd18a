// Library projects in storage: names, the listing's shape and order, archive and restore
// rules, folder imports, Live sources and folder facts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/take_fixture.hpp"
#include "library/project_store.hpp"

namespace tavrin::storage {
namespace {

using test::LibraryTest;

TEST(ProjectNames, DisplayNameCleaningAndLiveText) {
  const std::pair<const char*, const char*> names[] = {
      {"  My Song /\\ ", "My Song"}, {" / \\ /", ""},          {"A/B", "A/B"},
      {"Beat \\/ \\ ", "Beat"},      {"\t Späti Jam\u00a0", "Späti Jam"}, {"", ""},
  };
  for (const auto& [given, cleaned] : names) EXPECT_EQ(clean_display_name(given), cleaned) << given;
  // Once trimmed, a lone "0" or an empty text means no value, while "00" is kept as ordinary text.
  EXPECT_EQ(optional_live_text(" 0 "), std::nullopt);
  EXPECT_EQ(optional_live_text("  "), std::nullopt);
  EXPECT_EQ(optional_live_text(" 00 "), "00");
}

struct Projects : LibraryTest {
  // The path and archived arguments go into the statement as raw SQL, so a caller passes text with
  // its own quotes, as in "'/music/song'", and the default is a real NULL. The id and name are
  // quoted here, and an empty name falls back to the id.
  void add_project(const std::string& id, int64_t created, int64_t updated, const std::string& path = "NULL",
                   const std::string& archived = "NULL", const std::string& name = "") {
    exec("INSERT INTO projects (id, display_name, ableton_path, archived_at_ms, created_at_ms, updated_at_ms) "
         "VALUES ('" + id + "', '" + (name.empty() ? id : name) + "', " + path + ", " + archived + ", " +
         std::to_string(created) + ", " + std::to_string(updated) + ")");
  }
  // The end time is raw SQL too: leaving it out stores NULL, which makes the take an open one. The
  // last two arguments of add_take must stay in step, one naming the extra column and the other
  // giving its value.
  void add_project_take(const std::string& id, const std::string& project, int64_t started,
                        const std::string& ended = "NULL") {
    add_take(id, started, ended, ", project_id", ", '" + project + "'");
  }
  std::vector<std::string> listed_ids(bool archived = false) {
    auto listed = list_projects(state, archived);
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& p : *listed) ids.push_back(p.id);
    return ids;
  }
};

TEST_F(Projects, AProjectWithoutTakesWritesEveryKeyWithEmptyCounts) {
  add_project("project-1", 10, 20);
  auto listed = list_projects(state, false);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // Comparing the whole text pins the order of the keys as well as their names, and shows that an
  // absent value is written as null, not left out. Without takes, last_updated_at_ms falls back to
  // updated_at_ms, here 20.
  EXPECT_EQ(to_json(listed->front()).dump(),
            R"({"id":"project-1","display_name":"project-1","ableton_name":null,"ableton_path":null,)"
            R"("archived_at_ms":null,"created_at_ms":10,"updated_at_ms":20,"last_updated_at_ms":20,)"
            R"("capture_count":0,"active_capture_count":0,"captures":[],"folder_metadata":null})");
}

TEST_F(Projects, OrderFollowsTheNewestTakeThenUpdatedThenCreated) {
  add_project("old-with-recent-take", 1, 1);
  add_project_take("session-500", "old-with-recent-take", 500, "600");
  add_project("renamed-long-ago-take", 2, 2);
  add_project_take("session-100", "renamed-long-ago-take", 100, "110");
  ASSERT_TRUE(rename_project(state, "renamed-long-ago-take", "Renamed"));  // updated_at_ms = now
  // Equal recency (no takes, same updated time): newer created first.
  add_project("tie-a", 5, 50);
  add_project("tie-b", 6, 50);
  // Equal in every time: the later made first (not the order of their ids).
  add_project("same-z", 4, 40);
  add_project("same-a", 4, 40);
  auto ids = listed_ids();
  // The rename moved updated_at_ms to now, but the project with takes ranks by its newest take.
  EXPECT_EQ(ids, (std::vector<std::string>{"old-with-recent-take", "renamed-long-ago-take", "tie-b", "tie-a", "same-a",
                                           "same-z"}));
}

TEST_F(Projects, CapturesAreNewestStartFirstWithOpenTakesCounted) {
  add_project("p", 1, 1);
  add_project_take("session-10", "p", 10, "20");
  add_project_take("session-30", "p", 30);
  add_project_take("session-20", "p", 20, "25");
  add_take("session-40", 40);  // no project: left out of every project
  auto listed = list_projects(state, false);
  ASSERT_TRUE(listed) << listed.error();
  const auto& p = listed->front();
  std::vector<std::string> ids;
  for (const auto& c : p.captures) ids.push_back(c.id);
  // The takes were stored in the order 10, 30, 20, so this order can't come from the inserts.
  EXPECT_EQ(ids, (std::vector<std::string>{"session-30", "session-20", "session-10"}));
  EXPECT_EQ(p.capture_count, 3u);
  EXPECT_EQ(p.active_capture_count, 1u);
  // The project's own updated time is 1, so 30 can only come from its takes: it is the start of
  // session-30, the one take still open.
  EXPECT_EQ(p.last_updated_at_ms, 30u);
}

TEST_F(Projects, ArchivedProjectsAndTheirTakesShowOnlyWhenAskedFor) {
  add_project("active", 1, 1);
  add_project("archived", 1, 1, "NULL", "77");
  add_project_take("session-5", "archived", 5, "6");
  EXPECT_EQ(listed_ids(false), std::vector<std::string>{"active"});
  auto all = list_projects(state, true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // The archived project leads because its take started at 5, later than the updated time 1 of the
  // active one. Being archived does not move it to the end.
  EXPECT_EQ((*all)[0].id, "archived");
  EXPECT_EQ((*all)[0].archived_at_ms, 77u);
  EXPECT_EQ((*all)[0].capture_count, 1u);
}

TEST_F(Projects, ArchiveIsRefusedWhileATakeIsOpenAndRestoreGuardsTheFolder) {
  add_project("p", 1, 1, "'/music/song'");
  add_project_take("session-5", "p", 5);
  EXPECT_EQ(archive_project(state, "p").error(), "Stop the active capture before archiving this project.");
  // The end time is set straight in the table, so the refusal above is shown to hang on the open
  // take and on nothing else.
  exec("UPDATE sessions SET ended_at_ms = 9 WHERE id = 'session-5'");
  ASSERT_TRUE(archive_project(state, "p"));
  EXPECT_NE(value("SELECT archived_at_ms FROM projects WHERE id = 'p'"), "NULL");

  // An archived project does not hold its folder, so a second project may use the same path in the
  // meantime.
  add_project("other", 2, 2, "'/music/song'", "NULL", "Other Song");
  // Restoring now would leave two active projects on one folder, so it is refused, and the message
  // names the holder by its display name, not its id.
  EXPECT_EQ(unarchive_project(state, "p").error(),
            "\"Other Song\" now uses this Ableton folder. Archive or relink it first, then restore this project.");
  ASSERT_TRUE(archive_project(state, "other"));
  ASSERT_TRUE(unarchive_project(state, "p"));
  EXPECT_EQ(value("SELECT archived_at_ms FROM projects WHERE id = 'p'"), "NULL");
  // Restoring a project that is already active is an error, not a silent success.
  EXPECT_EQ(unarchive_project(state, "p").error(), "This project is not archived.");
}

TEST_F(Projects, UnknownProjectsAreNamedInTheError) {
  EXPECT_EQ(rename_project(state, "nope", "X").error(), "Project not found: nope");
  EXPECT_EQ(archive_project(state, "nope").error(), "Project not found: nope");
  EXPECT_EQ(unarchive_project(state, "nope").error(), "Project not found: nope");
  EXPECT_EQ(set_project_source(state, "nope", "a", "b").error(), "Project not found: nope");
  EXPECT_EQ(project_ableton_path(state, "nope").error(), "Project not found: nope");
  // The name is checked after cleaning, so one made of blanks and slashes counts as empty.
  EXPECT_EQ(create_project(state, " / ").error(), "Project name cannot be empty.");
  // The name is checked before the project is looked up: this id does not exist either, yet the
  // error is about the name.
  EXPECT_EQ(rename_project(state, "nope", "\\\\").error(), "Project name cannot be empty.");
}

TEST_F(Projects, CreatedIdsNeverCollideWithStoredOnes) {
  // Every id of the next few seconds is taken already; the new project must find a free one.
  const uint64_t now = now_ms();
  // The recursion runs i from 0 to 3000 inclusive, so 3001 ids are taken, one for each millisecond
  // of about three seconds.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO projects (id, display_name, created_at_ms, updated_at_ms) "
       "SELECT 'project-' || (" + std::to_string(now) + " + i), 'x', 1, 1 FROM n");
  auto first = create_project(state, "A");
  auto second = create_project(state, "B");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // 3001 filler rows and the two new projects: neither one replaced a stored row.
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects"), "3003");
  EXPECT_EQ(value("SELECT display_name FROM projects WHERE id = '" + *second + "'"), "B");
}

TEST_F(Projects, ImportMakesOneProjectPerFolderAndIgnoresArchivedOnes) {
  add_project("archived", 1, 1, "'/music/Song'", "5");
  add_project("taken", 1, 1, "'/music/taken/Set.als'");
  // Two of the five become projects. Song is made because the project on its folder is archived;
  // "Song again" is the same folder in other letters; Taken is already in use through the set file
  // inside it; Blank has no path; Beat is new.
  auto made = import_projects(state, {{" Song ", "/music/Song/"},
                                      {"Song again", "/MUSIC/song"},
                                      {"Taken", "/music/taken"},
                                      {"Blank", "  "},
                                      {"Beat", "/music/Beat"}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, 2u);
  auto imported = rows("SELECT id, display_name, ableton_name, ableton_path, created_at_ms = updated_at_ms "
                       "FROM projects WHERE id NOT IN ('archived', 'taken') ORDER BY id");
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_TRUE(imported[0][0].starts_with("project-") && imported[0][0].ends_with("-0"));
  // The id comes from the clock, so the row's own id stands in the expected value. The name is
  // trimmed, but the path is stored as passed, with its trailing slash. The final "1" says that
  // the created and updated times are equal.
  EXPECT_EQ(imported[0], (std::vector<std::string>{imported[0][0], "Song", "Song", "/music/Song/", "1"}));
  // The number at the end counts the projects made, not the entries given: Beat is the fifth entry
  // but gets 1.
  EXPECT_TRUE(imported[1][0].ends_with("-1"));
  EXPECT_EQ(imported[1][1], "Beat");
}

TEST_F(Projects, SourcesAndFolderFacts) {
  add_project("p", 1, 1, "'/old'");
  ProjectFolderMetadata facts;
  facts.modified_at_ms = 5;
  facts.file_count = 3;
  facts.total_size_bytes = 1000;
  facts.als_file_count = 2;
  facts.audio_file_count = 1;
  facts.scanned_at_ms = 9;
  ASSERT_TRUE(save_project_folder_metadata(state, "p", facts));
  facts.file_count = 4;  // a second scan replaces the row
  ASSERT_TRUE(save_project_folder_metadata(state, "p", facts));
  auto listed = list_projects(state, false);
  ASSERT_TRUE(listed);
  EXPECT_EQ(to_json(*listed->front().folder_metadata).dump(),
            R"({"created_at_ms":null,"modified_at_ms":5,"latest_file_modified_at_ms":null,"file_count":4,)"
            R"("total_size_bytes":1000,"als_file_count":2,"audio_file_count":1,"scanned_at_ms":9})");
  // Facts can't be stored for a project that does not exist.
  EXPECT_FALSE(save_project_folder_metadata(state, "nope", facts).has_value());

  ASSERT_TRUE(set_project_source(state, "p", "0", " /new "));
  // Both values are cleaned first: the name "0" becomes NULL and the path loses its blanks. With
  // quote() a real NULL reads as NULL, while a stored text would come back in quotes.
  EXPECT_EQ(rows("SELECT quote(ableton_name), ableton_path FROM projects WHERE id = 'p'")[0],
            (std::vector<std::string>{"NULL", "/new"}));
  // The stored facts described /old, so a change of source drops them instead of showing them for
  // /new.
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_folder_metadata"), "0");
  EXPECT_EQ(project_ableton_path(state, "p").value(), "/new");
}

}  // namespace
}  // namespace tavrin::storage
