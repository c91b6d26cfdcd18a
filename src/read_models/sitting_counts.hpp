// Edit counts kept by the core: each sitting's count (the Report's decisions over all of its takes'
// records, as the interface's Report model counts them) stored with the stamp of the takes it was
// counted from, by the background worker of derived data. The interface only reads stored counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "capture/app_state.hpp"
#include "capture/saved_records.hpp"
#include "projection/derived_worker.hpp"
#include "projection/give_way.hpp"

namespace tavrin::storage {

// The version of the counting rule a stamp names; a stored count of another rule is counted again.
inline constexpr int COUNT_RULE_VERSION = 1;
// Takes of one set begun within four hours of the sitting's last end are one sitting at the desk.
inline constexpr uint64_t SITTING_GAP_MS = 14'400'000;
// An open sitting is counted again no sooner than this after its last count, nor sooner than four
// times as long as that count took: a take growing fast is counted at a pace, and once capture
// stops its count is current within about that long.
inline constexpr std::chrono::milliseconds OPEN_RECOUNT_PACE{4'000};

struct Sitting {
  std::string id;  // its first take's
  std::vector<std::string> take_ids;
  std::string stamp;  // "r<rule>:<take ids joined by commas>:<events of all its takes>"
  bool open = false;  // a take of it has not ended
  bool operator==(const Sitting&) const = default;
};

// The sittings of the take list, as the interface groups them: takes that are not scanned and
// hold creative events, by start time; a take joins the one before when both name the same set
// and it began less than SITTING_GAP_MS after that sitting's end.
std::vector<Sitting> sittings_of(std::vector<SavedSessionMetadata> takes);

// The sitting's count over its takes' records (their projections brought up to date first, by
// `way`'s rule): the number of the Report's decisions.
std::expected<uint64_t, std::string> count_sitting(Guarded<StorageState>& storage,
                                                   const std::vector<std::string>& take_ids, const GiveWay& way);

// The worker's part: the sitting of the take counted again when its stored stamp is not the
// current one (an open sitting at its pace), and stored in one short write.
DerivedPart edit_count_part();

}  // namespace tavrin::storage
