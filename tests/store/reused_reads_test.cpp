#include "store/reused_reads.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/storage_state.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::storage {
namespace {

// Descriptors of this process open on `file`: a connection closed for good leaves none.
int open_descriptors_on(const std::filesystem::path& file) {
  int count = 0;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable) == file) ++count;
  }
  return count;
}

std::expected<void, std::string> add_task(sqlite::Connection& connection, const std::string& id) {
  return connection.exec("INSERT INTO planner_tasks (id, title, due_date, task_type, created_at_ms, updated_at_ms) "
                         "VALUES ('" + id + "', 'Mix', '2026-01-01', 'mix', 1, 1)");
}

class ReusedReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.configure(dir / DATABASE_FILE_NAME);
    ASSERT_TRUE(initialize_database(*state.db_path));
  }
  test::TempDir dir;
  StorageState state;
};

TEST_F(ReusedReadsTest, AReusedConnectionReadsAFreshSnapshotAndStillRefusesWrites) {
  const StorageState reading = state.for_reading();
  auto tasks = [](sqlite::Connection& c) { return test::value(c, "SELECT COUNT(*) FROM planner_tasks"); };
  // A connection's own setting tells it from a new one (whose page cache has the default size).
  auto mark = [](sqlite::Connection& c, int size) { ASSERT_TRUE(c.exec(fmt::format("PRAGMA cache_size = {}", size))); };
  auto marked = [](sqlite::Connection& c) { return test::value(c, "PRAGMA cache_size"); };
  ReusedReadConnections reuse(*state.db_path);
  {
    auto reader = reading.open_connection();
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(tasks(*reader), "0");
    mark(*reader, 1234);
  }
  {
    // A writer of the scope's library is never kept for the reads.
    auto writer = state.open_connection();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(add_task(*writer, "t1"));
    mark(*writer, 4321);
  }
  auto again = reading.open_connection();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(marked(*again), "1234");
  EXPECT_EQ(tasks(*again), "1");  // written after the first read's snapshot
  EXPECT_EQ(add_task(*again, "t2").error(), "attempt to write a readonly database");

  // One in use is not handed out twice, nor one of the scope's library to another library's read.
  auto beside = reading.open_connection();
  ASSERT_TRUE(beside);
  EXPECT_NE(marked(*beside), "1234");
  mark(*beside, 777);
  beside = std::unexpected(std::string());  // idle again
  StorageState other;
  other.configure(dir / "other.sqlite");
  ASSERT_TRUE(initialize_database(*other.db_path));
  auto elsewhere = other.for_reading().open_connection();
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(marked(*elsewhere), "777");
}

// A kept connection keeps the pages it read in its cache: a row rewritten in place after its last
// read (the same page, written to the log, then copied back and the log emptied) must still read new.
TEST_F(ReusedReadsTest, AReusedConnectionSeesRowsRewrittenAfterItsLastRead) {
  const StorageState reading = state.for_reading();
  auto title = [](sqlite::Connection& c) { return test::value(c, "SELECT title FROM planner_tasks WHERE id = 't1'"); };
  auto writer = state.open_connection();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(add_task(*writer, "t1"));
  ReusedReadConnections reuse(*state.db_path);
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"Master", ""}, {"Bounce", "PRAGMA main.wal_checkpoint(TRUNCATE)"}, {"Print", "PRAGMA main.wal_checkpoint(PASSIVE)"}};
  std::string before = "Mix";
  for (const auto& [next, then] : writes) {
    {
      auto reader = reading.open_connection();
      ASSERT_TRUE(reader) << reader.error();
      EXPECT_EQ(title(*reader), before);
    }
    ASSERT_TRUE(writer->exec("UPDATE planner_tasks SET title = '" + next + "' WHERE id = 't1'"));
    if (!then.empty()) {
      ASSERT_TRUE(writer->exec(then));
    }
    auto again = reading.open_connection();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(title(*again), next) << then;
    before = next;
  }
}

TEST_F(ReusedReadsTest, TheScopesConnectionsCloseWhenItEnds) {
  const StorageState reading = state.for_reading();
  {
    ReusedReadConnections reuse(*state.db_path);
    { auto idle = reading.open_connection(); }
    auto taken = reading.open_connection();
    auto opened = reading.open_connection();
    ASSERT_TRUE(taken && opened);
    EXPECT_EQ(open_descriptors_on(*state.db_path), 2);
  }
  EXPECT_EQ(open_descriptors_on(*state.db_path), 0);
}

}  // namespace
}  // namespace tavrin::storage
