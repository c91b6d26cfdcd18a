// A whole run killed anywhere: the journal alone lets a fresh process put the unfinished project
// and an unfinished kept copy back, so every original is at its old place or, for a finished
// project, at its planned place, byte for byte.
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "organize/organize_executor.hpp"
#include "organize/organize_faults.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_rollback.hpp"
#include "organize_run_fixture.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;

enum class Kill { AfterJournalLine, HalfwayThroughCopy };

std::map<std::string, std::string> files_below(const std::vector<fs::path>& roots) {
  std::map<std::string, std::string> files;
  for (const auto& root : roots)
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) files[e.path().string()] = test::read_file(e.path());
  return files;
}

// True when the child was killed; false when the run got to its end.
bool run_dies(const organize_plan::OrganizePlan& plan, const fs::path& journal_dir, Kill kill, int k, bool apart) {
  pid_t child = ::fork();
  if (child == 0) {
    faults::reset();
    if (apart) faults::fail_moves_between_volumes();
    if (kill == Kill::AfterJournalLine) faults::kill_after_journal_line(k);
    else faults::kill_halfway_through_copy(k);
    std::atomic<bool> cancel{false};
    test::FakeHistory history;
    auto report = execute({.plan = plan, .journal_dir = journal_dir, .cancel = cancel, .history = &history, .keep_copy = true});
    ::_exit(report && report->failed.empty() ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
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
  Kill kill;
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
    }
    EXPECT_GE(deaths, 10) << mode.name;
  }
}

// One test per way of dying, each well inside the suite's time limit.
TEST(OrganizeRunCrash, KilledAfterAJournalLine) { prove_survival({Kill::AfterJournalLine, false, "after journal line"}); }
TEST(OrganizeRunCrash, KilledAfterAJournalLineWithMovesBetweenVolumes) {
  prove_survival({Kill::AfterJournalLine, true, "after journal line, moves between volumes"});
}
TEST(OrganizeRunCrash, KilledHalfwayThroughACopy) { prove_survival({Kill::HalfwayThroughCopy, true, "halfway through copy"}); }

}  // namespace
}  // namespace tavrin::organize_execute
