// Repairing invalid UTF-8 in place: the same text the copying repair gives, inside the string's own
// capacity, or nothing changed when the repaired text would not fit.
#include <gtest/gtest.h>

#include <random>

#include "core/utf8.hpp"

namespace tavrin::utf8 {
namespace {

// The text in a buffer of exactly `capacity` bytes.
std::string with_capacity(std::string_view text, size_t capacity) {
  std::string out;
  out.reserve(capacity);
  out.assign(text);
  return out;
}

TEST(RepairInPlace, GivesWhatTheCopyingRepairGives) {
  std::vector<std::string> cases = {
      "",
      "plain ascii",
      "x\xff\xfey",                      // two stray bytes: each its own replacement
      "a\xe2\x82",                       // a sequence cut short at the end: one replacement
      "\xf0\x9f\x8e" "b",                // the longest maximal subpart (three bytes)
      "\xed\xa0\x80",                    // a surrogate: three replacements
      "\xc0\xaf\xe0\x80\xbf",            // overlong forms
      "caf\xc3\xa9 \xf4\x90\x80\x80 \xf0\x9f\x8e\xb5",  // valid around a value past U+10FFFF
  };
  std::minstd_rand draw(11);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(1 + draw() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(draw() % 3 == 0 ? 0x80 + draw() % 0x80 : 'a' + draw() % 26);
    cases.push_back(bytes);
  }
  for (const auto& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    std::string text = with_capacity(bytes, 3 * bytes.size() + 16);
    const char* buffer = text.data();
    ASSERT_TRUE(repair_in_place(text));
    EXPECT_EQ(text, lossy(std::string_view(bytes)));
    EXPECT_EQ(text.data(), buffer) << "the text moved to another buffer";
  }
}

TEST(RepairInPlace, RepairsWithinTheCapacityAtTheByteAndNotOnePast) {
  // 40 stray bytes among text grow it by 80 bytes.
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += std::string(1000, 'a') + "\xff";
  const std::string repaired = lossy(std::string_view(bytes));
  ASSERT_EQ(repaired.size(), bytes.size() + 80);

  std::string fits = with_capacity(bytes, repaired.size());
  ASSERT_EQ(fits.capacity(), repaired.size());
  EXPECT_TRUE(repair_in_place(fits));
  EXPECT_EQ(fits, repaired);

  std::string short_by_one = with_capacity(bytes, repaired.size() - 1);
  ASSERT_EQ(short_by_one.capacity(), repaired.size() - 1);
  EXPECT_FALSE(repair_in_place(short_by_one));
  EXPECT_EQ(short_by_one, bytes) << "a refused repair leaves the text as it was";
}

}  // namespace
}  // namespace tavrin::utf8
