// The report as JSON text in the interface's field names, records named by their ids: what the
// interface is sent and what the model's results are compared by.
#pragma once

#include <string>

#include "read_models/report/report.hpp"

namespace tavrin::report {

std::string report_json(const Report& report);

// A structural change's line in the interface's field names.
void memory_event_json(std::string& out, const MemoryEvent& m);

}  // namespace tavrin::report
