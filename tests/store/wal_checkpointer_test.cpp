#include "store/wal_checkpointer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "store/sqlite.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::sqlite {
namespace {

constexpr const char* BODIES_TABLE = "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL);";

// `rows` rows of `size` bytes each in one transaction: enough of them leave a log of megabytes.
void write_rows(Connection& connection, int rows, std::size_t size = 2000) {
  auto tx = Transaction::begin(connection);
  ASSERT_TRUE(tx);
  const std::string body(size, 'x');
  for (int i = 0; i < rows; ++i)
    ASSERT_TRUE(connection.prepare_cached("INSERT INTO t (body) VALUES (?1)")->bind(1, body).run());
  ASSERT_TRUE(tx->commit());
}

// The database and its log gone, for a case that runs twice in one folder.
void remove_library(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
}

// A writer with its own checkpoints off leaves everything in the log; the checkpointer copies
// it back while the writer's connection stays open, and stops when destroyed.
TEST(WalCheckpointer, CopiesTheLogBackWhileTheWriterKeepsItsConnection) {
  test::TempDir dir;
  auto path = dir / "library.sqlite";
  auto writer = Connection::open(path.string());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec(std::string("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;") + BODIES_TABLE));
  ASSERT_NO_FATAL_FAILURE(write_rows(*writer, 2000, 1000));
  const auto before = std::filesystem::file_size(path);
  ASSERT_LT(before, 100'000u);

  {
    WalCheckpointer checkpointer(path, std::chrono::milliseconds(10));
    EXPECT_TRUE(test::eventually("the log copied into the library", [&] { return std::filesystem::file_size(path) >= 2'000'000u; }));
  }
  EXPECT_GE(std::filesystem::file_size(path), 2'000'000u);
  auto count = writer->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 2000);
}

// While the checkpointer keeps the log, a closing connection leaves even a large log alone: a
// truncating checkpoint there would hold up the writer.
TEST(WalCheckpointer, ClosingConnectionsLeaveAKeptLogAlone) {
  test::TempDir dir;
  auto path = dir / "library.sqlite";
  auto large_log_after_close = [&](bool kept) {
    remove_library(path);
    std::optional<WalCheckpointer> keeper;
    if (kept) keeper.emplace(path, std::chrono::hours(1));
    auto writer = Connection::open(path.string());
    EXPECT_TRUE(writer->exec(std::string("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;") + BODIES_TABLE));
    write_rows(*writer, 3000);
    { auto other = Connection::open(path.string()); }
    return std::filesystem::file_size(path.string() + "-wal") > 4u * 1024 * 1024;
  };
  EXPECT_TRUE(large_log_after_close(true));
  EXPECT_FALSE(large_log_after_close(false)) << "without a keeper, closing resets a large log";
}

// While the checkpointer keeps the log, another connection's commit copies nothing back: SQLite's
// automatic checkpoint would run inside the commit that takes the log past 1,000 pages, under the
// storage lock, and on a large library hold the capture writer up for hundreds of ms.
TEST(WalCheckpointer, CommitsOfOtherConnectionsLeaveAKeptLogToIt) {
  test::TempDir dir;
  auto path = dir / "library.sqlite";
  auto copied_back_at_commit = [&](bool kept) {
    remove_library(path);
    {
      auto setup = Connection::open(path.string());
      EXPECT_TRUE(setup->exec(std::string("PRAGMA journal_mode = WAL; ") + BODIES_TABLE));
    }
    std::optional<WalCheckpointer> keeper;
    if (kept) keeper.emplace(path, std::chrono::hours(1));
    // A command's connection, opened as every command opens its own, with no settings of its own.
    auto command = Connection::open(path.string());
    write_rows(*command, 3000);
    return std::filesystem::file_size(path) > 4u * 1024 * 1024;
  };
  EXPECT_FALSE(copied_back_at_commit(true));
  EXPECT_TRUE(copied_back_at_commit(false)) << "without a keeper, the commit checkpoints as SQLite does by default";
}

// The capture writer's commits never cut the log file back (cutting a large log inside a commit
// stalled capture for over a second); the checkpointer does, once the log is copied and quiet.
TEST(WalCheckpointer, ALargeLogIsCutBackByTheCheckpointerNotByTheWritersCommit) {
  test::TempDir dir;
  auto path = dir / "library.sqlite";
  const auto log = path.string() + "-wal";
  auto writer = Connection::open(path.string());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec(std::string("PRAGMA journal_mode = WAL; ") + BODIES_TABLE));
  ASSERT_TRUE(WalCheckpointer::hand_over(*writer));
  ASSERT_NO_FATAL_FAILURE(write_rows(*writer, 3000));
  ASSERT_GT(std::filesystem::file_size(log), WAL_RESET_BYTES);

  // Everything copied back: the writer's next commit starts the log over and leaves the file as
  // large as it was.
  ASSERT_TRUE(writer->exec("PRAGMA wal_checkpoint(PASSIVE)"));
  ASSERT_NO_FATAL_FAILURE(write_rows(*writer, 1));
  EXPECT_GT(std::filesystem::file_size(log), WAL_RESET_BYTES);

  WalCheckpointer checkpointer(path, std::chrono::milliseconds(10));
  EXPECT_TRUE(test::eventually("the log cut", [&] { return std::filesystem::file_size(log) <= WAL_RESET_BYTES; }));
  EXPECT_LE(std::filesystem::file_size(log), WAL_RESET_BYTES);
  ASSERT_NO_FATAL_FAILURE(write_rows(*writer, 1));  // the writer goes on with the cut log
  auto count = writer->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 3002);
}

}  // namespace
}  // namespace tavrin::sqlite
