#include <gtest/gtest.h>

#include "read_models/report/work_sections.hpp"

namespace tavrin::report {
namespace {

Decision work_sections_decision(std::string id, WorkKind kind, std::vector<std::string> evidence) {
  Decision d;
  d.id = std::move(id);
  d.work_kind = kind;
  d.evidence_ids = std::move(evidence);
  return d;
}

TEST(ReportWorkSections, OneSectionPerCategoryInTableOrderEvenWhenEmpty) {
  const auto sections = work_sections({});
  ASSERT_EQ(sections.size(), WORK_KIND_COUNT);
  const std::vector<std::string> labels = {"Writing",      "Recording & performance", "Sound & samples", "Arrangement",
                                           "Mixing",       "Project changes",         "Marked moments"};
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
      work_sections_decision("d1", WorkKind::sound, {"move:1", "move:2"}),
      work_sections_decision("d2", WorkKind::mixing, {"move:2"}),
      work_sections_decision("d3", WorkKind::sound, {"move:2", "move:3"}),
  };
  struct Case {
    bool unique;
    std::vector<std::string> sound;
  };
  for (const Case& c : {Case{false, {"move:1", "move:2", "move:3"}}, Case{true, {"move:1", "move:2", "move:2", "move:3"}}}) {
    const auto sections = work_sections(decisions, c.unique);
    const auto& sound = sections[std::size_t(WorkKind::sound)];
    const auto& mixing = sections[std::size_t(WorkKind::mixing)];
    EXPECT_EQ(sound.decision_ids, (std::vector<std::string>{"d1", "d3"}));
    EXPECT_EQ(sound.decision_count, 2);
    EXPECT_EQ(sound.evidence_ids, c.sound) << c.unique;
    EXPECT_EQ(sound.source_event_count, double(c.sound.size()));
    // Another section sees the same evidence afresh.
    EXPECT_EQ(mixing.evidence_ids, (std::vector<std::string>{"move:2"}));
    EXPECT_EQ(mixing.source_event_count, 1);
  }
}

}  // namespace
}  // namespace tavrin::report
