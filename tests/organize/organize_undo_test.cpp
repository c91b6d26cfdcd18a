// Undo of a run and the latest-run summary, on runs the executor made and on journals written
// by hand.
#include "organize/organize_undo.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "organize/organize_faults.hpp"
#include "organize/organize_executor.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_latest_run.hpp"
#include "organize/organize_run_folders.hpp"
#include "tree_to_organize.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;
using test::FakeHistory;
using test::ops_of;

// A tree organized by a real run, with the snapshot taken before it.
struct OrganizedTree : test::TreeToOrganize {
  RunReport report;

  // `arrange` sets up the history hook before the run, so a test can make the run itself fail.
  // Afterwards the recorded calls and `fail_move` are cleared, leaving the undo's calls alone in
  // the list; `on_move` stays as arranged. A failed run is reported without stopping, and `report`
  // then keeps its default values.
  explicit OrganizedTree(bool keep_copy = false, std::function<void(FakeHistory&)> arrange = {}) {
    if (arrange) arrange(history);
    auto done = run(keep_copy);
    EXPECT_TRUE(done) << done.error();
    if (done) report = *done;
    history.calls.clear();
    history.fail_move.reset();
  }
  fs::path run_dir() const { return journal_root / report.run_id; }
  // Opens the journal from disk on each call, so lines added by an undo show up. The result is
  // dereferenced unchecked: the run must have left a readable journal.
  std::vector<std::string> ops() const { return ops_of(Journal::open(run_dir() / JOURNAL_FILE)->entries()); }
  // Repeated undos share one history hook, so its calls add up and a failure set on it lasts until
  // a test resets it.
  std::expected<UndoReport, std::string> undo(std::optional<std::string> open_set = std::nullopt) {
    return undo_run(journal_root, report.run_id, open_set, &history);
  }
};

// A run folder written by hand.
void write_run(const fs::path& root, const std::string& id, const std::vector<Entry>& lines,
               const std::optional<std::string>& plan = R"({"source":"/Music/Loose","projects":[{"name":"Song"}]})") {
  // Passing std::nullopt as the plan leaves the plan file out altogether. The ASSERTs return from
  // this helper, not from the test that called it.
  fs::create_directories(root / id);
  if (plan) test::write_file(root / id / PLAN_FILE, *plan);
  auto journal = Journal::create(root / id / JOURNAL_FILE);
  ASSERT_TRUE(journal);
  for (const auto& line : lines) ASSERT_TRUE(journal->append(line));
}

TEST(UndoRun, RefusesWhatIsNotARecordedFinishedRun) {
  test::TempDir dir;
  const fs::path root = dir / "journal";
  // None of these ids is two runs of digits joined by one dash. "12-34" below has that form, so it
  // gets as far as opening a journal, which doesn't exist.
  for (const char* id : {"12-", "-34", "12-3-4", "12a-34", "", "../x"})
    EXPECT_EQ(undo_run(root, id, std::nullopt, nullptr).error(), NOT_A_RECORDED_RUN) << id;
  EXPECT_TRUE(undo_run(root, "12-34", std::nullopt, nullptr).error().starts_with("couldn't open the journal: ")) << "12-34";

  // The journal is complete here, so the error comes from the plan, which has no `projects`.
  write_run(root, "1-1", {entry::RunStarted{"/Music"}, entry::RunEnded{false}}, R"({"source":"/Music"})");
  EXPECT_EQ(undo_run(root, "1-1", std::nullopt, nullptr).error(), "couldn't read the journal: missing field `projects`");
  // No RunEnded line, so the run counts as unfinished and must be recovered before it can be
  // undone.
  write_run(root, "2-1", {entry::RunStarted{"/Music"}});
  EXPECT_EQ(undo_run(root, "2-1", std::nullopt, nullptr).error(), "This organize didn't finish. Recover it first.");

  // Components, not characters; a project without a folder never matches.
  const std::string plan =
      R"({"projects":[{"name":"A"},{"name":"Song","folder":"/Music/Song Project/","extra":1}],"other":true})";
  write_run(root, "3-1", {entry::RunStarted{"/Music"}, entry::RunEnded{false}}, plan);
  // The "./" in the open set's path and the trailing slash of the plan's folder must not hide the
  // match; the message shows the path with "./" removed.
  EXPECT_EQ(undo_run(root, "3-1", "/Music/./Song Project/Song.als", nullptr).error(),
            "/Music/Song Project/Song.als is open in Ableton. Close it, then undo.");
  // "/Music/Song Pro" begins "/Music/Song Project" as text but is a different folder, so the open
  // set doesn't block the undo.
  write_run(root, "4-1", {entry::RunStarted{"/Music"}, entry::RunEnded{false}},
            R"({"projects":[{"name":"Song","folder":"/Music/Song Pro"}]})");
  EXPECT_TRUE(undo_run(root, "4-1", "/Music/Song Project/Song.als", nullptr));
}

TEST(UndoRun, PutsEveryProjectBackNewestFirst) {
  OrganizedTree t(true);
  ASSERT_EQ(t.report.organized.size(), 3u);
  auto undone = t.undo();
  ASSERT_TRUE(undone) << undone.error();
  // The plan's order is Other 0, Song 1, Third 2. Undo walks it backwards, and the history calls
  // below carry the same indexes, 2, 1, 0.
  EXPECT_EQ(undone->restored, (std::vector<std::string>{"Third", "Song", "Other"}));
  EXPECT_TRUE(undone->kept.empty());
  // gtest evaluates the streamed message only on failure, so front() is never called on an empty
  // list.
  EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored.front();
  EXPECT_EQ(t.history.calls, (std::vector<std::string>{"restore 2", "restore 1", "restore 0"}));
  EXPECT_EQ(t.difference(), "");
  EXPECT_FALSE(fs::exists(t.copy()));
  // The copy goes last, after the projects are back, and the journal records its removal.
  EXPECT_EQ(t.ops().back(), "copyRemoved");
  EXPECT_FALSE(latest_run(t.journal_root));

  // A second undo finds nothing to do and writes nothing.
  auto lines = t.ops().size();
  // The number of journal lines must stay the same: projects already marked undone are neither
  // restored nor recorded again.
  auto again = t.undo();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->restored.empty());
  EXPECT_EQ(t.ops().size(), lines);
}

// Song (project 1) changed after organizing: kept, the rest undone, the copy stays; once the
// change is reverted a later undo puts Song back too and removes the copy.
TEST(UndoRun, KeepsWhatChangedSinceAndTriesAgainLater) {
  struct Case {
    const char* what;
    std::function<std::string(OrganizedTree&)> edited;  // the file edited, "" for none
    std::function<std::string(OrganizedTree&)> reason;
    bool same_size = false;  // the edit keeps the size: only the contents tell
  };
  // Index 1 is Song. These helpers return the path after organizing, which is where the edit has
  // to be made.
  auto second_set = [](OrganizedTree& t) { return t.plan.projects[1].sets[1].to; };
  auto copied_sample = [](OrganizedTree& t) { return t.plan.projects[1].files[0].to; };
  // Builds the expected message from the same path helper that picks the file to edit, so the two
  // can't name different files.
  auto kept = [](auto path) {
    return [path](OrganizedTree& t) { return path(t) + " changed after organizing, so it was kept."; };
  };
  const Case cases[] = {
      {"a second set edited", second_set, kept(second_set)},
      {"a second set edited keeping its size", second_set, kept(second_set), true},
      {"a copied sample edited", copied_sample, kept(copied_sample)},
      {"a copied sample edited keeping its size", copied_sample, kept(copied_sample), true},
      {"the history can't come back", [](OrganizedTree&) { return std::string(); },
       [](OrganizedTree&) {
         return std::string("Tavrin couldn't put back this project's history, so it was kept: the library is busy");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OrganizedTree t(true);
    const std::string edited = c.edited(t);
    std::string saved;
    // Holds the file's times from before the edit, needed later to put back more than its bytes.
    struct stat st {};
    if (!edited.empty()) {
      saved = test::read_file(edited);
      ::stat(edited.c_str(), &st);
      std::string edit = saved + "edited";
      if (c.same_size) {
        edit = saved;
        // Flips the lowest bit of the middle byte: the length stays equal while the contents
        // differ, so a check of size alone would miss it.
        edit[edit.size() / 2] ^= 1;
      }
      test::write_file(edited, edit);
    } else {
      // The failure is tied to index 1, so the history of Third and Other still comes back.
      t.history.fail_restore = "the library is busy";
      t.history.fail_restore_only = 1;
    }
    auto undone = t.undo();
    ASSERT_TRUE(undone) << undone.error();
    // Song is skipped and the walk goes on: index 2, then 0.
    EXPECT_EQ(undone->restored, (std::vector<std::string>{"Third", "Other"}));
    ASSERT_EQ(undone->kept.size(), 1u);
    EXPECT_EQ(undone->kept[0].name, "Song");
    EXPECT_EQ(undone->kept[0].reason, c.reason(t));
    // The copy has to stay as long as one project is still organized.
    EXPECT_TRUE(fs::exists(t.copy()));
    EXPECT_TRUE(fs::exists(t.plan.projects[1].folder));
    auto latest = latest_run(t.journal_root);
    ASSERT_TRUE(latest);
    // Three projects organized, two undone: one is left, so the run is still offered as the
    // latest.
    EXPECT_EQ(latest->organized, 1u);

    if (!edited.empty()) {
      test::write_file(edited, saved);
      // Rewriting the file gave it a new modification time. Setting the old times as well makes it
      // look as the run left it, not merely read the same.
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, edited.c_str(), times, 0);
    } else {
      t.history.fail_restore.reset();
    }
    auto later = t.undo();
    ASSERT_TRUE(later) << later.error();
    // Third and Other were undone the first time, so Song alone is listed now. With nothing left
    // organized, the copy can go too.
    EXPECT_EQ(later->restored, std::vector<std::string>{"Song"});
    EXPECT_EQ(t.difference(), "");
    EXPECT_FALSE(fs::exists(t.copy()));
  }
}

// The copies took their source's dates: an edit to the source is named as the source.
TEST(UndoRun, AnEditedSourceOfACopyIsNamedItself) {
  OrganizedTree t;
  // This file stays in the loose folder after the run, because two projects use it and each got
  // its own copy.
  const fs::path kick = t.tree.loose / "Samples/kick.wav";  // copied into Other and Song
  test::write_file(kick, test::read_file(kick) + "edited");
  auto undone = t.undo();
  ASSERT_TRUE(undone) << undone.error();
  const std::string reason = kick.string() + " changed after organizing, so it was kept.";
  // Both projects that copied the file are kept, in undo order, with the same reason. Third uses
  // only hat.wav, so it isn't among them.
  EXPECT_EQ(undone->kept, (std::vector<ProjectFailure>{{"Song", reason}, {"Other", reason}}));
}

// A set that is a link stays a link, pointing where it did, through a run and its undo; the
// file it points to is never touched.
TEST(UndoRun, ALinkedSetStaysALink) {
  test::TempDir dir;
  test::LooseTree tree(dir.path());
  const fs::path real = dir / "Elsewhere/Real.als", link = tree.loose / "Linked.als";
  test::als::write_set(real);
  // The link must exist before the plan is made, or the plan would have no project for it.
  fs::create_symlink(real, link);
  const std::string real_bytes = test::read_file(real);
  auto before = test::snapshot_tree(tree.loose);
  auto plan = tree.plan();
  test::FakeHistory history;
  std::atomic<bool> cancel{false};
  auto report = execute({.plan = plan, .journal_dir = dir / "journal", .cancel = cancel, .history = &history});
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(fs::exists(tree.loose / "Linked Project/Linked.als"));
  // symlink_status looks at the link itself; a plain exists() follows it and would report on the
  // file it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // The added set can shift the order of projects, so the index is looked up by name. If the name
  // is missing, the index ends up past the last project and the check below fails.
  size_t index = 0;
  while (index < plan.projects.size() && plan.projects[index].name != "Linked") ++index;
  // The original is kept as a link, in a folder named after the project's index, not as a copy of
  // the set it points to.
  EXPECT_TRUE(fs::is_symlink(dir / "journal" / report->run_id / "originals" / std::to_string(index) / "0 Linked.als"));

  auto undone = undo_run(dir / "journal", report->run_id, std::nullopt, &history);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->unrestored.empty()) << undone->unrestored.front();
  EXPECT_EQ(test::tree_difference(before, test::snapshot_tree(tree.loose)), "");
  ASSERT_TRUE(fs::is_symlink(link));
  // Comparing the stored target catches a link that was made again with another path.
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_EQ(test::read_file(real), real_bytes);
}

TEST(UndoRun, ACopyWhoseOutsideSourceIsGoneIsKept) {
  OrganizedTree t;
  // Other is the one project using this outside sample, and the run copied it in. With the source
  // gone, the project's copy is the last one left, so undo must keep it.
  fs::remove(t.tree.outside);
  auto undone = t.undo();
  ASSERT_TRUE(undone);
  ASSERT_EQ(undone->kept.size(), 1u);
  EXPECT_EQ(undone->kept[0].reason,
            (t.tree.loose / "Other Project/Samples/Imported/vox.wav").string() + " changed after organizing, so it was kept.");
  EXPECT_TRUE(fs::exists(t.tree.loose / "Other Project/Samples/Imported/vox.wav"));
}

// "projectUndone" can't be written: the undo stops; a later one finishes the project.
TEST(UndoRun, AnUndoCutShortIsFinishedByTheNext) {
  OrganizedTree t;
  faults::reset();
  // Undo's writes: Third.als copied back from "originals", then its line, cut off halfway.
  faults::tear_write(2, ENOSPC);
  auto cut = t.undo();
  // Cleared before the ASSERT, which may leave the test, and before the second undo, which has to
  // be able to write.
  faults::reset();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Tavrin couldn't write its journal: No space left on device (os error 28)");
  auto again = t.undo();
  ASSERT_TRUE(again) << again.error();
  // Third is listed again: its set was copied back the first time, but the line recording that was
  // never completed, so the project still counts as organized.
  EXPECT_EQ(again->restored, (std::vector<std::string>{"Third", "Song", "Other"}));
  EXPECT_TRUE(again->kept.empty());
  EXPECT_EQ(t.difference(), "");
}

TEST(UndoRun, ProjectsBeyondThePlanAndRunsWithNothingOrganized) {
  OrganizedTree t;
  // The run organized three projects, but the plan now names two. Index 2 is still restored from
  // the journal, with an empty name in the report.
  test::write_file(t.run_dir() / PLAN_FILE, R"({"projects":[{"name":"Other"},{"name":"Song"}]})");
  auto undone = t.undo();
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->restored, (std::vector<std::string>{"", "Song", "Other"}));

  // Every project failed during the run: nothing to restore, the copy goes.
  OrganizedTree all_failed(true, [](FakeHistory& h) {
    // The hook calls `on_move` before it checks `fail_move`, so setting it to the current index
    // makes each move fail: for index 0 it becomes 0, and 0 == 0 is refused.
    h.on_move = [&h](uint64_t index) { h.fail_move = index; };
  });
  EXPECT_TRUE(all_failed.report.organized.empty());
  // A run that organized nothing still made its copy, so the undo has that one thing to remove.
  EXPECT_TRUE(fs::exists(all_failed.copy()));
  auto nothing = all_failed.undo();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->restored.empty());
  EXPECT_FALSE(fs::exists(all_failed.copy()));
  EXPECT_EQ(all_failed.ops().back(), "copyRemoved");
}

TEST(LatestRun, OffersTheNewestEndedRunWithSomethingOrganized) {
  // The shortest journal that counts as a finished run with one project organized; the cases below
  // add to it or replace it.
  const std::vector<Entry> organized = {entry::RunStarted{"/Music"}, entry::ProjectStarted{0, "Song"},
                                        entry::ProjectDone{0}, entry::RunEnded{false}};
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> arrange;
    std::optional<RunSummary> expected;
  };
  // Run ids order by their first number: 200-7 is newer than 100-10 even though 7 is less than 10.
  // The newest run decides alone, so if it is interrupted or fully undone, nothing is offered, not
  // even an older run that would qualify.
  const Case cases[] = {
      {"the newest of two", [&](const fs::path& root) { write_run(root, "100-10", organized); write_run(root, "200-7", organized); },
       RunSummary{"200-7", "/Music/Loose", "/Music", 1}},
      {"an interrupted newest hides older runs",
       [&](const fs::path& root) {
         write_run(root, "100-10", organized);
         write_run(root, "200-7", {entry::RunStarted{"/Music"}});
       },
       std::nullopt},
      {"nothing left organized",
       [&](const fs::path& root) {
         // end() - 1 is the place of RunEnded, so ProjectUndone goes in just before it, after the
         // ProjectDone it cancels.
         auto undone = organized;
         undone.insert(undone.end() - 1, entry::ProjectUndone{0});
         write_run(root, "100-10", organized);
         write_run(root, "200-7", undone);
       },
       std::nullopt},
      {"a stray file and folder are not runs",
       [&](const fs::path& root) {
         // Written without a plan file, so the summary's source is empty while the destination
         // still comes from the journal. The folder 300-1 has a newer number but no journal, and
         // is passed over.
         write_run(root, "100-10", organized, std::nullopt);
         test::write_file(root / "zzz", "");
         fs::create_directories(root / "300-1");
       },
       RunSummary{"100-10", "", "/Music", 1}},
      {"no journal folder", [](const fs::path&) {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    c.arrange(dir / "journal");
    EXPECT_EQ(latest_run(dir / "journal"), c.expected);
  }
  // Compared as text, so the order of the keys matters here too.
  EXPECT_EQ(run_summary_json(RunSummary{"1-2", "/a", "/b", 2}), R"({"runId":"1-2","source":"/a","destination":"/b","organized":2})");
}

enum class UndoKill { AfterFileStep, AfterJournalLine, HalfwayThroughCopy };

// An undo killed anywhere, then undone again from this process: the tree is as before the run.
TEST(UndoRunCrash, AnotherUndoAfterADeathAnywhereRestoresTheTree) {
  const std::pair<UndoKill, const char*> kinds[] = {{UndoKill::AfterFileStep, "file step"},
                                                   {UndoKill::AfterJournalLine, "journal line"},
                                                   {UndoKill::HalfwayThroughCopy, "copy"}};
  for (const auto& [kill, name] : kinds) {
    int deaths = 0;
    // Each round kills the undo one event later, on a freshly organized tree: k = 1 dies at the
    // first event, k = 2 at the second. The loop ends when the undo finishes before its k-th
    // event.
    for (int k = 1;; ++k) {
      OrganizedTree t(true);
      pid_t child = ::fork();
      // The child has its own copy of memory but shares the files on disk. Faults are armed here
      // alone, so the parent's later undo runs without them. _exit skips destructors and gtest's
      // work at exit, which belong to the parent.
      if (child == 0) {
        faults::reset();
        if (kill == UndoKill::AfterFileStep) faults::kill_after_file_step(k);
        if (kill == UndoKill::AfterJournalLine) faults::kill_after_journal_line(k);
        if (kill == UndoKill::HalfwayThroughCopy) faults::kill_halfway_through_copy(k);
        ::_exit(t.undo() ? 0 : 3);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      // Not killed means k is past the last event. The undo must then have succeeded: status 3
      // marks one that returned an error, and the test fails.
      if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << k;
        break;
      }
      ++deaths;
      SCOPED_TRACE(std::string(name) + " " + std::to_string(k));
      // The parent's `t` knows nothing of the child's progress, so this undo has to work out from
      // the disk what is already done.
      auto again = t.undo();
      ASSERT_TRUE(again) << again.error();
      EXPECT_TRUE(again->kept.empty()) << again->kept.front().reason;
      EXPECT_TRUE(again->unrestored.empty()) << again->unrestored.front();
      EXPECT_EQ(t.difference(), "");
      EXPECT_FALSE(fs::exists(t.copy()));
      EXPECT_FALSE(latest_run(t.journal_root));
    }
    // Without a minimum, a fault that never fired would end the loop at k = 1 and the test would
    // pass having checked no death.
    EXPECT_GE(deaths, 3) << name;
  }
}

}  // namespace
}  // namespace tavrin::organize_execute
