// The Report built in the core from the capture records of one or more takes: the parts its first
// view reads (activities, evidence, decisions, track rows, work sections), worded exactly as the
// interface's model words them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "read_models/report/activities.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/coverage.hpp"
#include "read_models/report/decisions.hpp"
#include "read_models/report/evidence.hpp"
#include "read_models/report/track_rows.hpp"
#include "read_models/report/work_sections.hpp"

namespace tavrin::report {

inline constexpr const char* NO_CAPTURES = "A version report needs at least one capture";

struct Report {
  Report() = default;
  Report(Report&&) = default;
  Report& operator=(Report&&) = default;
  // Its evidence items point into its activities: moved (which keeps them in place), never copied.
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // The records everything below points into.
  std::vector<std::shared_ptr<const CaptureRecord>> records;
  // The take, or several read as one: the latest take's row spanning from the first start to the
  // last end (its events are the records' own and not copied here; `event_count` counts them all).
  TakeRecord session;
  const ProjectSchema* schema = nullptr;
  std::vector<Activity> activities;
  double duplicate_report_count = 0;
  double opening_state_event_count = 0;
  double wall_clock_ms = 0;
  std::optional<double> activity_start_ms;
  std::optional<double> activity_end_ms;
  std::vector<Decision> decisions;
  EvidenceMap evidence;
  std::vector<TrackRow> tracks;
  std::vector<WorkSection> work_sections;
  // What the takes' focus changes say was in view: the track rows' and the first view's.
  Coverage coverage;
};

// Lists made ready before a build (room reserved, pages first touched): each is used when its room
// is large enough, else the build makes its own.
struct ReadyLists {
  std::vector<Activity> activities;
  std::vector<EvidenceItem> items;
};

// Fails with NO_CAPTURES when given none.
std::expected<Report, std::string> build_report(std::vector<std::shared_ptr<const CaptureRecord>> captures,
                                                ReadyLists ready = {});

}  // namespace tavrin::report
