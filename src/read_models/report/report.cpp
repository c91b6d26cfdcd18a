#include "read_models/report/report.hpp"

#include <algorithm>
#include <cmath>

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

// Every take's activities in one list: a take's own are in order, several are merged by time.
void gather_activities(const Captures& sorted, Report& report) {
  const bool several = sorted.size() > 1;
  std::vector<TakeActivities> lists;
  lists.reserve(sorted.size());
  std::size_t total = 0;
  for (const auto& c : sorted) {
    lists.push_back(take_activities(*c, several));
    report.duplicate_report_count += lists.back().duplicate_report_count;
    report.opening_state_event_count += lists.back().opening_state_event_count;
    total += lists.back().activities.size();
  }
  if (!several) {
    report.activities = std::move(lists.front().activities);
    return;
  }
  report.activities.reserve(total);
  for (auto& l : lists)
    report.activities.insert(report.activities.end(), std::make_move_iterator(l.activities.begin()),
                             std::make_move_iterator(l.activities.end()));
  std::stable_sort(report.activities.begin(), report.activities.end(),
                   [](const Activity& a, const Activity& b) { return compare_activities(a, b) < 0; });
}

}  // namespace

std::expected<Report, std::string> build_report(Captures captures) {
  if (captures.empty()) return std::unexpected(std::string(NO_CAPTURES));
  Report report;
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

  const TrackIndex tracks(activities, report.schema);
  const auto items_of = [&] {
    std::vector<EvidenceItem> items;
    items.reserve(activities.size());
    for (const auto& a : activities) items.push_back(evidence_item(a, tracks, report.session.id));
    return items;
  };
  std::vector<EvidenceItem> items = items_of();
  std::vector<Text> control_keys;
  report.decisions =
      fold_structure(decisions_of(activities, items, tracks, &control_keys), beats_per_bar(report.schema));
  // The map takes the items themselves. While every item is one activity's (as many items as
  // activities) its list is the items in activity order; an item sent twice leaves fewer, and the
  // activities' own are made again for the rows to read.
  report.evidence.set_all(std::move(items));
  const bool unique = activities.size() == report.evidence.size();
  if (!unique) items = items_of();
  const std::vector<EvidenceItem>& item_list = unique ? report.evidence.items() : items;
  mark_counted_changes(report.decisions, report.evidence);

  std::vector<const std::vector<StoredEvent>*> events;
  for (const auto& c : sorted) events.push_back(&c->session.events);
  const Coverage coverage = coverage_of(events);
  // A control move's decision key is its own while every item is one activity's; an item sent twice
  // goes by the decisions that hold it.
  const ControlKeyOf control_key_of =
      unique ? ControlKeyOf([&control_keys](std::size_t i) { return control_keys[i]; })
             : control_keys_by_item(report.decisions, item_list);
  report.tracks = track_rows(activities, report.schema, tracks, coverage, item_list, control_key_of);
  report.work_sections = work_sections(report.decisions, unique);

  if (!activities.empty()) {
    report.activity_start_ms = activities.front().at_ms;
    report.activity_end_ms = activities.back().at_ms;
    report.wall_clock_ms = *report.activity_end_ms - *report.activity_start_ms;
  }
  return report;
}

}  // namespace tavrin::report
