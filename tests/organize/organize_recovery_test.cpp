// Interrupted runs, their recovery, and the start-up date repair.
#include "organize/organize_recovery.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "organize/organize_date_repair.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_faults.hpp"
#include "organize/organize_latest_run.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_run_folders.hpp"
#include "organize/organize_undo.hpp"
#include "tree_to_organize.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;
using test::FakeHistory;
using test::ops_of;

std::vector<Entry> journal_of(const fs::path& run_dir) { return Journal::open(run_dir / JOURNAL_FILE)->entries(); }

enum class RecoveryKill { AfterLine, HalfwayThroughCopy, AfterFileStep };

// A run of Other, Song and Third with a kept copy, killed after its line `k`, halfway through its
// copy `k` or after its file step `k`.
struct InterruptedTree : test::TreeToOrganize {
  bool killed(RecoveryKill where, int k) {
    pid_t child = ::fork();
    if (child == 0) {
      faults::reset();
      if (where == RecoveryKill::HalfwayThroughCopy) faults::kill_halfway_through_copy(k);
      else if (where == RecoveryKill::AfterFileStep) faults::kill_after_file_step(k);
      else faults::kill_after_journal_line(k);
      ::_exit(run(true) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  std::string run_id() const { return recorded_runs(journal_root).at(0); }
};

// The line (1-based) of the n-th line with this op in a whole run of the same tree.
int line_of(const std::string& op, int nth) {
  test::TreeToOrganize whole;
  EXPECT_TRUE(whole.run(true));
  auto ops = ops_of(test::only_journal(whole.journal_root));
  for (size_t i = 0; i < ops.size(); ++i)
    if (ops[i] == op && --nth == 0) return static_cast<int>(i) + 1;
  ADD_FAILURE() << op;
  return 0;
}

// The file steps of a whole run of the same tree, all of them or up to its last copy, before
// any original goes (each archived set's).
int file_steps_of_a_run(bool with_removals) {
  test::TreeToOrganize whole;
  faults::reset();
  EXPECT_TRUE(whole.run(true));
  int sets = 0;
  for (const auto& project : whole.plan.projects) sets += static_cast<int>(project.sets.size());
  return faults::reached_so_far().file_steps - (with_removals ? 0 : sets);
}
int last_step_before_removals() { return file_steps_of_a_run(false); }

TEST(InterruptedRuns, ListedAndRecovered) {
  struct Case {
    const char* what;
    RecoveryKill where;
    int k;
    uint64_t finished;
    std::optional<std::string> half_done;
    std::vector<std::string> appended;
    bool copy_stays;
  };
  // The three small projects are carried out together: a kill among their steps leaves all three
  // half done. A finished copy stays only beside a project that is done: undo is offered for
  // those, and with none done it would never be.
  const std::vector<std::string> all_three = {"projectRolledBack", "projectRolledBack", "projectRolledBack"};
  auto then = [](std::vector<std::string> lines, std::initializer_list<const char*> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const Case cases[] = {
      {"in the projects' steps", RecoveryKill::AfterFileStep, last_step_before_removals() - 2, 0, "Other",
       then(all_three, {"copyRemoved", "runEnded"}), false},
      {"with every original gone", RecoveryKill::AfterFileStep, file_steps_of_a_run(true), 0, "Other",
       then(all_three, {"copyRemoved", "runEnded"}), false},
      {"after the projects", RecoveryKill::AfterLine, line_of("projectDone", 3), 3, std::nullopt, {"runEnded"}, true},
      {"in the kept copy", RecoveryKill::HalfwayThroughCopy, 2, 0, std::nullopt, {"runEnded"}, false},
      {"after the kept copy", RecoveryKill::AfterLine, line_of("copyDone", 1), 0, std::nullopt, {"copyRemoved", "runEnded"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InterruptedTree t;
    ASSERT_TRUE(t.killed(c.where, c.k));
    auto listed = interrupted_runs(t.journal_root);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (InterruptedRun{t.run_id(), t.tree.loose.string(), c.finished, c.half_done}));

    auto lines = journal_of(t.journal_root / t.run_id()).size();
    auto notes = recover_run(t.journal_root, t.run_id(), &t.history);
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_TRUE(notes->empty()) << notes->front();
    auto after = journal_of(t.journal_root / t.run_id());
    auto ops = ops_of(after);
    EXPECT_EQ(std::vector<std::string>(ops.begin() + static_cast<long>(lines), ops.end()), c.appended);
    if (c.half_done) {  // the last project first
      EXPECT_EQ(after[lines], Entry{(entry::ProjectRolledBack{2, STOPPED_PARTWAY})});
    }
    EXPECT_EQ(after.back(), Entry{entry::RunEnded{true}});
    EXPECT_TRUE(interrupted_runs(t.journal_root).empty());
    EXPECT_EQ(fs::exists(t.copy()), c.copy_stays);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(fs::exists(t.plan.projects[i].folder), i < c.finished);

    if (c.finished == 0) {
      EXPECT_EQ(t.difference(), "");
      EXPECT_EQ(latest_run(t.journal_root), std::nullopt);
    }
    // Recovered runs undo like any other: the folder is as before the run.
    if (c.finished > 0) {
      auto undone = undo_run(t.journal_root, t.run_id(), std::nullopt, &t.history);
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_EQ(t.difference(), "");
    }
  }
}

// The producer opened the half-done song in its new folder and saved before recovering: what they
// saved stays where it is and is named; the rest of the project goes back.
TEST(InterruptedRuns, WhatWasSavedInTheHalfDoneProjectIsKeptAndNamed) {
  struct Case {
    const char* what;
    uint64_t project;
    std::function<std::string(const organize_plan::PlannedProject&)> saved;
  };
  const Case cases[] = {
      {"a set", 2, [](const organize_plan::PlannedProject& p) { return p.sets[0].to; }},
      {"a copied sample", 1,
       [](const organize_plan::PlannedProject& p) {
         for (const auto& file : p.files)
           if (file.action == organize_plan::FileAction::Copy) return file.to;
         return std::string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InterruptedTree t;
    // Every file of every project is in place; no original has gone and no history moved yet.
    ASSERT_TRUE(t.killed(RecoveryKill::AfterFileStep, last_step_before_removals()));
    const auto& project = t.plan.projects[c.project];
    const std::string saved = c.saved(project);
    ASSERT_TRUE(fs::exists(saved)) << saved;
    std::string edit = test::read_file(saved);
    edit.back() ^= 1;  // the same size
    test::write_file(saved, edit);

    auto notes = recover_run(t.journal_root, t.run_id(), &t.history);
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_EQ(*notes, std::vector<std::string>{saved + " changed after Tavrin wrote it, so it was kept."});
    EXPECT_EQ(test::read_file(saved), edit);
    EXPECT_TRUE(interrupted_runs(t.journal_root).empty());
    // Everything else of the project is back where it was.
    for (const auto& set : project.sets) EXPECT_TRUE(fs::exists(set.from)) << set.from;
    for (const auto& file : project.files) {
      EXPECT_TRUE(fs::exists(file.from)) << file.from;
      if (file.to != saved) {
        EXPECT_FALSE(fs::exists(file.to)) << file.to;
      }
    }
  }
}

// Live still had a source set open when Tavrin stopped, and the producer saved it before opening
// Tavrin again; or they changed Tavrin's copy of it; or both. Their save stays where they made it,
// a copy they changed is kept and said to be changed, an untouched copy goes, nothing comes back
// beside as "(restored)", and every note says what happened to which file.
TEST(InterruptedRuns, ASaveOfTheSourceSetBeforeRecoveryIsTheProducersAndTheCopyIsJudgedByItself) {
  enum Saved { Source = 1, Copy = 2, Both = 3 };
  struct Case {
    const char* what;
    RecoveryKill where;
    int k;
    bool project_done;
  };
  const Case stops[] = {
      {"after the kept copy", RecoveryKill::AfterLine, line_of("copyDone", 1), false},
      {"in the projects' steps", RecoveryKill::AfterFileStep, last_step_before_removals(), false},
      {"with every original gone", RecoveryKill::AfterFileStep, file_steps_of_a_run(true), false},
      {"after the projects", RecoveryKill::AfterLine, line_of("projectDone", 3), true},
  };
  for (const auto& stop : stops)
    for (Saved saved : {Source, Copy, Both}) {
      SCOPED_TRACE(std::string(stop.what) + (saved == Source ? ", source saved" : saved == Copy ? ", copy changed" : ", both"));
      InterruptedTree t;
      ASSERT_TRUE(t.killed(stop.where, stop.k));
      const auto& project = t.plan.projects[1];  // Song
      const fs::path source = project.sets[0].from;
      const fs::path archived = t.journal_root / t.run_id() / ORIGINALS_FOLDER / "1" / ("0 " + source.filename().string());
      // Tavrin's copy of the set: at its new place once written, else in the kept copy.
      const fs::path copy = fs::exists(project.sets[0].to) ? fs::path(project.sets[0].to) : t.copy() / source.filename();
      if ((saved & Copy) && stop.project_done) continue;  // an organized set's change is undo's to judge
      std::string save = "saved in Live after the crash", changed;
      if (saved & Source) test::write_file(source, save);
      if (saved & Copy) {
        ASSERT_TRUE(fs::exists(copy)) << copy;
        changed = test::read_file(copy);
        changed.back() ^= 1;
        test::write_file(copy, changed);
      }
      const bool set_aside = fs::exists(archived);

      auto notes = recover_run(t.journal_root, t.run_id(), &t.history);
      ASSERT_TRUE(notes) << notes.error();
      std::vector<std::string> expected;
      if (saved & Copy) expected.push_back(copy.string() + " changed after Tavrin wrote it, so it was kept.");
      if ((saved & Source) && set_aside && !stop.project_done)
        expected.push_back(source.string() + " was saved again after Tavrin started organizing it, so your save stays "
                           "there; the set as it was before is kept at " + archived.string() + ".");
      std::ranges::sort(*notes);
      std::ranges::sort(expected);
      EXPECT_EQ(*notes, expected);

      if (saved & Source) {
        EXPECT_EQ(test::read_file(source), save);
      } else {
        EXPECT_TRUE(fs::exists(source));
      }
      if (saved & Copy) {
        EXPECT_EQ(test::read_file(copy), changed);
      }
      // Nothing the producer didn't make is left: no copy beside, no kept copy without a project.
      for (const auto& e : fs::recursive_directory_iterator(t.dir.path()))
        EXPECT_EQ(e.path().filename().string().find("(restored"), std::string::npos) << e.path();
      if (!stop.project_done && !(saved & Copy && copy.parent_path() == t.copy())) {
        EXPECT_FALSE(fs::exists(t.copy()));
      }
      if (!stop.project_done) continue;

      // The project moved: undo is there, and it too leaves the producer's save where it is.
      ASSERT_TRUE(latest_run(t.journal_root));
      auto undone = undo_run(t.journal_root, t.run_id(), std::nullopt, &t.history);
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_EQ(undone->restored_beside, std::vector<std::string>{});
      EXPECT_EQ(test::read_file(source), save);
      EXPECT_EQ(undone->unrestored,
                std::vector<std::string>{source.string() +
                                         " was saved again after Tavrin started organizing it, so your save stays there; "
                                         "the set as it was before is kept at " + archived.string() + "."});
      for (const auto& e : fs::recursive_directory_iterator(t.dir.path()))
        EXPECT_EQ(e.path().filename().string().find("(restored"), std::string::npos) << e.path();
    }
}

TEST(InterruptedRuns, HandWrittenJournals) {
  test::TempDir dir;
  const fs::path root = dir / "journal";
  auto write = [&](const std::string& id, const std::vector<Entry>& lines) {
    fs::create_directories(root / id);
    auto journal = Journal::create(root / id / JOURNAL_FILE);
    ASSERT_TRUE(journal);
    for (const auto& line : lines) ASSERT_TRUE(journal->append(line));
  };
  // Two interrupted runs listed as text, an empty journal among them; an ended run and strays not.
  write("100-1", {});
  write("99-2", {entry::RunStarted{"/Music"}, entry::ProjectStarted{0, "A"}, entry::ProjectDone{0}});
  write("5-5", {entry::RunStarted{"/Music"}, entry::RunEnded{false}});
  test::write_file(root / "zzz", "");
  fs::create_directories(root / "7-7");
  EXPECT_EQ(interrupted_runs(root), (std::vector<InterruptedRun>{{"100-1", "", 0, std::nullopt}, {"99-2", "/Music", 1, std::nullopt}}));
  EXPECT_EQ(interrupted_runs_json(interrupted_runs(root)),
            R"([{"runId":"100-1","destination":"","finishedProjects":0,"halfDone":null},)"
            R"({"runId":"99-2","destination":"/Music","finishedProjects":1,"halfDone":null}])");

  // A power cut tore the last line: the first line written after it starts a line of its own, so
  // recovering once ends the run.
  fs::create_directories(root / "6-6");
  test::write_file(root / "6-6" / JOURNAL_FILE,
                   entry_line(entry::RunStarted{"/Music"}) + "\n" + entry_line(entry::RunEnded{false}).substr(0, 12));
  ASSERT_TRUE(recover_run(root, "6-6", nullptr));
  EXPECT_EQ(ops_of(journal_of(root / "6-6")), (std::vector<std::string>{"runStarted", "runEnded"}));
  EXPECT_EQ(interrupted_runs(root).size(), 2u);

  auto empty = recover_run(root, "100-1", nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ(ops_of(journal_of(root / "100-1")), std::vector<std::string>{"runEnded"});
  ASSERT_TRUE(recover_run(root, "5-5", nullptr));
  EXPECT_EQ(ops_of(journal_of(root / "5-5")), (std::vector<std::string>{"runStarted", "runEnded", "runEnded"}));
  EXPECT_EQ(recover_run(root, "../x", nullptr).error(), NOT_A_RECORDED_RUN);

  // A file left at both places with different contents comes back beside.
  const fs::path old_place = dir / "Loose/Song.wav", new_place = dir / "Song Project/Song.wav";
  test::write_file(old_place, "new file under the old name");
  test::write_file(new_place, "the moved file");
  write("8-8", {entry::RunStarted{"/Music"}, entry::ProjectStarted{0, "Song"},
                entry::Moved{old_place.string(), new_place.string()}});
  auto notes = recover_run(root, "8-8", nullptr);
  ASSERT_TRUE(notes);
  const fs::path beside = dir / "Loose/Song (restored).wav";
  EXPECT_EQ(*notes, std::vector<std::string>{beside.string() +
                                             " was put back under this name, because another file now has its original name"});
  EXPECT_EQ(test::read_file(beside), "the moved file");

  // The history can't come back: nothing touched, the run stays interrupted, a retry finishes it.
  test::write_file(new_place, "moved again");
  fs::remove(old_place);
  write("9-9", {entry::RunStarted{"/Music"}, entry::ProjectStarted{0, "Song"},
                entry::Moved{old_place.string(), new_place.string()}, entry::HistoryMoved{0}});
  FakeHistory history;
  history.fail_restore = "the library is busy";
  EXPECT_EQ(recover_run(root, "9-9", &history).error(), "the library is busy");
  EXPECT_TRUE(fs::exists(new_place));
  EXPECT_EQ(interrupted_runs(root).size(), 2u);  // 9-9 and 99-2
  history.fail_restore.reset();
  ASSERT_TRUE(recover_run(root, "9-9", &history));
  EXPECT_EQ(test::read_file(old_place), "moved again");
  EXPECT_EQ(history.calls, (std::vector<std::string>{"restore 0", "restore 0"}));
}

// Date repair over runs made by the executor whose markers were taken away (as older runs left them).
struct OldRun : test::TreeToOrganize {
  std::string run_id;

  OldRun() : TreeToOrganize(false) {
    // The originals carry old dates: 3 May 2024 for Song.als, older for the rest.
    set_mtime(tree.loose / "Song.als", 1'714'694'400);
    set_mtime(tree.loose / "Song v2.als", 1'700'000'000);
    set_mtime(tree.loose / "Song [2024-03-01 120000].als", 1'709'251'200);
    set_mtime(tree.loose / "Other.als", 1'690'000'000);
    auto report = run(false);
    EXPECT_TRUE(report);
    run_id = report->run_id;
    // As a run that didn't keep dates: the sets and folders carry the run's date.
    for (const auto& project : plan.projects) {
      for (const auto& set : project.sets) set_mtime(set.to, 1'800'000'000);
      set_mtime(project.folder, 1'800'000'000);
    }
    fs::remove(run_dir() / DATES_KEPT_MARKER);
    fs::remove(run_dir() / FOLDERS_DATED_MARKER);
  }
  fs::path run_dir() const { return journal_root / run_id; }
  static void set_mtime(const fs::path& path, int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  static int64_t mtime(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  fs::path song_project() const { return tree.loose / "Song Project"; }
};

TEST(DateRepair, GivesSetsAndFoldersTheirDates) {
  struct Case {
    const char* what;
    std::function<void(OldRun&)> arrange;
    uint64_t repaired;
    int64_t song_set;     // Song Project/Song.als afterwards
    int64_t song_folder;  // Song Project afterwards
  };
  const int64_t RUN = 1'800'000'000, MAY_3 = 1'714'694'400;
  const Case cases[] = {
      {"an old run", [](OldRun&) {}, 4, MAY_3, MAY_3},
      {"both markers: not opened",
       [](OldRun& r) {
         write_marker(r.run_dir(), DATES_KEPT_MARKER);
         write_marker(r.run_dir(), FOLDERS_DATED_MARKER);
       },
       0, RUN, RUN},
      {"only folders left to date", [](OldRun& r) { write_marker(r.run_dir(), DATES_KEPT_MARKER); }, 0, RUN, RUN},
      {"an edited set keeps its date",
       [](OldRun& r) {
         test::write_file(r.song_project() / "Song.als", "edited");
         OldRun::set_mtime(r.song_project() / "Song.als", RUN);
       },
       3, RUN, RUN},
      {"an archived original deleted",
       [](OldRun& r) { fs::remove(r.run_dir() / "originals/1/0 Song.als"); }, 3, RUN, RUN},
      {"an unfinished run waits for recovery",
       [](OldRun& r) {
         auto lines = journal_of(r.run_dir());
         lines.pop_back();
         fs::remove(r.run_dir() / JOURNAL_FILE);
         auto journal = Journal::create(r.run_dir() / JOURNAL_FILE);
         for (const auto& line : lines) ASSERT_TRUE(journal->append(line));
       },
       0, RUN, RUN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OldRun r;
    c.arrange(r);
    EXPECT_EQ(repair_dates(r.journal_root), c.repaired);
    EXPECT_EQ(OldRun::mtime(r.song_project() / "Song.als"), c.song_set);
    // The folder takes its newest set: Song.als, unless that one kept the run's date.
    EXPECT_EQ(OldRun::mtime(r.song_project()), c.song_folder);
    bool ended = std::string(c.what) != "an unfinished run waits for recovery";
    EXPECT_EQ(fs::exists(r.run_dir() / DATES_KEPT_MARKER), ended);
    EXPECT_EQ(fs::exists(r.run_dir() / FOLDERS_DATED_MARKER), ended);
    EXPECT_EQ(repair_dates(r.journal_root), 0u);  // once per run folder
  }
}

TEST(DateRepair, FoldersAloneCountNothingAndUndoneProjectsAreSkipped) {
  OldRun r;
  write_marker(r.run_dir(), DATES_KEPT_MARKER);
  EXPECT_EQ(repair_dates(r.journal_root), 0u);
  // The folder is dated after its sets, which still carry the run's date here.
  EXPECT_EQ(OldRun::mtime(r.song_project()), 1'800'000'000);

  OldRun undone;
  auto journal = Journal::open(undone.run_dir() / JOURNAL_FILE);
  ASSERT_TRUE(journal->append(entry::ProjectUndone{1}));  // Song
  EXPECT_EQ(repair_dates(undone.journal_root), 1u);      // Other.als alone
  EXPECT_EQ(OldRun::mtime(undone.song_project() / "Song.als"), 1'800'000'000);
}

}  // namespace
}  // namespace tavrin::organize_execute
