// The Report's first view from a built report: what the Log, the Overview and "About this report"
// show, as compact figures a page reads in kilobytes whatever the takes hold, and the evidence items
// behind any of them when asked for. Worded and ordered exactly as the interface's own view of its
// model (ui/src/features/report/view.ts).
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "read_models/report/report.hpp"

namespace tavrin::report {

// The Log's filter; an empty field filters nothing.
struct ViewFilter {
  std::string query;  // as typed: trimmed and lower-cased where it is matched
  std::string track;  // a track choice's id ("track:…" or "unassigned")
  std::string work;   // a work choice's id ("work:…" or "other-work")
};

// Which items a request picks: those of one worked period of the view (its index in "periods"), or
// those of one of the Overview's work types ("writing", "arrangement", "sound", "mixing", "other");
// either way only those the filter keeps.
struct ItemSelection {
  std::optional<std::size_t> period;
  std::optional<std::string> type;
  ViewFilter filter;
};

// Whether `now` changes what the view, its lines and its items hold: only while a take is open
// (its periods end at `now`).
bool depends_on_now(const Report& report);

// The view: {"activityStartMs"?, "activityEndMs"?, "periods", "tracks", "works", "typeCounts",
// "typeItems", "coverage"} (see view.ts for each field). `now` is where open takes end.
std::string view_json(const Report& report, double now);

// Whether the view's parts are made side by side on threads: by the report's size (only a large
// one pays for the threads), or always. The text is the same either way.
enum class ViewThreads { by_size, always };
std::string view_json(const Report& report, double now, ViewThreads threads);

// The worked periods a filter keeps, each with only its matching items counted:
// {"periods":[{"index","items","changes","detail"}]}.
std::string lines_json(const Report& report, double now, const ViewFilter& filter);

// Which of the selected items a reply holds: `limit` of them from `offset` on (a long take's period
// holds a couple of hundred thousand; the page asks them a page at a time).
struct ItemPage {
  std::size_t offset = 0;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};

// A page of the selected items, as the interface's evidence items (control moves and note edits
// whole), oldest first (by time, then id, as the "Supporting record" lists them):
// {"items":[…],"total":n,"shared":bool}, `total` the selection's count and `shared` whether every
// selected item has one track and one subject (the panel then shows them once above the list).
std::string items_json(const Report& report, double now, const ItemSelection& selection, const ItemPage& page = {});

// ---- the same told take by take, for a scope whose takes decide nothing together -----------

// The lines `lines_json` lists, without the brackets, their indexes counted from `first_index` (the
// periods of the scope's earlier takes).
std::string lines_list(const Report& report, double now, const ViewFilter& filter, std::size_t first_index);

// A take's worked periods cut by track row and work section, so that the lines a filter of tracks
// and work (no text) keeps are told without its report: one cell per (period, row, section) that
// holds items, in period order. Places are items' places in their period.
struct LineCell {
  std::size_t period = 0;          // its index among the report's periods
  std::optional<std::size_t> row;   // its place among the report's track rows; none: in no row
  std::optional<std::size_t> work;  // its section's WorkKind; none: in no section
  std::size_t items = 0;
  std::size_t changes = 0;
  std::vector<std::pair<std::string, std::size_t>> tracks;  // each distinct track it names, at its first place
  std::optional<std::pair<std::string, std::size_t>> subject;  // its first subject told, at its place
};
// None when an item sits in two rows or two sections (only one report of them all can tell it).
std::optional<std::vector<LineCell>> line_cells(const Report& report, double now);
// The line of the period `index` (as `lines_list` lists it) from the cells of that period a filter
// keeps, in any order, appended to a list's body (a comma first unless it is empty); nothing when
// they hold no item.
void append_line(std::string& out, std::size_t index, std::span<const LineCell* const> cells);

// What the Log's text filter matches in one take's report, kept beside its part so that a query
// reads no records: each period's items with their track, subject and detail texts, row and
// section places (as `line_cells` gives them) and whether each counts as a change.
std::string search_part(const Report& report, double now);
// The search part's form: its first line, and part of its stamp (a part of another form is made again).
inline constexpr std::string_view SEARCH_PART_VERSION = "search 4";
// A row or section a filter keeps (unset: any; none: the items in no row or section).
using PlaceChoice = std::optional<std::optional<std::size_t>>;
// The lines `lines_list` lists for the take's report under `query` and the places chosen, told from
// its kept search part; none when the text is not one, or the filter needs places it lacks.
std::optional<std::string> searched_lines(std::string_view part, std::string_view query, const PlaceChoice& row,
                                          const PlaceChoice& work, std::size_t first_index);

// What a take adds to a page of a scope's items: how many it selects, whether they share the
// first one's track and subject (and those), and the page's items it holds, listed as
// `items_json` lists them, without the brackets.
struct ItemSlice {
  std::size_t total = 0;
  bool shared = false;
  Text track;
  std::string subject;
  std::string items;
};
ItemSlice item_slice(const Report& report, double now, const ItemSelection& selection, const ItemPage& page);
// The reply of `items_json` from its parts (`items` without the brackets).
std::string items_text(std::string_view items, std::size_t total, bool shared);

// ---- the view's figures, for a view composed of several takes' own (view_parts.*) ----------

// The Overview's work types, in the view's order.
inline constexpr std::size_t VIEW_TYPE_COUNT = 5;
struct ViewTypeCounts {
  std::array<std::size_t, VIEW_TYPE_COUNT> items{};
  std::array<std::size_t, VIEW_TYPE_COUNT> changes{};
};
ViewTypeCounts view_type_counts(const Report& report);
// A work type's place among them, by its name, and its name.
std::optional<std::size_t> view_type_index(std::string_view name);
std::string_view view_type_name(std::size_t index);

// The view's "periods" list.
std::string periods_json(const Report& report, double now);

// A track row as its choice reads it.
struct TrackChoiceRow {
  std::string id;     // the row's own ("schema:…", "name:…", …)
  std::string label;  // its number and name, as the choice shows them
  bool ambiguous = false;
  std::size_t items = 0;
  double first_ms = std::numeric_limits<double>::infinity();  // Math.min of its items' times (NaN wins)
};
// The "tracks" list of rows in the report's order; `rest` when some item sits in no row.
std::string track_choices_json(std::span<const TrackChoiceRow> rows, bool rest);
// A row's label: its number and name, as the choice shows them.
std::string track_choice_label(const TrackRow& row);

// The "works" list when every item is one activity's: the items each work section holds, by
// WorkKind; `rest` when some item sits in no section.
std::string work_choices_json(const std::array<std::size_t, WORK_KIND_COUNT>& items, bool rest);

struct ViewCoverage {
  bool observed = false;
  std::size_t watched_tracks = 0;
  std::size_t truncated_devices = 0;
};
// The view's text from its parts (the lists as JSON).
std::string view_text(std::optional<double> activity_start_ms, std::optional<double> activity_end_ms,
                      std::string_view periods, std::string_view tracks, std::string_view works,
                      const ViewTypeCounts& types, const ViewCoverage& coverage);

}  // namespace tavrin::report
