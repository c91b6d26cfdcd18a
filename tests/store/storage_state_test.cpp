/*
 * Checks how StorageState turns its configured database path into folders and connections, and
 * what it reports when it can't. The failure cases compare whole error strings, so a reworded
 * message fails here. The connection cases work in a temporary folder, and the last one sets a
 * read connection beside a writing one on the same initialized database.
 */
#include "store/storage_state.hpp"

#include <gtest/gtest.h>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

TEST(StorageState, UnconfiguredAndParentlessPathsFailPlainly) {
  StorageState state;
  EXPECT_EQ(state.open_connection().error(), "Database path has not been configured");
  EXPECT_EQ(state.app_data_dir_path().error(), "Database path has not been configured");
  EXPECT_EQ(state.organizer_assets_dir().error(), "Database path has not been configured");

  state.configure("/");
  EXPECT_EQ(state.app_data_dir_path().error(), "Database path has no parent directory");
  EXPECT_EQ(state.organizer_assets_dir().error(), "Database path has no parent directory");

  // A bare file name has an empty parent path, which counts as a value and not an error, so the
  // organizer folder comes out relative.
  state.configure("tavrin-studio.sqlite");
  EXPECT_EQ(state.app_data_dir_path().value(), std::filesystem::path());
  EXPECT_EQ(state.organizer_assets_dir().value(), std::filesystem::path("organizer"));
}

TEST(StorageState, OpeningInAMissingFolderIsACodedErrorAndCreatesNothing) {
  test::TempDir dir;
  StorageState state;
  // SQLite can create a missing database file but not the folder around it, so the open itself
  // fails.
  state.configure(dir / "missing" / DATABASE_FILE_NAME);
  auto connection = state.open_connection();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "[LIBRARY_OPEN] Opening your library: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(StorageState, AReadConnectionKeepsItsSnapshotAndRefusesWrites) {
  test::TempDir dir;
  StorageState state;
  state.configure(dir / DATABASE_FILE_NAME);
  ASSERT_TRUE(storage::initialize_database(*state.db_path));
  auto count = [](sqlite::Connection& connection) {
    return test::value(connection, "SELECT COUNT(*) FROM planner_tasks");
  };
  auto insert = [](sqlite::Connection& connection, const std::string& id) {
    return connection.exec("INSERT INTO planner_tasks (id, title, due_date, task_type, created_at_ms, updated_at_ms) "
                           "VALUES ('" + id + "', 'Mix', '2026-01-01', 'mix', 1, 1)");
  };

  auto reader = state.for_reading().open_connection();
  ASSERT_TRUE(reader) << reader.error();
  // This count must run before the insert: the first read fixes what the reader sees, and a later
  // one could return 1.
  EXPECT_EQ(count(*reader), "0");  // the snapshot starts here
  auto writer = state.open_connection();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(insert(*writer, "t1"));  // commits beside the open read
  EXPECT_EQ(count(*reader), "0");
  EXPECT_EQ(count(*writer), "1");

  // The id differs from the writer's, so a duplicate key can't be the reason for the refusal.
  auto refused = insert(*reader, "t2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "attempt to write a readonly database");
}

}  // namespace
}  // namespace tavrin
