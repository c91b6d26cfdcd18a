/*
 * Checks how a report turns numbers, text, versions and work kinds into what it shows, by
 * comparing each helper's result with a literal expectation. Mostly these are tables of inputs
 * chosen near a boundary, where a plainer C++ conversion would give another answer. The tests
 * share no state and can run in any order.
 */
#include "read_models/report/report_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "read_models/report/work.hpp"

namespace tavrin::report {
namespace {

struct ReportTextNumberCase {
  double n;
  const char* text;
};

// Expected texts are what the interface's script prints for the same numbers.
TEST(ReportText, NumbersPrintAsTheScriptPrintsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain digits run from 0.000001 up to just below 1e21, and outside that range the exponent form
  // takes over. Digits are the fewest that read back as the same double, so 0.1 + 0.2 shows its
  // error while 0.1 stays short. Negative zero loses its sign.
  const ReportTextNumberCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {0.1 + 0.7, "0.7999999999999999"},
      {12345.678, "12345.678"},
      {100, "100"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1e22, "1e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740994.0, "9007199254740994"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {123e-20, "1.23e-18"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.n), c.text) << c.text;
}

TEST(ReportText, RoundingFollowsTheScript) {
  // Math.round: halves towards +infinity, no error from adding a half, negative results keep -0.
  const std::pair<double, double> rounds[] = {
      {0.49999999999999994, 0}, {2.5, 3}, {-2.5, -2}, {-1.5, -1}, {100.49999999999999, 100}, {43.5, 44},
  };
  // 0.49999999999999994 must give 0, though adding 0.5 to it in a double yields exactly 1.
  for (const auto& [n, r] : rounds) EXPECT_EQ(js_round(n), r) << n;
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(js_round(-0.4)));
  EXPECT_TRUE(std::signbit(js_round(-0.5)));

  // toFixed(1): the exact binary value decides, an exact half goes away from zero.
  const std::pair<double, const char*> fixed[] = {
      {1.25, "1.3"}, {1.35, "1.4"}, {0.05, "0.1"}, {0.15, "0.1"}, {120.25, "120.3"},
      {-1.25, "-1.3"}, {99.95, "100.0"}, {-0.0, "0.0"}, {-0.04, "-0.0"}, {2, "2.0"}, {1e21, "1e+21"},
      {1762389242009735.25, "1762389242009735.3"}, {-544329742149312.25, "-544329742149312.3"},
  };
  // 0.15 is stored slightly below its decimal value and gives 0.1, while 1.35 is stored slightly
  // above and gives 1.4.
  for (const auto& [n, text] : fixed) EXPECT_EQ(fixed_text(n, 1), text) << n;

  const std::pair<double, const char*> shorts[] = {
      {2, "2"}, {1.005, "1"}, {2.675, "2.68"}, {-1.234, "-1.23"}, {1.255, "1.25"}, {0.001, "0"},
  };
  // These fit rounding n * 100 and dividing by 100: 2.675 * 100 is 267.5 in a double, hence 2.68,
  // but 1.005 * 100 falls just under 100.5, hence 1.
  for (const auto& [n, text] : shorts) EXPECT_EQ(short_number(n), text) << n;
  EXPECT_EQ(beat_text(3.5), "beat 3.5");
  // The percentage wins over the value with a unit when both are given.
  EXPECT_EQ(value_display(std::nullopt, 33.35, 7, "dB"), "33.4%");
  EXPECT_EQ(value_display(std::nullopt, -0.04, std::nullopt, std::nullopt), "0%");
  // A display text of "0" does not count, so the value and its trimmed unit are used, without a
  // minus sign on the rounded zero.
  EXPECT_EQ(value_display(" 0 ", std::nullopt, -0.001, " dB "), "0 dB");
  EXPECT_EQ(value_display(" -6 dB ", 1, 1, "dB"), "-6 dB");
  EXPECT_EQ(value_display(std::nullopt, std::nan(""), std::nullopt, "dB"), "—");
}

TEST(ReportText, TrimAndLowerUseTheScriptsCharacterRules) {
  // The script trims U+FEFF and U+3000 but keeps U+0085 and U+180E.
  EXPECT_EQ(trim(" \u0085a\uFEFF\u3000\n"), "\u0085a");
  EXPECT_EQ(trim("\u00a0x\u2028"), "x");
  EXPECT_EQ(trim("\u180e x"), "\u180e x");
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(to_lower("ΟΔΟΣ İstanbul ÀB"), "οδος i\u0307stanbul àb");
  // A sigma becomes the final form only at the end of a word after another letter, so the lone one
  // stays σ.
  EXPECT_EQ(to_lower("ΣΑΣ Σ"), "σας σ");
  EXPECT_EQ(to_lower("Bass 2"), "bass 2");
  EXPECT_EQ(lower(std::nullopt), "");

  EXPECT_FALSE(counts(std::nullopt));
  EXPECT_FALSE(counts(" 0 "));
  EXPECT_FALSE(counts("\u3000"));
  // Only a trimmed text of exactly "0" is treated like an empty one.
  EXPECT_TRUE(counts("00"));
  EXPECT_EQ(named("  Bass "), "Bass");
  EXPECT_EQ(named("0"), std::nullopt);
}

TEST(ReportText, PluralsAndVersions) {
  EXPECT_EQ(plural(1, "take", "takes"), "1 take");
  EXPECT_EQ(plural(0, "take", "takes"), "0 takes");
  EXPECT_EQ(plural(1.5, "bar", "bars"), "1.5 bars");

  const std::pair<const char*, bool> versions[] = {
      {"0.13.0", true}, {"0.13", true}, {"0.12.9", false}, {"1", true}, {"0.13.0.5", true},
      {" 0.13.1b ", true}, {"0.x.14", false}, {"0.13.-1", false}, {"0. 13", true}, {"", false},
      {"0.14beta", true}, {"+0.13.0", true},
  };
  // Absent parts read as zero, so "0.13" passes, and digits before a letter still count, as in
  // "0.14beta".
  for (const auto& [text, at_least] : versions) EXPECT_EQ(version_at_least(text, {0, 13, 0}), at_least) << text;
  EXPECT_FALSE(version_at_least(std::nullopt, {0, 0, 0}));
}

TEST(ReportText, WorkCategoriesInTheReportsOrder) {
  const auto& all = work_categories();
  // Report sections are indexed by the numeric value of WorkKind, so this order must match the
  // enum.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(all[i].id), i);
  EXPECT_EQ(work_kind_name(WorkKind::recording), "recording");
  EXPECT_EQ(category(WorkKind::sound).label, "Sound & samples");
  EXPECT_EQ(category(WorkKind::moment).phrase, "marked moments");
}

}  // namespace
}  // namespace tavrin::report
