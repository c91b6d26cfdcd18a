#include "store/storage_state.hpp"

#include <gtest/gtest.h>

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

  state.configure("tavrin-studio.sqlite");
  EXPECT_EQ(state.app_data_dir_path().value(), std::filesystem::path());
  EXPECT_EQ(state.organizer_assets_dir().value(), std::filesystem::path("organizer"));
}

TEST(StorageState, OpeningInAMissingFolderIsACodedErrorAndCreatesNothing) {
  test::TempDir dir;
  StorageState state;
  state.configure(dir / "missing" / DATABASE_FILE_NAME);
  auto connection = state.open_connection();
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), "[LIBRARY_OPEN] Opening your library: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace tavrin
