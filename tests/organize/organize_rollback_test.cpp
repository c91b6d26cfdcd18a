/*
 * Checks how a run's journal lines are undone by roll_back, and how project_spans cuts a journal
 * into projects. The rollback tests don't perform a real run: each one brings a temporary folder
 * by hand to the state its lines describe, passes the lines to the fixture's run, then looks at
 * the disk, the returned problem sentences and the beside list. Lines and disk must therefore
 * agree, or a test checks a different case than its name says. The span test works on lines alone
 * and touches no files.
 */
#include "organize/organize_rollback.hpp"

#include <gtest/gtest.h>

#include "organize/organize_faults.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_history_hook.hpp"
#include "support/test_support.hpp"
#include "support/tree_snapshot.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
using namespace entry;
using test::read_file;
using test::TempDir;
using test::write_file;

// Stands in for the history side and keeps each restore request as "run id/index", such as
// "run-1/0". Set failure to make restore_history return that text as its error.
struct RecordingHistory : HistoryHook {
  std::vector<std::string> restored;
  std::optional<std::string> failure;
  std::expected<void, std::string> move_history(std::string_view, uint64_t, const organize_plan::PlannedProject&) override {
    return {};
  }
  std::expected<void, std::string> restore_history(std::string_view run_id, uint64_t index) override {
    // Recorded before the failure check, so a refused request can still be seen in restored.
    restored.push_back(std::string(run_id) + "/" + std::to_string(index));
    if (failure) return std::unexpected(*failure);
    return {};
  }
};

struct RollBack : ::testing::Test {
  TempDir dir;
  // Passed to roll_back on each run, which names here the files it put back under another name. It
  // lasts for the whole test, so a test that loops over cases has to clear it itself.
  std::vector<std::string> beside;
  // The fault switches live outside the fixture, so without the reset a setting from an earlier
  // test in the same process would carry over.
  void SetUp() override { test::organize_faults::reset(); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Without a hook the rollback has nobody to ask for history. The fixed id "run-1" is what the
  // recorded history requests begin with.
  std::vector<std::string> run(const std::vector<Entry>& lines, HistoryHook* hook = nullptr) {
    return roll_back(lines, "run-1", hook, beside);
  }
};

// The lines stand in the order the steps were done, and undoing them in reverse is what empties
// the folders in time: x.wav has to leave A/Samples before that folder can go, and A/Samples has
// to go before A.
TEST_F(RollBack, PutsLinesBackLastFirstAndCanRunAgain) {
  write_file(dir / "Loose/x.wav", "x");
  fs::create_directories(dir / "A/Samples");
  fs::rename(dir / "Loose/x.wav", dir / "A/Samples/x.wav");
  // SetVerified below carries the size and checksum of exactly these bytes, so the set counts as
  // unchanged and may be removed, which A needs to become empty.
  write_file(dir / "A/Song.als", "rewritten");
  write_file(dir / "A/Samples/k.wav", "copied");
  write_file(dir / "Loose/k.wav", "copied");
  fs::create_directories(dir / "data/originals/0");
  write_file(dir / "data/originals/0/0 Song.als", "original");
  RecordingHistory history;
  const std::vector<Entry> lines = {
      ProjectStarted{0, "Song"},
      CreatedDir{path("A")},
      CreatedDir{path("A/Samples")},
      Moved{path("Loose/x.wav"), path("A/Samples/x.wav")},
      Copied{path("Loose/k.wav"), path("A/Samples/k.wav")},
      WroteSet{path("A/Song.als")},
      SetVerified{path("A/Song.als"), fingerprint_of("rewritten").bytes, fingerprint_of("rewritten").crc},
      Archived{path("Loose/Song.als"), path("data/originals/0/0 Song.als")},
      HistoryMoved{0},
  };
  EXPECT_TRUE(run(lines, &history).empty());
  EXPECT_EQ(history.restored, std::vector<std::string>{"run-1/0"});
  EXPECT_EQ(read_file(dir / "Loose/x.wav"), "x");
  EXPECT_EQ(read_file(dir / "Loose/k.wav"), "copied");
  EXPECT_EQ(read_file(dir / "Loose/Song.als"), "original");
  EXPECT_FALSE(path_exists(dir / "A"));
  EXPECT_FALSE(path_exists(dir / "data/originals/0/0 Song.als"));
  EXPECT_TRUE(beside.empty());

  // An empty difference means that the second pass over the same lines changed nothing on disk, so
  // a rollback that was cut short can be started again from the same journal.
  auto after_first = test::snapshot_tree(dir.path());
  EXPECT_TRUE(run(lines, &history).empty());
  EXPECT_EQ(test::tree_difference(after_first, test::snapshot_tree(dir.path())), "");
}

// No line names mine.txt, so it isn't the rollback's to remove. The folder staying behind isn't
// reported as a problem either.
TEST_F(RollBack, ACreatedFolderThatHoldsAUsersFileStays) {
  write_file(dir / "A/mine.txt", "mine");
  EXPECT_TRUE(run({CreatedDir{path("A")}}).empty());
  EXPECT_EQ(read_file(dir / "A/mine.txt"), "mine");
}

// What lies at the old place wins. With v1 at `from` and v2 at `to`, v1 stays and v2 comes back
// beside it under a free name; with the same bytes in both, the one at `to` simply goes.
TEST_F(RollBack, MovedFilesFindTheirWayBackOrAreRestoredBeside) {
  struct Case {
    const char* what;
    std::string original;  // file name at `from`
    std::vector<std::string> taken;  // names beside it that are taken
    std::optional<std::string> at_from;  // contents at `from`, none when missing
    std::optional<std::string> at_to;
    std::optional<std::string> restored_as;  // expected name beside `from`
  };
  // The mark goes before the last extension only: "Song.final.als" gives "Song.final
  // (restored).als", and "notes" gets it at the end. If that name is taken the count starts at 2,
  // as in "Song (restored 2).als".
  const Case cases[] = {
      {"back already, nothing at the new place", "Song.als", {}, "v1", std::nullopt, std::nullopt},
      {"only at the new place", "Song.als", {}, std::nullopt, "v1", std::nullopt},
      {"same bytes in both", "Song.als", {}, "v1", "v1", std::nullopt},
      {"changed since", "Song.als", {}, "v1", "v2", "Song (restored).als"},
      {"changed, first name taken", "Song.als", {"Song (restored).als"}, "v1", "v2", "Song (restored 2).als"},
      {"two dots", "Song.final.als", {}, "v1", "v2", "Song.final (restored).als"},
      {"no extension", "notes", {}, "v1", "v2", "notes (restored)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "from");
    fs::remove_all(dir / "to");
    // Names left by the case before would otherwise fail the comparison for this one.
    beside.clear();
    fs::create_directories(dir / "from");
    fs::create_directories(dir / "to");
    fs::path from = dir / "from" / c.original, to = dir / "to" / c.original;
    for (const auto& name : c.taken) write_file(dir / "from" / name, "taken");
    if (c.at_from) write_file(from, *c.at_from);
    if (c.at_to) write_file(to, *c.at_to);

    // A file restored beside its old place is not a problem: it is told through beside, and the
    // returned list stays empty.
    EXPECT_TRUE(run({Moved{from.string(), to.string()}}).empty()) << c.what;
    EXPECT_FALSE(path_exists(to)) << c.what;
    // Expects the bytes that were at `from`, or those from `to` when `from` was missing: v1 in the
    // second case, where the file simply moves back.
    EXPECT_EQ(read_file(from), c.at_from.value_or(c.at_to.value_or(""))) << c.what;
    if (c.restored_as) {
      EXPECT_EQ(beside, std::vector<std::string>{path("from/" + *c.restored_as)}) << c.what;
      EXPECT_EQ(read_file(dir / "from" / *c.restored_as), *c.at_to) << c.what;
      // The files that held the wanted names must not be overwritten in the search for a free one.
      for (const auto& name : c.taken) EXPECT_EQ(read_file(dir / "from" / name), "taken") << c.what;
    } else {
      EXPECT_TRUE(beside.empty()) << c.what;
    }
  }
}

TEST_F(RollBack, ArchivedOriginalsComeBackFromTheRunFolder) {
  // Saved again at its place since: the producer's save stays, the set as it was stays in the run
  // folder and the note says where; nothing comes back beside it.
  write_file(dir / "Song.als", "saved again");
  write_file(dir / "orig/0 Song.als", "original");
  EXPECT_EQ(run({Archived{path("Song.als"), path("orig/0 Song.als")}}),
            std::vector<std::string>{path("Song.als") +
                                     " was saved again after Tavrin started organizing it, so your save stays there; "
                                     "the set as it was before is kept at " + path("orig/0 Song.als") + "."});
  EXPECT_EQ(read_file(dir / "Song.als"), "saved again");
  EXPECT_EQ(read_file(dir / "orig/0 Song.als"), "original");
  EXPECT_FALSE(path_exists(dir / "Song (restored).als"));
  EXPECT_TRUE(beside.empty());

  // Neither the set nor its archived copy exists here, so the loss is named. A missing archive
  // alone is no problem: in the second pass of the first test the set is already back at its place
  // and nothing is reported.
  auto problems = run({Archived{path("Gone.als"), path("orig/0 Gone.als")}});
  EXPECT_EQ(problems, std::vector<std::string>{path("Gone.als") + " is missing and Tavrin has no archived copy of it"});
}

// A copy is judged by itself: one that still has the size and date it was made with is Tavrin's,
// and goes even when its source was saved again since; one changed since is kept and said to be.
TEST_F(RollBack, ACopyGoesUnlessItWasChangedSinceItWasMade) {
  // What happened to the source between making the copy and rolling back.
  enum Source { Same, SavedAgain, Gone };
  struct Case {
    const char* what;
    Source source;
    bool copy_changed;
    bool recorded;  // the line holds the source's size and date (older journals don't)
    bool kept;
    std::string note;  // "" or how the note ends
  };
  // An untouched copy stays in two cases. With its source gone it may be the last one left, and
  // without a recorded source state a source saved again no longer matches it, so it can't be told
  // from a changed copy.
  const Case cases[] = {
      {"untouched, source the same", Same, false, true, false, ""},
      {"untouched, source saved again", SavedAgain, false, true, false, ""},
      {"changed since it was made", Same, true, true, true, " changed after Tavrin wrote it, so it was kept."},
      {"both changed", SavedAgain, true, true, true, " changed after Tavrin wrote it, so it was kept."},
      {"untouched, source gone", Gone, false, true, true, "isn't there any more."},
      {"older journal, source saved again", SavedAgain, false, false, true,
       " changed after Tavrin wrote it, so it was kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "Loose");
    fs::remove_all(dir / "copy");
    write_file(dir / "Loose/Song.als", "as it was");
    ASSERT_TRUE(copy_verified(dir / "Loose/Song.als", dir / "copy/Song.als"));
    // The state has to be read before the source is changed below, because it stands for the
    // source as it was when the copy was made.
    Copied line{path("Loose/Song.als"), path("copy/Song.als"), file_state(dir / "Loose/Song.als")};
    if (!c.recorded) line.source.reset();
    if (c.source == SavedAgain) write_file(dir / "Loose/Song.als", "saved in Live");
    if (c.source == Gone) fs::remove(dir / "Loose/Song.als");
    // Both texts are nine bytes long, so the size alone can't give the change away.
    if (c.copy_changed) write_file(dir / "copy/Song.als", "as it wax");  // the same size

    auto problems = run({line});
    EXPECT_EQ(path_exists(dir / "copy/Song.als"), c.kept);
    if (c.note.empty()) {
      // The message is evaluated only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      ASSERT_EQ(problems.size(), 1u);
      EXPECT_TRUE(problems[0].starts_with(path("copy/Song.als")) && problems[0].ends_with(c.note)) << problems[0];
    }
    // Whether the copy goes or stays, the newer save at the source must not be touched.
    if (c.source == SavedAgain) {
      EXPECT_EQ(read_file(dir / "Loose/Song.als"), "saved in Live");
    }
  }
}

// With no hook the rollback reports a sentence of its own; with a failing hook it passes on the
// hook's text unchanged.
TEST_F(RollBack, HistoryIsPutBackThroughTheHookOrReported) {
  EXPECT_EQ(run({HistoryMoved{3}}), std::vector<std::string>{"Tavrin's history for this project couldn't be put back"});
  RecordingHistory history;
  history.failure = "Failed to restore a capture: boom";
  EXPECT_EQ(run({HistoryMoved{3}}, &history), std::vector<std::string>{"Failed to restore a capture: boom"});
  EXPECT_EQ(history.restored, std::vector<std::string>{"run-1/3"});
}

// Undone last first, the copy at new/a goes, then the folder in the middle is reported, and then b
// still has to be handled. Its line is first in the list and so last in turn, which shows that the
// failure doesn't end the rollback.
TEST_F(RollBack, AFailureIsReportedAndTheRestStillGoesBack) {
  fs::create_directories(dir / "new");
  write_file(dir / "new/a", "a");
  fs::create_directories(dir / "folder-where-a-copy-was");
  // The same bytes as new/a, so that copy matches its source and may be removed.
  write_file(dir / "x", "a");
  write_file(dir / "b", "b");
  write_file(dir / "new/b", "b");
  auto problems = run({Moved{path("b"), path("new/b")}, Copied{path("a"), path("folder-where-a-copy-was")},
                       Copied{path("x"), path("new/a")}});
  // Something other than the copy at its place is never removed: it is named instead.
  EXPECT_EQ(problems, std::vector<std::string>{path("folder-where-a-copy-was") +
                                               " changed after Tavrin wrote it, so it was kept."});
  EXPECT_FALSE(path_exists(dir / "new/a"));
  EXPECT_FALSE(path_exists(dir / "new/b"));
}

TEST(ProjectSpans, CutTheJournalIntoProjects) {
  const std::vector<Entry> lines = {
      RunStarted{"/Music"},                 // 0
      CopyStarted{"/copy"},                 // 1  kept copy: no project
      Copied{"/a", "/copy/a"},              // 2
      CopyDone{},                           // 3
      ProjectStarted{0, "One"},             // 4
      CreatedDir{"/Music/One"},             // 5
      ProjectDone{0},                       // 6
      ProjectDone{7},                       // 7  no such project: nothing
      ProjectStarted{1, "Two"},             // 8
      CreatedDir{"/Music/Two"},             // 9
      MarkedFolder{"/Music/Two"},           // 10
      ProjectRolledBack{1, "failed"},       // 11
      ProjectStarted{2, "Three"},           // 12
      Moved{"/x", "/Music/Three/x"},        // 13
      ProjectUndone{2},                     // 14 undone alone: the span keeps growing
      CopyRemoved{},                        // 15
      RunEnded{false},                      // 16
  };
  EXPECT_EQ(project_spans(lines), (std::vector<ProjectSpan>{{"One", 0, 4, 6, true, false, false},
                                                            {"Two", 1, 8, 11, false, true, false},
                                                            {"Three", 2, 12, 16, false, false, true}}));
  // A journal with only a kept copy has no project to undo, so the result is empty.
  EXPECT_TRUE(project_spans(std::vector<Entry>{CopyStarted{"/c"}, CopyDone{}}).empty());
}

}  // namespace
}  // namespace tavrin::organize_execute
