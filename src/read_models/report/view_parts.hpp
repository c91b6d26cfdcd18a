// The Report's first view of many takes composed from each take's own share of it: what a take's
// report shows that adds up across takes (its periods, rows, sections, types and coverage), kept
// apart from what several takes' reports decide together. A composition is given only where it is
// exactly what one report of all the takes would show; otherwise none, and the caller builds it.
//
// What several takes decide together, and so what a composition requires:
// - the layout: the latest take's (with one) names tracks, rows and device types for every take:
//   every take's report was built with the same one but for the take's own ids in it ("<take>::t::…"),
//   which no activity of an earlier take names (Live's ids and names find the same tracks in both);
// - a track id's label is its newest name among every take's activities: each take's newest name of
//   each track id it holds (or that it has none) is the scope's;
// - decisions gather a control's (or clip's) moves up to two minutes apart, and the folding joins
//   structure lines seconds apart: takes' activities lie in start order more than two minutes apart;
// - a recording start folds with the first free stop after it, however late: no take but the last
//   with activities holds a start its own stops leave free;
// - periods end at `now` while a take is open: an open take's part is made at the `now` the view is
//   asked at (never kept), and its periods are those it tells then;
// - an item sent twice goes by the decisions holding it: each take's items are its activities' own
//   (and item ids are the library's keys of events, changes and moments, never shared by two takes).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "read_models/report/report.hpp"
#include "read_models/report/report_view.hpp"

namespace tavrin::report {

// A track row of one take's report.
struct ViewPartRow {
  std::string id;
  std::string name;   // what the rows are ordered by
  std::string label;  // what the choice shows
  std::optional<double> number;  // a layout track's
  bool ambiguous = false;
  double actions = 0;
  std::size_t items = 0;
  double first_ms = 0;  // Math.min of its items' times (NaN wins; Infinity without items)
  std::vector<std::string> names;  // lowered: the names it went by, which coverage may have watched
};

struct ViewPart {
  std::string take_id;
  double started_at_ms = 0;
  bool closed = false;
  std::string layout;  // a digest of the layout its report read (its ids without the take's), empty without one
  bool names_layout_ids = false;  // an activity names a track or device by the layout's own id
  std::optional<double> first_ms;  // its first and last activity's times
  std::optional<double> last_ms;
  std::size_t activities = 0;
  std::size_t items = 0;
  bool open_recording = false;  // a recording start its own stops leave free
  // Each track id its activities name, with its newest name among them (none when none names it).
  std::vector<std::pair<std::string, std::optional<std::string>>> newest_names;
  std::string periods;  // its periods as the view lists them, without the brackets
  std::size_t period_count = 0;
  // Layout rows in the report's order, then the others in the order first met.
  std::vector<ViewPartRow> rows;
  std::array<std::size_t, WORK_KIND_COUNT> section_items{};
  ViewTypeCounts types;
  bool observed = false;
  std::vector<std::string> watched_names;      // lowered
  std::vector<std::string> truncated_devices;  // their names
  // Per work type with items, what a page of them needs beside the items: whether they all share
  // the first one's track and subject, and those.
  struct TypeShare {
    bool shared = false;
    Text track;
    std::string subject;
  };
  std::array<std::optional<TypeShare>, VIEW_TYPE_COUNT> type_shares;
  // Its periods cut by row (a place among `rows`) and section, for the Log's filter lines; none
  // when an item sits in two of either.
  std::optional<std::vector<LineCell>> cells;
};

// The share of a report of one take, an open one's periods ending at `now`; fails for a report of
// several.
std::expected<ViewPart, std::string> view_part(const Report& report, double now = 0);

// Kept as compact JSON (a part whose texts are not all UTF-8 is none: they would not come back the
// same); a text that is not one reads as a failure.
std::expected<std::string, std::string> view_part_text(const ViewPart& part);
std::expected<ViewPart, std::string> parse_view_part(std::string_view text);

// Whether one report of the takes whose parts these are (in any order) decides nothing across them:
// then its view, lines and items are their own reports' put together, take by take.
bool composable(std::span<const ViewPart> parts);

// The view of the takes whose parts these are (in any order), exactly as view_json of one report
// of them all gives it (at the `now` their open takes' parts were made at); none where it could
// differ.
std::optional<std::string> composed_view(std::span<const ViewPart> parts);

// The parts in the report's order of takes (by start).
std::vector<const ViewPart*> in_report_order(std::span<const ViewPart> parts);

// The ids of the layout's rows of the scope (the latest take's), in its order: a take's own layout
// rows stand in the same places.
std::vector<std::string_view> layout_row_ids(std::span<const ViewPart* const> ordered);

}  // namespace tavrin::report
