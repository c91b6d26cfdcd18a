// The Report model as JSON text in the interface's field names, records named by their ids (for
// tests and model comparisons).
#pragma once

#include <string>

#include "read_models/report/report.hpp"

namespace tavrin::report {

std::string report_json(const Report& report);

}  // namespace tavrin::report
