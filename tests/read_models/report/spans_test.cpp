#include "read_models/report/spans.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::report {
namespace {

TEST(ReportSpans, BarRangeCountsAnEndOnABarLineToTheBarBefore) {
  struct Case {
    double start, end, bpb;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, 8, 4, "Bar 1–2"}, {0, 4, 4, "Bar 1"}, {4, 9, 4, "Bar 2–3"}, {4, 4, 4, "Bar 2"},
      {0, 3, 3, "Bar 1"},   {5, 2, 4, "Bar 2"}, {-1, 4, 4, "Bar 0–1"},
  };
  for (const Case& c : cases) EXPECT_EQ(bar_range(c.start, c.end, c.bpb), c.text) << c.start << " to " << c.end;
}

TEST(ReportSpans, LengthInBarsAndBeatsRoundedAsTheInterfaceRoundsThem) {
  struct Case {
    double beats;
    std::optional<double> bpb;
    std::string text;
  };
  const std::vector<Case> cases = {
      {6, 4, "1 bar 2 beats"},
      {8, 4, "2 bars"},
      {3, 4, "3 beats"},
      {0, 4, "0 beats"},
      {4.5, 4, "1 bar 0.5 beats"},
      // The bar count allows for a beat short of a bar line, the rest is rounded to hundredths after.
      {7.999999, 4, "1 bar 4 beats"},
      {2.5, std::nullopt, "2.5 beats"},
      {1, std::nullopt, "1 beat"},
      {2.333, std::nullopt, "2.33 beats"},
      // 1.005 * 100 is 100.49999…: rounds down, and one beat is worded in the singular.
      {1.005, std::nullopt, "1 beat"},
  };
  for (const Case& c : cases) EXPECT_EQ(length_text(c.beats, c.bpb), c.text) << c.beats;
}

TEST(ReportSpans, BeatsPerBarOnlyFromAMeterThatHeldStill) {
  ProjectSchema six_eight;
  six_eight.signature_numerator = 6;
  six_eight.signature_denominator = 8;
  EXPECT_EQ(beats_per_bar(&six_eight), 3.0);

  ProjectSchema changed = six_eight;
  changed.meter_changed = true;
  ProjectSchema zero = six_eight;
  zero.signature_denominator = 0;
  ProjectSchema missing = six_eight;
  missing.signature_numerator.reset();
  for (const ProjectSchema* schema : std::vector<const ProjectSchema*>{&changed, &zero, &missing, nullptr}) {
    EXPECT_EQ(beats_per_bar(schema), std::nullopt);
  }
}

TEST(ReportSpans, SpanChangeNamesWhatMovedAndWhatChangedLength) {
  struct Case {
    Span span;
    Text name;
    std::optional<double> bpb;
    std::string subject, outcome;
  };
  const std::vector<Case> cases = {
      {{8, 16, 0, 4}, "Hook", 4, "Clip moved and resized", "Hook · 1 bar → 2 bars · Bar 1 → Bar 3"},
      {{0.5, 4.5, 0, 4}, std::nullopt, std::nullopt, "Clip moved", "beat 0 → beat 0.5"},
      // A move inside one bar says nothing when positions are in bars; an empty name is no name.
      {{0.5, 4.5, 0, 4}, "", 4, "Clip moved", ""},
      // Differences of a millionth of a beat or less are no change.
      {{0, 4.0000001, 0, 4}, "x", 4, "Clip moved", "x"},
      {{2, 4, 0, 4}, "x", std::nullopt, "Clip resized", "x · 4 beats → 2 beats · beat 0 → beat 2"},
  };
  for (const Case& c : cases) {
    const std::optional<SpanChange> change = span_change(c.span, c.name, c.bpb);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->subject, c.subject);
    EXPECT_EQ(change->outcome, c.outcome);
  }
  EXPECT_EQ(span_change({0.5, 4.5, 0, std::nullopt}, "x", 4), std::nullopt);
}

}  // namespace
}  // namespace tavrin::report
