#include "read_models/report/work_sections.hpp"

#include <unordered_set>

namespace tavrin::report {

std::vector<WorkSection> work_sections(const std::vector<Decision>& decisions, bool unique) {
  std::vector<WorkSection> sections;
  sections.reserve(WORK_KIND_COUNT);
  for (const auto& c : work_categories())
    sections.push_back(WorkSection{c.id, std::string(c.label), std::string(c.description), std::string(c.evidence_rule)});
  std::array<std::unordered_set<std::string_view>, WORK_KIND_COUNT> seen;
  for (const auto& d : decisions) {
    const auto at = static_cast<std::size_t>(d.work_kind);
    auto& section = sections[at];
    section.decision_count++;
    section.decision_ids.push_back(d.id);
    if (unique) {
      section.evidence_ids.insert(section.evidence_ids.end(), d.evidence_ids.begin(), d.evidence_ids.end());
      continue;
    }
    for (const auto& id : d.evidence_ids) {
      // Views into the decisions, which outlive this call.
      if (!seen[at].insert(id).second) continue;
      section.evidence_ids.push_back(id);
    }
  }
  for (auto& section : sections) section.source_event_count = double(section.evidence_ids.size());
  return sections;
}

}  // namespace tavrin::report
