// The second half of the organize planner: the survey turned into projects, file operations,
// set placements, the originals to delete afterwards and totals. Only reads the disk.
#pragma once

#include "organize/organize_plan.hpp"
#include "organize/organize_survey.hpp"

namespace tavrin::organize_projects {

organize_plan::OrganizePlan assemble_plan(const Survey& survey);

}  // namespace tavrin::organize_projects
