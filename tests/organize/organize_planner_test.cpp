/*
 * Runs the organize planner over real folders in a temporary directory and checks the plan it
 * returns: projects, targets and actions of files, problems, and whether the plan falls back to
 * copying. The sets are written with references to samples, which the planner reads to find the
 * files each song needs. One rule runs through the cases: a file is moved only if no other user of
 * it is known or possible, so a second set that refers to it, or one that can't be read, turns the
 * move into a copy. The last test covers read_all, which reads a list of sets.
 */
#include "organize/organize_survey.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixtures/als_writer.hpp"
#include "support/test_support.hpp"

namespace tavrin::organize_projects {
namespace {

namespace fs = std::filesystem;
using organize_plan::FileAction;
using organize_plan::OrganizePlan;
using test::als::Ref;
using test::als::write_sample;
using test::als::write_set;

// A set of Live 11/12 referring to a file by its path relative to the set's folder.
Ref beside(const std::string& relative) { return Ref{"", relative, "1"}; }

// Takes the folder's name and not project.name, as the two can differ: the song "alpha" may end up
// in "alpha 2 Project".
std::vector<std::string> project_names(const OrganizePlan& plan) {
  std::vector<std::string> names;
  for (const auto& project : plan.projects) names.push_back(fs::path(project.folder).filename().string());
  return names;
}

// Each file operation as "<to relative to the project folder> <action>".
std::vector<std::string> file_targets(const organize_plan::PlannedProject& project) {
  // Relative targets keep the temporary directory out of the expected values. lexically_relative
  // works on the text alone, so the planned folders needn't exist.
  std::vector<std::string> out;
  for (const auto& file : project.files)
    out.push_back(fs::path(file.to).lexically_relative(project.folder).string() + " " +
                  organize_plan::action_text(file.action));
  return out;
}

// Puts a set the given number of folders down: nest(src, 2, "Deep.als") writes src/d1/d2/Deep.als.
void nest(const fs::path& below, int levels, const std::string& set_name) {
  fs::path folder = below;
  for (int i = 1; i <= levels; ++i) folder /= "d" + std::to_string(i);
  write_set(folder / set_name);
}

// setup fills the source folder before planning and check looks at the result. Leaving songs unset
// lets the planner group the sets itself, while an empty list is a choice of no songs.
struct PlannerCase {
  std::string what;
  std::function<void(const fs::path& root)> setup;
  std::optional<std::vector<SongChoice>> songs;
  std::function<void(const fs::path& root, const OrganizePlan& plan)> check;
};

TEST(OrganizePlanner, EdgeCases) {
  const std::vector<PlannerCase> cases = {
      {"an empty song list plans nothing",
       [](const fs::path& src) { write_set(src / "Song.als"); },
       std::vector<SongChoice>{},
       [](const fs::path&, const OrganizePlan& plan) {
         EXPECT_TRUE(plan.projects.empty());
         EXPECT_EQ(plan.totals.projects, 0u);
         EXPECT_FALSE(plan.copy_only_reason);
       }},
      {"an unreadable main set stays and makes the plan copy-only",
       [](const fs::path& src) {
         write_sample(src / "kick.wav");
         write_set(src / "Song.als", {beside("kick.wav")});
         // This set might use kick.wav too, and the planner can't find out. So the sample is
         // copied, although Song.als is its only known user.
         test::write_file(src / "Broken.als", "not a set");
       },
       std::nullopt,
       [](const fs::path& src, const OrganizePlan& plan) {
         ASSERT_EQ(plan.problems.size(), 1u);
         EXPECT_EQ(plan.problems[0].path, (src / "Broken.als").string());
         EXPECT_EQ(project_names(plan), std::vector<std::string>{"Song Project"});
         EXPECT_EQ(plan.copy_only_reason, organize_plan::COPY_ONLY_REASON);
         EXPECT_EQ(file_targets(plan.projects[0]), std::vector<std::string>{"kick.wav copy"});
       }},
      {"a set saved by Live 10 is left out",
       [](const fs::path& src) { write_set(src / "Old.als", {Ref{"", "Samples", "3", true}}); },
       std::nullopt,
       [](const fs::path& src, const OrganizePlan& plan) {
         ASSERT_EQ(plan.problems.size(), 1u);
         EXPECT_EQ(plan.problems[0].path, (src / "Old.als").string());
         EXPECT_EQ(plan.problems[0].reason, organize_plan::LEGACY_SET_REASON);
         EXPECT_TRUE(plan.projects.empty());
       }},
      {"a folder named like the new project is skipped at the top only",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         // The broken set serves as a probe: reading it would make the plan copy-only, so an unset
         // reason shows that the folder was skipped. The name matches "Song Project" despite its
         // letter case.
         test::write_file(src / "song project" / "Broken.als", "x");
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) { EXPECT_FALSE(plan.copy_only_reason); }},
      {"the same folder name one level deeper is scanned",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         // One level down the name has no special meaning, so the same broken file is found and
         // counts.
         test::write_file(src / "x" / "Song Project" / "Broken.als", "x");
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) { EXPECT_TRUE(plan.copy_only_reason); }},
      {"12 levels below are examined",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         // The set lands in d1/d2/.../d12, the deepest level that is looked into. With one level
         // more, as in the next case, the planner can't rule out a set that uses a sample, so it
         // only copies.
         nest(src, 12, "Deep.als");
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) { EXPECT_FALSE(plan.copy_only_reason); }},
      {"13 levels below make the plan copy-only",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         nest(src, 13, "Deep.als");
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) { EXPECT_TRUE(plan.copy_only_reason); }},
      {"2,001 sets below make the plan copy-only",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         write_set(src / "many" / "0.als");
         // 0.als and its 2,000 copies make 2,001 sets, one above the limit. A set left unread
         // could use any of the samples, hence the copy-only plan.
         for (int i = 1; i <= 2000; ++i) fs::copy_file(src / "many" / "0.als", src / "many" / (std::to_string(i) + ".als"));
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) { EXPECT_TRUE(plan.copy_only_reason); }},
      {"2,000 sets below are all read",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         write_set(src / "many" / "0.als");
         // 0.als and 1,999 copies make exactly 2,000. Song.als at the top would be one too many if
         // it counted, so the limit covers only the sets below.
         for (int i = 1; i < 2000; ++i) fs::copy_file(src / "many" / "0.als", src / "many" / (std::to_string(i) + ".als"));
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) { EXPECT_FALSE(plan.copy_only_reason); }},
      {"a taken project name gets a number",
       [](const fs::path& src) {
         write_set(src / "Song.als");
         write_set(src / "Other.als");
         // Letter case is ignored here, and below even a plain file counts as taking the name. The
         // number goes before the word "Project".
         fs::create_directories(src / "SONG PROJECT");
         test::write_file(src / "Other Project", "a file");
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) {
         EXPECT_EQ(project_names(plan), (std::vector<std::string>{"Other 2 Project", "Song 2 Project"}));
       }},
      {"files of one name get numbered targets",
       [](const fs::path& src) {
         // This folder lies beside the source and not in it, so its files are copied into the
         // project's Imported folders.
         const fs::path out = src.parent_path() / "elsewhere";
         for (const char* dir : {"a", "b", "c"}) write_sample(out / dir / "kick.wav");
         write_sample(out / "a" / "kick");
         write_sample(out / "b" / "kick");
         write_sample(out / "a" / "kick.wav.asd");
         write_set(src / "Song.als", {test::als::absolute(out / "a" / "kick.wav"), test::als::absolute(out / "b" / "kick.wav"),
                                      test::als::absolute(out / "c" / "kick.wav"), test::als::absolute(out / "a" / "kick"),
                                      test::als::absolute(out / "b" / "kick")});
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) {
         ASSERT_EQ(plan.projects.size(), 1u);
         // Numbers go before the extension: kick.wav, kick 2.wav, kick 3.wav. The .asd file
         // follows the sample it belongs to. The files without an extension go to
         // Presets/Imported, where counting starts afresh.
         EXPECT_EQ(file_targets(plan.projects[0]),
                   (std::vector<std::string>{"Samples/Imported/kick.wav copy", "Samples/Imported/kick.wav.asd copy",
                                             "Samples/Imported/kick 2.wav copy", "Samples/Imported/kick 3.wav copy",
                                             "Presets/Imported/kick copy", "Presets/Imported/kick 2 copy"}));
       }},
      {"a sample inside a nested Live project is copied, never moved",
       [](const fs::path& src) {
         // The "Ableton Project Info" folder marks its parent as a Live project. pad.wav belongs
         // to that project and must stay there, while hat.wav is loose and moves, keeping its
         // relative place.
         fs::create_directories(src / "Old Song Project" / "Ableton Project Info");
         write_sample(src / "Old Song Project" / "Samples" / "pad.wav");
         write_sample(src / "Free" / "hat.wav");
         write_set(src / "Song.als", {beside("Old Song Project/Samples/pad.wav"), beside("Free/hat.wav")});
       },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) {
         ASSERT_EQ(plan.projects.size(), 1u);
         EXPECT_EQ(file_targets(plan.projects[0]),
                   (std::vector<std::string>{"Samples/Imported/pad.wav copy", "Free/hat.wav move"}));
       }},
      {"a lone backup-named set is placed under its song's name",
       [](const fs::path& src) { write_set(src / "Song [2024-03-01 120000].als"); },
       std::nullopt,
       [](const fs::path&, const OrganizePlan& plan) {
         ASSERT_EQ(plan.projects.size(), 1u);
         ASSERT_EQ(plan.projects[0].sets.size(), 1u);
         // The time in brackets is dropped from the target, as there is no main Song.als that
         // would need the name.
         EXPECT_EQ(fs::path(plan.projects[0].sets[0].to).filename(), "Song.als");
       }},
      {"projects come in name order, equal names in song order",
       [](const fs::path& src) {
         for (const char* name : {"1.als", "2.als", "3.als"}) write_set(src / name);
       },
       std::vector<SongChoice>{{"beta", {}}, {"Alpha", {}}, {"alpha", {}}},
       [](const fs::path&, const OrganizePlan& plan) {
         std::vector<std::string> names;
         for (const auto& project : plan.projects) names.push_back(project.name);
         // Letter case is ignored in sorting, so "Alpha" and "alpha" are equal and keep the order
         // of the song list. The same comparison makes their folders clash, which is why the
         // second one gets a number.
         EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
         EXPECT_EQ(project_names(plan), (std::vector<std::string>{"Alpha Project", "alpha 2 Project", "beta Project"}));
       }},
      {"a set whose name differs from another only in letter case stays and keeps its files",
       [](const fs::path& src) {
         write_sample(src / "kick.wav");
         write_sample(src / "snare.wav");
         // Needs a file system that tells Song.als from song.als; on another one the second set
         // would replace the first.
         write_set(src / "Song.als", {beside("kick.wav")});
         write_set(src / "song.als", {beside("snare.wav")});
       },
       std::nullopt,
       [](const fs::path& src, const OrganizePlan& plan) {
         ASSERT_EQ(plan.problems.size(), 1u);
         EXPECT_EQ(plan.problems[0].path, (src / "Song.als").string());
         EXPECT_EQ(plan.problems[0].reason, CASE_TWIN_REASON);
         ASSERT_EQ(plan.projects.size(), 1u);
         EXPECT_EQ(plan.projects[0].sets[0].from, (src / "song.als").string());
         EXPECT_EQ(plan.copy_only_reason, organize_plan::COPY_ONLY_REASON);
         // kick.wav doesn't appear at all, since the set that uses it stays behind. snare.wav is
         // copied because a set left in place makes the whole plan copy-only.
         EXPECT_EQ(file_targets(plan.projects[0]), std::vector<std::string>{"snare.wav copy"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path src = dir / "Loose";
    // The source sits one level below the temporary directory, so folders that a case creates
    // beside it stay inside that directory too.
    fs::create_directories(src);
    c.setup(src);
    // The songs of the ordering case name sets by their place in the folder.
    auto songs = c.songs;
    // Only a list whose first song has no sets is filled in: 1.als for the first song, 2.als for
    // the second and so on. The case with an empty list must keep it empty.
    if (songs && !songs->empty() && songs->front().sets.empty())
      for (size_t i = 0; i < songs->size(); ++i) (*songs)[i].sets = {(src / (std::to_string(i + 1) + ".als")).string()};
    // Without a destination, the projects of a loose folder go into that folder itself, which is
    // why the name clashes above are set up inside src.
    auto plan = plan_organize_into(src, songs, std::nullopt);
    ASSERT_TRUE(plan) << plan.error();
    c.check(src, *plan);
  }
}

TEST(OrganizePlanner, DestinationRules) {
  test::TempDir dir;
  const fs::path project = dir / "Live Set Project";
  fs::create_directories(project / "Ableton Project Info");
  fs::create_directories(project / "inner");
  write_set(project / "A.als");
  write_set(project / "B.als");

  // "inner" has no info folder of its own; lying inside an Ableton project is enough for it to be
  // refused.
  auto inside = plan_organize_into(project, std::nullopt, project / "inner");
  EXPECT_EQ(inside.error(),
            "\u201CLive Set Project\u201D is an Ableton project. Pick a folder that isn't inside one, so each song gets a "
            "project of its own.");
  EXPECT_EQ(plan_organize_into(project, std::nullopt, dir / "gone").error(), DESTINATION_MISSING);
  EXPECT_EQ(plan_organize_into(dir / "nope", std::nullopt, std::nullopt).error(), NOT_A_FOLDER);

  // When the source is an Ableton project itself, the default destination is its parent, so the
  // new projects land beside it and not inside it.
  auto beside_it = plan_organize_into(project, std::nullopt, std::nullopt);
  ASSERT_TRUE(beside_it);
  EXPECT_EQ(beside_it->destination, dir.path().string());
  EXPECT_FALSE(beside_it->source_is_loose);
  EXPECT_EQ(project_names(*beside_it), (std::vector<std::string>{"A Project", "B Project"}));
}

TEST(OrganizePlanner, SharedSamplesAreCopiedAndDeletedOnce) {
  test::TempDir dir;
  const fs::path src = dir / "Loose";
  write_sample(src / "Samples" / "kick.wav", 100);
  write_sample(src / "Samples" / "kick.wav.asd", 7);
  // The blank reference counts as none at all, so this set is short of one file, Samples/gone.wav.
  write_set(src / "Song.als", {beside("Samples/kick.wav"), Ref{"", "Samples/gone.wav", "1"}, Ref{"", " ", "1"}});
  write_set(src / "Other.als", {beside("Samples/kick.wav"), Ref{"/nowhere/x.wav", "Samples/gone.wav", "1"}});
  write_set(src / "Base.als", {Ref{"/preset.adg", "", "0", false, true}, Ref{"/builtin.wav", "", "7"}});

  auto plan = plan_organize_into(src, std::nullopt, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  // Two projects use the sample, so neither can move it. Each gets a copy, and the original is
  // listed once, with its .asd file, to be deleted afterwards.
  EXPECT_EQ(plan->delete_after, (std::vector<std::string>{(src / "Samples/kick.wav").string(),
                                                          (src / "Samples/kick.wav.asd").string()}));
  ASSERT_EQ(plan->projects.size(), 3u);
  EXPECT_TRUE(plan->projects[0].files.empty());  // Base: default presets and built-in files are Live's own
  EXPECT_EQ(plan->projects[0].sets[0].missing, std::vector<std::string>{});
  for (size_t i : {1u, 2u})
    EXPECT_EQ(file_targets(plan->projects[i]),
              (std::vector<std::string>{"Samples/kick.wav copy", "Samples/kick.wav.asd copy"}));
  // The projects come in name order: Base, Other, Song. Other's reference has both an absolute and
  // a relative path, and the absolute one is reported.
  EXPECT_EQ(plan->projects[1].sets[0].missing, std::vector<std::string>{"/nowhere/x.wav"});
  EXPECT_EQ(plan->projects[2].sets[0].missing, std::vector<std::string>{"Samples/gone.wav"});
  EXPECT_EQ(plan->totals.files_copied, 4u);
  // Two projects copy the sample and its .asd file: 2 x (100 + 7) = 214 bytes in 4 files.
  EXPECT_EQ(plan->totals.bytes_copied, 214u);
  EXPECT_EQ(plan->totals.sets_with_missing, 2u);
  EXPECT_EQ(plan->totals.missing_references, 2u);
  EXPECT_TRUE(plan->source_is_loose);
  EXPECT_FALSE(plan->moves_need_space);
}

TEST(OrganizePlanner, FilesUsedBySetsBelowStayPut) {
  test::TempDir dir;
  const fs::path src = dir / "Loose";
  write_sample(src / "kick.wav");
  write_sample(src / "pad.wav");
  write_set(src / "Song.als", {beside("kick.wav"), beside("pad.wav")});
  // Seen from Archive, "../kick.wav" is the sample at the top, so this set shares it with Song.als
  // without being organized itself.
  write_set(src / "Archive" / "Old.als", {beside("../kick.wav")});

  auto plan = plan_organize_into(src, std::nullopt, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->projects.size(), 1u);
  EXPECT_EQ(file_targets(plan->projects[0]), (std::vector<std::string>{"Samples/Imported/kick.wav copy", "pad.wav move"}));
  // kick.wav is copied but not listed here, because Archive/Old.als stays where it is and would
  // lose its sample.
  EXPECT_TRUE(plan->delete_after.empty());
}

TEST(ReadAll, ResultsKeepTheInputOrder) {
  test::TempDir dir;
  std::vector<fs::path> sets;
  for (int i = 0; i < 37; ++i) {
    sets.push_back(dir / (std::to_string(i) + ".als"));
    // Every fifth set, from 0 to 35, is broken. A failure has to fill its own place in the
    // results, or the ones behind it would shift.
    if (i % 5 == 0) test::write_file(sets.back(), "broken");
    else write_set(sets.back(), {Ref{"/s/" + std::to_string(i) + ".wav", "", "0"}});
  }
  auto results = read_all(sets);
  ASSERT_EQ(results.size(), sets.size());
  for (int i = 0; i < 37; ++i) {
    if (i % 5 == 0) {
      EXPECT_FALSE(results[i]) << i;
    } else {
      ASSERT_TRUE(results[i]) << i;
      ASSERT_EQ(results[i]->size(), 1u);
      // Each good set refers to a path with its own number, so a result in the wrong place is
      // noticed.
      EXPECT_EQ(results[i]->at(0).path, "/s/" + std::to_string(i) + ".wav");
    }
  }
  EXPECT_TRUE(read_all({}).empty());
}

}  // namespace
}  // namespace tavrin::organize_projects
