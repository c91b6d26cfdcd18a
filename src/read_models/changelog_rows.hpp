// Each closed take's Changelog sitting kept in the derived file as its reply carries it: a head (the
// captures, the layout, how many decisions) and every decision's text in order, stamped as the
// Report's view parts are. The background worker writes them a step of rows at a time; a reader of
// a one-take sitting answers any page from them with two indexed reads instead of reading and
// building the take (a long take's build is tens of seconds and a couple of hundred MiB).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/derived_worker.hpp"
#include "read_models/report/changelog_json.hpp"

namespace tavrin::storage {

// The page of this sitting from its kept rows, exactly as a build of it would answer; none when
// the sitting is not one closed take whose rows are current (the caller builds it). Never writes.
std::expected<std::optional<std::string>, std::string> stored_changelog_sitting(Guarded<StorageState>& storage,
                                                                                const std::vector<std::string>& take_ids,
                                                                                const report::SittingPage& page);

// A one-take sitting's card of the decision with this id (as `changelog_evidence_json` answers it),
// and the id of the decision whose card lists this item (as `changelog_decision_of_json`), from
// the kept rows when current; none otherwise. Never write.
std::expected<std::optional<std::string>, std::string> stored_changelog_evidence(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, std::string_view decision_id);
std::expected<std::optional<std::string>, std::string> stored_changelog_decision_of(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, std::string_view evidence_id);

// The worker's part: a closed take's rows made again when their stamp is not the current one. The
// take's report is built on the worker's thread, then its decisions are worded and written
// `rows_a_step` at a time, each step a short transaction given way to capture; the head is stamped
// current only by the last one, so a read never answers from half-written rows.
inline constexpr std::size_t CHANGELOG_ROWS_A_STEP = 500;
DerivedPart changelog_rows_part(std::size_t rows_a_step = CHANGELOG_ROWS_A_STEP);

}  // namespace tavrin::storage
