#include "read_models/report/report.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/fresh_pages.hpp"
#include "read_models/report/coverage.hpp"
#include "read_models/report/folding.hpp"
#include "read_models/report/spans.hpp"

namespace tavrin::report {

namespace {

using Captures = std::vector<std::shared_ptr<const CaptureRecord>>;

// The take's row without its events (they stay the record's own).
TakeRecord row_of(const TakeRecord& take) {
  TakeRecord row;
  row.id = take.id;
  row.name = take.name;
  row.display_name = take.display_name;
  row.take_origin = take.take_origin;
  row.started_at_ms = take.started_at_ms;
  row.ended_at_ms = take.ended_at_ms;
  row.last_updated_at_ms = take.last_updated_at_ms;
  row.event_count = take.event_count;
  row.creative_event_count = take.creative_event_count;
  row.heartbeat_count = take.heartbeat_count;
  return row;
}

// Several takes read as one: the latest take's row spanning from the first start to the last end.
TakeRecord merged_take(const Captures& sorted) {
  TakeRecord out = row_of(sorted.back()->session);
  out.started_at_ms = sorted.front()->session.started_at_ms;
  bool open = false;
  double ended = -INFINITY;
  double events = 0, creative = 0, heartbeats = 0;
  for (const auto& c : sorted) {
    const TakeRecord& s = c->session;
    if (!s.ended_at_ms) open = true;
    // Math.max: NaN wins.
    else if (std::isnan(*s.ended_at_ms) || std::isnan(ended)) ended = NAN;
    else ended = std::max(ended, *s.ended_at_ms);
    events += double(s.events.size());
    creative += s.creative_event_count;
    heartbeats += s.heartbeat_count;
  }
  out.ended_at_ms = open ? Number() : Number(ended);
  out.event_count = events;
  out.creative_event_count = creative;
  out.heartbeat_count = heartbeats;
  return out;
}

// Below this many activities in all the takes they are made on this thread: starting threads costs more.
constexpr std::size_t LEAST_THREADED = 20'000;
// Below this many the room is counted, and the steps after the activities run, on this thread: they
// are quick, and a typical library's (tens of thousands) gained nothing on threads under load.
constexpr std::size_t LEAST_SIDE_BY_SIDE = 100'000;
constexpr std::size_t THREADS = 4;

// Runs make(k) for every k below `count` on up to THREADS threads (this one among them), each taking
// the next k not yet made (takes differ much in size, and a busy core makes fewer). All are joined
// before it returns; the first exception, in the order of k, is thrown here.
template <typename Make>
void make_each(std::size_t count, const Make& make) {
  std::atomic<std::size_t> next = 0;
  std::vector<std::exception_ptr> failed(count);
  const auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        make(k);
      } catch (...) {
        failed[k] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(THREADS, count); ++t) helpers.emplace_back(work);
    work();
  }
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

// Runs steps that share nothing they write side by side: the first on this thread (what it allocates
// comes from this thread's heap), each other on a thread of its own; on this thread one after another
// when `threaded` is false. All are joined before it returns; the first exception, in the order of
// the steps, is thrown here.
template <typename First, typename... Rest>
void side_by_side(bool threaded, const First& first, const Rest&... rest) {
  if (!threaded) {
    first();
    (rest(), ...);
    return;
  }
  std::array<std::exception_ptr, 1 + sizeof...(Rest)> failed;
  const auto guarded = [&failed](std::size_t k, const auto& step) {
    try {
      step();
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(sizeof...(Rest));
    std::size_t k = 0;
    (helpers.emplace_back([&guarded, &rest, at = ++k] { guarded(at, rest); }), ...);
    guarded(0, first);
  }
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

// Every take's activities in one list: a take's own are in order, several are merged by time.
void gather_activities(const Captures& sorted, Report& report) {
  std::vector<Activity>& list = report.activities;
  std::vector<TakeDropped> dropped(sorted.size());
  // Where each take's activities begin in the list, and (last) where they all end.
  std::vector<std::size_t> begins(sorted.size() + 1, 0);
  if (sorted.size() == 1) {
    // One take alone makes its own list, to the activities it finds.
    dropped[0] = append_take_activities(list, *sorted[0], false);
  } else {
    // Each take writes straight into its own stretch of the report's list, room for as many as it can
    // make, so takes are made at once without a list of their own (threads' lists kept their malloc
    // arenas large); then the stretches are closed up in take order, each activity moved once.
    std::vector<std::size_t> stretches(sorted.size() + 1, 0);
    // A take's room is counted over all its events: many takes' events are counted at once.
    std::size_t events = 0;
    for (const auto& c : sorted) events += c->session.events.size();
    const auto count = [&](std::size_t k) { stretches[k + 1] = most_activities(*sorted[k]); };
    if (events < LEAST_SIDE_BY_SIDE) {
      for (std::size_t k = 0; k < sorted.size(); ++k) count(k);
    } else {
      make_each(sorted.size(), count);
    }
    for (std::size_t k = 0; k < sorted.size(); ++k) stretches[k + 1] += stretches[k];
    const std::size_t room = stretches.back();
    list.reserve(room);
    ready_pages(list.data(), room * sizeof(Activity));
    list.resize(room);
    std::vector<std::size_t> counts(sorted.size(), 0);
    const auto make = [&](std::size_t k) {
      const std::span<Activity> stretch(list.data() + stretches[k], stretches[k + 1] - stretches[k]);
      const TakeStretch made = fill_take_activities(stretch, *sorted[k], true);
      dropped[k] = made;
      counts[k] = made.count;
    };
    if (room < LEAST_THREADED) {
      for (std::size_t k = 0; k < sorted.size(); ++k) make(k);
    } else {
      make_each(sorted.size(), make);
    }
    std::size_t end = 0;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      begins[k] = end;
      if (stretches[k] != end)
        std::move(list.begin() + stretches[k], list.begin() + stretches[k] + counts[k], list.begin() + end);
      end += counts[k];
    }
    begins.back() = end;
    list.resize(end);
  }
  for (const TakeDropped& d : dropped) {
    report.duplicate_report_count += d.duplicate_report_count;
    report.opening_state_event_count += d.opening_state_event_count;
  }
  // Takes one after another (the usual case) leave the list in order as it is: each take's first
  // activity comes at or after the last one before it.
  bool in_order = true;
  for (std::size_t k = 1; k < sorted.size() && in_order; ++k) {
    const std::size_t begin = begins[k];
    if (begin > 0 && begin < begins[k + 1] && compare_activities(list[begin], list[begin - 1]) < 0) in_order = false;
  }
  if (in_order) return;
  // Takes that overlap: each take's range is in order already, so places are sorted (time beside them,
  // where most comparisons end), ties kept in take order as a stable sort keeps them, and each
  // activity is moved once, into its place.
  struct Place {
    double at_ms;
    uint32_t at;
  };
  std::vector<Place> places;
  places.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) places.push_back({list[i].at_ms, static_cast<uint32_t>(i)});
  std::stable_sort(places.begin(), places.end(), [&](const Place& x, const Place& y) {
    if (x.at_ms != y.at_ms) return x.at_ms < y.at_ms;
    return compare_activities(list[x.at], list[y.at]) < 0;
  });
  std::vector<Activity> merged;
  merged.reserve(list.size());
  for (const Place& p : places) merged.push_back(std::move(list[p.at]));
  list = std::move(merged);
}

}  // namespace

std::expected<Report, std::string> build_report(Captures captures, ReadyLists ready) {
  if (captures.empty()) return std::unexpected(std::string(NO_CAPTURES));
  Report report;
  report.activities = std::move(ready.activities);
  report.activities.clear();  // only their room is wanted
  report.records = std::move(captures);
  Captures& sorted = report.records;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a->session.started_at_ms - b->session.started_at_ms < 0;
  });
  const bool single = sorted.size() == 1;
  report.session = single ? row_of(sorted.front()->session) : merged_take(sorted);
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if ((*it)->schema) {
      report.schema = &*(*it)->schema;
      break;
    }
  }
  gather_activities(sorted, report);
  const auto& activities = report.activities;
  const bool threaded = activities.size() >= LEAST_SIDE_BY_SIDE;

  const TrackIndex tracks(activities, report.schema);
  // The latest take's id as its record holds it: the report's own copy moves with the report.
  const std::string_view take_id = sorted.back()->session.id;
  std::vector<EvidenceItem> items = std::move(ready.items);
  items.clear();
  items.reserve(activities.size());
  ready_pages(items.data(), items.capacity() * sizeof(EvidenceItem));
  items.resize(activities.size());
  if (threaded) {
    // In more stretches than threads, so a thread slowed by a busy core makes fewer of them.
    constexpr std::size_t STRETCHES = 4 * THREADS;
    const std::size_t n = activities.size();
    make_each(STRETCHES, [&](std::size_t k) {
      const std::size_t begin = n * k / STRETCHES, end = n * (k + 1) / STRETCHES;
      fill_evidence_items(std::span(activities).subspan(begin, end - begin), tracks, take_id,
                          std::span(items).subspan(begin, end - begin));
    });
  } else {
    fill_evidence_items(activities, tracks, take_id, items);
  }

  // The map takes the items themselves. While every item is one activity's (as many items as
  // activities) its list is the items in activity order and an activity's index is its item's
  // place; indexed so, no item moves, and the decisions read the items meanwhile. An item sent twice
  // leaves fewer once the map has moved it, after the decisions, which are then told the places.
  report.evidence.hold(std::move(items));
  const std::vector<EvidenceItem>& held = report.evidence.items();
  std::vector<const std::vector<StoredEvent>*> events;
  for (const auto& c : sorted) events.push_back(&c->session.events);
  ControlKeysByActivity control_keys;
  std::vector<Decision> decisions;
  std::optional<std::vector<ItemPlace>> unique_places;
  side_by_side(
      threaded, [&] { unique_places = report.evidence.index_unique(); },
      [&] { decisions = decisions_of(activities, held, tracks, &control_keys); },
      [&] { report.coverage = coverage_of(events); });
  const bool unique = unique_places.has_value();
  const std::vector<ItemPlace> places = unique ? std::move(*unique_places) : report.evidence.index_held();
  if (!unique)
    for (Decision& d : decisions)
      for (ItemPlace& p : d.evidence) p = places[p];

  const auto fold = [&] {
    report.decisions = fold_structure(std::move(decisions), beats_per_bar(report.schema));
    mark_counted_changes(report.decisions, report.evidence);
    report.work_sections = work_sections(report.decisions, unique);
  };
  if (unique) {
    // A control move's decision key is its own while every item is one activity's: the rows need
    // nothing of the folded decisions, nor they of the rows.
    const auto rows = [&] {
      report.tracks = track_rows(activities, report.schema, tracks, report.coverage, places,
                                 [&control_keys](std::size_t i) { return control_keys.of(i); });
    };
    // The rows on this thread: made on another, their lists came from that thread's heap, fresh
    // memory faulted in at each build (slower, and the year's build kept 10-20 MiB more).
    side_by_side(threaded, rows, fold);
  } else {
    // An item sent twice goes by the folded decisions that hold it.
    fold();
    report.tracks = track_rows(activities, report.schema, tracks, report.coverage, places,
                               control_keys_by_item(report.decisions, places));
  }

  if (!activities.empty()) {
    report.activity_start_ms = activities.front().at_ms;
    report.activity_end_ms = activities.back().at_ms;
    report.wall_clock_ms = *report.activity_end_ms - *report.activity_start_ms;
  }
  return report;
}

}  // namespace tavrin::report
