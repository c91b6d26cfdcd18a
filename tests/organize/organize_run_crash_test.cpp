// A whole run killed anywhere: the journal alone lets a fresh process put the unfinished project
// and an unfinished kept copy back, so every original is at its old place or, for a finished
// project, at its planned place, byte for byte.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "organize/organize_executor.hpp"
#include "organize/organize_faults.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_recovery.hpp"
#include "organize/organize_rollback.hpp"
#include "organize/organize_survey.hpp"
#include "organize_run_fixture.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;

enum class RunKill { AfterJournalLine, AfterFileStep, HalfwayThroughCopy };

constexpr int ORIGINAL_WENT_TOO_EARLY = 4;

// Whether the copy that lets `original` go (its "moved" or "archived" line) is on the device.
bool copy_of_is_durable(const fs::path& journal_dir, const std::string& original) {
  for (const auto& run : fs::directory_iterator(journal_dir)) {
    auto journal = Journal::open(run.path() / JOURNAL_FILE);
    if (!journal) return false;
    for (const auto& line : journal->entries()) {
      if (auto* moved = std::get_if<entry::Moved>(&line); moved && moved->from == original)
        return faults::durable(moved->to);
      if (auto* archived = std::get_if<entry::Archived>(&line); archived && archived->from == original)
        return faults::durable(archived->to);
    }
  }
  return false;
}

std::map<std::string, std::string> files_below(const std::vector<fs::path>& roots) {
  std::map<std::string, std::string> files;
  for (const auto& root : roots)
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files[e.path().string()] = test::read_file(e.path());
  return files;
}

// True when the child was killed; false when the run got to its end.
bool run_dies(const organize_plan::OrganizePlan& plan, const fs::path& journal_dir, RunKill kill, int k, bool apart) {
  pid_t child = ::fork();
  if (child == 0) {
    faults::reset();
    if (apart) faults::fail_moves_between_volumes();
    if (kill == RunKill::AfterJournalLine) faults::kill_after_journal_line(k);
    else if (kill == RunKill::AfterFileStep) faults::kill_after_file_step(k);
    else faults::kill_halfway_through_copy(k);
    // A power cut right before an original goes must not take its only copy with it.
    faults::before_removing_original([&](const std::string& original) {
      if (!copy_of_is_durable(journal_dir, original)) ::_exit(ORIGINAL_WENT_TOO_EARLY);
    });
    std::atomic<bool> cancel{false};
    test::FakeHistory history;
    auto report = execute({.plan = plan, .journal_dir = journal_dir, .cancel = cancel, .history = &history, .keep_copy = true});
    ::_exit(report && report->failed.empty() ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == ORIGINAL_WENT_TOO_EARLY)
      << "an original was removed before its copy was flushed to the device";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run failed without being killed";
  return false;
}

// What recovery does: the unfinished project and an unfinished copy rolled back.
std::vector<ProjectSpan> put_back_unfinished(const fs::path& journal_dir) {
  for (const auto& run : fs::directory_iterator(journal_dir)) {
    auto journal = Journal::open(run.path() / JOURNAL_FILE);
    if (!journal) return {};
    const auto& lines = journal->entries();
    std::vector<std::string> beside;
    test::FakeHistory history;
    auto spans = project_spans(lines);
    for (const auto& span : spans)
      if (!span.done && !span.rolled_back) {
        auto problems = roll_back(std::span(lines).subspan(span.start, span.end - span.start), "", &history, beside);
        EXPECT_TRUE(problems.empty()) << problems.front();
      }
    if (std::find(lines.begin(), lines.end(), Entry{entry::CopyDone{}}) == lines.end()) {
      auto problems = roll_back(copy_entries(lines), "", &history, beside);
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
    EXPECT_TRUE(beside.empty());
    return spans;
  }
  return {};
}

// Where a finished project keeps each original: moved files at their planned place, sets archived.
std::map<std::string, fs::path> planned_places(const organize_plan::OrganizePlan& plan, uint64_t index,
                                               const fs::path& run_folder) {
  std::map<std::string, fs::path> places;
  const auto& project = plan.projects[index];
  for (size_t k = 0; k < project.sets.size(); ++k)
    places[project.sets[k].from] = run_folder / ORIGINALS_FOLDER / std::to_string(index) /
                                   (std::to_string(k) + " " + fs::path(project.sets[k].from).filename().string());
  for (const auto& file : project.files)
    if (file.action == organize_plan::FileAction::Move) places[file.from] = file.to;
  return places;
}

struct Mode {
  RunKill kill;
  bool apart;
  const char* name;
};

void prove_survival(const Mode& mode) {
  {
    int deaths = 0;
    for (int k = 1;; ++k) {
      test::TempDir dir;
      test::LooseTree tree(dir.path(), true);
      auto plan = tree.plan();
      ASSERT_EQ(plan.projects.size(), 3u);
      const fs::path journal_dir = dir / "journal";
      auto before = files_below({tree.loose, tree.outside.parent_path()});
      if (!run_dies(plan, journal_dir, mode.kill, k, mode.apart)) break;
      ++deaths;
      SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(k));

      auto spans = put_back_unfinished(journal_dir);
      std::map<std::string, fs::path> moved_away;
      if (fs::exists(journal_dir))
        for (const auto& run : fs::directory_iterator(journal_dir))
          for (const auto& span : spans)
            if (span.done) moved_away.merge(planned_places(plan, span.index, run.path()));
      for (const auto& [path, bytes] : before) {
        if (fs::exists(path)) {
          EXPECT_EQ(test::read_file(path), bytes) << path;
          continue;
        }
        auto place = moved_away.find(path);
        ASSERT_NE(place, moved_away.end()) << path << " is gone";
        EXPECT_EQ(test::read_file(place->second), bytes) << path;
      }
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        EXPECT_FALSE(name.ends_with(".tavrin-partial") || name.ends_with(".tavrin-part") ||
                     name.find("(restored") != std::string::npos)
            << e.path();
      }
      for (const auto& span : spans)
        if (!span.done) {
          EXPECT_FALSE(fs::exists(plan.projects[span.index].folder)) << span.name;
        }
      // Nothing left behind makes the next run pick another name for an unfinished song.
      if (auto again = organize_projects::plan_organize_into(tree.loose, std::nullopt, std::nullopt))
        for (const auto& project : again->projects)
          for (const auto& planned : plan.projects)
            if (planned.name == project.name) {
              EXPECT_EQ(project.folder, planned.folder);
            }
    }
    EXPECT_GE(deaths, 10) << mode.name;
  }
}

// Killed anywhere, 50 times over, and the producer saves what they find in the half-done song's
// new folder before recovering: recovery loses no set and no saved edit and leaves no debris.
TEST(OrganizeRunCrash, KilledAnywhereWithEditsSavedBeforeRecovery) {
  // How many points of each kind a whole run passes.
  faults::Reached whole;
  {
    test::TempDir dir;
    test::LooseTree tree(dir.path(), true);
    faults::reset();
    std::atomic<bool> cancel{false};
    ASSERT_TRUE(execute({.plan = tree.plan(), .journal_dir = dir / "journal", .cancel = cancel, .keep_copy = true}));
    whole = faults::reached_so_far();
    faults::reset();
  }
  std::mt19937 random(20261214);
  int edits_kept = 0;
  for (int round = 0; round < 50; ++round) {
    const RunKill kill = static_cast<RunKill>(random() % 3);
    const int points = kill == RunKill::AfterJournalLine ? whole.journal_lines
                       : kill == RunKill::AfterFileStep  ? whole.file_steps
                                                      : whole.copies;
    const int k = 1 + static_cast<int>(random() % static_cast<unsigned>(points));
    const bool apart = random() % 2;
    SCOPED_TRACE("round " + std::to_string(round) + ", point kind " + std::to_string(int(kill)) + " number " +
                 std::to_string(k) + (apart ? ", between volumes" : ""));
    test::TempDir dir;
    test::LooseTree tree(dir.path(), true);
    auto plan = tree.plan();
    const fs::path journal_dir = dir / "journal";
    auto before = files_below({tree.loose, tree.outside.parent_path()});
    if (!run_dies(plan, journal_dir, kill, k, apart)) continue;
    if (!fs::exists(journal_dir) || fs::is_empty(journal_dir)) continue;
    const std::string run_id = fs::directory_iterator(journal_dir)->path().filename().string();
    auto journal = Journal::open(journal_dir / run_id / JOURNAL_FILE);
    ASSERT_TRUE(journal);

    // Every set and copied sample already in an unfinished project's folder is saved with a change.
    std::map<std::string, std::string> saved;
    for (const auto& span : project_spans(journal->entries())) {
      if (span.done) continue;
      const auto& project = plan.projects[span.index];
      std::vector<std::string> paths;
      for (const auto& set : project.sets) paths.push_back(set.to);
      for (const auto& file : project.files)
        if (file.action == organize_plan::FileAction::Copy) paths.push_back(file.to);
      for (const auto& path : paths) {
        if (!fs::is_regular_file(path)) continue;
        std::string edit = test::read_file(path);
        edit.back() ^= 1;
        test::write_file(path, edit);
        saved[path] = edit;
      }
    }

    test::FakeHistory history;
    auto notes = recover_run(journal_dir, run_id, &history);
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_TRUE(interrupted_runs(journal_dir).empty());
    for (const auto& [path, edit] : saved) {
      EXPECT_EQ(test::read_file(path), edit) << path;
      EXPECT_NE(std::find(notes->begin(), notes->end(), path + " changed after Tavrin wrote it, so it was kept."),
                notes->end())
          << path;
      ++edits_kept;
    }
    EXPECT_EQ(notes->size(), saved.size());

    // Every original is at its old place or, for a finished project, at its planned place.
    std::map<std::string, fs::path> moved_away;
    for (const auto& span : project_spans(Journal::open(journal_dir / run_id / JOURNAL_FILE)->entries()))
      if (span.done) moved_away.merge(planned_places(plan, span.index, journal_dir / run_id));
    for (const auto& [path, bytes] : before) {
      fs::path place = fs::exists(path) ? fs::path(path) : moved_away.count(path) ? moved_away[path] : fs::path();
      ASSERT_FALSE(place.empty()) << path << " is gone";
      EXPECT_EQ(test::read_file(place), bytes) << path;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find(".tavrin-part") == std::string::npos && name.find("(restored") == std::string::npos)
          << e.path();
    }
  }
  EXPECT_GT(edits_kept, 0);
}

// One test per way of dying, each well inside the suite's time limit.
TEST(OrganizeRunCrash, KilledAfterAJournalLine) { prove_survival({RunKill::AfterJournalLine, false, "after journal line"}); }
TEST(OrganizeRunCrash, KilledAfterAJournalLineWithMovesBetweenVolumes) {
  prove_survival({RunKill::AfterJournalLine, true, "after journal line, moves between volumes"});
}
TEST(OrganizeRunCrash, KilledAfterAFileStepWithMovesBetweenVolumes) {
  prove_survival({RunKill::AfterFileStep, true, "after file step, moves between volumes"});
}
TEST(OrganizeRunCrash, KilledHalfwayThroughACopy) { prove_survival({RunKill::HalfwayThroughCopy, true, "halfway through copy"}); }

}  // namespace
}  // namespace tavrin::organize_execute
