// The executor on generated folders: its refusals, a whole run, failures inside projects, the
// kept copy, and a process killed anywhere in a run.
#include "organize/organize_executor.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "organize/organize_faults.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_kept_copy.hpp"
#include "organize/organize_rollback.hpp"
#include "organize_run_fixture.hpp"
#include "sets/file_references.hpp"
#include "support/tree_snapshot.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;
using organize_plan::OrganizePlan;
using test::FakeHistory;
using test::LooseTree;
using test::ops_of;

// Holds the inputs of execute() with harmless defaults, so that a test changes just the field it
// is about and then calls the object. What the run reports, its progress and history calls, is
// collected in the same object for checking afterwards.
struct Runner {
  std::atomic<bool> cancel{false};
  std::vector<Progress> progress;
  FakeHistory history;
  std::optional<std::string> open_set;
  bool keep_copy = false;
  // The real measurement unless a test puts a function of its own here, which is how a full or
  // unreadable volume is played without filling a disk.
  FreeSpace free_space = free_bytes;
  std::optional<uint64_t> cancel_at;  // cancels when this project is about to start

  std::expected<RunReport, std::string> operator()(const OrganizePlan& plan, const fs::path& journal_dir) {
    return execute(ExecuteInputs{.plan = plan,
                                 .journal_dir = journal_dir,
                                 .cancel = cancel,
                                 .open_set = open_set,
                                 .history = &history,
                                 .keep_copy = keep_copy,
                                 .progress =
                                     [this](const Progress& p) {
                                       progress.push_back(p);
                                       // An empty cancel_at equals no number, so by default
                                       // nothing is cancelled. The progress entry is stored first,
                                       // so the project about to start still shows up in the list
                                       // although it is then not organized.
                                       if (cancel_at == p.done) cancel = true;
                                     },
                                 .free_space = free_space});
  }
};

// ftruncate gives the file its full size without writing data, so a 1 GiB sample costs next to no
// disk space while its reported size is real.
void make_sparse(const fs::path& path, uint64_t bytes) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed ASSERT leaves only this helper, not the calling test, and requires the helper to
  // return void.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
}

// A megabyte here is 1,048,576 bytes, and any remainder rounds up: 1,048,577 bytes give "2 MB".
// One byte below 1,073,741,824 is still "1024 MB"; from there on it is gigabytes with one decimal,
// so 1,610,612,736 gives "1.5 GB".
TEST(HumanBytes, MegabytesRoundedUpThenGigabytes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 MB"}, {1, "1 MB"}, {1'048'577, "2 MB"}, {1'073'741'823, "1024 MB"}, {1'610'612'736, "1.5 GB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(human_bytes(bytes), text) << bytes;
}

TEST(OrganizeExecutor, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    // Creates the one obstacle of the case, in the folder, in the plan or in the run's inputs,
    // after the plan was made. That is the situation the checks are for: something changed between
    // the review and the start.
    std::function<void(const LooseTree&, OrganizePlan&, Runner&)> arrange;
    std::function<std::string(const LooseTree&)> expected;
  };
  // The expected texts are functions because their paths are known only once the tree exists.
  // pad.wav grows from 500 to 501 bytes of the same letter, so nothing but its length can give it
  // away. In the last case 1000 bytes are free, and as sizes round up the message says 1 MB both
  // for what is needed and for what is available.
  const Case cases[] = {
      {"no projects", [](const LooseTree&, OrganizePlan& plan, Runner&) { plan.projects.clear(); },
       [](const LooseTree&) { return std::string("There are no sets to organize."); }},
      {"destination gone",
       [](const LooseTree& t, OrganizePlan& plan, Runner&) { plan.destination = (t.root / "Gone").string(); },
       [](const LooseTree& t) { return (t.root / "Gone").string() + " isn't there any more."; }},
      {"project folder appeared",
       [](const LooseTree& t, OrganizePlan&, Runner&) { fs::create_directories(t.loose / "Song Project"); },
       [](const LooseTree& t) {
         return (t.loose / "Song Project").string() +
                " already exists. Review the plan again so Tavrin can pick another name.";
       }},
      {"a backup open in Live",
       [](const LooseTree& t, OrganizePlan&, Runner& run) {
         // The "." in the middle spells the same file differently, so comparing the two paths as
         // plain text wouldn't find it. The file is a backup, which counts as much as a main set
         // does.
         run.open_set = (t.loose / "." / "Song [2024-03-01 120000].als").string();
       },
       [](const LooseTree& t) {
         return (t.loose / "Song [2024-03-01 120000].als").string() + " is open in Ableton. Close it, then organize.";
       }},
      {"a sample one byte longer",
       [](const LooseTree& t, OrganizePlan&, Runner&) { test::write_file(t.loose / "Samples/pad.wav", std::string(501, 's')); },
       [](const LooseTree& t) {
         return (t.loose / "Samples/pad.wav").string() +
                " changed since the review. Review the plan again before organizing.";
       }},
      {"a set gone", [](const LooseTree& t, OrganizePlan&, Runner&) { fs::remove(t.loose / "Song v2.als"); },
       [](const LooseTree& t) {
         return (t.loose / "Song v2.als").string() + " changed since the review. Review the plan again before organizing.";
       }},
      {"free space unknown",
       [](const LooseTree&, OrganizePlan&, Runner& run) { run.free_space = [](const fs::path&) { return std::nullopt; }; },
       [](const LooseTree& t) {
         // An unknown amount of free space refuses the run instead of being taken for enough.
         return "Tavrin couldn't check the free space on " + t.loose.string() + ", so it won't start.";
       }},
      {"a full destination",
       [](const LooseTree&, OrganizePlan&, Runner& run) { run.free_space = [](const fs::path&) { return 1000; }; },
       [](const LooseTree& t) { return "Organizing needs 1 MB free on " + t.loose.string() + " and only 1 MB is available."; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    LooseTree tree(dir.path());
    auto plan = tree.plan();
    Runner run;
    c.arrange(tree, plan, run);
    // Taken after arrange(), so the obstacle itself belongs to the "before" state and only changes
    // made by the run would show as a difference.
    auto before = test::snapshot_tree(dir.path());
    auto result = run(plan, dir / "journal");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected(tree));
    fs::remove_all(dir / "journal");  // made by the space check, and only then
    EXPECT_EQ(test::tree_difference(before, test::snapshot_tree(dir.path())), "");
    EXPECT_TRUE(run.history.calls.empty());
  }
}

// Sets of 10 MiB, copies of 100 MiB and moves of 1 GiB: what each volume must hold.
TEST(OrganizeExecutor, SpaceNeededOnEachVolume) {
  const fs::path shm = "/dev/shm";
  test::TempDir dir;
  struct stat here {}, there {};
  // The cases with a journal on another volume need a real one: both paths must exist, have
  // different device numbers, and /dev/shm must be writable. Otherwise those cases are skipped
  // below.
  bool second_volume = ::stat(dir.path().c_str(), &here) == 0 && ::stat(shm.c_str(), &there) == 0 &&
                       here.st_dev != there.st_dev && ::access(shm.c_str(), W_OK) == 0;
  struct Case {
    // Adds what the kept copy holds, the set and the moved sample but not the copied one: (10 +
    // 100 + 10 + 1024) MiB × 1.1 = 1258.4 MiB, shown as "1.2 GB".
    bool keep_copy;
    bool journal_apart;
    // On its own volume the journal folder needs room for the archived set alone: 10 MiB × 1.1 =
    // 11 MiB. One byte less is refused, although rounding up makes the message say "11 MB" twice;
    // one byte more passes.
    uint64_t journal_free;
    std::string expected;  // "" = the space checks pass
  };
  // Same volume: (10 + 100) MiB × 1.1 = 121 MiB; with the copy + 10 MiB + 1 GiB.
  const Case cases[] = {
      {false, false, 0, "Organizing needs 121 MB free on {dest} and only 0 MB is available."},
      {true, false, 0, "Organizing needs 1.2 GB free on {dest} and only 0 MB is available."},
      {false, true, 11 * 1'048'576 - 1, "Organizing needs 11 MB free on {journal} and only 11 MB is available."},
      {false, true, 11 * 1'048'576 + 1, ""},
  };
  for (const auto& c : cases) {
    if (c.journal_apart && !second_volume) continue;
    SCOPED_TRACE(c.expected);
    test::TempDir work;
    const fs::path source = work / "Loose";
    make_sparse(source / "Big.als", 10 * 1'048'576);
    make_sparse(source / "Samples/big.wav", 1'073'741'824);
    make_sparse(source / "shared.wav", 100 * 1'048'576);
    OrganizePlan plan;
    plan.source = plan.destination = source.string();
    // Written by hand because the planner would have to read the set, and a sparse file isn't one.
    // The sample sizes have to match the files made above, since a sample of another length is
    // refused as changed before space is looked at.
    plan.projects.push_back({"Big", (source / "Big Project").string(),
                             {{(source / "Big.als").string(), (source / "Big Project/Big.als").string()}},
                             {{(source / "Samples/big.wav").string(), (source / "Big Project/Samples/big.wav").string(),
                               organize_plan::FileAction::Move, 1'073'741'824},
                              {(source / "shared.wav").string(), (source / "Big Project/Samples/shared.wav").string(),
                               organize_plan::FileAction::Copy, 100 * 1'048'576}}});
    // The planner would normally fill in the totals, so a plan built by hand has to carry them
    // itself.
    plan.totals.bytes_moved = 1'073'741'824;
    plan.totals.bytes_copied = 100 * 1'048'576;

    test::TempDir shm_dir;  // under /tmp unless the journal goes to the second volume
    // The process id keeps two test processes running at once out of each other's folder.
    fs::path journal = c.journal_apart ? shm / ("tavrin-journal-" + std::to_string(::getpid())) : work / "journal";
    Runner run;
    run.keep_copy = c.keep_copy;
    // With the journal apart, every other folder has 2^40 bytes free, so only the journal's volume
    // can fall short. On one volume both answers are 0, which gives the "0 MB" in the expected
    // text.
    run.free_space = [&](const fs::path& folder) -> std::optional<uint64_t> {
      if (folder == journal) return c.journal_free;
      return c.journal_apart ? uint64_t(1) << 40 : 0;
    };
    auto result = run(plan, journal);
    std::string expected = c.expected;
    // The placeholders stand for paths known only at run time; 6 and 9 are the lengths of "{dest}"
    // and "{journal}".
    if (auto at = expected.find("{dest}"); at != std::string::npos) expected.replace(at, 6, source.string());
    if (auto at = expected.find("{journal}"); at != std::string::npos) expected.replace(at, 9, journal.string());
    if (expected.empty()) {
      // Past the checks the run starts; the sparse set can't be read, so the project fails.
      ASSERT_TRUE(result) << result.error();
      // A set that can't be read fails its own project and not the run, so the result is a report
      // with one failure instead of an error.
      EXPECT_EQ(result->failed.size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), expected);
    }
    // This folder lies outside the temporary directories, so nothing else would remove it.
    if (c.journal_apart) fs::remove_all(journal);
  }
}

TEST(OrganizeExecutor, OrganizesEveryProject) {
  test::TempDir dir;
  LooseTree tree(dir.path());
  auto plan = tree.plan();
  std::map<std::string, std::string> originals;
  // Read before the run because the originals leave their places during it. The archives are
  // compared with these bytes at the end.
  for (const auto& set : plan.projects[1].sets) originals[set.from] = test::read_file(set.from);
  Runner run;
  auto report = run(plan, dir / "journal");
  ASSERT_TRUE(report) << report.error();
  const fs::path song = tree.loose / "Song Project", other = tree.loose / "Other Project";
  EXPECT_EQ(report->organized, (std::vector<std::string>{other.string(), song.string()}));
  EXPECT_TRUE(report->failed.empty());
  EXPECT_FALSE(report->copy);
  EXPECT_FALSE(report->journal_problem);
  // The executor deletes none of the files the plan lists for deletion. It hands the list back and
  // leaves them in place, which is why kick.wav still exists below.
  EXPECT_EQ(report->kept_in_place, plan.delete_after);
  EXPECT_EQ(report->destination, tree.loose.string());
  EXPECT_EQ(run.history.calls, (std::vector<std::string>{"move 0", "move 1"}));
  // One entry before each project, with the number finished so far and the name of the next, then
  // a last one with an empty name. Two projects therefore give three entries.
  EXPECT_EQ(run.progress, (std::vector<Progress>{{0, 2, "Other"}, {1, 2, "Song"}, {2, 2, ""}}));

  // pad.wav moved; the shared kick stayed and was copied; the rewritten set finds the new places.
  EXPECT_FALSE(fs::exists(tree.loose / "Samples/pad.wav"));
  EXPECT_EQ(test::read_file(song / "Samples/pad.wav"), std::string(500, 's'));
  EXPECT_TRUE(fs::exists(tree.loose / "Samples/kick.wav"));
  EXPECT_FALSE(fs::exists(tree.loose / "Song.als"));
  // Reads the references back from the written file. It isn't enough that pad.wav moved: the set
  // itself has to lead to the new place.
  auto refs = organize_projects::read_refs_from_file(song / "Song v2.als");
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ(organize_projects::resolve(refs->front(), song), song / "Samples/pad.wav");

  auto journal = test::only_journal(dir / "journal");
  auto ops = ops_of(journal);
  // Every folder's line first, then the files', the set's and its archive's; the two small
  // projects are written ahead together and end together.
  const std::vector<std::string> first_project = {
      "runStarted", "projectStarted", "createdDir", "createdDir",  "createdDir", "createdDir",   "copied",
      "copied",     "copied",         "wroteSet",   "setVerified", "archived",   "historyMoved", "projectStarted"};
  // Stops the test before the ranges below are built, as iterators past the end of a shorter
  // journal would be undefined behaviour.
  ASSERT_GE(ops.size(), first_project.size());
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + first_project.size()), first_project);
  // Both projects are closed together at the very end, so neither counts as done while the other
  // is still being worked on.
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{"projectDone", "projectDone", "runEnded"}));
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "historyMoved"), 2);
  const fs::path run_folder = fs::path(dir / "journal") / report->run_id;
  for (const char* marker : {DATES_KEPT_MARKER, FOLDERS_DATED_MARKER, PLAN_FILE})
    EXPECT_TRUE(fs::exists(run_folder / marker)) << marker;
  const auto& song_sets = plan.projects[1].sets;
  // Archives lie under the project's index in the plan and carry the set's index before the file
  // name, as in "originals/1/2 Song [2024-03-01 120000].als". The index keeps two sets with the
  // same file name apart.
  for (size_t k = 0; k < song_sets.size(); ++k)
    EXPECT_EQ(test::read_file(run_folder / "originals/1" / (std::to_string(k) + " " + fs::path(song_sets[k].from).filename().string())),
              originals.at(song_sets[k].from));
}

// Faults inside projects: each failed project is rolled back whole and the run goes on.
TEST(OrganizeExecutor, AFailedProjectIsRolledBackAndTheRunGoesOn) {
  struct Case {
    const char* what;
    std::function<void(const LooseTree&, Runner&, const fs::path& journal_dir)> arrange;
    // Only the beginning is compared, since a reason may go on with paths and system messages. An
    // empty string accepts any reason.
    std::string reason_start;
    std::vector<std::string> song_ops;  // the failed project's lines, "Song" being the second project
  };
  // In the first case Song.als still exists, so the run starts, and Song fails before any of its
  // steps is journaled. In the second, Other takes 5 renames, and Song takes 2 + 1 + 3 for its
  // files and sets and 1 for its first archive. That makes 12, so the 13th is the second archive,
  // when one original has already been archived.
  const Case cases[] = {
      {"an unreadable set", [](const LooseTree& t, Runner&, const fs::path&) { test::write_file(t.loose / "Song.als", "x"); },
       "", {"projectStarted"}},
      {"archiving the second original fails",
       [](const LooseTree&, Runner&, const fs::path&) {
         // Renames: Other's three copies, its set and its archive, Song's two copies, pad.wav and
         // three sets, then the archives of Song.als and of Song v2.als, whose copy can't take its name.
         faults::fail_call(faults::Call::Rename, 13, EIO);
       },
       "couldn't copy ", {}},
      {"the history hook fails", [](const LooseTree&, Runner& run, const fs::path&) { run.history.fail_move = 1; },
       "the library is busy", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    LooseTree tree(dir.path());
    auto plan = tree.plan();
    Runner run;
    const fs::path journal_dir = dir / "journal";
    faults::reset();
    // Comes after the reset, because a fault armed earlier would be cleared again and the calls
    // are counted from there.
    c.arrange(tree, run, journal_dir);
    // Taken once the case is set up: for the unreadable set it is the damaged Song.als that has to
    // be found unchanged, not the one the tree started with.
    auto before = test::snapshot_tree(tree.loose);
    auto report = run(plan, journal_dir);
    // Disarmed at once, so that no leftover fault can hit the file access of the checks below.
    faults::reset();
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->organized, std::vector<std::string>{(tree.loose / "Other Project").string()});
    ASSERT_EQ(report->failed.size(), 1u);
    EXPECT_EQ(report->failed[0].name, "Song");
    EXPECT_TRUE(report->failed[0].reason.starts_with(c.reason_start)) << report->failed[0].reason;
    EXPECT_TRUE(report->unrestored.empty()) << report->unrestored.front();
    EXPECT_TRUE(report->restored_beside.empty());
    // Everything of Song is back: its sets, pad.wav, no project folder.
    auto after = test::snapshot_tree(tree.loose);
    for (const auto& [path, node] : before) {
      // Other was organized successfully, so its original is rightly gone. All remaining paths of
      // the earlier snapshot must be back with the same state; new paths aren't looked at here,
      // hence the separate check for Song's folder.
      if (path.starts_with("Other")) continue;
      ASSERT_TRUE(after.contains(path)) << path;
      EXPECT_EQ(after[path], node) << path;
    }
    EXPECT_FALSE(fs::exists(tree.loose / "Song Project"));
    const auto journal = test::only_journal(journal_dir);
    // Cuts the journal into one span per project. A project that failed must be marked as rolled
    // back and not as done, so that a later undo can tell the two apart.
    const auto spans = project_spans(journal);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_TRUE(spans[1].rolled_back);
    EXPECT_FALSE(spans[1].done);
    auto ops = ops_of(journal);
    // start and end are positions in the journal, and ops has one name per entry, so the same
    // positions pick out the project's lines.
    std::vector<std::string> song_ops(ops.begin() + static_cast<long>(spans[1].start),
                                      ops.begin() + static_cast<long>(spans[1].end));
    if (!c.song_ops.empty()) {
      EXPECT_EQ(song_ops, c.song_ops);
    }
  }
}

TEST(OrganizeExecutor, CancelStopsBeforeTheNextProject) {
  test::TempDir dir;
  // Five unrelated names give five projects of one set each, enough to have some left over after
  // the cancel.
  for (const char* name : {"A", "B", "C", "D", "E"}) test::als::write_set(dir / "Loose" / (std::string(name) + ".als"));
  auto plan = organize_projects::plan_organize_into(dir / "Loose", std::nullopt, std::nullopt);
  ASSERT_TRUE(plan);
  Runner run;
  // The cancel arrives with the progress entry {2, 5, "C"}: A and B are finished and C has been
  // announced but not begun.
  run.cancel_at = 2;
  auto report = run(*plan, dir / "journal");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cancelled);
  EXPECT_EQ(report->organized.size(), 2u);
  // The final entry says 5 of 5 even though the run stopped after two projects. Progress shows
  // that the run is over; how much was done is in the report.
  EXPECT_EQ(run.progress, (std::vector<Progress>{{0, 5, "A"}, {1, 5, "B"}, {2, 5, "C"}, {5, 5, ""}}));
  auto journal = test::only_journal(dir / "journal");
  // The flag in the last line records that the run was stopped early; a run that went through
  // writes false.
  EXPECT_EQ(journal.back(), Entry{entry::RunEnded{true}});
  EXPECT_FALSE(fs::exists(dir / "Loose/C Project"));
}

// The disk fills when the set's line is flushed; then maybe every later flush fails too.
TEST(OrganizeExecutor, DiskFullWhileWritingASet) {
  for (bool nothing_more_written : {false, true}) {
    SCOPED_TRACE(nothing_more_written);
    test::TempDir dir;
    LooseTree tree(dir.path());
    auto plan = tree.plan();
    plan.projects.erase(plan.projects.begin());  // Song alone: no copy is flushed before its sets
    auto before = test::snapshot_tree(tree.loose);
    Runner run;
    // Two flushes for the folders and one for "runStarted" leave the fourth for the project's
    // lines. A change in how often the journal flushes would move the fault elsewhere, and the
    // number below would have to follow.
    faults::reset();
    // Creating the journal flushes two folders, then "runStarted" is flushed, then the project's
    // lines ("wroteSet" among them) at once.
    if (nothing_more_written) faults::fail_calls_from(faults::Call::Fsync, 4, ENOSPC);
    else faults::fail_call(faults::Call::Fsync, 4, ENOSPC);
    auto report = run(plan, dir / "journal");
    faults::reset();
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->failed.size(), 1u);
    const std::string full = "Tavrin couldn't write its journal: No space left on device (os error 28)";
    EXPECT_EQ(report->failed[0].reason, full);
    EXPECT_TRUE(report->unrestored.empty());
    // Reported only if the journal stays unwritable. After a single failed flush the later lines
    // get through again, so the project fails but the record of the run remains usable.
    const std::optional<std::string> problem =
        "Tavrin stopped organizing because it couldn't keep its record of this run, so Undo may not put everything "
        "back. " + full;
    EXPECT_EQ(report->journal_problem, nothing_more_written ? problem : std::nullopt);
    // The lines are flushed before the first file is touched, so when that flush fails the folder
    // must be exactly as it was, whether or not the journal can be written afterwards.
    EXPECT_EQ(test::tree_difference(before, test::snapshot_tree(tree.loose)), "");
  }
}

TEST(OrganizeExecutor, AFailedKeptCopyOrganizesNothing) {
  test::TempDir dir;
  LooseTree tree(dir.path());
  auto plan = tree.plan();
  Runner run;
  run.keep_copy = true;
  faults::reset();
  // The third file copied changes while it is copied, so its copy doesn't match.
  // Copied in order: Other.als, then Song's sets.
  const fs::path third = plan.projects[1].sets[1].from;
  // The original is overwritten while its copy is half done, so the two can't match and the check
  // after copying has to notice. The third file is reached after Other.als and Song's first set.
  faults::halfway_through_copy(3, [&] { test::write_file(third, "changed while copied"); });
  auto result = run(plan, dir / "journal");
  faults::reset();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Tavrin couldn't make the copy, so it didn't start organizing. the copy of " + third.string() +
                                " didn't match the original");
  // The copy was already under way, with two files finished, so the folder has to be removed again
  // and not left looking like a complete copy.
  EXPECT_FALSE(fs::exists(tree.root / "Loose (before organizing)"));
  auto ops = ops_of(test::only_journal(dir / "journal"));
  EXPECT_EQ(ops.back(), "runEnded");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "projectStarted"), 0);
  // A run given up before its first project ends with the same flag as a cancelled one.
  EXPECT_EQ(test::only_journal(dir / "journal").back(), Entry{entry::RunEnded{true}});
  EXPECT_TRUE(run.history.calls.empty());
}

TEST(KeptCopy, NamesAndContents) {
  test::TempDir dir;
  LooseTree tree(dir.path());
  // The plain name and the one with " 2" are both taken, so the copy has to go to " 3" and leave
  // the two existing folders alone.
  fs::create_directories(tree.root / "Loose (before organizing)");
  fs::create_directories(tree.root / "Loose (before organizing) 2");
  auto plan = tree.plan();
  Runner run;
  run.keep_copy = true;
  auto report = run(plan, dir / "journal");
  ASSERT_TRUE(report) << report.error();
  const fs::path copy = tree.root / "Loose (before organizing) 3";
  EXPECT_EQ(report->copy, copy.string());
  // Sets and the moved pad.wav are there; the copied kick.wav and the outside vox.wav are not.
  for (const char* name : {"Song.als", "Song v2.als", "Song [2024-03-01 120000].als", "Other.als", "Samples/pad.wav"})
    EXPECT_TRUE(fs::exists(copy / name)) << name;
  // Files that are only copied keep their originals untouched, so the kept copy can do without
  // them. It holds what a run takes out of its place.
  EXPECT_FALSE(fs::exists(copy / "Samples/kick.wav"));
  EXPECT_FALSE(fs::exists(copy / "vox.wav"));
  auto journal = test::only_journal(dir / "journal");
  auto lines = copy_entries(journal);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), Entry{entry::CopyStarted{copy.string()}});
  EXPECT_EQ(lines.back(), Entry{entry::CopyDone{}});
  // Folders of the copy are journaled like those of a project, and each just once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Entry{entry::CreatedDir{(copy / "Samples").string()}}), 1);

  // The copy goes beside the source folder, and the root has nothing beside it. keep_copy has to
  // refuse with its own message.
  OrganizePlan root_plan = plan;
  root_plan.source = "/";
  auto journal_file = Journal::create(dir / "root.jsonl");
  ASSERT_TRUE(journal_file);
  EXPECT_EQ(keep_copy(root_plan, *journal_file).error(), WHOLE_DRIVE);
}

// Sets without samples: each project is one set written and its original archived, two file
// steps. Their flushes are shared (on a local journaling filesystem the whole batch is flushed at
// once): at most 1.1 per file step, where a flush of each file and folder took 2.2. Everything
// written still reaches the device before any original goes.
TEST(OrganizeExecutor, SetsWithoutSamplesShareTheirFlushes) {
  test::TempDir dir;
  const fs::path loose = dir / "Loose";
  for (const char* name : {"Amber", "Birch", "Cedar", "Dune", "Ember", "Fjord", "Grove", "Harbor", "Iris", "Juniper",
                           "Kestrel", "Lagoon", "Meadow", "Nectar", "Orchid", "Prism", "Quartz", "Raven", "Sierra",
                           "Tundra"})
    test::als::write_set(loose / (std::string(name) + ".als"), {});
  auto plan = organize_projects::plan_organize_into(loose, std::nullopt, std::nullopt);
  ASSERT_TRUE(plan) << plan.error();
  uint64_t steps = 0;
  // Each set counts twice, once for being written and once for its archive: 20 projects × 2 = 40
  // steps, as there are no sample files to add.
  for (const auto& project : plan->projects) steps += project.files.size() + 2 * project.sets.size();
  ASSERT_EQ(steps, 40u);

  Runner run;
  faults::reset();
  std::vector<std::string> removed_while_unflushed;
  // Called right before an original goes. At that moment each new set that already exists, in any
  // of the projects, must have reached the device; targets not written yet are passed over.
  // Looking at all projects matters because their flushes are shared.
  faults::before_removing_original([&](const std::string& original) {
    for (const auto& project : plan->projects)
      for (const auto& set : project.sets)
        if (fs::exists(set.to) && !faults::durable(set.to))
          removed_while_unflushed.push_back(original + " before " + set.to);
  });
  auto report = run(*plan, dir / "journal");
  // Read before the reset, which would clear the count.
  const int flushes = faults::reached_so_far().flushes;
  faults::reset();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->organized.size(), 20u);
  // The limit is 1.1 × 40 = 44 flushes for the whole run, those of the journal included.
  EXPECT_LE(double(flushes), 1.1 * double(steps)) << flushes << " flushes for " << steps << " file steps";
  EXPECT_TRUE(removed_while_unflushed.empty()) << removed_while_unflushed.front();
}

}  // namespace
}  // namespace tavrin::organize_execute
