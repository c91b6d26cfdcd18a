/*
 * Checks how decisions are grouped into work sections: there is one section per WorkKind, in enum
 * order, and each gathers the decisions of its kind and their evidence.
 */
#include <gtest/gtest.h>

#include "read_models/report/work_sections.hpp"

namespace tavrin::report {
namespace {

Decision work_sections_decision(std::string id, WorkKind kind, std::vector<ItemPlace> evidence) {
  Decision d;
  d.id = std::move(id);
  d.work_kind = kind;
  d.evidence = std::move(evidence);
  return d;
}

TEST(ReportWorkSections, OneSectionPerCategoryInTableOrderEvenWhenEmpty) {
  const auto sections = work_sections({});
  ASSERT_EQ(sections.size(), WORK_KIND_COUNT);
  const std::vector<std::string> labels = {"Writing",      "Recording & performance", "Sound & samples", "Arrangement",
                                           "Mixing",       "Project changes",         "Marked moments"};
  // The index doubles as the enum value, so reordering WorkKind or the section table fails here.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(sections[i].kind, WorkKind(i));
    EXPECT_EQ(sections[i].label, labels[i]);
    EXPECT_EQ(sections[i].decision_count, 0);
  }
  EXPECT_EQ(sections[2].description, "The source, tone, timing, or texture of a sound changed.");
  EXPECT_EQ(sections[6].evidence_rule, "The producer created a Tavrin moment or keeper note.");
}

TEST(ReportWorkSections, EvidenceSharedWithinASectionCountsOnceUnlessDeclaredUnique) {
  const std::vector<Decision> decisions = {
      work_sections_decision("d1", WorkKind::sound, {1, 2}),
      work_sections_decision("d2", WorkKind::mixing, {2}),
      work_sections_decision("d3", WorkKind::sound, {2, 3}),
  };
  struct Case {
    bool unique;
    std::vector<ItemPlace> sound;
  };
  // Sound gathers {1, 2} from d1 and {2, 3} from d3. By default the repeated 2 is dropped, leaving
  // three items; with the flag set the lists are joined unchecked, so 2 stays twice and the count
  // is four.
  for (const Case& c : {Case{false, {1, 2, 3}}, Case{true, {1, 2, 2, 3}}}) {
    const auto sections = work_sections(decisions, c.unique);
    const auto& sound = sections[std::size_t(WorkKind::sound)];
    const auto& mixing = sections[std::size_t(WorkKind::mixing)];
    // These are positions in the input, not ids: d1 is at 0 and d3 at 2, while d2 at 1 belongs to
    // mixing.
    EXPECT_EQ(sound.decisions, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(sound.decision_count, 2);
    EXPECT_EQ(sound.evidence, c.sound) << c.unique;
    EXPECT_EQ(sound.source_event_count, double(c.sound.size()));
    // Another section sees the same evidence afresh.
    EXPECT_EQ(mixing.evidence, (std::vector<ItemPlace>{2}));
    EXPECT_EQ(mixing.source_event_count, 1);
  }
}

}  // namespace
}  // namespace tavrin::report
