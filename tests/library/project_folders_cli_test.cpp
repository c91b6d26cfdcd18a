// Project folders through tavrin-cli on folder trees made here: importing a parent folder,
// connecting one project, the refusals, refreshing folder facts and music-folder suggestions.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "sets/cli_library.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

// Builds small folder trees on disk, connects them to projects, and compares the counts in the
// replies with the projects, takes and folder facts that result. The fixture is itself a CLI
// library, so tests call `ok`, `error` and `db` directly, and its home is separate from the
// temporary disk that holds most of the trees. Connecting without a project id imports a parent
// folder and replies with the number of new projects; with an id it sets the source of that
// project. Rescanning replies with the number of new takes. Several tests repeat a call or change
// the tree between calls, so the order of their steps matters.
struct FolderCli : ::testing::Test, CliLibrary {
  std::map<std::string, nlohmann::ordered_json> projects_by_name() {
    std::map<std::string, nlohmann::ordered_json> named;
    for (const auto& project : ok("list_projects")) named[project["display_name"]] = project;
    return named;
  }
  std::string count(const std::string& sql) {
    auto connection = db();
    return value(connection, sql);
  }
};

TEST_F(FolderCli, ImportingAParentFolderMakesOneProjectPerSongAndPicksUpNewSetsLater) {
  TempDir disk;
  const fs::path parent = disk / "Songs";
  touch(parent / "Song A Project" / "Song A.als");
  touch(parent / "song b" / "b.als");
  touch(parent / "Backup" / "old.als");
  touch(parent / "loose.als");

  // The three projects are the two song folders and the parent itself, which takes the loose set.
  // The spaces around the path are trimmed.
  EXPECT_EQ(ok("connect_project_folder", {{"path", " " + parent.string() + " "}}), 3);
  // Ids carry the import order: sorted by name without regard to letter case.
  auto connection = db();
  // Ordering by id exposes the import order. Plain byte order would put "Songs" before "song b",
  // because capitals sort first. A trailing " Project" is dropped from the display name but stays
  // in the path.
  auto imported = rows(connection, "SELECT display_name, ableton_path FROM projects ORDER BY id");
  ASSERT_EQ(imported.size(), 3u);
  EXPECT_EQ(imported[0], (std::vector<std::string>{"Song A", (parent / "Song A Project").string()}));
  EXPECT_EQ(imported[1], (std::vector<std::string>{"song b", (parent / "song b").string()}));
  EXPECT_EQ(imported[2], (std::vector<std::string>{"Songs", parent.string()}));
  auto named = projects_by_name();
  EXPECT_EQ(named["Songs"]["capture_count"], 1) << "the loose set; the Backup folder is never a project";
  EXPECT_EQ(named["Song A"]["captures"][0]["take_origin"], "scanned");
  EXPECT_EQ(named["Song A"]["folder_metadata"]["als_file_count"], 1);
  // The four files are Song A.als, b.als, old.als and loose.als: Backup yields no project, but its
  // files still count in the folder facts.
  EXPECT_EQ(named["Songs"]["folder_metadata"]["file_count"], 4) << "every file below the parent";

  touch(parent / "song b" / "b v2.als");
  // The reply counts new projects only. The new set becomes a second take of the known "song b",
  // so the reply is 0 even though something was added.
  EXPECT_EQ(ok("connect_project_folder", {{"path", parent.string()}}), 0);
  EXPECT_EQ(projects_by_name()["song b"]["capture_count"], 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), "3");
}

TEST_F(FolderCli, RefusalsNameWhatIsMissing) {
  TempDir disk;
  touch(disk / "Bounces" / "mix.wav");
  touch(disk / "Song.als");
  // A set file is refused here because no project id is given; with an id, the same kind of path
  // is accepted as a source.
  const std::pair<std::string, std::string> cases[] = {
      {"  ", "No folder selected."},
      {(disk / "Bounces").string(), "No Ableton projects (.als) found in that folder."},
      {(disk / "Song.als").string(), "That path is not a folder."},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(error("connect_project_folder", {{"path", path}}), text) << path;
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), "0");
}

TEST_F(FolderCli, ConnectingOneProjectReplacesItsSourceAndScansTheFolder) {
  TempDir disk;
  touch(disk / "Night Drive Project" / "Night Drive.als");
  touch(disk / "Night Drive Project" / "Night Drive v2.als");
  touch(disk / "Single" / "Song.als");
  const std::string id = create_project("Untitled");

  // The reply is 1 for the one connected project, not for the two sets found in its folder.
  EXPECT_EQ(ok("connect_project_folder", {{"path", (disk / "Night Drive Project").string()}, {"projectId", id}}), 1);
  auto project = ok("list_projects")[0];
  EXPECT_EQ(project["ableton_name"], "Night Drive");
  EXPECT_EQ(project["capture_count"], 2);
  EXPECT_EQ(project["folder_metadata"]["als_file_count"], 2);
  EXPECT_EQ(ok("rescan_project_folder", {{"projectId", id}}), 0) << "every set already has its take";

  // A set file as the source (as capture stores it) stands for the set's folder.
  const std::string set = (disk / "Single" / "Song.als").string();
  EXPECT_EQ(ok("connect_project_folder", {{"path", set}, {"projectId", id}}), 1);
  project = ok("list_projects")[0];
  // The source stays as the path of the set file; only the scan turns it into the containing
  // folder.
  EXPECT_EQ(project["ableton_path"], set);
  EXPECT_EQ(project["folder_metadata"]["als_file_count"], 1) << "the old folder's facts are gone";
  EXPECT_EQ(error("connect_project_folder", {{"path", set}, {"projectId", "project-none"}}),
            "[PROJECT_FOLDER_CONNECT] Connecting the folder: Project not found: project-none");
  // With the folder gone, a rescan fails with the system's own reason at the end instead of
  // replying 0, so a missing folder can't pass for one without new sets.
  fs::remove_all(disk / "Single");
  EXPECT_EQ(error("rescan_project_folder", {{"projectId", id}}),
            "[PROJECT_FOLDER_SCAN/NOT_FOUND] Scanning the folder for sets: Failed to inspect project folder: No such "
            "file or directory (os error 2)");
}

// Live saves into the music folder and Tavrin files the set as a project before the producer
// connects that folder: connecting it, and checking for new versions, must both work.
TEST_F(FolderCli, AProjectFiledFromCaptureIsRescannedThroughItsSetsFolder) {
  TempDir disk;
  const fs::path music = disk / "Music";
  // Each song gets its own folder, "Alpha Project/Alpha.als" and so on, while the loose sets lie
  // directly in the music folder.
  for (const char* song : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"})
    touch(music / (std::string(song) + " Project") / (std::string(song) + ".als"));
  for (const char* loose : {"idea 1.als", "idea 2.als", "idea 3.als"}) touch(music / loose);
  const std::string captured_set = (music / "Alpha Project" / "Alpha.als").string();
  const std::string alpha = create_project("Alpha");
  // These two calls put the project in the state that capture leaves: its source is the set file,
  // not the folder, and the set already has a take.
  set_ableton_path(alpha, captured_set);
  add_take(alpha, captured_set);

  // Alpha is matched through its set file although the import meets its folder. Only Bravo,
  // Charlie, Delta, Echo and Music are new, which makes 5.
  EXPECT_EQ(ok("connect_project_folder", {{"path", music.string()}}), 5) << "four songs and the loose sets";
  EXPECT_EQ(ok("connect_project_folder", {{"path", music.string()}}), 0) << "connecting again adds nothing and fails nothing";
  auto named = projects_by_name();
  EXPECT_EQ(named["Alpha"]["capture_count"], 1) << "the captured set is not found again";
  EXPECT_EQ(named["Alpha"]["folder_metadata"]["als_file_count"], 1);
  // The three loose sets become three takes of one project named after the music folder, not three
  // projects.
  EXPECT_EQ(named["Music"]["capture_count"], 3);

  touch(music / "Alpha Project" / "Alpha v2.als");
  // Only "Alpha v2.als" lacks a take, so the first rescan adds 1 and the second finds nothing left
  // to add.
  EXPECT_EQ(ok("rescan_project_folder", {{"projectId", alpha}}), 1);
  EXPECT_EQ(ok("rescan_project_folder", {{"projectId", alpha}}), 0);
  EXPECT_EQ(ok("refresh_project_folder_metadata", {{"projectId", alpha}}).dump(), R"({"refreshed":1,"unavailable":0})");
  // The facts were 1 after the import; the refresh counts the folder again and includes the new
  // set.
  EXPECT_EQ(projects_by_name()["Alpha"]["folder_metadata"]["als_file_count"], 2);
}

TEST_F(FolderCli, RefreshCountsFoldersThatCouldNotBeScannedAndKeepsTheirOldFacts) {
  TempDir disk;
  touch(disk / "Kept" / "Kept.als");
  touch(disk / "Gone" / "Gone.als");
  touch(disk / "Gone" / "Samples" / "a.wav");
  const std::string kept = create_project("Kept");
  const std::string gone = create_project("Gone");
  const std::string bare = create_project("Bare");
  ok("connect_project_folder", {{"path", (disk / "Kept").string()}, {"projectId", kept}});
  ok("connect_project_folder", {{"path", (disk / "Gone").string()}, {"projectId", gone}});
  // The changes come after both folders were connected, so each project has stored facts that a
  // refresh could replace or lose.
  fs::remove_all(disk / "Gone");
  touch(disk / "Kept" / "new.wav");

  auto reply = ok("refresh_project_folder_metadata");
  // Kept is the one refreshed. Gone has lost its folder and Bare never had one; both count as
  // unavailable, and neither makes the whole call fail.
  EXPECT_EQ(reply.dump(), R"({"refreshed":1,"unavailable":2})");
  auto named = projects_by_name();
  EXPECT_EQ(named["Kept"]["folder_metadata"]["audio_file_count"], 1);
  // The two files are Gone.als and Samples/a.wav, as counted when the folder was connected.
  EXPECT_EQ(named["Gone"]["folder_metadata"]["file_count"], 2) << "the deleted folder's facts stay";
  EXPECT_EQ(ok("refresh_project_folder_metadata", {{"projectId", bare}}).dump(), R"({"refreshed":0,"unavailable":1})");
  ok("archive_project", {{"projectId", kept}});
  // An archived project is reported as not found, although its row was only archived.
  EXPECT_EQ(error("refresh_project_folder_metadata", {{"projectId", kept}}), "Project not found: " + kept);
}

TEST_F(FolderCli, SuggestsTheMusicFolderThatHoldsUnknownProjects) {
  touch(home / "Music" / "Ableton" / "Song Project" / "Song.als");
  // The desktop's user folders are read from the throw-away home's own configuration.
  auto suggest = [&] {
    // Running the program directly lets the test set XDG_CONFIG_HOME as well, so the user's real
    // folder settings can't add suggestions.
    auto result = run_process({TAVRIN_CLI_PATH, "invoke", "suggest_music_folders", "{}"},
                              {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string(),
                               "XDG_CONFIG_HOME=" + (home / ".config").string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    return nlohmann::ordered_json::parse(result.out);
  };
  auto suggestions = suggest();
  ASSERT_EQ(suggestions.size(), 1u) << suggestions.dump();
  // Comparing the dumped text checks the order of the fields along with their values. One song is
  // new because no project knows its folder yet.
  EXPECT_EQ(suggestions[0].dump(), nlohmann::ordered_json({{"path", (home / "Music" / "Ableton").string()},
                                                           {"name", "Ableton"},
                                                           {"newSongs", 1},
                                                           {"source", "usual"}})
                                       .dump());
  ok("connect_project_folder", {{"path", (home / "Music" / "Ableton").string()}});
  EXPECT_EQ(suggest().dump(), "[]") << "a folder whose songs are all known is not suggested";
  // Archiving must not bring the suggestion back, or the producer would be offered songs they had
  // already put away.
  ok("archive_project", {{"projectId", ok("list_projects")[0]["id"]}});
  EXPECT_EQ(suggest().dump(), "[]") << "an archived project's folder is known too";
}

}  // namespace
}  // namespace tavrin::test
