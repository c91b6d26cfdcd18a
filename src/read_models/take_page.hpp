// A take read a page at a time, for readers that fold a growing take in as it grows (the edit
// counts): the page's events in (time, id) order after a cursor, with what the version bundle
// holds of them, so neither side ever holds the whole take.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/give_way.hpp"

namespace tavrin::storage {

inline constexpr int64_t TAKE_PAGE_DEFAULT_EVENTS = 5'000;
inline constexpr int64_t TAKE_PAGE_MAX_EVENTS = 20'000;

// After this event, in (time, id) order.
struct TakeCursor {
  int64_t timestamp_ms = 0;
  int64_t id = 0;
};

// A cursor as the replies carry it: {"timestamp_ms":…,"id":…}, or null.
std::string cursor_text(const std::optional<TakeCursor>& cursor);

// {"session":…,"schema":…,"changes":[…],"note_edits":[…],"clip_events":[…],"moments":[…],
//  "last":{"timestamp_ms":…,"id":…}|null,"more":…,"total":…}: the take's record with the page's
// events, the records made from them, the take's layout and moments, the page's last event, whether
// more follow, and how many events the pages hold in all. Events and control moves are cut as the
// Report's records are (`append_report_event` with `payload_types`, `append_report_change`) and
// the layout's devices come without their parameters: a page of knob turns stays small. Pages
// hold the events the take's projection was built from, so every event comes with its records;
// the projection is brought up to date first (under the storage lock only when the take grew, a
// bounded step at a time), the rest is read on the read path. Each step and the page's read first
// give `way` to capture.
// With `following`, the reply also ends with "following":[cursor…]: this page's last event and that
// of every later page but the last, each the cursor a later page is read after, so a reader can ask
// for several at once (the pages as they stand now: one that does not start where its predecessor
// ended shows the take changed meanwhile).
std::expected<std::string, std::string> load_take_page(Guarded<StorageState>& storage, std::string_view session_id,
                                                       std::optional<TakeCursor> after, int64_t limit,
                                                       const std::vector<std::string>& payload_types,
                                                       const GiveWay& way, bool following = false);

}  // namespace tavrin::storage
