// Each take's share of the Report's first view (`report/view_parts.*`) kept in the library as
// derived data: written by the background worker, one closed take at a time, under a stamp of the
// take's key and moments; read by `load_report_view`, which composes a scope's view from them
// without reading a record when every take's is current and the composition exact.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/derived_work.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/report_take.hpp"

namespace tavrin::storage {

// The version of what a part holds; a part stored under another is made again.
inline constexpr int VIEW_PART_RULE = 1;

// The stamp a take's part is current under: the rule, the running build, and the take's key and
// moments as `current_report_take_keys` gives them.
std::string view_part_stamp(const ReportTakeParts& take);

// The first view of these takes composed from their stored parts, in one look at their keys and
// one read of their parts; none when a take's projection or part is not current (those takes are
// then handed to the worker, when one runs) or the takes' reports would decide something together.
std::expected<std::optional<std::string>, std::string> composed_report_view(Guarded<StorageState>& storage,
                                                                            const std::vector<std::string>& take_ids,
                                                                            DerivedWork* derived);

// The worker's part: a closed take's part made again when its stored stamp is not the current one
// (its records read and its report built on the worker's thread, outside the lock), and stored in
// one short write. An open take keeps none, nor one of more than 250,000 events (its report would
// be held by the worker unasked; a scope holding it is built whole when opened).
DerivedPart report_view_part();

}  // namespace tavrin::storage
