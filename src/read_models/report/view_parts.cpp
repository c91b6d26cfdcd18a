/*
 * Boils the report of one take down to a part of counts, names and ready-made JSON pieces, and
 * adds the parts of several takes up into one view from the parts alone. view_part makes a part,
 * and view_part_text and parse_view_part carry it to JSON text and back, so the two must agree on
 * every key and every place in an array. composed_view first asks composable whether the takes are
 * far enough apart and alike enough in layout and names for sums to hold, and gives nothing if
 * they are not. The ordered pointers and string views used in composing borrow from the given
 * parts, which must outlive them.
 */
#include "read_models/report/view_parts.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "read_models/report/decisions.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

using nlohmann::json;

// The start value of a running minimum: least() gives way to the first real time. A row without
// items keeps it, so it also means "no first time" and is written as null in the stored text.
constexpr double INF = std::numeric_limits<double>::infinity();

bool has_text(const StoredText& t) { return t.has_value() && !t->empty(); }

// Math.min: NaN wins.
double least(double a, double b) {
  // std::min alone would let the argument order decide: std::min(1.0, NaN) is 1 but std::min(NaN,
  // 1.0) is NaN.
  if (std::isnan(a) || std::isnan(b)) return NAN;
  return std::min(a, b);
}

// A layout's own ids begin with its take's ("<take>::t::<Live's id>"): the same set's layout read
// in two takes differs in them alone.
std::string_view without_take(std::string_view id, std::string_view take) {
  // The "::" stays on what is returned: with take "a1", "a1::t::7" becomes "::t::7". An id with
  // nothing after the "::", or with another prefix, comes back whole.
  if (id.size() > take.size() + 2 && id.starts_with(take) && id.substr(take.size(), 2) == "::") return id.substr(take.size());
  return id;
}

// Every field of the layout, numbers to the bit, its ids without the take's: two layouts with one
// digest read the same but for those ids.
std::string layout_digest(const ProjectSchema* schema, std::string_view take) {
  // No layout gives an empty digest, so takes without one match each other and never match a take
  // with one, whose digest is hex text.
  if (schema == nullptr) return {};
  std::string text;
  // The length goes before each text so that neighbours cannot run together: "ab","c" gives
  // "+2:ab+1:c" while "a","bc" gives "+1:a+2:bc". An absent text is "-", which keeps it apart from
  // an empty one, "+0:".
  const auto put = [&](std::string_view t) { text += fmt::format("+{}:{}", t.size(), t); };
  const auto put_text = [&](const Text& t) {
    if (t) put(*t);
    else text += '-';
  };
  // Hex floats write the value exactly, so two numbers that differ in the last bit never share a
  // text through rounding.
  const auto put_number = [&](const Number& n) { text += n ? fmt::format("{:a};", *n) : std::string("-"); };
  text += fmt::format("{}|", schema->tracks.size());
  for (const SchemaTrack& t : schema->tracks) {
    put(without_take(t.id, take));
    put_text(t.ableton_id);
    put_text(t.name);
    put_number(t.number);
    put(t.type);
    // The device count marks where a track's devices end, so a device cannot be read as belonging
    // to the next track.
    text += fmt::format("{}|", t.devices.size());
    for (const SchemaDevice& d : t.devices) {
      put(without_take(d.id, take));
      put_text(d.name);
      put_text(d.ableton_id);
      put_text(d.class_name);
      put_text(d.role);
    }
  }
  put_number(schema->signature_numerator);
  put_number(schema->signature_denominator);
  text += schema->meter_changed ? '1' : '0';
  Sha256 hash;
  hash.update(text);
  return hash.hex();
}

// Whether an activity names a track or device by the layout's own id (not Live's): found so only in
// the take's own layout, which another take's does not replace.
bool names_layout_ids(const Report& report) {
  if (report.schema == nullptr) return false;
  // The sets view the schema's own strings, which the report holds for the whole call.
  std::set<std::string_view> tracks, devices;
  for (const SchemaTrack& t : report.schema->tracks) {
    tracks.insert(t.id);
    for (const SchemaDevice& d : t.devices) devices.insert(d.id);
  }
  for (const Activity& a : report.activities) {
    if (a.track_id && tracks.contains(std::string_view(*a.track_id))) return true;
    if (a.kind == ActivityKind::move && a.change != nullptr) {
      const ControlNames& names = a.change->control();
      if (names.device_id && devices.contains(std::string_view(*names.device_id))) return true;
      if (names.track_id && tracks.contains(std::string_view(*names.track_id))) return true;
    }
  }
  return false;
}

// Whether a recording start finds no stop of its own take: each start, in time order, takes the
// first stop at or after it not yet taken (as the folding pairs them; a start it skips only leaves
// more stops free, so a take said closed here is closed there).
bool leaves_recording_open(const Report& report) {
  std::vector<double> starts, stops;
  for (const Activity& a : report.activities) {
    if (a.kind != ActivityKind::memory || !a.memory) continue;
    if (a.memory->event_type == "recording_started") starts.push_back(a.at_ms);
    else if (a.memory->event_type == "recording_stopped") stops.push_back(a.at_ms);
  }
  // Both lists must be in time order, since the walk below only moves forward through the stops.
  // Starts 10 and 50 with stops 5 and 20: 10 passes over 5 and takes 20, then 50 finds nothing
  // left, so the take is open.
  std::sort(starts.begin(), starts.end());
  std::sort(stops.begin(), stops.end());
  std::size_t next = 0;
  for (const double start : starts) {
    while (next < stops.size() && stops[next] < start) ++next;
    if (next == stops.size()) return true;
    // A stop closes one start only, so the next start looks beyond it.
    ++next;
  }
  return false;
}

// A row as the part keeps it, from the report's row and the items it holds.
std::expected<ViewPartRow, std::string> part_row(const Report& report, const TrackRow& row) {
  ViewPartRow out;
  out.id = row.id;
  out.name = row.name;
  out.label = track_choice_label(row);
  out.number = row.number;
  out.ambiguous = row.ambiguous_name.has_value();
  out.actions = row.action_count;
  out.items = row.evidence.size();
  out.first_ms = INF;
  std::set<std::string> names;
  // Only a row made from the layout has a number. Its layout name is gathered here because the row
  // may hold no items to supply one; track_rows likewise begins such a row's names with it.
  if (row.number && report.schema != nullptr) {
    // A layout track listed twice is its last listing's row.
    const SchemaTrack* track = nullptr;
    // No break on a match: the last listing has to win, as it does where track_rows replaces the
    // earlier row.
    for (const SchemaTrack& t : report.schema->tracks)
      if ("schema:" + t.id == row.id) track = &t;
    if (track != nullptr && track->name && !track->name->empty()) names.insert(to_lower(*track->name));
  }
  for (const ItemPlace place : row.evidence) {
    const EvidenceItem& item = report.evidence.items()[place];
    out.first_ms = least(out.first_ms, item.at_ms);
    names.insert(to_lower(item.track.value_or("Untitled track")));
    if (item.activity && item.activity->track_name && !item.activity->track_name->empty())
      names.insert(to_lower(*item.activity->track_name));
  }
  // JSON has no NaN or infinity, so such a number would be lost in the stored text. An infinite
  // first_ms passes, because it stands for a row without items and has its own null form.
  if (std::isnan(out.first_ms) || (out.number && !std::isfinite(*out.number)) || !std::isfinite(out.actions))
    return std::unexpected(std::string("A track row holds a number no part keeps"));
  // The set leaves the names sorted and each held once, all of them lowered.
  out.names.assign(names.begin(), names.end());
  return out;
}

json number_or_null(const std::optional<double>& n) { return n ? json(*n) : json(nullptr); }
// The reverse of number_or_null. A value that is neither null nor a number throws, which
// parse_view_part turns into its error.
std::optional<double> number_of(const json& v) {
  if (v.is_null()) return std::nullopt;
  return v.get<double>();
}

}  // namespace

// Fails for a report of more or fewer than one take, for a take without a finite start and for a
// row part_row turns down. `now` stands in for the end of a take still open, so the part of an
// open take holds good only for the `now` it was made with; `closed` tells the two apart.
std::expected<ViewPart, std::string> view_part(const Report& report, double now) {
  if (report.records.size() != 1) return std::unexpected(std::string("A view part is one take's"));
  const TakeRecord& take = report.records.front()->session;
  // The start is what orders takes when parts are composed.
  if (!std::isfinite(take.started_at_ms)) return std::unexpected(std::string("A take without a start has no view part"));
  ViewPart part;
  part.take_id = take.id;
  part.started_at_ms = take.started_at_ms;
  part.closed = take.ended_at_ms.has_value();
  part.layout = layout_digest(report.schema, take.id);
  part.names_layout_ids = names_layout_ids(report);
  part.first_ms = report.activity_start_ms;
  part.last_ms = report.activity_end_ms;
  part.activities = report.activities.size();
  part.items = report.evidence.size();
  part.open_recording = leaves_recording_open(report);
  std::map<std::string, std::optional<std::string>> newest;
  for (const Activity& a : report.activities) {
    if (!has_text(a.track_id)) continue;
    // The entry is made even when the activity has no name, so an id never named is still listed,
    // with an absent name. A later name replaces an earlier one, while a nameless activity leaves
    // it as it was.
    auto& name = newest[std::string(*a.track_id)];
    if (a.track_name) name = std::string(*a.track_name);
  }
  part.newest_names.assign(newest.begin(), newest.end());
  // A closed take's periods do not depend on `now`.
  const std::string periods = periods_json(report, take.ended_at_ms ? *take.ended_at_ms : now);
  // The outer brackets come off so that composed_view can join several takes' periods with commas:
  // "[x,y]" is kept as "x,y" and "[]" as an empty text.
  part.periods = periods.substr(1, periods.size() - 2);
  part.period_count = json::parse(periods).size();
  // Layout rows (numbered) stay in the report's order; the others go back to the order first met,
  // which is their first item's (each item is its activity's, in activity order).
  std::vector<const TrackRow*> met;
  // Each of the report's rows' place among the part's.
  std::vector<std::optional<std::size_t>> place_of_row(report.tracks.size());
  for (std::size_t r = 0; r < report.tracks.size(); ++r) {
    const TrackRow& row = report.tracks[r];
    if (row.number) {
      auto made = part_row(report, row);
      if (!made) return std::unexpected(made.error());
      place_of_row[r] = part.rows.size();
      part.rows.push_back(std::move(*made));
    } else if (!row.evidence.empty()) {
      met.push_back(&row);
    }
  }
  std::sort(met.begin(), met.end(), [](const TrackRow* a, const TrackRow* b) { return a->evidence.front() < b->evidence.front(); });
  for (const TrackRow* row : met) {
    auto made = part_row(report, *row);
    if (!made) return std::unexpected(made.error());
    // The pointers in `met` point into report.tracks, so the difference is the row's index in the
    // report.
    place_of_row[std::size_t(row - report.tracks.data())] = part.rows.size();
    part.rows.push_back(std::move(*made));
  }
  const double ends = take.ended_at_ms ? *take.ended_at_ms : now;
  part.cells = line_cells(report, ends);
  // line_cells numbers rows by their place in the report; the part has its own order, so each is
  // translated. A cell whose row was left out ends up with no row.
  if (part.cells)
    for (LineCell& cell : *part.cells)
      if (cell.row) cell.row = place_of_row[*cell.row];
  // Added rather than assigned, so sections of one kind sum into one count.
  for (const WorkSection& s : report.work_sections) part.section_items[std::size_t(s.kind)] += s.evidence.size();
  part.types = view_type_counts(report);
  // A type without items keeps an empty share, written as null, and is not looked up.
  for (std::size_t k = 0; k < VIEW_TYPE_COUNT; ++k) {
    if (part.types.items[k] == 0) continue;
    const ItemSlice slice = item_slice(report, ends, {.type = std::string(view_type_name(k))}, {.offset = 0, .limit = 0});
    part.type_shares[k] = ViewPart::TypeShare{slice.shared, slice.track, slice.subject};
  }
  part.observed = report.coverage.observed;
  part.watched_names.assign(report.coverage.watched_track_names.begin(), report.coverage.watched_track_names.end());
  for (const TruncatedDevice& d : report.coverage.truncated_devices) part.truncated_devices.push_back(d.name);
  return part;
}

// Rows, cells and shares are written as bare arrays, and parse_view_part reads them back by
// position. A field added, dropped or moved here needs the same change there.
std::expected<std::string, std::string> view_part_text(const ViewPart& part) {
  json rows = json::array();
  for (const ViewPartRow& r : part.rows)
    rows.push_back({r.id, r.name, r.label, number_or_null(r.number), r.ambiguous, r.actions, r.items,
                    std::isfinite(r.first_ms) ? json(r.first_ms) : json(nullptr), r.names});
  // Null means the part has no cells at all, and an empty array means there are cells but none to
  // list; the reader keeps the two apart.
  json cells = nullptr;
  if (part.cells) {
    cells = json::array();
    for (const LineCell& c : *part.cells) {
      json tracks = json::array();
      for (const auto& [name, at] : c.tracks) tracks.push_back({name, at});
      cells.push_back({c.period, c.row ? json(*c.row) : json(nullptr), c.work ? json(*c.work) : json(nullptr), c.items,
                       c.changes, std::move(tracks),
                       c.subject ? json({c.subject->first, c.subject->second}) : json(nullptr)});
    }
  }
  json shares = json::array();
  for (const auto& share : part.type_shares)
    shares.push_back(share ? json({share->shared, share->track ? json(*share->track) : json(nullptr), share->subject})
                           : json(nullptr));
  json newest = json::array();
  for (const auto& [id, name] : part.newest_names) newest.push_back({id, name ? json(*name) : json(nullptr)});
  // Each entry is a pair that begins with a text, which is what makes nlohmann build an object
  // here and not an array of arrays.
  const json out = {
      {"take", part.take_id},
      {"start", part.started_at_ms},
      {"closed", part.closed},
      {"layout", part.layout},
      {"layoutIds", part.names_layout_ids},
      {"first", number_or_null(part.first_ms)},
      {"last", number_or_null(part.last_ms)},
      {"activities", part.activities},
      {"items", part.items},
      {"openRecording", part.open_recording},
      {"newest", std::move(newest)},
      {"periods", part.periods},
      {"periodCount", part.period_count},
      {"rows", std::move(rows)},
      {"sections", part.section_items},
      {"typeItems", part.types.items},
      {"typeChanges", part.types.changes},
      {"observed", part.observed},
      {"watched", part.watched_names},
      {"truncated", part.truncated_devices},
      {"cells", std::move(cells)},
      {"typeShares", std::move(shares)},
  };
  try {
    // The strict handler throws on bytes that are not UTF-8, so a damaged name becomes an error
    // instead of being silently replaced or dropped.
    return out.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("A view part holds a text that is not UTF-8: ") + e.what());
  }
}

// A missing key, a short array or a wrong type throws a json::exception, caught at the end and
// returned as an error, so no half-read part leaves here.
std::expected<ViewPart, std::string> parse_view_part(std::string_view text) {
  try {
    const json in = json::parse(text);
    ViewPart part;
    part.take_id = in.at("take").get<std::string>();
    part.started_at_ms = in.at("start").get<double>();
    part.closed = in.at("closed").get<bool>();
    part.layout = in.at("layout").get<std::string>();
    part.names_layout_ids = in.at("layoutIds").get<bool>();
    part.first_ms = number_of(in.at("first"));
    part.last_ms = number_of(in.at("last"));
    part.activities = in.at("activities").get<std::size_t>();
    part.items = in.at("items").get<std::size_t>();
    part.open_recording = in.at("openRecording").get<bool>();
    for (const json& n : in.at("newest"))
      part.newest_names.emplace_back(n.at(0).get<std::string>(),
                                     n.at(1).is_null() ? std::nullopt : std::optional(n.at(1).get<std::string>()));
    part.periods = in.at("periods").get<std::string>();
    part.period_count = in.at("periodCount").get<std::size_t>();
    for (const json& r : in.at("rows")) {
      ViewPartRow row;
      row.id = r.at(0).get<std::string>();
      row.name = r.at(1).get<std::string>();
      row.label = r.at(2).get<std::string>();
      row.number = number_of(r.at(3));
      row.ambiguous = r.at(4).get<bool>();
      row.actions = r.at(5).get<double>();
      row.items = r.at(6).get<std::size_t>();
      // Null goes back to infinity, so a row without items again never lowers a minimum.
      row.first_ms = number_of(r.at(7)).value_or(INF);
      row.names = r.at(8).get<std::vector<std::string>>();
      part.rows.push_back(std::move(row));
    }
    part.section_items = in.at("sections").get<std::array<std::size_t, WORK_KIND_COUNT>>();
    part.types.items = in.at("typeItems").get<std::array<std::size_t, VIEW_TYPE_COUNT>>();
    part.types.changes = in.at("typeChanges").get<std::array<std::size_t, VIEW_TYPE_COUNT>>();
    part.observed = in.at("observed").get<bool>();
    part.watched_names = in.at("watched").get<std::vector<std::string>>();
    part.truncated_devices = in.at("truncated").get<std::vector<std::string>>();
    const json& shares = in.at("typeShares");
    // Checked up front because the loop reads just VIEW_TYPE_COUNT shares by index and would pass
    // over extra ones unnoticed.
    if (shares.size() != VIEW_TYPE_COUNT) return std::unexpected(std::string("A stored view part could not be read: its work types"));
    for (std::size_t k = 0; k < VIEW_TYPE_COUNT; ++k) {
      const json& share = shares.at(k);
      if (share.is_null()) continue;
      part.type_shares[k] = ViewPart::TypeShare{share.at(0).get<bool>(),
                                                share.at(1).is_null() ? Text() : Text(share.at(1).get<std::string>()),
                                                share.at(2).get<std::string>()};
    }
    // Cells come last because their check needs period_count and the rows already read.
    if (const json& cells = in.at("cells"); !cells.is_null()) {
      part.cells.emplace();
      for (const json& c : cells) {
        LineCell cell;
        cell.period = c.at(0).get<std::size_t>();
        if (!c.at(1).is_null()) cell.row = c.at(1).get<std::size_t>();
        if (!c.at(2).is_null()) cell.work = c.at(2).get<std::size_t>();
        cell.items = c.at(3).get<std::size_t>();
        cell.changes = c.at(4).get<std::size_t>();
        for (const json& t : c.at(5)) cell.tracks.emplace_back(t.at(0).get<std::string>(), t.at(1).get<std::size_t>());
        if (!c.at(6).is_null()) cell.subject.emplace(c.at(6).at(0).get<std::string>(), c.at(6).at(1).get<std::size_t>());
        // A cell's period, row and work are indexes into other lists: with 3 periods, 0 to 2 pass
        // and 3 fails the whole part.
        if (cell.period >= part.period_count || (cell.row && *cell.row >= part.rows.size()) ||
            (cell.work && *cell.work >= WORK_KIND_COUNT))
          return std::unexpected(std::string("A stored view part could not be read: a cell outside its part"));
        part.cells->push_back(std::move(cell));
      }
    }
    return part;
  } catch (const json::exception& e) {
    return std::unexpected(std::string("A stored view part could not be read: ") + e.what());
  }
}

// The result points into `given`, which must outlive it.
std::vector<const ViewPart*> in_report_order(std::span<const ViewPart> given) {
  std::vector<const ViewPart*> parts;
  for (const ViewPart& p : given) parts.push_back(&p);
  // By start: none shares one where they compose, so no tie is left to the order given.
  std::sort(parts.begin(), parts.end(), [](const ViewPart* a, const ViewPart* b) { return a->started_at_ms < b->started_at_ms; });
  return parts;
}

// Takes the parts in report order, since the last one is read as the latest take. The ids are
// views into that part's rows.
std::vector<std::string_view> layout_row_ids(std::span<const ViewPart* const> ordered) {
  std::vector<std::string_view> ids;
  if (ordered.empty()) return ids;
  for (const ViewPartRow& r : ordered.back()->rows)
    if (r.number) ids.push_back(r.id);
  return ids;
}

// Tells whether adding the parts up is allowed. Each check guards one thing composed_view relies
// on: distinct takes in a strict order, one layout, gaps between takes, track names that agree,
// and layout rows that line up by place.
bool composable(std::span<const ViewPart> given) {
  if (given.empty()) return false;
  const std::vector<const ViewPart*> parts = in_report_order(given);
  std::set<std::string_view> ids;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const ViewPart& p = *parts[k];
    if (!std::isfinite(p.started_at_ms) || !ids.insert(p.take_id).second) return false;
    // Equal starts are turned down too, as they would leave the order of the takes to chance.
    if (k > 0 && !(parts[k - 1]->started_at_ms < p.started_at_ms)) return false;
    if (p.layout != parts.front()->layout || p.activities != p.items) return false;
    // The latest take's layout is every take's: another take's own ids are not in it.
    if (k + 1 < parts.size() && p.names_layout_ids) return false;
  }
  // Takes with activities, in order, far enough apart that nothing of one joins the next.
  std::vector<const ViewPart*> active;
  for (const ViewPart* p : parts)
    if (p->activities > 0) {
      if (!p->first_ms || !p->last_ms) return false;
      active.push_back(p);
    }
  for (std::size_t k = 0; k < active.size(); ++k) {
    // The gap must be strictly greater than BURST_MS, measured from one active take's last
    // activity to the next one's first; a gap of exactly BURST_MS fails. Written as a negated
    // comparison, it also fails when the difference is NaN.
    if (k > 0 && !(*active[k]->first_ms - *active[k - 1]->last_ms > BURST_MS)) return false;
    // An open recording is allowed only in the last active take, since no later take's stop could
    // then be paired with it.
    if (k + 1 < active.size() && active[k]->open_recording) return false;
  }
  // A track id's label is its newest name across them all: each take's must be it.
  std::unordered_map<std::string_view, std::optional<std::string_view>> newest;
  // Goes through every take before any comparison, as a later take may rename an id. A nameless
  // entry only makes room and never wipes a name found earlier.
  for (const ViewPart* p : active)
    for (const auto& [id, name] : p->newest_names)
      if (name) newest.insert_or_assign(id, *name);
      else newest.try_emplace(id);
  // If one take calls id 7 "Bass" and a later one "Lead", the newest is "Lead" and the first take
  // fails. A take that has the id without a name fails as well once another names it.
  for (const ViewPart* p : active)
    for (const auto& [id, name] : p->newest_names)
      if (newest.at(id) != (name ? std::optional<std::string_view>(*name) : std::nullopt)) return false;
  // Every take's layout rows stand before its others, as many as the scope's.
  const std::size_t layout_rows = layout_row_ids(parts).size();
  for (const ViewPart* p : parts) {
    std::size_t numbered = 0;
    // With 3 layout rows, an unnumbered row met after only 2 numbered ones fails at once; too few
    // or too many numbered rows fail after the loop. composed_view needs this to index layout_ids
    // by place.
    for (const ViewPartRow& r : p->rows) {
      if (r.number) ++numbered;
      else if (numbered != layout_rows) return false;
    }
    if (numbered != layout_rows) return false;
  }
  return true;
}

std::optional<std::string> composed_view(std::span<const ViewPart> given) {
  if (!composable(given)) return std::nullopt;
  const std::vector<const ViewPart*> parts = in_report_order(given);
  std::vector<const ViewPart*> active;
  for (const ViewPart* p : parts)
    if (p->activities > 0) active.push_back(p);

  // Rows: the layout's first (every take has them alike), then the others as first met.
  struct Row {
    // The earliest part's row supplies the name, label and ambiguity; only the counts, first time
    // and names grow with later takes.
    const ViewPartRow* first;
    std::string_view id;
    double actions = 0;
    std::size_t items = 0;
    double first_ms = INF;
    std::set<std::string_view> names;
  };
  std::vector<Row> rows;
  std::unordered_map<std::string_view, std::size_t> row_at;
  // The layout's rows go by the latest take's ids, place by place.
  const std::vector<std::string_view> layout_ids = layout_row_ids(parts);
  const std::size_t layout_rows = layout_ids.size();
  for (const ViewPart* p : parts) {
    std::size_t numbered = 0;
    for (const ViewPartRow& r : p->rows) {
      // The same track has another take's prefix in each part's id, so a numbered row goes by its
      // place and gets the latest take's id. Other rows are matched by their own id.
      const std::string_view id = r.number ? layout_ids[numbered++] : std::string_view(r.id);
      const auto [at, fresh] = row_at.try_emplace(id, rows.size());
      if (fresh) rows.push_back(Row{&r, id});
      Row& row = rows[at->second];
      row.actions += r.actions;
      row.items += r.items;
      row.first_ms = least(row.first_ms, r.first_ms);
      row.names.insert(r.names.begin(), r.names.end());
    }
  }
  // The first layout_rows entries stay put, since the first part lists its layout rows first. The
  // rest go by the rule track_rows uses: more actions first, then name, with ties left in the
  // order first met.
  std::stable_sort(rows.begin() + std::ptrdiff_t(layout_rows), rows.end(), [](const Row& a, const Row& b) {
    if (a.actions != b.actions) return b.actions < a.actions;
    return a.first->name < b.first->name;
  });

  std::size_t items = 0;
  ViewTypeCounts types;
  std::array<std::size_t, WORK_KIND_COUNT> sections{};
  ViewCoverage coverage;
  std::set<std::string_view> watched;
  std::set<std::string_view> truncated;
  std::string periods = "[";
  for (const ViewPart* p : parts) {
    items += p->items;
    for (std::size_t k = 0; k < VIEW_TYPE_COUNT; ++k) {
      types.items[k] += p->types.items[k];
      types.changes[k] += p->types.changes[k];
    }
    for (std::size_t k = 0; k < WORK_KIND_COUNT; ++k) sections[k] += p->section_items[k];
    coverage.observed = coverage.observed || p->observed;
    watched.insert(p->watched_names.begin(), p->watched_names.end());
    truncated.insert(p->truncated_devices.begin(), p->truncated_devices.end());
    // A take without periods adds no comma: "a", "" and "b" join to "[a,b]".
    if (p->periods.empty()) continue;
    if (periods.size() > 1) periods += ',';
    periods += p->periods;
  }
  periods += ']';
  // Counted by distinct name, so a device name found in two takes counts once.
  coverage.truncated_devices = truncated.size();

  std::vector<TrackChoiceRow> choices;
  std::size_t in_rows = 0;
  for (const Row& row : rows) {
    choices.push_back(TrackChoiceRow{std::string(row.id), row.first->label, row.first->ambiguous, row.items, row.first_ms});
    in_rows += row.items;
    // As the rows tell it: a name coverage watched, else unwatched once focus was observed at all.
    const bool seen = !row.first->ambiguous && std::any_of(row.names.begin(), row.names.end(),
                                                          [&](std::string_view n) { return watched.contains(n); });
    // Row names and watched names are compared as they stand, so this relies on the watched names
    // being lowered like the row's. An ambiguous row is not counted, whatever its names.
    if (seen) ++coverage.watched_tracks;
  }
  std::size_t in_sections = 0;
  for (const std::size_t n : sections) in_sections += n;

  // The active takes are in order and do not overlap, so the first one's start and the last one's
  // end bound them all. With no active take both stay absent.
  const std::optional<double> start = active.empty() ? std::nullopt : active.front()->first_ms;
  const std::optional<double> end = active.empty() ? std::nullopt : active.back()->last_ms;
  // The two comparisons tell whether some items are in no row or no section: 10 items with 8 in
  // rows gives true.
  return view_text(start, end, periods, track_choices_json(choices, in_rows < items),
                   work_choices_json(sections, in_sections < items), types, coverage);
}

}  // namespace tavrin::report
