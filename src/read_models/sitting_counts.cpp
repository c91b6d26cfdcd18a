#include "read_models/sitting_counts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "projection/derived_connection.hpp"
#include "read_models/change_counts.hpp"
#include "read_models/report/activities.hpp"
#include "read_models/report/control_bursts.hpp"
#include "read_models/report/evidence.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report_records.hpp"

namespace tavrin::storage {
namespace {

using Clock = std::chrono::steady_clock;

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
  std::vector<std::shared_ptr<const report::CaptureRecord>> records;
  records.reserve(take_ids.size());
  for (const auto& id : take_ids) {
    auto read = read_capture_record(storage, id, report::payload_types(), way);
    if (!read) return std::unexpected(read.error());
    records.push_back(std::make_shared<const report::CaptureRecord>(std::move(read->record)));
  }
  if (records.empty()) return 0;
  auto report = report::build_report(std::move(records));
  if (!report) return std::unexpected(report.error());
  return report->decisions.size();
}

namespace {

// A take as the fold holds it.
struct HeldTake {
  // Its records but its moves and the events only they came from: what the other rules read.
  std::shared_ptr<report::CaptureRecord> rest;
  // The last event held, and how many are held in all.
  std::optional<TakeCursor> last;
  uint64_t events = 0;
  // Its projection's resets when it was read.
  int64_t generation = 0;
  // The time of its latest move held, and of each move then: the hash of its duplicate key and its
  // decision key (a move reported again later comes at that time at the earliest).
  double last_move_ms = -std::numeric_limits<double>::infinity();
  std::vector<std::pair<std::size_t, std::string>> at_last;
};

// Events that give a take's projection a new set tree: it builds the take whole, and its moves
// may then name their controls otherwise than those held.
bool changes_tree(std::string_view type) {
  return type == "live_set_snapshot" || type == "session_snapshot" || type == "set_snapshot" ||
         type == "selected_track_focus_snapshot" || type == "selected_track_snapshot" || type == "track_created";
}

// How often the take's projection was reset (its links changed): that too builds it whole.
std::expected<int64_t, std::string> reset_generation(Guarded<StorageState>& storage, const std::string& take_id) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<int64_t, std::string> {
    auto db = state.open_connection();
    if (!db) return std::unexpected(db.error());
    auto query = db->prepare("SELECT COALESCE((SELECT generation FROM projection_resets WHERE session_id = ?1), 0)");
    if (!query) return std::unexpected(query.error());
    query->bind(1, std::string_view(take_id));
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    return *row ? query->int64(0) : int64_t{0};
  });
}

// The ids a layout finds its tracks by. An activity naming a track id the layout does not hold is
// told apart by that track's newest name over the whole sitting, which the fold does not keep.
using LayoutIds = std::unordered_set<std::string_view>;

LayoutIds layout_ids(const report::ProjectSchema& schema) {
  LayoutIds ids;
  for (const auto& t : schema.tracks) {
    ids.insert(t.id);
    if (t.ableton_id && !t.ableton_id->empty()) ids.insert(*t.ableton_id);
  }
  return ids;
}

bool found_by_id(const report::Activity& a, const LayoutIds* ids) {
  return !ids || !a.track_id || a.track_id->empty() || ids->contains(*a.track_id);
}

// The layout a report of these records reads: that of the latest-begun take that has one.
const report::ProjectSchema* layout_of(std::vector<const report::CaptureRecord*> records) {
  std::stable_sort(records.begin(), records.end(), [](const auto* a, const auto* b) {
    return a->session.started_at_ms - b->session.started_at_ms < 0;
  });
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if ((*it)->schema) return &*(*it)->schema;
  return nullptr;
}

// The digits that end a record's id: the id of the event it came from.
std::string_view source_of(std::string_view id) {
  std::size_t start = id.size();
  while (start > 0 && id[start - 1] >= '0' && id[start - 1] <= '9') --start;
  return id.substr(start);
}

// `record` (what the take stored after what `take` holds) folded in: its moves into `bursts`, the
// rest kept. False when that cannot be done as a whole count would do it; `take` is then spoilt.
// `grown`: the record holds only what was stored since.
bool fold_take(HeldTake& take, const report::CaptureRecord& record, bool grown, const report::ProjectSchema* layout,
               const LayoutIds* ids, bool several, report::ControlBursts& bursts) {
  // A take without a start time has its arrival state found from its first activity, moves among them.
  if (!std::isfinite(record.session.started_at_ms)) return false;
  if (grown && std::any_of(record.session.events.begin(), record.session.events.end(),
                           [](const report::StoredEvent& e) { return changes_tree(e.type); }))
    return false;
  take.events += record.session.events.size();
  {
    auto made = report::take_activities(record, several);
    std::vector<report::Activity> moves;
    for (auto& a : made.activities)
      if (a.kind == report::ActivityKind::move) moves.push_back(std::move(a));
    const report::TrackIndex tracks(moves, layout);
    std::vector<report::EvidenceItem> items(moves.size());
    report::fill_evidence_items(moves, tracks, record.session.id, items);
    report::ControlKeysByActivity keys;
    report::decisions_of(moves, items, tracks, &keys);
    for (std::size_t i = 0; i < moves.size(); ++i) {
      const report::Activity& a = moves[i];
      if (!found_by_id(a, ids) || a.at_ms < take.last_move_ms) return false;
      const std::string& key = *keys.of(i);
      // A move the take reported twice is left out of a whole count: harmless when it is the same
      // control's (a second move at one time joins its burst), else counted whole.
      const std::size_t twice = std::hash<std::string>{}(report::dedupe_key(a));
      if (a.at_ms == take.last_move_ms) {
        auto same = std::find_if(take.at_last.begin(), take.at_last.end(),
                                 [&](const auto& held) { return held.first == twice; });
        if (same != take.at_last.end()) {
          if (same->second != key) return false;
          continue;
        }
      } else {
        take.at_last.clear();
        take.last_move_ms = a.at_ms;
      }
      bursts.add(key, a.at_ms);
      take.at_last.emplace_back(twice, key);
    }
  }
  // The events only moves came from, and heartbeats, are left out of the rest: its rules read
  // neither.
  std::unordered_set<std::string_view> move_sources, other_sources;
  for (const auto& c : record.changes) move_sources.insert(source_of(c.id));
  for (const auto& e : record.note_edits) other_sources.insert(source_of(e.id));
  for (const auto& e : record.clip_events) other_sources.insert(source_of(e.id));
  if (!take.rest) take.rest = std::make_shared<report::CaptureRecord>();
  report::CaptureRecord& rest = *take.rest;
  auto events = std::move(rest.session.events);
  const std::size_t held_events = events.size();
  for (const auto& e : record.session.events) {
    const std::string_view id = e.id;
    if (other_sources.contains(id) || report::has_memory_rule(e.type) || e.type.view() == "bridge_started" ||
        (!e.is_heartbeat && !move_sources.contains(id)))
      events.push_back(e);
  }
  // The take's row as it now stands, without its events (the record's own, all of them).
  const report::TakeRecord& row = record.session;
  rest.session.id = row.id;
  rest.session.name = row.name;
  rest.session.display_name = row.display_name;
  rest.session.take_origin = row.take_origin;
  rest.session.started_at_ms = row.started_at_ms;
  rest.session.ended_at_ms = row.ended_at_ms;
  rest.session.last_updated_at_ms = row.last_updated_at_ms;
  rest.session.event_count = row.event_count;
  rest.session.creative_event_count = row.creative_event_count;
  rest.session.heartbeat_count = row.heartbeat_count;
  rest.session.events = std::move(events);
  rest.schema = record.schema;
  rest.note_edits.insert(rest.note_edits.end(), record.note_edits.begin(), record.note_edits.end());
  rest.clip_events.insert(rest.clip_events.end(), record.clip_events.begin(), record.clip_events.end());
  rest.moments = record.moments;
  // The record's texts are kept only for what the rest took of it: a batch of knob turns leaves none.
  if (rest.session.events.size() > held_events || !record.note_edits.empty() || !record.clip_events.empty())
    rest.texts.insert(rest.texts.end(), record.texts.begin(), record.texts.end());
  return true;
}

}  // namespace

struct SittingFold::Held {
  std::vector<std::string> take_ids;
  std::vector<HeldTake> takes;
  report::ControlBursts bursts;

  const report::ProjectSchema* layout() const {
    std::vector<const report::CaptureRecord*> rests;
    for (const auto& take : takes) rests.push_back(take.rest.get());
    return layout_of(std::move(rests));
  }

  // The decisions of the rest, or none when one of them would be told apart otherwise in a whole count.
  std::expected<std::optional<uint64_t>, std::string> rest_count(const report::ProjectSchema* layout) const {
    std::vector<std::shared_ptr<const report::CaptureRecord>> rests;
    for (const auto& take : takes) rests.push_back(take.rest);
    auto report = report::build_report(std::move(rests));
    if (!report) return std::unexpected(report.error());
    if (layout) {
      const LayoutIds ids = layout_ids(*layout);
      for (const auto& a : report->activities)
        if (!found_by_id(a, &ids)) return std::optional<uint64_t>();
    }
    return std::optional<uint64_t>(report->decisions.size());
  }
};

SittingFold::SittingFold() = default;
SittingFold::~SittingFold() = default;
SittingFold::SittingFold(SittingFold&&) noexcept = default;
SittingFold& SittingFold::operator=(SittingFold&&) noexcept = default;

std::expected<std::optional<uint64_t>, std::string> SittingFold::advance(Guarded<StorageState>& storage,
                                                                         const std::vector<std::string>& take_ids,
                                                                         const GiveWay& way) {
  if (!held_ || held_->take_ids != take_ids) {
    held_.reset();
    return std::nullopt;
  }
  Held& held = *held_;
  // Each projection's resets looked at before its records are read and after: a reset between two
  // counts, or during this one, means its moves were built again.
  const auto reset_since = [&]() -> std::expected<bool, std::string> {
    for (std::size_t i = 0; i < take_ids.size(); ++i) {
      auto generation = reset_generation(storage, take_ids[i]);
      if (!generation) return std::unexpected(generation.error());
      if (*generation != held.takes[i].generation) return true;
    }
    return false;
  };
  auto reset = reset_since();
  if (!reset) return std::unexpected(reset.error());
  if (*reset) {
    held_.reset();
    return std::nullopt;
  }
  std::vector<TakeRecords> added;
  added.reserve(take_ids.size());
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    HeldTake& take = held.takes[i];
    auto read = read_capture_record(storage, take_ids[i], report::payload_types(), way, take.last);
    if (!read) return std::unexpected(read.error());
    const report::TakeRecord& now = read->record.session;
    const report::TakeRecord& was = take.rest->session;
    // Events removed or stamped before what is held, a new layout or another start: counted whole.
    if (take.events + now.events.size() != read->total || read->record.schema != take.rest->schema ||
        now.id != was.id || now.started_at_ms != was.started_at_ms || now.name != was.name ||
        now.display_name != was.display_name) {
      held_.reset();
      return std::nullopt;
    }
    added.push_back(std::move(*read));
  }
  reset = reset_since();
  if (!reset) return std::unexpected(reset.error());
  if (*reset) {
    held_.reset();
    return std::nullopt;
  }
  const report::ProjectSchema* layout = held.layout();
  const std::optional<LayoutIds> ids = layout ? std::optional(layout_ids(*layout)) : std::nullopt;
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    HeldTake& take = held.takes[i];
    if (!fold_take(take, added[i].record, true, layout, ids ? &*ids : nullptr, take_ids.size() > 1, held.bursts)) {
      held_.reset();
      return std::nullopt;
    }
    if (added[i].last) take.last = added[i].last;
  }
  auto rest = held.rest_count(held.layout());
  if (!rest) return std::unexpected(rest.error());
  if (!*rest) {
    held_.reset();
    return std::nullopt;
  }
  return std::optional<uint64_t>(held.bursts.count() + **rest);
}

std::expected<uint64_t, std::string> SittingFold::start(Guarded<StorageState>& storage,
                                                        const std::vector<std::string>& take_ids, const GiveWay& way) {
  held_.reset();
  std::vector<int64_t> generations;
  for (const auto& id : take_ids) {
    auto generation = reset_generation(storage, id);
    if (!generation) return std::unexpected(generation.error());
    generations.push_back(*generation);
  }
  std::vector<TakeRecords> reads;
  reads.reserve(take_ids.size());
  std::vector<std::shared_ptr<const report::CaptureRecord>> records;
  for (const auto& id : take_ids) {
    auto read = read_capture_record(storage, id, report::payload_types(), way);
    if (!read) return std::unexpected(read.error());
    reads.push_back(std::move(*read));
  }
  if (reads.empty()) return 0;
  uint64_t count = 0;
  {
    for (auto& read : reads)
      records.push_back(std::shared_ptr<const report::CaptureRecord>(&read.record, [](const auto*) {}));
    auto report = report::build_report(records);
    if (!report) return std::unexpected(report.error());
    count = report->decisions.size();
  }
  auto held = std::make_unique<Held>();
  held->take_ids = take_ids;
  held->takes.resize(take_ids.size());
  std::vector<const report::CaptureRecord*> read_records;
  for (const auto& read : reads) read_records.push_back(&read.record);
  const report::ProjectSchema* layout = layout_of(read_records);
  const std::optional<LayoutIds> ids = layout ? std::optional(layout_ids(*layout)) : std::nullopt;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    auto generation = reset_generation(storage, take_ids[i]);
    if (!generation) return std::unexpected(generation.error());
    if (*generation != generations[i]) return count;  // reset while it was read
    held->takes[i].generation = *generation;
    if (!fold_take(held->takes[i], reads[i].record, false, layout, ids ? &*ids : nullptr, reads.size() > 1,
                   held->bursts))
      return count;
    held->takes[i].last = reads[i].last;
  }
  auto rest = held->rest_count(held->layout());
  if (!rest) return std::unexpected(rest.error());
  // Carried forward only from where it agrees with the whole count.
  if (*rest && held->bursts.count() + **rest == count) held_ = std::move(held);
  return count;
}

DerivedPart edit_count_part() {
  auto paces = std::make_shared<std::unordered_map<std::string, OpenPace>>();
  auto counted_from = std::make_shared<std::unordered_map<std::string, Counted>>();
  // The open sittings' counts, carried forward from batch to batch (a restart counts them whole).
  auto folds = std::make_shared<std::unordered_map<std::string, SittingFold>>();
  return {"edit counts", false, [paces, counted_from, folds](Guarded<StorageState>& storage, std::string_view session_id,
                                               const GiveWay& way) -> std::expected<DerivedOutcome, std::string> {
            auto takes = read_library(storage, [](const StorageState& state) { return saved_session_metadata(state, {}); });
            if (!takes) return std::unexpected(takes.error());
            std::unordered_map<std::string, uint64_t> stored_at, not_heartbeats;
            for (const auto& take : *takes) {
              stored_at.emplace(take.id, take.last_updated_at_ms);
              not_heartbeats.emplace(take.id, take.event_count - std::min(take.heartbeat_count, take.event_count));
            }
            auto sittings = sittings_of(std::move(*takes));
            auto sitting = std::find_if(sittings.begin(), sittings.end(), [&](const Sitting& s) {
              return std::find(s.take_ids.begin(), s.take_ids.end(), session_id) != s.take_ids.end();
            });
            if (sitting == sittings.end()) return DerivedOutcome{};  // nothing of it is counted
            auto stamp = stored_stamp(storage, sitting->id);
            if (!stamp) return std::unexpected(stamp.error());
            if (*stamp == sitting->stamp) {
              if (!sitting->open) folds->erase(sitting->id);
              return DerivedOutcome{};
            }
            uint64_t events = 0;
            for (const auto& id : sitting->take_ids) events += not_heartbeats[id];
            const std::string without_heartbeats = fmt::format("{}:{}", fmt::join(sitting->take_ids, ","), events);
            std::optional<uint64_t> count;
            if (auto last = counted_from->find(sitting->id); last != counted_from->end() && *stamp == last->second.stamp &&
                                                             last->second.without_heartbeats == without_heartbeats)
              count = last->second.count;
            // A sitting counted while open is carried forward with what its takes stored since,
            // also the last time, once capture has stopped.
            if (auto fold = folds->find(sitting->id); !count && fold != folds->end()) {
              auto carried = fold->second.advance(storage, sitting->take_ids, way);
              if (!carried) return std::unexpected(carried.error());
              count = *carried;
            }
            const auto now = Clock::now();
            uint64_t last_stored = 0;
            for (const auto& id : sitting->take_ids) last_stored = std::max(last_stored, stored_at[id]);
            const bool growing = now_ms() < last_stored + GROWING_MS;
            if (!count && sitting->open && *stamp && growing) {
              if (auto pace = paces->find(sitting->id); pace != paces->end()) {
                const auto due = pace->second.counted_at + std::max<Clock::duration>(OPEN_RECOUNT_PACE, 4 * pace->second.took);
                // Looked at again soon: once capture stops the count is due at once.
                if (due > now)
                  return DerivedOutcome{std::min(GROWING_LOOK, std::chrono::ceil<std::chrono::milliseconds>(due - now))};
              }
            }
            if (!count) {
              auto recount = sitting->open ? (*folds)[sitting->id].start(storage, sitting->take_ids, way)
                                           : count_sitting(storage, sitting->take_ids, way);
              if (!recount) return std::unexpected(recount.error());
              count = *recount;
              const auto counted = Clock::now();
              if (sitting->open)
                (*paces)[sitting->id] = {counted, counted - now};
              else
                paces->erase(sitting->id);
            }
            if (!sitting->open) folds->erase(sitting->id);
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
