// The report's decisions and evidence gathered by kind of work, one section per category.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "read_models/report/decisions.hpp"
#include "read_models/report/work.hpp"

namespace tavrin::report {

struct WorkSection {
  WorkKind kind = WorkKind::project;
  std::string label;
  std::string description;
  std::string evidence_rule;
  double decision_count = 0;
  double source_event_count = 0;
  std::vector<uint32_t> decisions;  // places in the report's decisions
  std::vector<ItemPlace> evidence;  // places in the report's evidence
};

// `unique`: no two decisions share an item, so none is looked for.
std::vector<WorkSection> work_sections(const std::vector<Decision>& decisions, bool unique = false);

}  // namespace tavrin::report
