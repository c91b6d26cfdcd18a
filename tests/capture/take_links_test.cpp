/*
 * Checks how takes are tied to set files and projects: by adopting a path, relinking, opening a
 * file, remembering a project, assigning by hand and scanning a folder. The tests put takes and
 * projects straight into a new library, call the storage functions and read the rows back with
 * SQL. For adopting and relinking they also watch the built projections, which must turn stale
 * when a take's file changes and stay valid when a call is refused.
 */
#include "capture/take_links.hpp"

#include <gtest/gtest.h>

#include "capture/take_fixture.hpp"

namespace tavrin::storage {
namespace {

using test::LibraryTest;

// Adds projects and built projections to the library fixture, along with a count of the
// projections that are still valid.
class TakeLinksTest : public LibraryTest {
 protected:
  // Path and archive time are raw SQL, so a path brings its own quotes and "NULL" stays a real
  // null. The Ableton name starts as null, which lets a test see it being filled in.
  void add_project(const std::string& id, const std::string& name, const std::string& path,
                   const std::string& archived = "NULL", int64_t updated = 1) {
    exec("INSERT INTO projects (id, display_name, ableton_name, ableton_path, archived_at_ms, created_at_ms, "
         "updated_at_ms) VALUES ('" + id + "', '" + name + "', NULL, " + path + ", " + archived + ", 1, " +
         std::to_string(updated) + ")");
  }
  // Leaves reset_generation at the table's default, as for a projection built before any reset.
  void mark_built(const std::string& take) {
    exec("INSERT INTO schema_projection_state (session_id, event_count, max_event_id, built_at_ms) VALUES ('" + take +
         "', 0, 0, 1)");
  }
  // Projections of takes still there that no command reset since they were built.
  std::string projection_rows() {
    // A take that was never reset has no row in projection_resets and counts as generation 0.
    // After a reset the generations differ and the projection drops out of the count.
    return value("SELECT COUNT(*) FROM schema_projection_state s WHERE EXISTS (SELECT 1 FROM sessions WHERE id = s.session_id) AND "
         "reset_generation = COALESCE((SELECT generation FROM projection_resets r WHERE r.session_id = s.session_id), 0)");
  }
};

TEST_F(TakeLinksTest, AdoptAnchorsOnlyAFreeSetAndMarksTheProjectionStale) {
  add_take("a", 1);
  add_take("b", 2, "NULL", ", als_path", ", '/m/Song.als'");
  mark_built("a");

  // A blank path, a set held by another take and a take that already has a set are refusals: the
  // call succeeds with false. An unknown take is an error instead.
  EXPECT_FALSE(*adopt_session_als_path(state, "a", "  "));
  EXPECT_FALSE(*adopt_session_als_path(state, "a", "/m/Song.als"));  // held by b
  EXPECT_FALSE(*adopt_session_als_path(state, "b", "/m/Song.als"));  // already anchored
  // The refused calls must leave the built projection valid.
  EXPECT_EQ(projection_rows(), "1");
  EXPECT_EQ(adopt_session_als_path(state, "nope", "/m/x.als").error(), "Take not found: nope");

  // The spaces around the path are trimmed before it is stored.
  EXPECT_TRUE(*adopt_session_als_path(state, "a", " /m/Other.als "));
  EXPECT_EQ(value("SELECT als_path FROM sessions WHERE id = 'a'"), "/m/Other.als");
  EXPECT_EQ(projection_rows(), "0");
}

// What happens depends on who holds the target file: a scanned take of the same project is
// absorbed, a recorded one blocks the relink, and a take of another project is ignored.
TEST_F(TakeLinksTest, RelinkAbsorbsAScannedTakeRefusesARecordedOneAndIgnoresOtherProjects) {
  add_project("p", "P", "NULL");
  add_project("q", "Q", "NULL");
  add_take("mine", 1, "NULL", ", project_id, als_path", ", 'p', '/m/old.als'");
  add_take("scan", 2, "2", ", project_id, als_path, take_origin", ", 'p', '/m/v2.als', 'scanned'");
  add_take("rec", 3, "3", ", project_id, als_path", ", 'p', '/m/v3.als'");
  add_take("elsewhere", 4, "4", ", project_id, als_path", ", 'q', '/m/v4.als'");
  mark_built("mine");
  mark_built("scan");

  EXPECT_EQ(relink_take(state, "mine", " ").error(), "No file chosen to relink to.");
  EXPECT_EQ(relink_take(state, "nope", "/m/x.als").error(), "Take not found: nope");
  EXPECT_EQ(relink_take(state, "mine", "/m/v3.als").error(),
            "That version already has a recorded take. Move or merge isn't supported yet.");
  // Counted after the three refusals, to show that none of them reset a projection.
  EXPECT_EQ(projection_rows(), "2");

  ASSERT_TRUE(relink_take(state, "mine", "/m/v2.als"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE id = 'scan'"), "0");
  EXPECT_EQ(value("SELECT als_path FROM sessions WHERE id = 'mine'"), "/m/v2.als");
  // Both are gone from the count for different reasons: "mine" was reset, and "scan" no longer has
  // a take.
  EXPECT_EQ(projection_rows(), "0");

  ASSERT_TRUE(relink_take(state, "mine", "/m/v4.als"));
  // Two takes now share the path, because "elsewhere" belongs to project q and neither blocks the
  // relink nor is absorbed.
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE als_path = '/m/v4.als'"), "2");
}

TEST_F(TakeLinksTest, OpenFileFindsResumesOrCreatesTheTake) {
  add_project("p", "P", "NULL");
  auto created = activate_take_for_open_file(state, std::string("p"), std::string("/m/Beat.als"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(value("SELECT capture_name || '|' || project_path || '|' || als_path || '|' || project_id FROM sessions"),
            "Beat|/m/Beat.als|/m/Beat.als|p");
  // Ends the take, so that the next call has to reopen it rather than find it active.
  exec("UPDATE sessions SET ended_at_ms = 99, capture_status = 'complete'");

  auto again = activate_take_for_open_file(state, std::string("p"), std::string("/m/Beat.als"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->session_id, created->session_id);
  EXPECT_EQ(again->started_at_ms, created->started_at_ms);  // reopened with its old start
  // quote() turns a null into the text NULL; joined as it is, a null would make the whole result
  // null.
  EXPECT_EQ(value("SELECT quote(ended_at_ms) || capture_status FROM sessions"), "NULLactive");

  add_take("take-1-0", 5, "5", ", project_id, als_path, take_origin, capture_status",
           ", 'p', '/m/Scan.als', 'scanned', 'scanned'");
  exec("UPDATE sessions SET capture_status = 'scanned' WHERE id = 'take-1-0'");
  auto scanned = activate_take_for_open_file(state, std::string("p"), std::string("/m/Scan.als"));
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->session_id, "take-1-0");
  // The scan gave the take a start of 5, which is no recording time. Opening the file therefore
  // starts it now and turns its origin into recorded, while a reopened recorded take keeps its
  // start.
  EXPECT_GT(*scanned->started_at_ms, 5u);  // a scanned take starts now
  EXPECT_EQ(value("SELECT take_origin || capture_status FROM sessions WHERE id = 'take-1-0'"), "recordedactive");
}

TEST_F(TakeLinksTest, OpenFileWithoutAPathKeepsReopensOrCreates) {
  add_project("p", "P", "NULL");
  add_take("old", 10, "20", ", project_id", ", 'p'");
  add_take("newer", 30, "40", ", project_id", ", 'p'");
  // With no path to go by, the project's latest ended take is reopened: "newer", started at 30,
  // comes before "old" at 10.
  auto reopened = activate_take_for_open_file(state, std::string("p"), std::nullopt);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->session_id, "newer");
  EXPECT_EQ(reopened->started_at_ms, 30u);
  // The take is active by now, so the same call keeps it.
  auto kept = activate_take_for_open_file(state, std::string("p"), std::nullopt);
  EXPECT_EQ(kept->session_id, "newer");

  // With neither project nor path there is nothing to match, so a take without name, set or
  // project is made.
  auto empty = activate_take_for_open_file(state, std::nullopt, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(value("SELECT quote(capture_name) || quote(als_path) || quote(project_id) FROM sessions WHERE id = '" +
                  *empty->session_id + "'"),
            "NULLNULLNULL");
}

TEST_F(TakeLinksTest, FreshTakeForOpenFileAndTakeNames) {
  // A path of "0", even with spaces around it, counts as no path, and the project name alone links
  // nothing.
  auto plain = start_fresh_session_for_open_file(state, std::string("ignored"), std::string(" 0 "));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(value("SELECT quote(project_id) || quote(als_path) FROM sessions"), "NULLNULL");
  auto named = start_fresh_session_for_open_file(state, std::nullopt, std::string(" /m/Night.als "));
  ASSERT_TRUE(named) << named.error();
  EXPECT_NE(named->session_id, plain->session_id);
  EXPECT_EQ(value("SELECT capture_name || als_path FROM sessions WHERE id = '" + *named->session_id + "'"),
            "Night/m/Night.als");

  struct Case {
    const char* path;
    const char* name;
  };
  // Only the last ending is cut, so "a.b.als" gives "a.b", and a name that is nothing but ".als"
  // stays whole. A path without a file name, or one whose name is not valid UTF-8, falls back to
  // "Take".
  for (auto [path, name] : {Case{"/m/a.b.als", "a.b"}, Case{"/m/.als", ".als"}, Case{"/m/", "Take"},
                            Case{"/m/\xff\xfe.als", "Take"}, Case{"Song", "Song"}})
    EXPECT_EQ(take_name_for_path(path), name) << path;
}

TEST_F(TakeLinksTest, RememberLinksByFolderThenNameElseCreatesAProject) {
  add_take("t", 1);
  // Both "0" and blanks count as missing, so the take is left as it was.
  ASSERT_TRUE(remember_ableton_project(state, "t", std::string("0"), std::string("  ")));
  EXPECT_EQ(value("SELECT quote(project_name) FROM sessions"), "NULL");

  add_project("folder", "Other Name", "'/m/Song Project'");
  add_project("archived", "Song", "'/m/Song Project'", "5", 9);
  // The file's folder matches both projects. The archived one also has the right name and a later
  // update, 9 against 1, but is passed over, and the folder decides although the other project's
  // name differs.
  ASSERT_TRUE(remember_ableton_project(state, "t", std::string("Song"), std::string("/m/Song Project/Song.als")));
  EXPECT_EQ(value("SELECT project_id || '|' || project_name || '|' || project_path FROM sessions"),
            "folder|Song|/m/Song Project/Song.als");
  // The project had no Ableton name, so the link fills it in.
  EXPECT_EQ(value("SELECT ableton_name FROM projects WHERE id = 'folder'"), "Song");

  // A take that has a project keeps it; only what the project lacks is filled.
  ASSERT_TRUE(remember_ableton_project(state, "t", std::string("Renamed"), std::string("/x/Else.als")));
  EXPECT_EQ(value("SELECT project_id FROM sessions"), "folder");
  EXPECT_EQ(value("SELECT ableton_name || ableton_path FROM projects WHERE id = 'folder'"), "Song/m/Song Project");

  add_take("u", 2);
  add_project("byname", "Tune", "NULL");
  // Without a path there is no folder to compare, so the name finds the project.
  ASSERT_TRUE(remember_ableton_project(state, "u", std::string("Tune"), std::nullopt));
  EXPECT_EQ(value("SELECT project_id FROM sessions WHERE id = 'u'"), "byname");

  add_take("v", 3);
  // Neither folder nor name matches, so a project is created, named after the file. Its id begins
  // with "project-", the eight characters that substr cuts out.
  ASSERT_TRUE(remember_ableton_project(state, "v", std::nullopt, std::string("/new/Fresh.als")));
  EXPECT_EQ(value("SELECT p.display_name || '|' || p.ableton_path || '|' || substr(p.id, 1, 8) FROM sessions s "
                  "JOIN projects p ON p.id = s.project_id WHERE s.id = 'v'"),
            "Fresh|/new/Fresh.als|project-");

  // An unknown take still matches or creates a project, and links nothing.
  ASSERT_TRUE(remember_ableton_project(state, "ghost", std::string("Ghost"), std::nullopt));
  EXPECT_EQ(value("SELECT COUNT(*) FROM projects WHERE display_name = 'Ghost'"), "1");
}

TEST_F(TakeLinksTest, AssignChecksTheProjectAndTheTake) {
  add_project("p", "P", "NULL");
  add_project("gone", "G", "NULL", "5");
  add_take("t", 1);
  // An archived project is refused in the same words as an unknown one.
  EXPECT_EQ(assign_session_to_project(state, "t", std::string("gone")).error(), "Project not found or archived: gone");
  EXPECT_EQ(assign_session_to_project(state, "nope", std::string("p")).error(), "Saved session not found: nope");
  ASSERT_TRUE(assign_session_to_project(state, "t", std::string("p")));
  EXPECT_EQ(value("SELECT project_id FROM sessions"), "p");
  // Passing no project takes the link away again.
  ASSERT_TRUE(assign_session_to_project(state, "t", std::nullopt));
  EXPECT_EQ(value("SELECT quote(project_id) FROM sessions"), "NULL");
}

TEST_F(TakeLinksTest, RescanAddsUnanchoredSetsWithPositionIds) {
  add_project("p", "P", "NULL");
  add_project("q", "Q", "NULL");
  add_take("anchored", 1, "NULL", ", project_id, als_path", ", 'p', '/m/b.als'");
  add_take("other", 1, "NULL", ", project_id, als_path", ", 'q', '/m/c.als'");
  // Expected additions are positions 0 and 2. Position 1 is held by a take of this project and
  // position 3 repeats the path of position 0; /m/c.als is added although project q has a take for
  // it.
  std::vector<set_listing::AlsFile> files = {
      {"a", "/m/a.als", 0}, {"b", "/m/b.als", 500}, {"c", "/m/c.als", 700}, {"a again", "/m/a.als", 900}};
  auto added = rescan_project_takes(state, "p", files);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 2u);
  auto scanned = rows("SELECT id, capture_name, started_at_ms = ended_at_ms, started_at_ms = created_at_ms, "
                      "capture_status, take_origin FROM sessions WHERE take_origin = 'scanned' ORDER BY als_path");
  ASSERT_EQ(scanned.size(), 2u);
  // The end of the id is the place in the listing, not a running count of added takes, so the
  // second one ends in -2.
  EXPECT_TRUE(scanned[0][0].starts_with("take-") && scanned[0][0].ends_with("-0")) << scanned[0][0];
  EXPECT_TRUE(scanned[1][0].ends_with("-2")) << scanned[1][0];
  // The id is compared with itself because its middle part is not known beforehand; its form was
  // checked above.
  EXPECT_EQ(scanned[0], (std::vector<std::string>{scanned[0][0], "a", "1", "1", "scanned", "scanned"}));
  EXPECT_EQ(value("SELECT started_at_ms FROM sessions WHERE id = '" + scanned[1][0] + "'"), "700");

  // A second rescan in the same folder finds everything anchored.
  EXPECT_EQ(*rescan_project_takes(state, "p", files), 0u);
}

// Takes "a" and "d" share one path, "b" has a blank one and "c" none, so a single path is left.
TEST_F(TakeLinksTest, CapturedSetPathsAreDistinctAndNonBlank) {
  add_take("a", 1, "NULL", ", als_path", ", '/m/x.als'");
  add_take("b", 2, "NULL", ", als_path", ", '  '");
  add_take("c", 3);
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms, als_path) VALUES ('d', 4, 4, '/m/x.als')");
  EXPECT_EQ(*captured_set_paths(state), (std::vector<std::string>{"/m/x.als"}));
}

}  // namespace
}  // namespace tavrin::storage
