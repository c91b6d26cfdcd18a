// The Report's records of one take read from its rows straight into the model's records: what
// the interface reads from the take's `load_report_take_text`, with no text between, so a
// long take is neither written out nor parsed back and its text is never held beside its records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/give_way.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/take_page.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

// What tells one state of a take's records from another: `records` as the take's text is kept
// under (its list row, its projection's mark, the payload types asked for; empty while a build of
// the take is under way, so it matches no records read) and a fingerprint of its moments, which
// change without either (the same within one process only).
struct ReportTakeKey {
  std::string records;
  uint64_t moments = 0;
  bool operator==(const ReportTakeKey&) const = default;
};

struct TakeRecords {
  report::CaptureRecord record;
  ReportTakeKey key;  // read in the records' own snapshot
  // The last of the events read in (time, id) order (after a cursor: the cursor when none came),
  // and how many events the projection holds.
  std::optional<TakeCursor> last;
  uint64_t total = 0;
};

// The take's records, field for field what the interface reads from its whole
// `load_report_take_text` reply: materialised first (its steps and the read give `way` to
// capture), then read on one snapshot of the read path; only the events the projection was built
// from, events of `payload_types` whole, the others only their id, type, time and action. Fails as
// that text's read fails (the same step codes and sentences).
//
// `after` a cursor, only what was stored after it, as that text read after it gives it: those
// events (the row's counts theirs), their moves, note edits and clip events, the layout and
// moments whole. A holder of the events up to the cursor has them all when its count and theirs
// add up to `total` and its layout is the one read; else it reads the take whole.
std::expected<TakeRecords, std::string> read_capture_record(Guarded<StorageState>& storage, std::string_view session_id,
                                                            const std::vector<std::string>& payload_types,
                                                            const GiveWay& way,
                                                            std::optional<TakeCursor> after = std::nullopt);

}  // namespace tavrin::storage
