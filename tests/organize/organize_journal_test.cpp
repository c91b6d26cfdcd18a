/*
 * Checks the journal of an organize run: one JSON object per line, appended during the run and
 * read back to learn what was done. Entries are written through entry_line and read through
 * read_entries or parse_entry_line, while Journal ties both to a file and keeps a list of its
 * entries in memory. A run can stop in the middle of a line, so the reader has to cope with
 * damaged ones. Failing writes and flushes are set up through the faults helpers, which are reset
 * between uses.
 */
#include "organize/organize_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "organize/organize_faults.hpp"
#include "support/test_support.hpp"

namespace tavrin::organize_execute {
namespace {

namespace faults = test::organize_faults;
using test::TempDir;

// Sample entries for the round trips, including quotes and non-ASCII text, and Copied both with
// and without a file state. The largest 64-bit length and 32-bit checksum must come back exactly;
// a detour through a double would round 18446744073709551615. Add new kinds of entry here, or the
// round trips won't cover them.
std::vector<Entry> every_op() {
  using namespace entry;
  return {RunStarted{"/Music"},
          CopyStarted{"/Music/Loose (copy)"},
          CopyDone{},
          CopyRemoved{},
          ProjectStarted{0, "Caf\xC3\xA9 \"Song\""},
          CreatedDir{"/Music/Song Project"},
          Copied{"/Loose/k.wav", "/Music/Song Project/Samples/k.wav"},
          Copied{"/Loose/h.wav", "/Music/Song Project/Samples/h.wav", FileState{1000, 1'714'694'400'123'456'789}},
          Moved{"/Loose/s.wav", "/Music/Song Project/Samples/s.wav"},
          WroteSet{"/Music/Song Project/Song.als"},
          SetVerified{"/Music/Song Project/Song.als", 18446744073709551615ULL, 4294967295U},
          Archived{"/Loose/Song.als", "/data/organize/1-2/originals/0/0 Song.als"},
          MarkedFolder{"/Music/Song Project"},
          HistoryMoved{0},
          ProjectDone{0},
          ProjectRolledBack{1, "couldn't read /Loose/b.als: gone"},
          ProjectUndone{0},
          RunEnded{true}};
}

TEST(OrganizeJournal, EveryOpWritesOneCompactLineWithOpFirstAndReadsBack) {
  std::string bytes;
  for (const auto& e : every_op()) bytes += entry_line(e) + "\n";
  EXPECT_EQ(read_entries(bytes), every_op());
  EXPECT_EQ(entry_line(entry::SetVerified{"/a b.als", 12, 3405691582U}),
            R"({"op":"setVerified","path":"/a b.als","bytes":12,"crc":3405691582})");
  // The line feed inside the reason is written as an escape, so an entry can't spill over into a
  // second line.
  EXPECT_EQ(entry_line(entry::ProjectRolledBack{2, "x\ny"}), R"({"op":"projectRolledBack","index":2,"reason":"x\ny"})");
  EXPECT_EQ(entry_line(entry::RunEnded{false}), R"({"op":"runEnded","cancelled":false})");
  EXPECT_EQ(entry_line(entry::CopyDone{}), R"({"op":"copyDone"})");
  // A path that is not UTF-8 is written with the replacement character.
  EXPECT_EQ(entry_line(entry::WroteSet{"/a\xFF.als"}), "{\"op\":\"wroteSet\",\"path\":\"/a\xEF\xBF\xBD.als\"}");
}

TEST(OrganizeJournal, ReadingSkipsBadLinesAndStopsAtBytesThatAreNotUtf8) {
  const std::string a = R"({"op":"projectDone","index":1})";
  const std::string b = R"({"op":"projectDone","index":2})";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint64_t> indexes;
  };
  // Most cases put damage near the good lines a (index 1) and b (index 2). A bad line costs only
  // itself, so the result stays {1, 2}. The last case is different: the byte FF is not UTF-8, so
  // reading ends there and b is lost although it is intact.
  const Case cases[] = {
      {"torn last line", a + "\n" + b + "\n" + R"({"op":"moved","from":"/x)", {1, 2}},
      {"empty line in the middle", a + "\n\n" + b + "\n", {1, 2}},
      {"unknown op in the middle", a + "\n" + R"({"op":"renamed","path":"/x"})" + "\n" + b, {1, 2}},
      {"missing field", a + "\n" + R"({"op":"projectDone"})" + "\n" + b, {1, 2}},
      {"negative index", a + "\n" + R"({"op":"projectDone","index":-1})" + "\n" + b, {1, 2}},
      {"fraction as index", a + "\n" + R"({"op":"projectDone","index":1.5})" + "\n" + b, {1, 2}},
      {"not an object", a + "\n[1,2]\n" + b, {1, 2}},
      {"carriage returns", a + "\r\n" + b + "\r\n", {1, 2}},
      {"no final line feed", a + "\n" + b, {1, 2}},
      {"not UTF-8 ends the reading", a + "\n{\"op\":\"createdDir\",\"path\":\"/\xFF\"}\n" + b + "\n", {1}},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> indexes;
    // std::get throws on any other kind of entry, so a damaged line can't slip through as
    // something else.
    for (const auto& e : read_entries(c.bytes)) indexes.push_back(std::get<entry::ProjectDone>(e).index);
    EXPECT_EQ(indexes, c.indexes) << c.what;
  }
  // 4294967296 is one more than 32 bits can hold, so the line is refused instead of wrapping to 0.
  // Likewise, the text "true" below doesn't pass for a boolean.
  EXPECT_FALSE(parse_entry_line(R"({"op":"setVerified","path":"/a","bytes":1,"crc":4294967296})"));
  EXPECT_FALSE(parse_entry_line(R"({"op":"runEnded","cancelled":"true"})"));
}

TEST(OrganizeJournal, CreateRefusesAnExistingJournalAndOpenReadsBackWhatWasAppended) {
  TempDir dir;
  auto path = dir / JOURNAL_FILE;
  {
    // The inner scope closes the journal before the file is examined and opened again.
    auto journal = Journal::create(path);
    ASSERT_TRUE(journal) << journal.error();
    for (const auto& e : every_op()) ASSERT_TRUE(journal->append(e));
    EXPECT_EQ(journal->entries(), every_op());
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The journal lists the user's paths, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The refused create must also leave the file as it was, which the entries read by the next open
  // confirm.
  auto again = Journal::create(path);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Tavrin couldn't start its journal: File exists (os error 17)");

  auto opened = Journal::open(path);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->entries(), every_op());
  ASSERT_TRUE(opened->append(entry::ProjectUndone{3}));
  // Opening the file anew shows that the append reached the disk file and not just the list in
  // memory.
  EXPECT_EQ(Journal::open(path)->entries().back(), Entry{entry::ProjectUndone{3}});

  auto missing = Journal::open(dir / "other" / JOURNAL_FILE);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "couldn't open the journal: No such file or directory (os error 2)");
}

TEST(OrganizeJournal, AFailedWriteOrFlushLeavesTheEntriesAsTheyWereAndLaterLinesReadable) {
  faults::reset();
  TempDir dir;
  auto journal = Journal::create(dir / JOURNAL_FILE);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->append(entry::ProjectStarted{0, "A"}));

  faults::fail_call(faults::Call::Write, 1, ENOSPC);
  auto full = journal->append(entry::CreatedDir{"/A"});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Tavrin couldn't write its journal: No space left on device (os error 28)");
  EXPECT_EQ(journal->entries().size(), 1u);

  faults::fail_call(faults::Call::Fsync, 1, EIO);
  auto unflushed = journal->append(entry::CreatedDir{"/B"});
  ASSERT_FALSE(unflushed);
  EXPECT_EQ(unflushed.error(), "Tavrin couldn't write its journal: Input/output error (os error 5)");
  // The list holds confirmed entries only, so after a failed flush it can be shorter than the
  // file.
  EXPECT_EQ(journal->entries().size(), 1u);
  faults::reset();

  // Part of a line left by a full disk must not swallow the next one.
  faults::tear_write(1, ENOSPC);
  ASSERT_FALSE(journal->append(entry::CreatedDir{"/C"}));
  faults::reset();
  // Written straight after the torn piece of "/C", this entry would share its line and be lost
  // with it. The piece has to be ended or removed first.
  ASSERT_TRUE(journal->append(entry::CreatedDir{"/D"}));
  // The flushed-but-unconfirmed "/B" line is on disk: readers take it as a change that may have happened.
  EXPECT_EQ(Journal::open(dir / JOURNAL_FILE)->entries(),
            (std::vector<Entry>{entry::ProjectStarted{0, "A"}, entry::CreatedDir{"/B"}, entry::CreatedDir{"/D"}}));
}

TEST(OrganizeJournal, OnlyTheFirstJournalProblemIsKept) {
  std::optional<std::string> problem;
  // The function adds the sentence about Undo itself, so callers pass the bare error. The second
  // call changes nothing, which keeps the first cause in the message.
  note_journal_problem(problem, "Tavrin couldn't write its journal: disk full");
  note_journal_problem(problem, "later");
  EXPECT_EQ(problem, "Tavrin stopped organizing because it couldn't keep its record of this run, so Undo may not "
                     "put everything back. Tavrin couldn't write its journal: disk full");
}

TEST(OrganizeJournal, RunIdsNameSafeFolders) {
  auto id = make_run_id();
  auto dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  // With the process id at the end, two processes running at the same time get different ids.
  EXPECT_EQ(id.substr(dash + 1), std::to_string(::getpid()));
  EXPECT_EQ(*run_folder("/data/organize", id), std::filesystem::path("/data/organize") / id);
  // An id must be one plain folder name. An empty one or "." would mean the parent folder itself,
  // ".." and "/abs" would lead out of it, and "a/b" would add a level. The last string needs its
  // length of 3, or it would end at the NUL and become "a".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", std::string("a\0b", 3)})
    EXPECT_FALSE(run_folder("/data/organize", bad)) << bad;
}

}  // namespace
}  // namespace tavrin::organize_execute
