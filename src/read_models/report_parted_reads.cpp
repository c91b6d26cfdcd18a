#include "read_models/report_parted_reads.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "read_models/id_list.hpp"
#include "read_models/report/report_text.hpp"
#include "read_models/report/view_parts.hpp"
#include "read_models/report_view_parts.hpp"
#include "store/read_slots.hpp"

namespace tavrin::storage {
namespace {

using report::ViewFilter;
using report::ViewPart;
using report::ViewPartRow;

constexpr std::string_view TRACK_PREFIX = "track:";
constexpr std::string_view UNASSIGNED = "unassigned";
constexpr std::string_view WORK_PREFIX = "work:";
constexpr std::string_view OTHER_WORK = "other-work";

// A scope's takes in the report's order, with where each one's periods begin among the scope's.
struct Ordered {
  std::vector<std::string> ids;
  std::vector<const ViewPart*> parts;
  std::vector<std::size_t> first_period;
  std::vector<std::string_view> layout;  // the scope's layout row ids
  std::vector<const std::optional<ReportTakeParts>*> keys;  // what each one's part was made from
  std::vector<const std::optional<std::string>*> searches;  // each one's search part made by the read
};

Ordered ordered(const std::vector<std::string>& take_ids, const ScopeParts& scope) {
  Ordered out;
  std::vector<std::size_t> order(take_ids.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return scope.parts[a].started_at_ms < scope.parts[b].started_at_ms;
  });
  std::size_t periods = 0;
  for (const std::size_t i : order) {
    out.ids.push_back(take_ids[i]);
    out.parts.push_back(&scope.parts[i]);
    out.first_period.push_back(periods);
    out.keys.push_back(i < scope.keys.size() ? &scope.keys[i] : nullptr);
    out.searches.push_back(i < scope.searches.size() ? &scope.searches[i] : nullptr);
    periods += scope.parts[i].period_count;
  }
  out.layout = report::layout_row_ids(out.parts);
  return out;
}

std::size_t row_items(const ViewPart& p) {
  std::size_t n = 0;
  for (const ViewPartRow& r : p.rows) n += r.items;
  return n;
}

// A choice as one take holds it: its own id, and the place among the take's rows (or the WorkKind)
// whose items it keeps, none for the items in no row (section).
struct TakeChoice {
  std::string id;
  std::optional<std::size_t> place;
};

// The take's own track choice for the scope's `id`, when the take holds its items: a layout row goes
// by its place, the others by their id.
std::optional<TakeChoice> take_track(const ViewPart& p, std::string_view id, const std::vector<std::string_view>& layout) {
  if (id == UNASSIGNED) {
    if (row_items(p) < p.items) return TakeChoice{std::string(id), std::nullopt};
    return std::nullopt;
  }
  if (!id.starts_with(TRACK_PREFIX)) return std::nullopt;
  const std::string_view row = id.substr(TRACK_PREFIX.size());
  std::size_t numbered = 0;
  for (std::size_t place = 0; place < p.rows.size(); ++place) {
    const ViewPartRow& r = p.rows[place];
    const std::string_view scope_id = r.number ? layout[numbered++] : std::string_view(r.id);
    if (scope_id == row) {
      if (r.items == 0) return std::nullopt;
      return TakeChoice{std::string(TRACK_PREFIX) + r.id, place};
    }
  }
  return std::nullopt;
}

// The take's work choice for `id`, when the take holds its items.
std::optional<TakeChoice> take_work(const ViewPart& p, std::string_view id) {
  if (id == OTHER_WORK) {
    if (std::accumulate(p.section_items.begin(), p.section_items.end(), std::size_t(0)) < p.items)
      return TakeChoice{std::string(id), std::nullopt};
    return std::nullopt;
  }
  if (!id.starts_with(WORK_PREFIX)) return std::nullopt;
  for (const report::WorkCategory& c : report::work_categories())
    if (c.name == id.substr(WORK_PREFIX.size()) && p.section_items[std::size_t(c.id)] > 0)
      return TakeChoice{std::string(id), std::size_t(c.id)};
  return std::nullopt;
}

// A take's filter as its own report reads it, and which of its cells it keeps (unset: any).
struct TakeFilter {
  ViewFilter filter;
  std::optional<std::optional<std::size_t>> row;
  std::optional<std::optional<std::size_t>> work;

  bool keeps(const report::LineCell& c) const { return (!row || *row == c.row) && (!work || *work == c.work); }
};

// Each take's filter, or none when it keeps none of the take's items. A choice the scope does not
// offer filters nothing, as the Log's filter makes it.
std::vector<std::optional<TakeFilter>> take_filters(const Ordered& scope, const ViewFilter& filter) {
  const auto& parts = scope.parts;
  const bool by_track = !filter.track.empty() && std::any_of(parts.begin(), parts.end(), [&](const ViewPart* p) {
    return take_track(*p, filter.track, scope.layout).has_value();
  });
  const bool by_work = !filter.work.empty() && std::any_of(parts.begin(), parts.end(), [&](const ViewPart* p) {
    return take_work(*p, filter.work).has_value();
  });
  std::vector<std::optional<TakeFilter>> out;
  for (const ViewPart* p : parts) {
    TakeFilter own{ViewFilter{filter.query, "", ""}, std::nullopt, std::nullopt};
    if (by_track) {
      auto track = take_track(*p, filter.track, scope.layout);
      if (!track) {
        out.emplace_back();
        continue;
      }
      own.filter.track = std::move(track->id);
      own.row = track->place;
    }
    if (by_work) {
      auto work = take_work(*p, filter.work);
      if (!work) {
        out.emplace_back();
        continue;
      }
      own.filter.work = std::move(work->id);
      own.work = work->place;
    }
    out.push_back(std::move(own));
  }
  return out;
}

// `tell` run with the report of each take named (by its place in the scope), each built alone.
std::expected<void, std::string> each_take(Guarded<StorageState>& storage, const Ordered& scope,
                                           const std::vector<std::size_t>& takes, const GiveWay& way,
                                           const std::function<void(std::size_t, const report::Report&)>& tell) {
  std::vector<std::string> ids;
  for (const std::size_t k : takes) ids.push_back(scope.ids[k]);
  return each_take_report(storage, ids, way, [&](std::size_t n, const report::Report& report, const ReportTakeKey&) {
    tell(takes[n], report);
    return true;
  });
}

// The lines of the takes named (by place) told from the search parts made with their view parts,
// else from their kept ones where current; the takes left to build.
std::expected<std::vector<std::size_t>, std::string> kept_lines(Guarded<StorageState>& storage, const Ordered& scope,
                                                                const std::vector<std::size_t>& takes,
                                                                const std::vector<std::optional<TakeFilter>>& filters,
                                                                std::vector<std::string>& lines) {
  std::vector<char> told(scope.parts.size(), 0);
  auto tell = [&](std::size_t k, std::string_view part) {
    const TakeFilter& f = *filters[k];
    auto kept = report::searched_lines(part, f.filter.query, f.row, f.work, scope.first_period[k]);
    if (!kept) return;
    lines[k] = std::move(*kept);
    told[k] = 1;
  };
  std::unordered_map<std::string_view, std::size_t> place;
  std::vector<std::string> ids;
  for (const std::size_t k : takes) {
    // Made with its view part by this read: its one build already.
    if (const auto* made = scope.searches[k]; made != nullptr && *made) {
      tell(k, **made);
      continue;
    }
    const auto* key = scope.keys[k];
    if (key == nullptr || !*key || !scope.parts[k]->closed) continue;
    place.emplace(scope.ids[k], k);
    ids.push_back(scope.ids[k]);
  }
  // Each take is told by one share's read alone.
  const auto read = read_in_shares(ids, [&](const std::vector<std::string>& share) {
    return stored_search_parts(storage, share, [&](std::string_view id, std::string_view stamp, std::string_view part) {
      const auto found = place.find(id);
      if (found == place.end()) return;
      const std::size_t k = found->second;
      if (stamp != search_part_stamp(**scope.keys[k])) return;
      tell(k, part);
    });
  });
  for (auto& r : read)
    if (!r) return std::unexpected(r.error());
  std::vector<std::size_t> left;
  for (const std::size_t k : takes)
    if (!told[k]) left.push_back(k);
  return left;
}

std::expected<std::optional<Ordered>, std::string> ordered_scope(Guarded<StorageState>& storage,
                                                                 const std::vector<std::string>& take_ids, double now,
                                                                 DerivedWork* derived, const GiveWay& way,
                                                                 std::optional<ScopeParts>& held,
                                                                 bool with_searches = false) {
  auto scope = scope_parts(storage, take_ids, now, derived, way, {}, with_searches);
  if (!scope) return std::unexpected(scope.error());
  if (!*scope) return std::nullopt;
  held = std::move(**scope);
  return ordered(take_ids, *held);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> parted_lines(Guarded<StorageState>& storage,
                                                                    const std::vector<std::string>& take_ids,
                                                                    double now, const ViewFilter& filter,
                                                                    DerivedWork* derived, const GiveWay& way) {
  const AwaitedRead awaited;
  std::optional<ScopeParts> held;
  // A take built for its part is matched in the search part made from that build.
  auto scope = ordered_scope(storage, take_ids, now, derived, way, held, !report::trim(filter.query).empty());
  if (!scope) return std::unexpected(scope.error());
  if (!*scope) return std::nullopt;
  const Ordered& s = **scope;
  const auto filters = take_filters(s, filter);
  std::vector<std::string> lines(s.parts.size());
  // Without text, every line is told from the parts' cells: no take is read.
  const bool by_cells = report::trim(filter.query).empty() &&
                        std::all_of(s.parts.begin(), s.parts.end(), [](const ViewPart* p) { return p->cells.has_value(); });
  std::vector<std::size_t> searched;
  for (std::size_t k = 0; k < s.parts.size(); ++k) {
    if (!filters[k] || s.parts[k]->period_count == 0) continue;
    if (!by_cells) {
      searched.push_back(k);
      continue;
    }
    std::vector<std::vector<const report::LineCell*>> kept(s.parts[k]->period_count);
    for (const report::LineCell& c : *s.parts[k]->cells)
      if (filters[k]->keeps(c)) kept[c.period].push_back(&c);
    for (std::size_t p = 0; p < kept.size(); ++p) report::append_line(lines[k], s.first_period[k] + p, kept[p]);
  }
  // Text is matched in what the worker keeps of each closed take; only the takes without a current
  // search part are built.
  auto takes = kept_lines(storage, s, searched, filters, lines);
  if (!takes) return std::unexpected(takes.error());
  for (const std::size_t k : *takes)
    if (derived != nullptr && s.parts[k]->closed) derived->changed(s.ids[k]);
  auto told = each_take(storage, s, *takes, way, [&](std::size_t k, const report::Report& report) {
    lines[k] = report::lines_list(report, now, filters[k]->filter, s.first_period[k]);
  });
  if (!told) return std::unexpected(told.error());
  std::string out = "{\"periods\":[";
  bool first = true;
  for (const std::string& l : lines) {
    if (l.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += l;
  }
  out += "]}";
  return out;
}

std::expected<std::optional<std::string>, std::string> parted_items(Guarded<StorageState>& storage,
                                                                    const std::vector<std::string>& take_ids,
                                                                    double now, const report::ItemSelection& selection,
                                                                    const report::ItemPage& page, DerivedWork* derived,
                                                                    const GiveWay& way) {
  const AwaitedRead awaited;
  std::optional<ScopeParts> held;
  auto scope = ordered_scope(storage, take_ids, now, derived, way, held);
  if (!scope) return std::unexpected(scope.error());
  if (!*scope) return std::nullopt;
  const Ordered& s = **scope;
  const auto filters = take_filters(s, selection.filter);

  if (selection.period) {
    // One period is one take's: that take alone is built.
    const std::size_t p = *selection.period;
    for (std::size_t k = 0; k < s.parts.size(); ++k) {
      if (p < s.first_period[k] || p >= s.first_period[k] + s.parts[k]->period_count) continue;
      if (!filters[k]) break;
      report::ItemSelection own{.period = p - s.first_period[k], .filter = filters[k]->filter};
      report::ItemSlice slice;
      auto told = each_take(storage, s, {k}, way, [&](std::size_t, const report::Report& report) {
        slice = report::item_slice(report, now, own, page);
      });
      if (!told) return std::unexpected(told.error());
      return report::items_text(slice.items, slice.total, slice.shared);
    }
    return report::items_text("", 0, false);
  }

  // A work type's items are every take's of that type, oldest first: the takes' own lists one after
  // another (their items lie apart in time, in the takes' order). First each take's count and
  // sharing, then the page from the takes it spans.
  std::optional<std::size_t> type;
  if (selection.type) type = report::view_type_index(*selection.type);
  std::vector<std::size_t> takes;
  for (std::size_t k = 0; k < s.parts.size(); ++k)
    if (type && filters[k] && s.parts[k]->types.items[*type] > 0) takes.push_back(k);
  auto own = [&](std::size_t k) {
    return report::ItemSelection{.type = selection.type, .filter = filters[k]->filter};
  };
  std::vector<report::ItemSlice> counted(s.parts.size());
  // Unfiltered, each take's count and sharing are its part's: only the takes the page spans are read.
  const bool unfiltered = report::trim(selection.filter.query).empty() && selection.filter.track.empty() &&
                          selection.filter.work.empty();
  if (unfiltered) {
    for (const std::size_t k : takes) {
      const auto& share = s.parts[k]->type_shares[*type];
      if (!share) return std::nullopt;
      counted[k] = report::ItemSlice{s.parts[k]->types.items[*type], share->shared, share->track, share->subject, ""};
    }
  } else {
    auto told = each_take(storage, s, takes, way, [&](std::size_t k, const report::Report& report) {
      counted[k] = report::item_slice(report, now, own(k), report::ItemPage{.offset = 0, .limit = 0});
    });
    if (!told) return std::unexpected(told.error());
  }
  std::size_t total = 0;
  bool shared = true;
  const report::ItemSlice* first = nullptr;
  std::vector<std::size_t> spanned;
  std::vector<report::ItemPage> pages(s.parts.size());
  for (const std::size_t k : takes) {
    const report::ItemSlice& c = counted[k];
    if (c.total == 0) continue;
    if (first == nullptr) first = &c;
    shared = shared && c.shared && c.track == first->track && c.subject == first->subject;
    // The part of the page this take's items fill.
    const std::size_t from = std::max(page.offset, total);
    const std::size_t to = page.limit > SIZE_MAX - page.offset ? SIZE_MAX : page.offset + page.limit;
    if (from < std::min(to, total + c.total)) {
      spanned.push_back(k);
      pages[k] = report::ItemPage{.offset = from - total, .limit = std::min(to, total + c.total) - from};
    }
    total += c.total;
  }
  std::vector<std::string> items(s.parts.size());
  auto told = each_take(storage, s, spanned, way, [&](std::size_t k, const report::Report& report) {
    items[k] = report::item_slice(report, now, own(k), pages[k]).items;
  });
  if (!told) return std::unexpected(told.error());
  std::string listed;
  for (const std::size_t k : spanned) {
    if (items[k].empty()) continue;
    if (!listed.empty()) listed += ',';
    listed += items[k];
  }
  return report::items_text(listed, total, first != nullptr && shared);
}

}  // namespace tavrin::storage
