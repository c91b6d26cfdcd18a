/*
 * Checks that resuming the current take makes one active in a new library, finds the same one
 * after a restart, and fails when no library was opened.
 */
#include "app/current_take.hpp"

#include <gtest/gtest.h>

#include "app/library_setup.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

TEST(CurrentTake, StartCreatesATakeAndTheNextStartResumesIt) {
  test::TempDir dir;
  std::optional<std::string> first_id;
  {
    AppState app;
    ASSERT_TRUE(open_library(app, dir.path()));
    auto first = resume_current_take(app);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    first_id = *first;
    auto status = app.session->value.status();
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.session_id, *first);
  }
  // The first AppState was destroyed with its scope, so the id can reach this one only through
  // what was stored in `dir`.
  AppState again;
  ASSERT_TRUE(open_library(again, dir.path()));
  auto second = resume_current_take(again);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, first_id);
  EXPECT_EQ(again.session->value.status().session_id, first_id);
}

TEST(CurrentTake, UnconfiguredStorageFails) {
  AppState app;
  auto take = resume_current_take(app);
  ASSERT_FALSE(take);
  EXPECT_EQ(take.error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tavrin
