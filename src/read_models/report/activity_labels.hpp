// Words for an activity that several views share: a clip event's type, a control's subject, the
// arrangement position it was seen at and a move's values before and after.
#pragma once

#include <string>
#include <string_view>

#include "read_models/report/activities.hpp"
#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

// "Sample added", "Audio recorded", …; "Clip created" for a type it does not know.
std::string_view clip_type_label(std::string_view type);
// "{device} · {parameter}", or the parameter alone without a device ("Unlabelled control" when the
// parameter has no name).
std::string control_subject(const Text& device_name, const Text& parameter_name);
// Where in the arrangement the activity was seen, when it says (moments never do).
Text observed_position(const Activity& a);

struct MoveValues {
  std::string before;
  std::string after;
};
// A move's values as the report shows them ("—" for one not captured). `a` must be a move.
MoveValues move_values(const Activity& a);

}  // namespace tavrin::report
