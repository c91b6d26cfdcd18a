// Project folders in process: names, the folder walk, discovery, scanned take ids under a
// crowded clock, and a walk that never holds the storage lock.
#include "library/project_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "capture/capture_listener.hpp"
#include "capture/persistence_worker.hpp"
#include "library/command_fixture.hpp"
#include "library/folder_rescan.hpp"
#include "store/storage_state.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using library::display_name_from_path;

TEST(ProjectFolderNames, DisplayNameFromPath) {
  // The rules show in pairs of cases: a trailing " Project" is cut only with a capital P and only
  // when a name is left, so "My Project" gives "My", while "My project" and a folder called just
  // "Project" keep theirs. An ending such as ".final" goes, but a name that starts with a dot
  // stays whole. A path with no last part, or one that is not valid UTF-8, falls back to
  // "Connected Project".
  const std::pair<const char*, const char*> cases[] = {
      {"/music/Project", "Project"},
      {"/music/ Project", "Project"},
      {"/music/My Project", "My"},
      {"/music/My Project/", "My"},
      {"/music/Mix.final", "Mix"},
      {"/music/  Night Drive  ", "Night Drive"},
      {"/music/My project", "My project"},
      {"/music/.hidden", ".hidden"},
      {"/", "Connected Project"},
      {"", "Connected Project"},
      {"/music/\xff\xfe", "Connected Project"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(display_name_from_path(path), name) << path;
}

TEST(ProjectFolderWalk, CountsFilesOfTheWholeTreeButSetsOnlyAtItsTop) {
  TempDir dir;
  const fs::path song = dir / "Song Project";
  write_file(song / "Song.als", "12345");
  write_file(song / "Song v2.ALS", "123");
  write_file(song / "Backup" / "Song [2024-01-01 120000].als", "1234567");
  write_file(song / "Samples" / "Recorded" / "Take 1.WAV", "12");
  write_file(song / "Samples" / "kick.aiff", "1");
  write_file(song / "notes.txt", "1");
  // A link to a large folder, and a link to a file: neither is counted nor entered.
  for (int i = 0; i < 50; ++i) touch(dir / "elsewhere" / ("loop" + std::to_string(i) + ".wav"));
  // Following this link would add 50 audio files to the counts, and following the next one would
  // add a third set at the top.
  fs::create_directory_symlink(dir / "elsewhere", song / "Linked");
  fs::create_symlink(song / "Song.als", song / "Alias.als");
  // The newest time is put on a file inside a subfolder, an hour ahead, so it can't be mistaken
  // for the time of a file at the top or of the folder itself. The check below leaves ten minutes
  // of slack by asking for more than 50 minutes.
  fs::last_write_time(song / "Samples" / "kick.aiff", fs::file_time_type::clock::now() + std::chrono::hours(1));

  auto facts = library::scan_project_folder_metadata((song).string());
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->file_count, 6u);
  // The sizes written above add up: 5 + 3 + 7 for the sets, 2 + 1 for the audio and 1 for the
  // notes make 19 bytes in 6 files.
  EXPECT_EQ(facts->total_size_bytes, 19u);
  EXPECT_EQ(facts->als_file_count, 2u) << "the set in Backup is a file, not a set of this folder";
  // Audio counts at any depth and in either letter case: "Take 1.WAV" two folders down and
  // "kick.aiff" one folder down.
  EXPECT_EQ(facts->audio_file_count, 2u);
  ASSERT_TRUE(facts->latest_file_modified_at_ms);
  EXPECT_GT(*facts->latest_file_modified_at_ms, storage::now_ms() + 50 * 60 * 1000) << "the newest file's time";
  EXPECT_TRUE(facts->modified_at_ms);
  EXPECT_GT(facts->scanned_at_ms, 0u);

  // The picked folder itself may be a link; an empty folder has no newest file.
  fs::create_directory_symlink(song, dir / "Shortcut");
  auto through_link = library::scan_project_folder_metadata((dir / "Shortcut").string());
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_EQ(through_link->file_count, 6u);
  fs::create_directory(dir / "Empty");
  auto empty = library::scan_project_folder_metadata((dir / "Empty").string());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->latest_file_modified_at_ms);

  // A file and a missing path fail differently: the first is refused for what it is, the second
  // passes on the system's own text and error number.
  EXPECT_EQ(library::scan_project_folder_metadata((song / "Song.als").string()).error(),
            "That project source is not a folder.");
  EXPECT_EQ(library::scan_project_folder_metadata((dir / "gone").string()).error(),
            "Failed to inspect project folder: No such file or directory (os error 2)");
}

TEST(ProjectFolderDiscovery, FindsProjectFoldersOneLevelDownAndSortsThemByName) {
  TempDir dir;
  const fs::path parent = dir / "Songs";
  touch(parent / "zeta" / "z.als");
  touch(parent / "Song A Project" / "a.als");
  touch(parent / "song b" / "b.ALS");
  touch(parent / "BACKUP" / "old.als");
  touch(parent / "Deep" / "inner" / "d.als");
  touch(parent / "Bounces" / "b.wav");
  touch(parent / "loose.als");
  auto found = library::discover_ableton_projects(parent.string());
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> names;
  for (const auto& project : *found) names.push_back(project.display_name);
  // "Song A Project" is listed without its suffix, and "Songs" is the picked folder itself, which
  // counts because loose.als lies directly in it. BACKUP is skipped despite its set, Deep has its
  // set one level too far down, and Bounces has no set. The order ignores case: a plain byte order
  // would put "Songs" before "song b".
  EXPECT_EQ(names, (std::vector<std::string>{"Song A", "song b", "Songs", "zeta"}));
  EXPECT_EQ((*found)[2].path, parent.string()) << "the picked folder's path as passed";

  EXPECT_EQ(library::discover_ableton_projects((parent / "loose.als").string()).error(), "That path is not a folder.");
  // A folder without projects is a success with an empty list, not an error.
  auto none = library::discover_ableton_projects((parent / "Bounces").string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ProjectFolderDiscovery, ProjectsInFoldersMatchesByFolderKey) {
  std::vector<SavedProject> projects(4);
  projects[0].id = "a", projects[0].ableton_path = "/Music/Song A Project/";
  projects[1].id = "b", projects[1].ableton_path = "/music/other";
  projects[2].id = "c";
  projects[3].id = "d", projects[3].ableton_path = "/MUSIC/song a project/Song.als";
  // The key ignores case and a trailing slash and reduces a set file to its folder, so "a" and "d"
  // both meet the first entry. The blank path of the second entry must match nothing, in
  // particular not project "c", which has no path at all.
  std::vector<library::DiscoveredProject> discovered = {{"Song A", "/music/song a project"}, {"x", "   "}};
  EXPECT_EQ(library::projects_in_folders(projects, discovered), (std::vector<std::string>{"a", "d"}));
}

struct FolderCommands : CommandTest {
  TempDir disk;
};

// Scanned take ids are made from the clock: with the next seconds' ids already taken, two
// folders imported in one call still get ids of their own.
TEST_F(FolderCommands, ScannedTakesOfOneImportNeverShareAnId) {
  const uint64_t now = storage::now_ms();
  std::string values;
  // This takes the "-0" id of 3000 milliseconds in a row: with now at 1000 that would be
  // take-1000-0 to take-3999-0. The import has to run within those three seconds for the clash to
  // be real.
  for (uint64_t t = now; t < now + 3000; ++t)
    values += (values.empty() ? "" : ",") + std::string("('take-") + std::to_string(t) + "-0', 1, 1)";
  exec("INSERT INTO sessions (id, started_at_ms, created_at_ms) VALUES " + values);
  touch(disk / "One" / "a.als");
  touch(disk / "One" / "b.als");
  touch(disk / "Two" / "c.als");
  touch(disk / "Two" / "d.als");
  touch(disk / "Two" / "e.als");
  // The reply counts projects, not takes: One and Two make 2, and the root adds none because no
  // set lies directly in it.
  EXPECT_EQ(ok("connect_project_folder", {{"path", disk.path().string()}}), 2);
  auto ids = rows("SELECT id FROM sessions WHERE take_origin = 'scanned'");
  std::set<std::string> distinct;
  for (const auto& row : ids) distinct.insert(row[0]);
  // Both sizes are needed: 2 + 3 rows show that no take was lost to a clash, and the set of the
  // same size shows that no id came back twice.
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(distinct.size(), 5u);
}

// While a folder walk is held, the library answers and capture stores its events.
TEST_F(FolderCommands, AWalkNeverHoldsTheStorageLock) {
  touch(disk / "Song" / "Song.als");
  touch(disk / "Song" / "Samples" / "a.wav");
  add_project("project-1", "'" + (disk / "Song").string() + "'");
  add_take("session-live", 1);

  // Two signals tie the threads together: the callback sets walking once the walk is under way,
  // then waits on released until the test has made its checks.
  std::promise<void> walking, release;
  auto released = release.get_future().share();
  // The callback may run more than once in a walk, and setting a promise a second time throws, so
  // later calls return at once. Just the rescan thread touches this flag.
  bool once = false;
  std::thread rescan([&] {
    auto added = library::rescan_project(*app.storage, "project-1", [&](std::string_view) {
      if (once) return;
      once = true;
      walking.set_value();
      released.wait();
    });
    EXPECT_TRUE(added && *added == 1u);
  });
  auto walked = walking.get_future();
  if (!test::ready(walked, "the walk to reach the folder")) {
    rescan.join();
    FAIL() << "the walk never reached the folder";
  }
  // The probe runs on the test's thread while the rescan thread stands still in its callback, so a
  // lock held across the walk would make it fail. It is let go at once, so that the probe itself
  // does not block the steps below.
  const bool lock_free = app.storage->mutex.try_lock();
  if (lock_free) app.storage->mutex.unlock();
  if (!lock_free) {
    // The order matters: without the release the join would wait for ever, and without the join
    // FAIL would return and destroy a running thread, which ends the process.
    release.set_value();
    rescan.join();
    FAIL() << "the walk holds the storage lock";
  }
  auto listed = ok("list_projects");
  EXPECT_EQ(listed.size(), 1u);
  TavrinEvent event;
  event.protocol = "tavrin.v2";
  event.event_type = "track_created";
  event.timestamp_ms = 5;
  event.payload = "{}";
  event.session_id = "session-live";
  std::vector<TavrinEvent> batch = {event};
  // The walk is still waiting here, so the event has to be stored before release is set, not after
  // the rescan is done.
  capture_listener::persist_batch(batch, capture_listener::handles_of(app), events);
  EXPECT_EQ(value("SELECT COUNT(*) FROM events WHERE session_id = 'session-live'"), "1");
  release.set_value();
  rescan.join();
  // The facts are read after the join, when the rescan has stored them: Song.als and a.wav make 2
  // files.
  EXPECT_EQ(value("SELECT file_count FROM project_folder_metadata WHERE project_id = 'project-1'"), "2");
}

// A project connected elsewhere while its old folder was read keeps nothing of that folder.
TEST_F(FolderCommands, ARescanStoresNothingWhenTheFolderChangedMeanwhile) {
  touch(disk / "Old" / "Old.als");
  add_project("project-1", "'" + (disk / "Old").string() + "'");
  bool once = false;
  auto added = library::rescan_project(*app.storage, "project-1", [&](std::string_view) {
    // The path changes in the middle of the walk, after the rescan has begun with the old folder
    // and before it stores what it found there.
    if (!once) exec("UPDATE projects SET ableton_path = '/elsewhere' WHERE id = 'project-1'");
    once = true;
  });
  ASSERT_TRUE(added) << added.error();
  // The changed folder is not an error: the rescan succeeds with 0 takes added, and neither a take
  // for Old.als nor the folder's facts are written.
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM sessions"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM project_folder_metadata"), "0");
}

}  // namespace
}  // namespace tavrin::test
