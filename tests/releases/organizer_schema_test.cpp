/*
 * Checks how the organizer tables are brought up to date in place. ensure_columns is tried on a
 * small table of its own, and initialize_schema on a whole library, both new and with a column
 * taken away. Column order is compared as well as column names, since added columns go to the end
 * of a table.
 */
#include "releases/organizer_schema.hpp"

#include <gtest/gtest.h>

#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::releases {
namespace {

using Columns = std::vector<std::string>;

TEST(OrganizerSchema, AddsOnlyMissingColumnsInListOrderAndStopsAtTheFirstFailure) {
  test::TempDir dir;
  auto db = test::open_db(dir / "library.sqlite");
  ASSERT_TRUE(db.exec("CREATE TABLE t (a TEXT, c TEXT); INSERT INTO t VALUES ('x', 'y');"));
  // The table already has a and c, so only b and d are added, giving a, c, b, d.
  const ColumnSpec columns[] = {{"b", "INTEGER NOT NULL DEFAULT 7"}, {"c", "TEXT"}, {"d", "REAL"}};
  ASSERT_TRUE(ensure_columns(db, "t", columns));
  EXPECT_EQ(test::column_names(db, "t"), (Columns{"a", "c", "b", "d"}));
  // The row that was there before the change gets the default.
  EXPECT_EQ(test::value(db, "SELECT b FROM t"), "7");

  const ColumnSpec failing[] = {{"e", "TEXT"}, {"f", "INTEGER NOT NULL"}, {"g", "TEXT"}};
  EXPECT_FALSE(ensure_columns(db, "t", failing));  // NOT NULL without a default on a filled table
  // e was added before f failed and it stays; g was never reached. A failure does not undo the
  // columns before it.
  EXPECT_EQ(test::column_names(db, "t"), (Columns{"a", "c", "b", "d", "e"}));
}

TEST(OrganizerSchema, RunsTwiceWithoutChangeAndFillsAGapInAnOldTable) {
  test::TempDir dir;
  auto path = dir / "library.sqlite";
  auto db = test::open_db(path);
  ASSERT_TRUE(initialize_schema(db));
  auto columns = test::column_names(db, "organizer_bounces");
  // The dump after the first run is the reference: a second run must leave the same content.
  auto first = test::dump(path);
  ASSERT_TRUE(initialize_schema(db));
  EXPECT_EQ(test::dump(path), first);

  // A library whose mixes lack only bit_depth gets exactly that column.
  ASSERT_TRUE(db.exec("ALTER TABLE organizer_bounces DROP COLUMN bit_depth;"));
  ASSERT_TRUE(initialize_schema(db));
  auto after = test::column_names(db, "organizer_bounces");
  // The column comes back at the end of the table, so the expected list moves it there too.
  columns.erase(std::find(columns.begin(), columns.end(), "bit_depth"));
  columns.push_back("bit_depth");
  EXPECT_EQ(after, columns);
}

}  // namespace
}  // namespace tavrin::releases
