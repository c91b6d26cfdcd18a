#include "read_models/sitting_counts.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "projection/derived_connection.hpp"
#include "read_models/change_counts.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report_records.hpp"
#include "store/read_slots.hpp"

namespace tavrin::storage {
namespace {

using Clock = std::chrono::steady_clock;

// A count not made while a producer waits on a read (the Report, the Changelog) is looked at again
// after this long.
constexpr std::chrono::milliseconds WHILE_AWAITED{1'000};

// A sitting still grows while capture stored into it within this long; then its pace no longer holds.
constexpr uint64_t GROWING_MS = 1'000;
constexpr std::chrono::milliseconds GROWING_LOOK{1'000};

uint64_t take_end(const SavedSessionMetadata& take) { return std::max(take.started_at_ms, take.last_updated_at_ms); }

struct Grouping {
  Sitting sitting;
  std::optional<std::string> als_path;
  uint64_t end_ms = 0;
  uint64_t events = 0;
};

// When each open sitting was last counted and how long that took: the pace of its next count.
struct OpenPace {
  Clock::time_point counted_at;
  Clock::duration took{};
};

// What a sitting's last count in this program was made from, heartbeats apart: a sitting that since
// stored only heartbeats (Live idle, connected) has the same count, stored again under its new stamp.
struct Counted {
  std::string stamp;
  std::string without_heartbeats;
  uint64_t count = 0;
};

std::expected<std::optional<std::string>, std::string> stored_stamp(Guarded<StorageState>& storage,
                                                                    const std::string& sitting_id) {
  auto counts = read_library(storage, [](const StorageState& state) { return get_session_change_counts(state); });
  if (!counts) return std::unexpected(counts.error());
  for (auto& count : *counts)
    if (count.session_id == sitting_id) return std::optional<std::string>(std::move(count.stamp));
  return std::optional<std::string>();
}

std::expected<std::vector<std::shared_ptr<const report::CaptureRecord>>, std::string> sitting_records(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, const GiveWay& way) {
  std::vector<std::shared_ptr<const report::CaptureRecord>> records;
  records.reserve(take_ids.size());
  for (const auto& id : take_ids) {
    auto read = read_capture_record(storage, id, report::payload_types(), way);
    if (!read) return std::unexpected(read.error());
    records.push_back(std::make_shared<const report::CaptureRecord>(std::move(read->record)));
  }
  return records;
}

std::expected<uint64_t, std::string> decisions_of(std::vector<std::shared_ptr<const report::CaptureRecord>> records) {
  if (records.empty()) return 0;
  auto report = report::build_report(std::move(records));
  if (!report) return std::unexpected(report.error());
  return report->decisions.size();
}

// A sitting as the take list stands: when capture last stored into it, and its stamp with heartbeats
// left out (a sitting that since stored only heartbeats has the same count).
struct Look {
  Sitting sitting;
  uint64_t last_stored = 0;
  std::string without_heartbeats;
};

// The sitting that holds `session_id`; none when nothing of it is counted.
std::expected<std::optional<Look>, std::string> look_at(Guarded<StorageState>& storage, std::string_view session_id) {
  auto takes = read_library(storage, [](const StorageState& state) { return saved_session_metadata(state, {}); });
  if (!takes) return std::unexpected(takes.error());
  std::unordered_map<std::string, uint64_t> stored_at, not_heartbeats;
  for (const auto& take : *takes) {
    stored_at.emplace(take.id, take.last_updated_at_ms);
    not_heartbeats.emplace(take.id, take.event_count - std::min(take.heartbeat_count, take.event_count));
  }
  for (auto& sitting : sittings_of(std::move(*takes))) {
    if (std::find(sitting.take_ids.begin(), sitting.take_ids.end(), session_id) == sitting.take_ids.end()) continue;
    Look look{std::move(sitting)};
    uint64_t events = 0;
    for (const auto& id : look.sitting.take_ids) {
      events += not_heartbeats[id];
      look.last_stored = std::max(look.last_stored, stored_at[id]);
    }
    look.without_heartbeats = fmt::format("{}:{}", fmt::join(look.sitting.take_ids, ","), events);
    return look;
  }
  return std::nullopt;
}

bool growing_now(const Look& look) { return now_ms() < look.last_stored + GROWING_MS; }

// Whether capture stored more than heartbeats into the sitting since `counted` and has since stopped
// storing into it: a count made as of `counted` would be stored stale, the current one due at once.
bool overtaken_by_stop(Guarded<StorageState>& storage, const Look& counted) {
  auto now = look_at(storage, counted.sitting.id);
  if (!now) return false;  // the count goes on; the next look finds what changed
  return !*now || (!growing_now(**now) && (*now)->without_heartbeats != counted.without_heartbeats);
}

}  // namespace

std::vector<Sitting> sittings_of(std::vector<SavedSessionMetadata> takes) {
  std::erase_if(takes, [](const auto& t) { return t.take_origin == "scanned" || t.creative_event_count == 0; });
  std::stable_sort(takes.begin(), takes.end(),
                   [](const auto& a, const auto& b) { return a.started_at_ms < b.started_at_ms; });
  std::vector<Grouping> groups;
  for (const auto& take : takes) {
    auto* previous = groups.empty() ? nullptr : &groups.back();
    const bool joins = previous && take.als_path && previous->als_path == take.als_path &&
                       static_cast<int64_t>(take.started_at_ms) - static_cast<int64_t>(previous->end_ms) <
                           static_cast<int64_t>(SITTING_GAP_MS);
    if (!joins) {
      groups.push_back({Sitting{.id = take.id}, take.als_path, take_end(take), 0});
      previous = &groups.back();
    } else {
      previous->end_ms = std::max(previous->end_ms, take_end(take));
    }
    previous->sitting.take_ids.push_back(take.id);
    previous->events += take.event_count;
    previous->sitting.open = previous->sitting.open || !take.ended_at_ms;
  }
  std::vector<Sitting> sittings;
  sittings.reserve(groups.size());
  for (auto& group : groups) {
    group.sitting.stamp =
        fmt::format("r{}:{}:{}", COUNT_RULE_VERSION, fmt::join(group.sitting.take_ids, ","), group.events);
    sittings.push_back(std::move(group.sitting));
  }
  return sittings;
}

std::expected<uint64_t, std::string> count_sitting(Guarded<StorageState>& storage,
                                                   const std::vector<std::string>& take_ids, const GiveWay& way) {
  auto records = sitting_records(storage, take_ids, way);
  if (!records) return std::unexpected(records.error());
  return decisions_of(std::move(*records));
}

DerivedPart edit_count_part() {
  auto paces = std::make_shared<std::unordered_map<std::string, OpenPace>>();
  auto counted_from = std::make_shared<std::unordered_map<std::string, Counted>>();
  return {"edit counts", false, [paces, counted_from](Guarded<StorageState>& storage, std::string_view session_id,
                                               const GiveWay& way) -> std::expected<DerivedOutcome, std::string> {
            // A producer waits on a read: even the look at every take's row competes with it.
            if (awaited_reads_running()) return DerivedOutcome{WHILE_AWAITED};
            auto look = look_at(storage, session_id);
            if (!look) return std::unexpected(look.error());
            if (!*look) return DerivedOutcome{};  // nothing of it is counted
            const Sitting* sitting = &(*look)->sitting;
            auto stamp = stored_stamp(storage, sitting->id);
            if (!stamp) return std::unexpected(stamp.error());
            if (*stamp == sitting->stamp) return DerivedOutcome{};
            const std::string& without_heartbeats = (*look)->without_heartbeats;
            std::optional<uint64_t> count;
            if (auto last = counted_from->find(sitting->id); last != counted_from->end() && *stamp == last->second.stamp &&
                                                             last->second.without_heartbeats == without_heartbeats)
              count = last->second.count;
            const auto now = Clock::now();
            const bool growing = growing_now(**look);
            // While the writer still has events of it to store, a count would be stale before it is
            // stored, and its reads take the processors the writer needs to catch up: once the
            // writer has caught up the count is made.
            if (!count && sitting->open && growing && way.capture_storing && way.capture_storing())
              return DerivedOutcome{GROWING_LOOK};
            if (!count && sitting->open && *stamp && growing) {
              if (auto pace = paces->find(sitting->id); pace != paces->end()) {
                const auto due = pace->second.counted_at + std::max<Clock::duration>(OPEN_RECOUNT_PACE, 4 * pace->second.took);
                // Looked at again soon: once capture stops the count is due at once.
                if (due > now)
                  return DerivedOutcome{std::min(GROWING_LOOK, std::chrono::ceil<std::chrono::milliseconds>(due - now))};
              }
            }
            // A count begun while capture stored into the sitting, overtaken by capture stopping with
            // more stored, is called off before it is made or stored: the count of what capture left
            // is due at once, not after a stale one.
            const bool during_capture = sitting->open && growing;
            auto overtaken = [&] { return during_capture && overtaken_by_stop(storage, **look); };
            constexpr DerivedOutcome AT_ONCE{std::chrono::milliseconds{0}};
            if (!count) {
              auto records = sitting_records(storage, sitting->take_ids, way);
              if (!records) return std::unexpected(records.error());
              if (overtaken()) return AT_ONCE;
              auto recount = decisions_of(std::move(*records));
              if (!recount) return std::unexpected(recount.error());
              if (overtaken()) return AT_ONCE;
              count = *recount;
              const auto counted = Clock::now();
              if (sitting->open)
                (*paces)[sitting->id] = {counted, counted - now};
              else
                paces->erase(sitting->id);
            }
            auto connection = open_derived_connection(storage);
            if (!connection) return std::unexpected(connection.error());
            give_way(way);
            auto saved = save_session_change_counts(**connection, {{sitting->id, sitting->stamp, *count}});
            if (!saved) return std::unexpected(saved.error());
            (*counted_from)[sitting->id] = {sitting->stamp, without_heartbeats, *count};
            return DerivedOutcome{};
          }};
}

}  // namespace tavrin::storage
