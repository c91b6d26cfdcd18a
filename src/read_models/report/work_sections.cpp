/*
 * Gathers decisions into one section per work category, in the categories' order and with empty
 * ones kept, so a kind's number finds its section.
 */
#include "read_models/report/work_sections.hpp"

#include <unordered_set>

namespace tavrin::report {

std::vector<WorkSection> work_sections(const std::vector<Decision>& decisions, bool unique) {
  std::vector<WorkSection> sections;
  sections.reserve(WORK_KIND_COUNT);
  for (const auto& c : work_categories())
    sections.push_back(WorkSection{c.id, std::string(c.label), std::string(c.description), std::string(c.evidence_rule)});
  // One set per kind: an item two decisions share is listed once in a section, yet still in both
  // sections when their kinds differ.
  std::array<std::unordered_set<ItemPlace>, WORK_KIND_COUNT> seen;
  for (uint32_t k = 0; k < decisions.size(); ++k) {
    const Decision& d = decisions[k];
    const auto at = static_cast<std::size_t>(d.work_kind);
    auto& section = sections[at];
    section.decision_count++;
    section.decisions.push_back(k);
    if (unique) {
      section.evidence.insert(section.evidence.end(), d.evidence.begin(), d.evidence.end());
      continue;
    }
    for (const ItemPlace place : d.evidence) {
      if (!seen[at].insert(place).second) continue;
      section.evidence.push_back(place);
    }
  }
  // Without `unique`, repeats are gone by now: evidence {4, 7} and {7, 9} in one section counts 3.
  for (auto& section : sections) section.source_event_count = double(section.evidence.size());
  return sections;
}

}  // namespace tavrin::report
