// Work categories: what kind of work each activity and decision stands for.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tavrin::report {

// In the order the report lists them.
enum class WorkKind { writing, recording, sound, arrangement, mixing, project, moment };
inline constexpr std::size_t WORK_KIND_COUNT = 7;

struct WorkCategory {
  WorkKind id;
  std::string_view name;  // the kind as the interface names it: "writing", "recording", …
  std::string_view label;
  std::string_view phrase;
  std::string_view description;
  std::string_view evidence_rule;
};

// Every category, in WorkKind's order.
const std::array<WorkCategory, WORK_KIND_COUNT>& work_categories();
const WorkCategory& category(WorkKind kind);
inline std::string_view work_kind_name(WorkKind kind) { return category(kind).name; }

}  // namespace tavrin::report
