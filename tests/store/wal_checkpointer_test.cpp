#include "store/wal_checkpointer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "store/sqlite.hpp"
#include "support/test_support.hpp"

namespace tavrin::sqlite {
namespace {

// A writer with its own checkpoints off leaves everything in the log; the checkpointer copies
// it back while the writer's connection stays open, and stops when destroyed.
TEST(WalCheckpointer, CopiesTheLogBackWhileTheWriterKeepsItsConnection) {
  test::TempDir dir;
  auto path = dir / "library.sqlite";
  auto writer = Connection::open(path.string());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                           "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"));
  auto tx = Transaction::begin(*writer);
  ASSERT_TRUE(tx);
  const std::string body(1000, 'x');
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(writer->prepare_cached("INSERT INTO t (body) VALUES (?1)")->bind(1, body).run());
  ASSERT_TRUE(tx->commit());
  const auto before = std::filesystem::file_size(path);
  ASSERT_LT(before, 100'000u);

  {
    WalCheckpointer checkpointer(path, std::chrono::milliseconds(10));
    for (int tries = 0; std::filesystem::file_size(path) < 2'000'000u && tries < 500; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::optional<WalCheckpointer> keeper;
    if (kept) keeper.emplace(path, std::chrono::hours(1));
    auto writer = Connection::open(path.string());
    EXPECT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                             "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"));
    auto tx = Transaction::begin(*writer);
    for (int i = 0; i < 3000; ++i)
      EXPECT_TRUE(writer->prepare_cached("INSERT INTO t (body) VALUES (?1)")->bind(1, std::string(2000, 'x')).run());
    EXPECT_TRUE(tx->commit());
    { auto other = Connection::open(path.string()); }
    return std::filesystem::file_size(path.string() + "-wal") > 4u * 1024 * 1024;
  };
  EXPECT_TRUE(large_log_after_close(true));
  EXPECT_FALSE(large_log_after_close(false)) << "without a keeper, closing resets a large log";
}

}  // namespace
}  // namespace tavrin::sqlite
