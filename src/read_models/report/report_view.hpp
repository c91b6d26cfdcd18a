// The Report's first view from a built report: what the Log, the Overview and "About this report"
// show, as compact figures a page reads in kilobytes whatever the takes hold, and the evidence items
// behind any of them when asked for. Worded and ordered exactly as the interface's own view of its
// model (ui/src/features/report/view.ts).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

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

}  // namespace tavrin::report
