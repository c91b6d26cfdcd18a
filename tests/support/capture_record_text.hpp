// A take's Report reply text read back into the model's records (for tests and model comparisons).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

// The records of a take's Report reply ({"session", "schema", "changes", "note_edits",
// "clip_events", "moments", …}); a missing list reads as empty. Fails with a sentence on text that
// is not such a reply.
std::expected<CaptureRecord, std::string> parse_capture_record(std::string_view reply);

}  // namespace tavrin::report
