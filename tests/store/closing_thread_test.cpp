#include "store/closing_thread.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace tavrin::sqlite {
namespace {

// A connection handed over is closed as its owner's own close would have: the large log it wrote
// is copied back and cut, and nothing it committed is lost.
TEST(ClosingThread, ClosesAHandedOverConnectionAsItsOwnerWould) {
  test::TempDir dir;
  const auto path = (dir / "library.sqlite").string();
  auto writer = Connection::open(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                           "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"));
  {
    auto tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    const std::string body(2000, 'x');
    for (int i = 0; i < 4000; ++i)
      ASSERT_TRUE(writer->prepare_cached("INSERT INTO t (body) VALUES (?1)")->bind(1, body).run());
    ASSERT_TRUE(tx->commit());
  }
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), WAL_RESET_BYTES);

  close_later(std::move(*writer));
  wait_for_closes();
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
  auto reader = Connection::open(path);
  ASSERT_TRUE(reader);
  auto count = reader->prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->int64(0), 4000);
}

}  // namespace
}  // namespace tavrin::sqlite
