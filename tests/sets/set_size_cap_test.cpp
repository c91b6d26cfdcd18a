// Both set readers stop at 512 MiB of inflated text. Slow: it inflates about 2 GiB in all.
#include <gtest/gtest.h>

#include <cstring>

#include "sets/als_presets.hpp"
#include "sets/gzip_fixture.hpp"
#include "sets/set_rewrite.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

TEST(SetSizeCap, SlowExactly512MiBIsReadOneByteMoreIsRefused) {
  test::TempDir dir;
  auto letters = [](unsigned char* dst, size_t n) { std::memset(dst, 'a', n); };
  test::write_gzip_stream(dir / "exact.als", als_presets::MAX_SET_BYTES, letters, 1, Z_RLE);
  test::write_gzip_stream(dir / "over.als", als_presets::MAX_SET_BYTES + 1, letters, 1, Z_RLE);
  std::string exact = (dir / "exact.als").string(), over = (dir / "over.als").string();

  EXPECT_EQ(als_presets::read_set_xml(exact).value().size(), als_presets::MAX_SET_BYTES);
  EXPECT_EQ(organize_rewrite::read_set_for_rewrite(exact).value().size(), organize_rewrite::MAX_REWRITE_BYTES);

  EXPECT_EQ(als_presets::read_set_xml(over).error(), "cannot read " + over + ": set is larger than Tavrin will decompress");
  EXPECT_EQ(organize_rewrite::read_set_for_rewrite(over).error(), over + " is larger than Tavrin will rewrite");
}

}  // namespace
}  // namespace tavrin
