#include "store/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <filesystem>

#include "support/test_support.hpp"

namespace tavrin::sqlite {
namespace {

TEST(Sqlite, WriteAheadLogStaysBoundedAcrossShortLivedConnections) {
  test::TempDir dir;
  auto path = (dir / "library.sqlite").string();
  {
    auto db = Connection::open(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"));
  }
  const std::string body(2000, 'x');
  // About 40 MB written, one connection per batch, as the capture worker does.
  for (int batch = 0; batch < 100; ++batch) {
    auto db = Connection::open(path);
    ASSERT_TRUE(db);
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 200; ++i) {
      auto insert = db->prepare_cached("INSERT INTO t (body) VALUES (?1)");
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind(1, body).run());
    }
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_LT(std::filesystem::file_size(path + "-wal"), 16u * 1024 * 1024);
  auto db = Connection::open(path);
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 20000);
}

// Counting them takes a lock of the whole process per allocation, which readers on several threads
// (a connection's schema alone is thousands of allocations) spent most of their time waiting on.
TEST(Sqlite, ConnectionsLeaveSQLitesAllocationsUncounted) {
  test::TempDir dir;
  auto db = Connection::open((dir / "library.sqlite").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO t (body) VALUES ('x');"));
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

TEST(Sqlite, UncommittedTransactionRollsBack) {
  test::TempDir dir;
  auto db = Connection::open((dir / "x.sqlite").string());
  ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
  }
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 0);
}

TEST(Sqlite, AReadThenWriteTransactionWaitsForAnotherWriter) {
  // A transaction that reads first and upgrades later is refused at once while another
  // connection writes; one that takes the write lock at its start waits like any statement.
  test::TempDir dir;
  const std::string path = (dir / "x.sqlite").string();
  auto db = Connection::open(path);
  ASSERT_TRUE(db->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)"));
  auto holder = Connection::open(path);
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(holder->exec("COMMIT"));
  });
  auto tx = Transaction::begin(*db);
  auto read = db->prepare("SELECT count(*) FROM t");
  bool stepped = tx && read && read->step().value_or(false);
  read = Statement();
  auto wrote = db->exec("INSERT INTO t VALUES (2)");
  bool committed = tx && tx->commit().has_value();
  release.join();
  ASSERT_TRUE(tx) << tx.error();
  EXPECT_TRUE(stepped);
  EXPECT_TRUE(wrote) << wrote.error();
  EXPECT_TRUE(committed);
  auto count = db->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 2);
}

}  // namespace
}  // namespace tavrin::sqlite
