// A process that dies anywhere in an organized project leaves a journal from which roll-back, in
// another process, puts the folders back exactly as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "organize/organize_faults.hpp"
#include "organize/organize_file_steps.hpp"
#include "organize/organize_flush.hpp"
#include "organize/organize_history_hook.hpp"
#include "organize/organize_journal.hpp"
#include "organize/organize_rollback.hpp"
#include "support/test_support.hpp"
#include "support/tree_snapshot.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;
using namespace entry;

// Accepts both history steps without doing anything, so the outcome depends on the files and the
// journal alone.
struct NoHistory : HistoryHook {
  std::expected<void, std::string> move_history(std::string_view, uint64_t, const organize_plan::PlannedProject&) override {
    return {};
  }
  std::expected<void, std::string> restore_history(std::string_view, uint64_t) override { return {}; }
};

// Every path hangs off one root, so a run can be repeated in a fresh folder. The last part of
// run(), "1-1", is also the run id handed to the history hook and to roll_back, and the two have
// to stay the same.
struct Place {
  fs::path root;
  fs::path loose() const { return root / "Loose"; }
  fs::path project() const { return root / "Music/Song Project"; }
  fs::path run() const { return root / "data/organize/1-1"; }
  fs::path rewritten() const { return root / "rewritten.als"; }
};

// Different sizes and fill letters keep the three files apart, and snare.wav gets an unusual mode.
// The times are set last because writing a file would change them again.
void lay_out(const Place& p) {
  test::write_file(p.loose() / "Song.als", std::string(5000, 's'));
  test::write_file(p.loose() / "Samples/kick.wav", std::string(3000, 'k'));
  test::write_file(p.loose() / "snare.wav", std::string(2000, 'n'));
  ::chmod((p.loose() / "snare.wav").c_str(), 0640);
  // The first entry is the access time and the second the modification time. The 250 nanoseconds
  // would be lost by a restore that keeps whole seconds only.
  struct timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 250}};
  for (const char* name : {"Song.als", "Samples/kick.wav", "snare.wav"})
    ::utimensat(AT_FDCWD, (p.loose() / name).c_str(), times, 0);
  fs::create_directories(p.root / "Music");
  fs::create_directories(p.run() / ORIGINALS_FOLDER);
  test::write_file(p.rewritten(), std::string(6000, 'r'));
}

// Runs in the forked child, where a gtest assertion wouldn't reach the parent's result. Status 3
// shows dies_at a step that failed, as opposed to a kill, and _exit skips the exit handlers
// inherited from the parent.
#define OR_EXIT(step) \
  if (!(step)) ::_exit(3)

// One project the way a run organizes it: every line first, then the changes, one flush before
// the original goes.
void organize_one_project(const Place& p) {
  auto journal = Journal::create(p.run() / JOURNAL_FILE);
  OR_EXIT(journal);
  OR_EXIT(journal->append(RunStarted{(p.root / "Music").string()}));
  OR_EXIT(journal->append(ProjectStarted{0, "Song"}));

  fs::path imported = p.project() / "Samples/Imported";
  fs::path kick = imported / "kick.wav", snare = imported / "snare.wav", set = p.project() / "Song.als";
  fs::path archive = p.run() / ORIGINALS_FOLDER / "0" / "0 Song.als";
  const std::string rewritten = test::read_file(p.rewritten());
  // Taken from the bytes in memory before the set is written, so that the SetVerified line can go
  // into the journal ahead of the file it describes.
  const Fingerprint print = fingerprint_of(rewritten);
  // One list serves both the CreatedDir lines and the make_folder calls below, so the journal
  // names the same folders that get created.
  auto folders = missing_folders({p.project(), p.project() / "Ableton Project Info", imported});
  std::vector<Entry> lines;
  for (const auto& folder : folders) lines.push_back(CreatedDir{folder.string()});
  lines.push_back(Copied{(p.loose() / "Samples/kick.wav").string(), kick.string()});
  lines.push_back(Moved{(p.loose() / "snare.wav").string(), snare.string()});
  lines.push_back(WroteSet{set.string()});
  lines.push_back(SetVerified{set.string(), print.bytes, print.crc});
  lines.push_back(Archived{(p.loose() / "Song.als").string(), archive.string()});
  // From here on the journal holds steps that may never have happened. After a death, roll-back
  // therefore has to cope with lines whose file, folder or archive isn't there.
  OR_EXIT(journal->append_all(lines));

  FlushGroup group;
  for (const auto& folder : folders) OR_EXIT(make_folder(folder, group));
  OR_EXIT(copy_verified(p.loose() / "Samples/kick.wav", kick, group));
  OR_EXIT(move_file(p.loose() / "snare.wav", snare, group));
  OR_EXIT(write_new_file(set, rewritten, group));
  fs::create_directories(archive.parent_path());
  OR_EXIT(copy_verified(p.loose() / "Song.als", archive, group));
  // Only queued here: Song.als must stay until the new set and the archive copy are flushed, or a
  // death in between could leave no complete copy of it.
  group.remove_after_flush(p.loose() / "Song.als");
  OR_EXIT(group.finish());

  NoHistory history;
  // Written before the hook is called, like the file lines: a death between the two then still
  // shows roll-back that the history may have moved.
  OR_EXIT(journal->append(HistoryMoved{0}));
  OR_EXIT(history.move_history("1-1", 0, {}));
  date_project_folder({set}, p.project());
  // Deaths after this line are tried as well, so roll-back also has to undo a project the journal
  // already calls done.
  OR_EXIT(journal->append(ProjectDone{0}));
  OR_EXIT(journal->append(RunEnded{false}));
}

// Each kind is counted separately from 1, and k in dies_at picks which occurrence kills the child.
enum class KillPoint { AfterJournalLine, AfterFileStep, HalfwayThroughCopy };

// Runs the project in a child that dies at the k-th point; false when it got to the end instead.
bool dies_at(const Place& p, KillPoint point, int k, bool between_volumes) {
  // The kill has to end a process of its own. Forking also keeps the armed faults out of the
  // parent, which does the roll-back afterwards.
  pid_t child = ::fork();
  if (child == 0) {
    faults::reset();
    // Moves then behave as if source and target were on different volumes, so snare.wav can't
    // simply be renamed.
    if (between_volumes) faults::fail_moves_between_volumes();
    if (point == KillPoint::AfterJournalLine) faults::kill_after_journal_line(k);
    if (point == KillPoint::AfterFileStep) faults::kill_after_file_step(k);
    if (point == KillPoint::HalfwayThroughCopy) faults::kill_halfway_through_copy(k);
    organize_one_project(p);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Nothing but SIGKILL counts as the planned death. Any other end has to be a clean exit with 0;
  // otherwise the expectation below reports it, and the false return ends the caller's loop.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the project failed without being killed";
  return false;
}

// Collects names that show unfinished work: part files of a copy, and files restored beside their
// place instead of in it. The whole root is searched, so the run folder and the destination count
// too.
std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    if (name.find("(restored") != std::string::npos || name.find(".tavrin-part") != std::string::npos)
      found.push_back(name);
  }
  return found;
}

TEST(OrganizeCrash, RollBackAfterADeathAnywhereRestoresTheFolders) {
  const struct {
    KillPoint point;
    const char* name;
  } kinds[] = {{KillPoint::AfterJournalLine, "after journal line"},
               {KillPoint::AfterFileStep, "after file step"},
               {KillPoint::HalfwayThroughCopy, "halfway through copy"}};
  for (bool between_volumes : {false, true}) {
    for (const auto& kind : kinds) {
      int deaths = 0;
      // Has no upper limit on purpose: k grows until the child gets through unharmed, which means
      // there is no k-th point left. New steps in the project are covered without changing a
      // number here.
      for (int k = 1;; ++k) {
        test::TempDir dir;
        Place p{dir.path()};
        lay_out(p);
        auto before = test::snapshot_tree(p.loose());
        if (!dies_at(p, kind.point, k, between_volumes)) break;
        ++deaths;
        std::string where = std::string(kind.name) + " " + std::to_string(k) + (between_volumes ? ", between volumes" : "");

        auto journal = Journal::open(p.run() / JOURNAL_FILE);
        if (!journal) {
          // Died before the journal existed: nothing may have changed.
          EXPECT_EQ(test::tree_difference(before, test::snapshot_tree(p.loose())), "") << where;
          continue;
        }
        NoHistory history;
        std::vector<std::string> beside;
        // The parent works from the entries read back from disk, as nothing the dead child held in
        // memory is left. "beside" would receive files that couldn't return to their own place.
        auto problems = roll_back(journal->entries(), "1-1", &history, beside);
        EXPECT_TRUE(problems.empty()) << where << ": " << (problems.empty() ? "" : problems.front());
        EXPECT_TRUE(beside.empty()) << where;
        EXPECT_EQ(test::tree_difference(before, test::snapshot_tree(p.loose())), "") << where;
        EXPECT_FALSE(fs::exists(p.project())) << where;
        // gtest evaluates the streamed text only when the expectation fails, so front() isn't
        // called on an empty list.
        EXPECT_TRUE(leftovers(p.root).empty()) << where << ": " << leftovers(p.root).front();
      }
      EXPECT_GE(deaths, 3) << kind.name;  // at least one point per copy: sample, set, archive
    }
  }
}

}  // namespace
}  // namespace tavrin::organize_execute
