// Packed text comes back as it went in, and bytes that are not a whole packed text come back as none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/packed_text.hpp"

namespace tavrin {
namespace {

TEST(PackedText, ComesBackWhole) {
  std::string repeated;
  for (int n = 0; n < 4'000; ++n) repeated += "`A`C@B" + std::to_string(n % 7) + "\n";
  const std::vector<std::string> texts = {"", "search 4\n1\n0\n@", std::string("nul\0inside", 10), repeated};
  for (const std::string& text : texts) {
    const std::string packed = pack_text(text);
    EXPECT_EQ(unpack_text(packed), text) << text.size();
  }
  // What a cold read saves: a part's repeated numbers take a small share of their plain size.
  EXPECT_LT(pack_text(repeated).size(), repeated.size() / 10);
}

TEST(PackedText, BytesThatAreNotAWholePackedTextAreNone) {
  const std::string packed = pack_text(std::string(5'000, 'a') + "tail");
  std::string larger = packed, smaller = packed, huge = packed;
  larger[0] = char(larger[0] + 1);
  smaller[0] = char(smaller[0] - 1);
  huge[3] = char(0x7F);  // 2 GiB: refused before anything is held
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"shorter than its size", "\x05\x00"},
      {"cut short", packed.substr(0, packed.size() - 2)},
      {"said one byte larger", larger},
      {"said one byte smaller", smaller},
      {"said too large to hold", huge},
      {"plain text", "search 3\n1\n9"},
  };
  for (const auto& [what, bytes] : cases) EXPECT_EQ(unpack_text(bytes), std::nullopt) << what;
}

}  // namespace
}  // namespace tavrin
