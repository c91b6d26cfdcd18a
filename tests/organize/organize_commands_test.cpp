// The planning commands through tavrin-cli, on folders made at test time and on real sets.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "fixtures/als_writer.hpp"
#include "organize_run_fixture.hpp"
#include "sets/cli_library.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Five files make two songs. "Song", "Song v2" and "Song copy" share a base name and become three
// sets of one song, while the file with a bracketed date isn't a set of its own but a backup
// listed under "Song".
TEST(OrganizeCandidatesCommand, SuggestsSongsOfAFolder) {
  CliLibrary lib;
  const fs::path loose = lib.home / "Loose";
  for (const char* name : {"Song.als", "Song v2.als", "Song copy.als", "Song [2024-03-01 120000].als", "Other.als"})
    als::write_set(loose / name);

  // The spaces around the path are deliberate: the command has to trim them before it looks for
  // the folder, and the paths in its reply come back without them.
  auto songs = lib.ok("list_organize_candidates", {{"path", "  " + loose.string() + "  "}});
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0]["name"], "Other");
  EXPECT_EQ(songs[1]["name"], "Song");
  ASSERT_EQ(songs[1]["sets"].size(), 3u);
  // Comparing dumped text instead of values makes the key order (name, main, backups) part of what
  // is checked, which is why the expected object is an ordered_json.
  EXPECT_EQ(songs[1]["sets"][0].dump(), ordered_json({{"name", "Song"},
                                                      {"main", (loose / "Song.als").string()},
                                                      {"backups", ordered_json::array({(loose / "Song [2024-03-01 120000].als").string()})}})
                                            .dump());
  EXPECT_EQ(songs[1]["sets"][1]["name"], "Song copy");
  EXPECT_EQ(songs[1]["sets"][2]["name"], "Song v2");

  // A path to a file is refused even though it exists and is a set. The message quotes just the
  // last part of the path, not the whole of it.
  EXPECT_EQ(lib.error("list_organize_candidates", {{"path", (loose / "Song.als").string()}}),
            "[ORGANIZE_SCAN] Reading the folder \u201CSong.als\u201D: That path is not a folder.");
}

TEST(OrganizeCandidatesCommand, RefusesAPathThatIsNotUtf8) {
  CliLibrary lib;
  const fs::path loose = lib.home / "Loose";
  als::write_set(loose / "Song.als");
  // The byte 0xFF can't occur in UTF-8. The path passed in is valid, so the refusal comes from a
  // name found inside the folder, and one such name fails the whole command although Song.als
  // beside it is fine.
  als::write_set(loose / "B\xFF.als");
  EXPECT_EQ(lib.error("list_organize_candidates", {{"path", loose.string()}}), "path contains invalid UTF-8 characters");
}

TEST(OrganizeFolderSummariesCommand, OffersFoldersWorthOrganizing) {
  CliLibrary lib;
  // The "Ableton Project Info" folder is what tells a project folder from a loose one: a folder
  // made with project = false is the one expected with "loose" set to true.
  auto folder = [&](const std::string& name, const std::vector<std::string>& sets, bool project) {
    fs::path path = lib.home / name;
    for (const auto& set : sets) als::write_set(path / set);
    if (project) fs::create_directories(path / "Ableton Project Info");
    return path;
  };
  // Without a path the library project is left unlinked, which is a case of its own below. The id
  // is returned because the summaries are matched by it.
  auto project_on = [&](const std::string& name, const std::optional<fs::path>& path) {
    std::string id = lib.create_project(name);
    if (path) lib.set_ableton_path(id, path->string());
    return id;
  };
  const auto loose = folder("Loose", {"Song.als", "Song v2.als"}, false);
  // Holds the same two files as the loose folder. One song already inside a project folder leaves
  // nothing to split, so it must not be offered, whereas the loose folder is.
  const auto one_song = folder("One Song Project", {"Song.als", "Song v2.als"}, true);
  const auto two_songs = folder("Two Songs Project", {"A.als", "B.als"}, true);

  const auto loose_id = project_on("loose", loose);
  project_on("one song", one_song);
  // Linked to a set and not to its folder; the summary still has to name the folder that holds the
  // set.
  const auto by_set_id = project_on("by set", two_songs / "A.als");
  // Shares its folder with the active "loose" project, so when its id is missing from the
  // summaries the archived state is the reason, not the folder.
  const auto archived_id = project_on("archived", loose);
  project_on("no path", std::nullopt);
  project_on("deleted", lib.home / "Gone");
  lib.ok("archive_project", {{"projectId", archived_id}});

  // Gathered in a std::set so that the order in which the command lists the projects doesn't
  // matter.
  std::set<std::string> summaries;
  for (const auto& summary : lib.ok("organize_folder_summaries")) summaries.insert(summary.dump());
  const std::set<std::string> expected = {
      ordered_json({{"projectId", by_set_id}, {"folder", two_songs.string()}, {"loose", false}}).dump(),
      ordered_json({{"projectId", loose_id}, {"folder", loose.string()}, {"loose", true}}).dump()};
  EXPECT_EQ(summaries, expected);
}

// The folder of the main example: three sets of one song and a backup, a sample two songs share,
// one only a version uses, and one from outside the folder.
struct LooseFolder {
  CliLibrary lib;
  // Members are initialized in the order they are declared: the tree is built inside the library's
  // home, so lib has to stay above it, and the two paths below are read from the finished tree.
  LooseTree tree{lib.home.path()};
  fs::path loose = tree.loose;
  fs::path outside = tree.outside;
};

TEST(PlanOrganizeProjectsCommand, PlansOneProjectPerSong) {
  LooseFolder f;
  auto reply = f.lib.ok("plan_organize_projects", {{"path", f.loose.string()}});
  ASSERT_TRUE(reply["planId"].is_string());
  EXPECT_EQ(reply["planId"].get<std::string>().rfind("plan-", 0), 0u);
  const auto& plan = reply["plan"];
  EXPECT_EQ(plan["source"], f.loose.string());
  // No destination was given, so the projects are planned inside the source folder itself.
  EXPECT_EQ(plan["destination"], f.loose.string());
  EXPECT_EQ(plan["sourceIsLoose"], true);
  ASSERT_EQ(plan["projects"].size(), 2u);
  EXPECT_EQ(plan["projects"][0]["folder"], (f.loose / "Other Project").string());
  EXPECT_EQ(plan["projects"][1]["folder"], (f.loose / "Song Project").string());
  // Other.als, Song.als and Song v2.als are the three sets. The backup is counted apart here,
  // although a project's own "sets" list holds it too, marked isBackup.
  EXPECT_EQ(plan["totals"]["sets"], 3);
  EXPECT_EQ(plan["totals"]["backups"], 1);
  EXPECT_EQ(plan["totals"]["filesMoved"], 1);
  // Two files (kick.wav and its ".asd") times two songs, plus vox.wav for Other, make 5.
  EXPECT_EQ(plan["totals"]["filesCopied"], 5);
  // The byte totals are the sizes on disk of the files each way: pad.wav moved; kick.wav and its
  // ".asd" copied into both songs, vox.wav into Other.
  const uint64_t kick = fs::file_size(f.loose / "Samples/kick.wav") + fs::file_size(f.loose / "Samples/kick.wav.asd");
  EXPECT_EQ(plan["totals"]["bytesMoved"], fs::file_size(f.loose / "Samples/pad.wav"));
  EXPECT_EQ(plan["totals"]["bytesCopied"], 2 * kick + fs::file_size(f.outside));
  // Both songs get their own copy of the kick files, so the originals are left over. pad.wav isn't
  // listed because a move leaves nothing behind, nor is vox.wav, which lies outside the folder.
  EXPECT_EQ(plan["deleteAfter"], ordered_json::array({(f.loose / "Samples/kick.wav").string(), (f.loose / "Samples/kick.wav.asd").string()}));
  EXPECT_TRUE(plan["copyOnlyReason"].is_null());
  EXPECT_TRUE(plan["problems"].empty());

  const auto& song = plan["projects"][1];
  const std::string song_folder = (f.loose / "Song Project").string();
  EXPECT_EQ(song["sets"][2]["to"], song_folder + "/Backup/Song [2024-03-01 120000].als");
  EXPECT_EQ(song["sets"][2]["isBackup"], true);
  const auto& pad = song["files"][2];
  EXPECT_EQ(pad["to"], song_folder + "/Samples/pad.wav");
  EXPECT_EQ(pad["action"], "move");
  // A sample from outside the folder goes to Samples/Imported, while pad.wav above keeps its place
  // under Samples.
  EXPECT_EQ(plan["projects"][0]["files"][2]["to"], (f.loose / "Other Project/Samples/Imported/vox.wav").string());
}

TEST(PlanOrganizeProjectsCommand, FailuresAndUnreadableSets) {
  LooseFolder f;
  EXPECT_EQ(f.lib.error("plan_organize_projects", {{"path", " nope "}}),
            "[ORGANIZE_PLAN] Planning how to organize the folder \u201Cnope\u201D: That path is not a folder.");
  // A song without "sets" is refused with an error that names both the argument and the command,
  // so no plan comes back for a half-given choice.
  nlohmann::json without_sets = nlohmann::json::object();
  without_sets["path"] = f.loose.string();
  without_sets["songs"] = nlohmann::json::array({nlohmann::json{{"name", "x"}}});
  EXPECT_EQ(f.lib.error("plan_organize_projects", without_sets),
            "invalid args `songs` for command `plan_organize_projects`: missing field `sets`");

  // One unreadable set is enough to turn the whole plan into copies, because it might use any
  // sample in the folder. Even pad.wav, moved in the plan above, then stays where it is.
  write_file(f.loose / "Broken.als", "not a set");
  auto plan = f.lib.ok("plan_organize_projects", {{"path", f.loose.string()}, {"destination", "   "}})["plan"];
  ASSERT_EQ(plan["problems"].size(), 1u);
  EXPECT_EQ(plan["problems"][0]["path"], (f.loose / "Broken.als").string());
  EXPECT_EQ(plan["copyOnlyReason"],
            "Some sets in this folder couldn't be fully read, so Tavrin can't be sure which samples they use. To keep "
            "them working, every file is copied and nothing is moved or deleted.");
  EXPECT_EQ(plan["totals"]["filesMoved"], 0);
  EXPECT_TRUE(plan["deleteAfter"].empty());
}

TEST(PlanOrganizeProjectsCommand, SongChoicesAsObjectsOrPairs) {
  LooseFolder f;
  const std::string song = (f.loose / "Song.als").string();
  const std::string other = (f.loose / "Other.als").string();
  ordered_json songs = ordered_json::array();
  // The object form. The unknown "note" key must not cause an error. The name is the caller's:
  // "Both" is kept although the song holds just Song.als.
  songs.push_back({{"name", "Both"}, {"sets", ordered_json::array({song})}, {"note", "ignored"}});
  // The pair form of the same choice, the name first and then the list of sets.
  songs.push_back(ordered_json::array({ordered_json("Other"), ordered_json::array({other})}));
  auto plan = f.lib.ok("plan_organize_projects", {{"path", f.loose.string()}, {"songs", songs}})["plan"];
  ASSERT_EQ(plan["projects"].size(), 2u);
  EXPECT_EQ(plan["projects"][0]["name"], "Both");
  EXPECT_EQ(plan["projects"][1]["name"], "Other");
  // An empty list means no songs were chosen and gives no projects. Leaving "songs" out is
  // different: the command then groups the folder itself.
  EXPECT_TRUE(f.lib.ok("plan_organize_projects", {{"path", f.loose.string()}, {"songs", ordered_json::array()}})["plan"]["projects"].empty());
}

// Every real set folder copied aside: both commands answer, and groups stay with their song.
TEST(OrganizeCommandsOnRealSets, AnswerForEveryFolder) {
  SKIP_WITHOUT_REAL_TESTDATA();
  CliLibrary lib;
  const fs::path copy = lib.home / "real";
  // Folder by folder, each made writable: a plain copy keeps the read-only folders the real files
  // are shown in, and only root could then copy anything into them.
  fs::create_directory(copy);
  // The iterator reaches a folder before what is in it, so the target's parent exists by the time
  // a file is copied or a subfolder is created.
  for (const auto& entry : fs::recursive_directory_iterator(real_testdata())) {
    const fs::path target = copy / fs::relative(entry.path(), real_testdata());
    if (entry.is_directory()) {
      fs::create_directory(target);
      fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
    } else {
      fs::copy(entry.path(), target);
    }
  }
  // A folder with several sets is entered once, as a std::set drops duplicates.
  std::set<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(copy))
    if (entry.path().extension() == ".als") folders.insert(entry.path().parent_path());
  // Without this the loop below would pass without checking anything if no set had been copied.
  ASSERT_FALSE(folders.empty());
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    auto songs = lib.ok("list_organize_candidates", {{"path", folder.string()}});
    ASSERT_TRUE(songs.is_array());
    auto plan = lib.ok("plan_organize_projects", {{"path", folder.string()}})["plan"];
    ASSERT_TRUE(plan.is_object());
    // A suggested song may end up without a project but must not be split over several, so there
    // can't be more projects than songs.
    EXPECT_LE(plan["projects"].size(), songs.size());
    if (folder.filename() == "Backup" && folder.parent_path().filename() == "REI1213__haptic_dance") {
      // Live's backups alone: one song led by the newest copy.
      ASSERT_EQ(songs.size(), 1u);
      EXPECT_EQ(songs[0]["name"], "haptic_dance");
      EXPECT_EQ(fs::path(songs[0]["sets"][0]["main"].get<std::string>()).filename(), "haptic_dance [2023-02-21 130550].als");
      // Four dated copies in all: the newest stands in as the main set and the three others are
      // its backups.
      EXPECT_EQ(songs[0]["sets"][0]["backups"].size(), 3u);
    }
  }
}

}  // namespace
}  // namespace tavrin::test
