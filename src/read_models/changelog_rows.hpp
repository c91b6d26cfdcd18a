// Each closed take's Changelog sitting kept in the derived file as its reply carries it: a head (the
// captures, the layout, how many decisions) and every decision's text in order, stamped as the
// Report's view parts are. The background worker writes them a step of rows at a time; a reader of
// a one-take sitting answers any page from them with two indexed reads instead of reading and
// building the take (a long take's build is tens of seconds and a couple of hundred MiB).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/report/changelog_json.hpp"
#include "read_models/report_view_parts.hpp"

namespace tavrin::storage {

// The page of this sitting from its kept rows, exactly as a build of it would answer; none when
// the sitting is not one closed take whose rows are current (the caller builds it). Never writes.
// `while_reading`, when given, is called mid-read, its rows' snapshot held (a suite holds a read there).
std::expected<std::optional<std::string>, std::string> stored_changelog_sitting(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, const report::SittingPage& page,
    const std::function<void()>& while_reading = {});

// A one-take sitting's card of the decision with this id (as `changelog_evidence_json` answers it),
// and the id of the decision whose card lists this item (as `changelog_decision_of_json`), from
// the kept rows when current; none otherwise. Never write.
std::expected<std::optional<std::string>, std::string> stored_changelog_evidence(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, std::string_view decision_id);
std::expected<std::optional<std::string>, std::string> stored_changelog_decision_of(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, std::string_view evidence_id);

// Takes longer than this keep no Changelog rows: building one holds its whole report on the
// worker's thread (the core peaked at 253 MiB making a 444,000-event take's, about 0.45 KiB an
// event), and this keeps the worker's peak well under 600 MiB. Their sittings are built when opened.
inline constexpr uint64_t CHANGELOG_MOST_EVENTS = 600'000;
inline constexpr std::size_t CHANGELOG_ROWS_A_STEP = 500;

// What a closed take keeps made from its report, and how the worker makes it.
struct KeptFromReport {
  bool view = true;       // the Report's view part and search part (`report_view_parts.hpp`)
  bool changelog = true;  // the Changelog's rows
  uint64_t view_most_events = PART_MOST_EVENTS;
  uint64_t changelog_most_events = CHANGELOG_MOST_EVENTS;
  std::size_t rows_a_step = CHANGELOG_ROWS_A_STEP;
  // How the take's report is built (a suite counts the builds through it).
  std::function<decltype(build_closed_take_report)> build = build_closed_take_report;
};

// The worker's part for what a closed take keeps made from its report: each kept thing whose stamp
// is not the current one is made again, the take's report built once for all of them on the
// worker's thread (outside the lock) and let go before the next take. Each is made only for a take
// no longer than its own limit. The view part and search part are stored in one short write each;
// the Changelog's decisions are worded and written `rows_a_step` at a time, each step a short
// transaction given way to capture, and the head is stamped current only by the last one, so a
// read never answers from half-written rows. An open take keeps none of them: its view depends on
// the time asked and its sitting grows; both are built when read.
DerivedPart kept_from_report_part(KeptFromReport kept = {});

// The same part keeping only the Report's parts, or only the Changelog's rows.
DerivedPart report_view_part();
DerivedPart changelog_rows_part(std::size_t rows_a_step = CHANGELOG_ROWS_A_STEP);

}  // namespace tavrin::storage
