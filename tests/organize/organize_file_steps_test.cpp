/*
 * Runs the organizer's file steps on real files in a temporary folder and checks both what ends up
 * on disk and the exact error text. Failures and races that are hard to produce for real come from
 * organize_faults, which sits between these steps and the system calls. A test arms a fault, calls
 * the step, then checks that the original survived and that no partial copy stayed behind. Faults
 * count calls from the moment they are armed, so arming has to come right before the step it is
 * meant for.
 */
#include "organize/organize_file_steps.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "organize/organize_faults.hpp"
#include "organize/organize_flush.hpp"
#include "shell/logging.hpp"
#include "support/test_support.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
namespace faults = test::organize_faults;
using test::read_file;
using test::TempDir;
using test::write_file;

// The fault state is one static object for the whole process. Resetting it on both sides of a test
// keeps an armed fault or an old count from reaching the next test, even when an assertion ends
// this one early.
struct FileSteps : ::testing::Test {
  TempDir dir;
  void SetUp() override { faults::reset(); }
  void TearDown() override { faults::reset(); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// The warnings the organizer's log target writes while this lives.
struct OrganizeWarnings {
  // The ring holds the last 100 messages; beyond that the oldest would drop out of lines().
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  OrganizeWarnings() {
    // Level and text only: a timestamp in the pattern would make exact comparison impossible.
    sink->set_pattern("[%l] %v");
    shell::logger(LOG_TARGET)->sinks().push_back(sink);
  }
  // The logger outlives this object, so its sink has to come out again or it would go on
  // collecting the messages of later tests. Comparing the shared pointers removes this one sink
  // and leaves the others in place.
  ~OrganizeWarnings() {
    auto& sinks = shell::logger(LOG_TARGET)->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  std::vector<std::string> lines() { return sink->last_formatted(); }
};

// The result of stat isn't checked: a missing file reads as time 0, because the struct starts
// zeroed.
struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// The access time is set 100 seconds before the modification time, so a step that mixed up the two
// would fail the date checks.
void set_mtime(const fs::path& path, time_t seconds, long nanos) {
  struct timespec times[2] = {{seconds - 100, 0}, {seconds, nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(FileSteps, MissingFoldersComeOutermostFirstAndOnce) {
  fs::create_directory(dir / "a");
  // The deepest folder is asked for first, and a/b is both asked for and a parent of a/b/c. The
  // result must still put a/b before a/b/c and name it once, since the loop below creates the
  // folders in this order. The existing folder a is left out.
  const auto missing = missing_folders({dir / "a/b/c", dir / "a/b", dir / "a", dir / "a/d"});
  EXPECT_EQ(missing, (std::vector<fs::path>{dir / "a/b", dir / "a/b/c", dir / "a/d"}));
  FlushGroup group;
  for (const auto& folder : missing) ASSERT_TRUE(make_folder(folder, group));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(make_folder(dir / "a/b", group));  // already a folder: fine

  // A regular file stands where a parent folder is needed, which gives ENOTDIR (20).
  write_file(dir / "x", "");
  auto blocked = make_folder(dir / "x/y", group);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "couldn't create " + path("x/y") + ": Not a directory (os error 20)");
}

TEST_F(FileSteps, NothingIsEverOverwritten) {
  fs::create_directory(dir / "folder");
  write_file(dir / "a", "new");
  write_file(dir / "b", "theirs");
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and couldn't share one braced list.
  for (auto step : {+[](const fs::path& f, const fs::path& t) { return move_file(f, t); },
                    +[](const fs::path& f, const fs::path& t) { return copy_verified(f, t); }}) {
    for (const char* target : {"b", "folder"}) {
      auto refused = step(dir / "a", dir / target);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), path(target) + " already exists; Tavrin won't overwrite it");
    }
  }
  EXPECT_EQ(read_file(dir / "b"), "theirs");
  EXPECT_EQ(read_file(dir / "a"), "new");
}

TEST_F(FileSteps, AFileThatSlipsInBetweenTheCheckAndTheRenameIsKept) {
  // The hook runs inside the rename forwarder, just before the real call, so the target appears
  // after any earlier check for it. Only a rename that refuses to replace can still save the other
  // file.
  auto slip_in = [](const std::string&, const std::string& to) { write_file(to, "theirs"); };
  struct Case {
    const char* what;
    bool move;
    bool between_volumes;
  };
  for (Case c : {Case{"move", true, false}, Case{"move between volumes", true, true}, Case{"copy", false, false}}) {
    // Clears the previous case's hook, rename count and volume fault; otherwise the plain copy
    // would still run under the faults of the case before it.
    faults::reset();
    fs::remove_all(dir / "out");
    write_file(dir / "song.als", "mine");
    // The direct rename then fails with EXDEV, while the rename from the partial copy's name is
    // let through.
    if (c.between_volumes) faults::fail_moves_between_volumes();
    // Between volumes the copy's own rename into place is the second one.
    faults::before_rename(c.between_volumes ? 2 : 1, slip_in);
    auto result = c.move ? move_file(dir / "song.als", dir / "out/song.als") : copy_verified(dir / "song.als", dir / "out/song.als");
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), path("out/song.als") + " already exists; Tavrin won't overwrite it") << c.what;
    EXPECT_EQ(read_file(dir / "out/song.als"), "theirs") << c.what;
    EXPECT_EQ(read_file(dir / "song.als"), "mine") << c.what;
    EXPECT_FALSE(path_exists(partial_copy_path(dir / "out/song.als"))) << c.what;
  }
}

TEST_F(FileSteps, CopiesAreVerifiedAndKeepBitsAndDates) {
  write_file(dir / "empty", "");
  ASSERT_TRUE(copy_verified(dir / "empty", dir / "out/empty"));
  EXPECT_EQ(read_file(dir / "out/empty"), "");

  // The size is odd, so no even block size divides it and the last read comes up short. The single
  // y at offset 1048576 makes a lost or misplaced block visible, which a run of equal bytes would
  // hide.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  big[1024 * 1024] = 'y';
  write_file(dir / "big.wav", big);
  ::chmod((dir / "big.wav").c_str(), 0640);
  set_mtime(dir / "big.wav", 1'600'000'000, 123456789);
  // A stale partial copy from an earlier crash is ours and goes first.
  write_file(partial_copy_path(dir / "out/big.wav"), "stale");
  ASSERT_TRUE(copy_verified(dir / "big.wav", dir / "out/big.wav"));
  EXPECT_EQ(read_file(dir / "out/big.wav"), big);
  EXPECT_EQ(read_file(dir / "big.wav"), big);
  struct stat st {};
  ::stat((dir / "out/big.wav").c_str(), &st);
  // The mask drops the file type and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_FALSE(path_exists(partial_copy_path(dir / "out/big.wav")));

  auto crc = fingerprint(dir / "check");
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error(), "couldn't read " + path("check") + ": No such file or directory (os error 2)");
  // These nine digits are the customary check input for CRC-32, and 0xCBF43926 is its published
  // result; the 9 is the length in bytes.
  write_file(dir / "check", "123456789");
  EXPECT_EQ(*fingerprint(dir / "check"), (Fingerprint{9, 0xCBF43926}));
}

TEST_F(FileSteps, ASourceChangedWhileItIsCopiedLeavesNoCopy) {
  write_file(dir / "song.als", std::string(4096, 'a'));
  // The copy's first write stores only half of its data, then this rewrites the original before
  // the rest is written. The new content has the same length, so a comparison of sizes wouldn't
  // notice it.
  faults::halfway_through_copy(1, [&] { write_file(dir / "song.als", std::string(4096, 'b')); });
  auto copied = copy_verified(dir / "song.als", dir / "out/song.als");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "the copy of " + path("song.als") + " didn't match the original");
  EXPECT_FALSE(path_exists(dir / "out/song.als"));
  EXPECT_FALSE(path_exists(partial_copy_path(dir / "out/song.als")));

  // A failed write of the copy: the same, with the system's reason.
  faults::fail_call(faults::Call::Write, 1, ENOSPC);
  // The count starts when the fault is armed, so the first copy's writes don't use it up and the
  // next write fails.
  copied = copy_verified(dir / "song.als", dir / "out/song.als");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "couldn't copy " + path("song.als") + ": No space left on device (os error 28)");
  // is_empty throws on a missing path, so this also expects the folder itself to remain.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(FileSteps, AMoveBetweenVolumesIsAVerifiedCopyThatKeepsTheDates) {
  // Within one volume a failed rename stands in for another volume.
  write_file(dir / "s.wav", "sample");
  set_mtime(dir / "s.wav", 1'500'000'000, 5);
  faults::fail_moves_between_volumes();
  ASSERT_TRUE(move_file(dir / "s.wav", dir / "out/s.wav"));
  EXPECT_FALSE(path_exists(dir / "s.wav"));
  EXPECT_EQ(read_file(dir / "out/s.wav"), "sample");
  EXPECT_EQ(mtime_of(dir / "out/s.wav").tv_sec, 1'500'000'000);
  // From here the kernel has to report the second volume itself.
  faults::reset();

  // A real second volume: memory-backed /dev/shm against the temporary folder.
  struct stat shm {}, here {};
  // Differing device numbers prove two volumes. The skip affects only the second half; the
  // simulated move above has been checked by now.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is missing or on the same volume as " << dir.path() << ": no second volume to move to";
  // The process id keeps test programs running at the same time from sharing this file, which lies
  // outside the temporary folder.
  fs::path away = fs::path("/dev/shm") / ("tavrin-move-" + std::to_string(::getpid()));
  write_file(away, "across");
  set_mtime(away, 1'400'000'000, 42);
  auto moved = move_file(away, dir / "out/across.wav");
  // Whether the original is still there is noted before the cleanup, and the cleanup comes before
  // the assertion: a failed ASSERT returns at once and would leave the file in /dev/shm.
  bool left = path_exists(away);
  fs::remove(away);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(left);
  EXPECT_EQ(read_file(dir / "out/across.wav"), "across");
  EXPECT_EQ(mtime_of(dir / "out/across.wav").tv_sec, 1'400'000'000);
  EXPECT_EQ(mtime_of(dir / "out/across.wav").tv_nsec, 42);
}

TEST_F(FileSteps, RemoveIfPresentRemovesFilesOnly) {
  // A file that is already gone counts as removed.
  EXPECT_TRUE(remove_if_present(dir / "nothing"));
  fs::create_directory(dir / "folder");
  auto folder = remove_if_present(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "couldn't remove " + path("folder") + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(FileSteps, SetsInListsOnlyTopLevelSetFiles) {
  write_file(dir / "Song.ALS", "");
  write_file(dir / "Song.als.bak", "");
  fs::create_directory(dir / "Old.als");
  fs::create_directory(dir / "Backup");
  write_file(dir / "Backup/b.als", "");
  // The extension matches in any letter case. The .bak file, the folder named like a set and the
  // set inside Backup are all left out.
  EXPECT_EQ(sets_in(dir.path()), std::vector<std::string>{path("Song.ALS")});
  EXPECT_TRUE(sets_in(dir / "missing").empty());
}

// One syncfs stands for flushing every file only where the kernel's filesystem commits everything
// it holds; drives through FUSE, network shares and plain FAT-like filesystems are flushed file by file.
TEST(FlushReach, OneSyncfsIsTrustedOnlyOnLocalJournalingFilesystems) {
  // The field whole is the expected answer. Being local isn't enough: tmpfs and overlayfs must be
  // refused too.
  const struct {
    unsigned long type;
    const char* name;
    bool whole;
  } cases[] = {
      {0xEF53, "ext4", true},          {0x58465342, "xfs", true},      {0x9123683E, "btrfs", true},
      {0x65735546, "fuseblk", false},  {0xFF534D42, "cifs", false},    {0xFE534D42, "smb2", false},
      {0x6969, "nfs", false},          {0x2011BAB0, "exfat", false},   {0x5346544E, "ntfs3", false},
      {0x4D44, "vfat", false},         {0x01021994, "tmpfs", false},   {0x794C7630, "overlayfs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(syncfs_reaches_the_device(c.type), c.whole) << c.name;
}

TEST_F(FileSteps, DatesThatCannotBeKeptOnlyWarn) {
  OrganizeWarnings log;
  write_file(dir / "a.als", "");
  write_file(dir / "b.als", "");
  set_mtime(dir / "a.als", 1'700'000'000, 0);
  set_mtime(dir / "b.als", 1'600'000'000, 0);
  fs::create_directory(dir / "Song Project");
  // The folder takes the newest date among the sets that can be read: 1'700'000'000 from a.als
  // wins over 1'600'000'000 from b.als, and gone.als is passed over.
  date_project_folder({dir / "gone.als", dir / "a.als", dir / "b.als"}, dir / "Song Project");
  EXPECT_EQ(mtime_of(dir / "Song Project").tv_sec, 1'700'000'000);

  // With no readable set there is no date to take, so the folder keeps the one it has, without a
  // warning.
  date_project_folder({dir / "gone.als"}, dir / "Song Project");
  EXPECT_EQ(mtime_of(dir / "Song Project").tv_sec, 1'700'000'000);
  EXPECT_TRUE(log.lines().empty());

  date_project_folder({dir / "a.als"}, dir / "Missing Project");
  keep_dates(dir / "a.als", dir / "gone.als");
  // Comparing the whole list also proves that each failure warns exactly once. The line break at
  // the end of each entry comes from the sink's formatter.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                            "[warning] Organize: " + path("Missing Project") +
                                " kept today's date: No such file or directory (os error 2)\n",
                            "[warning] Organize: " + path("gone.als") +
                                " kept its contents but not its dates: No such file or directory (os error 2)\n"}));
}

}  // namespace
}  // namespace tavrin::organize_execute
