/*
 * Reads one take's projection tables back into records: the project schema with its tracks,
 * devices and parameter trees, the parameter changes, and the note edits. The schema is assembled
 * bottom up, parameters first, then devices, then tracks, and each level takes over the lists
 * already gathered for its id. Parameter changes go through one row reader that hands out views
 * into the current row, and a second layer copies them into owned records for callers that keep
 * them. The whole take, a page of events and a part of its time differ only in the WHERE text and
 * the values bound to it. Errors come back as text and stop the read at the first bad row.
 */
#include "projection/projection_reads.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/als_links.hpp"
#include "capture/event_range.hpp"
#include "capture/take_reader.hpp"
#include "projection/projection_query.hpp"
#include "projection/typed_events.hpp"
#include "core/outside_json.hpp"

namespace tavrin::storage {
namespace {

using schema_projection::DeviceObj;
using schema_projection::ParameterObj;
using schema_projection::TrackObj;
using Row = std::expected<void, std::string>;

// NULL stays unset, so an unknown flag remains distinct from false; every nonzero integer counts
// as true, so 2 gives true just as 1 does.
std::optional<bool> as_flag(std::optional<int64_t> value) {
  if (!value) return std::nullopt;
  return *value != 0;
}

// The common stored form, a compact array of plain ASCII strings (["Off","On"]), read without
// a JSON document; false for anything else, which the general reader decides.
bool plain_string_items(std::string_view text, std::vector<std::string>& items) {
  // On `["Off","On"]` (12 bytes) the first item starts at 2 and its quote is at 5, giving "Off";
  // the comma at 6 leads to the second item, from 8 to the quote at 10, giving "On"; then i is 11,
  // the bracket, and 11 + 1 equals the size. A false return can leave earlier items in `items`, so
  // the caller has to discard them.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::size_t i = 1;
  while (true) {
    if (i >= text.size() || text[i] != '"') return false;
    std::size_t start = ++i;
    while (i < text.size() && text[i] != '"') {
      auto c = static_cast<unsigned char>(text[i]);
      // A backslash starts an escape that would have to be decoded, bytes from 0x80 up belong to
      // UTF-8 sequences that would have to be checked, and JSON forbids raw control characters in
      // strings. All three go to the general reader, so the bytes copied below are exactly the
      // string's value.
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++i;
    }
    if (i >= text.size()) return false;
    items.emplace_back(text.substr(start, i - start));
    ++i;
    // The index cannot run past the end here: the text is known to end in a bracket, so the quote
    // just passed was not its last byte. A space after an item fails the comma test and sends the
    // text to the general reader.
    if (i + 1 == text.size()) return true;  // at the closing bracket
    if (text[i] != ',') return false;
    ++i;
  }
}

// A JSON array of strings; anything else (NULL, not JSON, other element types) is empty.
std::vector<std::string> read_value_items(const ProjectionQuery& row, int column) {
  std::string_view text;
  // The empty array is answered here because the plain reader insists on at least one quoted item
  // and would pass it on to the full JSON parse.
  if (!row.view(column, text) || text == "[]") return {};
  // The fast path fills its own vector, so the items of a half-read text are dropped with it and
  // do not mix with those of the general reader.
  if (std::vector<std::string> plain; plain_string_items(text, plain)) return plain;
  auto parsed = outside_json::parse_or_discarded(text);
  if (!parsed.is_array()) return {};
  std::vector<std::string> items;
  items.reserve(parsed.size());
  for (auto& item : parsed) {
    // One element of another type empties the whole result, including strings already collected:
    // `["a",1]` gives no items rather than one.
    if (!item.is_string()) return {};
    items.push_back(std::move(item.get_ref<std::string&>()));
  }
  return items;
}

// Rows of the table are read once each (ids are unique), so their texts can be moved out;
// the id and parent id stay, as they are the keys of the walk.
ParameterObj to_obj(ParamRow& row) {
  ParameterObj p;
  p.id = row.id;
  p.device_id = std::move(row.device_id);
  p.parent_parameter_id = row.parent_parameter_id;
  p.name = std::move(row.name);
  p.value = row.value;
  p.display_value = std::move(row.display_value);
  p.initial_value = row.initial_value;
  p.initial_display_value = std::move(row.initial_display_value);
  p.default_value = row.default_value;
  p.unit = std::move(row.unit);
  p.min = row.min;
  p.max = row.max;
  p.normalized_value = row.normalized_value;
  p.is_quantized = row.is_quantized;
  p.value_items = std::move(row.value_items);
  p.automation_state = row.automation_state;
  p.state = row.parameter_state;
  p.is_enabled = row.is_enabled;
  return p;
}

// Builds nested records from a flat list of rows, depth first. children() looks up the rows under
// a parent and take() turns one row into a record, calling children() again for the level below.
// The string views in by_parent and path point into `rows`, so the vector must not be resized and
// its id and parent id texts must not be moved while the walk runs.
struct TreeWalk {
  std::vector<ParamRow>& rows;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_parent;
  std::vector<bool> used;  // a row is turned into a record at most once
  std::set<std::string_view> path;

  void children(std::string_view parent, std::vector<ParameterObj>& out) {
    auto hit = by_parent.find(parent);
    if (hit == by_parent.end()) return;
    for (std::size_t i : hit->second) take(i, out);
  }

  void take(std::size_t i, std::vector<ParameterObj>& out) {
    // Ids are unique in the table; these checks only guard hand-made input against loops.
    if (used[i] || path.contains(rows[i].id)) return;
    // Marked before descending, so that a row met again further down its own subtree is refused
    // instead of being converted a second time from texts that were already moved out.
    used[i] = true;
    auto obj = to_obj(rows[i]);
    path.insert(rows[i].id);
    children(rows[i].id, obj.children);
    // Taken off again once the subtree is finished, so path holds just the ancestors of the row
    // being handled, not its finished siblings.
    path.erase(rows[i].id);
    out.push_back(std::move(obj));
  }
};


// read_parameter_row picks the columns by position, so a change to this list has to be matched
// there. The ORDER BY decides the order of siblings at each level of the trees, since both loaders
// keep rows of one device in the order read.
constexpr const char* PARAMETERS_QUERY =
    "SELECT id, device_id, parent_parameter_id, name, value, display_value, initial_value, initial_display_value, "
    "default_value, unit, min, max, normalized_value, is_quantized, value_items, automation_state, "
    "parameter_state, is_enabled FROM parameters WHERE session_id = ?1 ORDER BY chain_index ASC, id ASC";

// One row of PARAMETERS_QUERY, into a ParamRow or straight into a ParameterObj.
template <class Out>
Row read_parameter_row(const ProjectionQuery& q, Out& r) {
  // The first two cells are required and a NULL in them fails the row; the others may be NULL.
  // Each TAVRIN_READ returns from this function on a bad cell, leaving `r` partly filled, so
  // callers drop it on error.
  TAVRIN_READ(r.id, q.text(0));
  TAVRIN_READ(r.device_id, q.text(1));
  TAVRIN_READ(r.parent_parameter_id, q.opt_text(2));
  TAVRIN_READ(r.name, q.opt_text(3));
  TAVRIN_READ(r.value, q.opt_f64(4));
  TAVRIN_READ(r.display_value, q.opt_text(5));
  TAVRIN_READ(r.initial_value, q.opt_f64(6));
  TAVRIN_READ(r.initial_display_value, q.opt_text(7));
  TAVRIN_READ(r.default_value, q.opt_f64(8));
  TAVRIN_READ(r.unit, q.opt_text(9));
  TAVRIN_READ(r.min, q.opt_f64(10));
  TAVRIN_READ(r.max, q.opt_f64(11));
  TAVRIN_READ(r.normalized_value, q.opt_f64(12));
  std::optional<int64_t> quantized, enabled;
  TAVRIN_READ(quantized, q.opt_i64(13));
  r.is_quantized = as_flag(quantized);
  r.value_items = read_value_items(q, 14);
  TAVRIN_READ(r.automation_state, q.opt_i64(15));
  // The two row types name this field differently, parameter_state in ParamRow and state in
  // ParameterObj. The test is made at compile time for each type, so the branch that would not
  // compile is discarded.
  if constexpr (requires { r.parameter_state; }) {
    TAVRIN_READ(r.parameter_state, q.opt_i64(16));
  } else {
    TAVRIN_READ(r.state, q.opt_i64(16));
  }
  TAVRIN_READ(enabled, q.opt_i64(17));
  r.is_enabled = as_flag(enabled);
  return {};
}

// Lets device_group be searched with a string_view without building a std::string for each row.
// That needs equal hashes for equal text in both types, which the standard guarantees for
// std::string and std::string_view, and the transparent std::equal_to<> beside it.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// The take's parameter trees: each device's top-level parameters with their children, as
// load_parameters_by_device and build_param_objs give them. Rows are read once, straight into
// their device's list, linked to their parents by position; children are moved under their
// parents and the top level stays where it was read. A large set has a hundred thousand rows.
struct ParameterTrees {
  // Maps a device id to its index in top_level. The index stays valid when the outer vector grows,
  // which a pointer to the list would not.
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> device_group;
  std::vector<std::vector<ParameterObj>> top_level;  // by device group
};

// Works in three passes: read every row into its device's list, link the rows to their parents by
// number, then move children into their parents and close up the gaps. Nothing is moved until the
// links are complete, because the lookup by id views the texts inside the rows.
std::expected<ParameterTrees, std::string> load_parameter_trees(sqlite::Connection& connection,
                                                                std::string_view session_id) {
  // Marks the end of a child list and the absence of a first child. Row numbers are 32-bit and
  // must stay below this value.
  constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
  ParameterTrees trees;
  auto& rows = trees.top_level;  // every row of a device until the trees are built
  std::size_t total = 0;
  auto done = for_each_row(
      connection, PARAMETERS_QUERY, session_id, "Failed to prepare parameters query", "Failed to read parameters",
      "Failed to collect parameters", [&](const ProjectionQuery& q) -> Row {
        ParameterObj r;
        if (auto read = read_parameter_row(q, r); !read) return read;
        auto hit = trees.device_group.find(std::string_view(r.device_id));
        if (hit == trees.device_group.end()) {
          // The new group's index is the size before the list is appended on the next line, so the
          // two statements belong together and in this order. The device id is copied as the key
          // because the row still needs its own.
          hit = trees.device_group.emplace(r.device_id, rows.size()).first;
          rows.emplace_back().reserve(64);
        }
        rows[hit->second].push_back(std::move(r));
        ++total;
        return {};
      });
  if (!done) return std::unexpected(done.error());

  // Rows are numbered device by device. Ids are the table's key, so each row's parent is at
  // most one row; a parent on another device, or none at all, leaves the row out, as does a
  // loop that never reaches the top.
  const auto n = static_cast<uint32_t>(total);
  // With two devices of 3 and 2 rows, the numbers 0 to 2 are the first device's and 3 to 4 the
  // second's; row 4 then has group 1 and local position 1. These two tables turn a row number back
  // into its place in `rows`.
  std::vector<uint32_t> group_of(n), local_of(n);
  std::unordered_map<std::string_view, uint32_t> by_id;
  by_id.reserve(n);
  for (uint32_t g = 0, k = 0; g < rows.size(); ++g)
    for (uint32_t j = 0; j < rows[g].size(); ++j, ++k) {
      group_of[k] = g;
      local_of[k] = j;
      by_id.emplace(rows[g][j].id, k);
    }
  // Child lists are chained through row numbers instead of one vector per parent. If rows 2, 5 and
  // 7 have parent p, then first_child[p] is 2, next[2] is 5, next[5] is 7, last_child[p] is 7 and
  // child_count[p] is 3. One `next` per row is enough, as a row has at most one parent.
  std::vector<uint32_t> first_child(n, NONE), last_child(n, NONE), next(n, NONE), child_count(n, 0);
  std::vector<char> top(n, 0);
  for (uint32_t k = 0; k < n; ++k) {
    const auto& row = rows[group_of[k]][local_of[k]];
    if (!row.parent_parameter_id) {
      top[k] = 1;
      continue;
    }
    auto parent = by_id.find(*row.parent_parameter_id);
    // A row skipped here is neither top nor in any child list, so the build below does not reach
    // it or anything beneath it, and the compaction drops them.
    if (parent == by_id.end() || group_of[parent->second] != group_of[k]) continue;
    uint32_t p = parent->second;
    // Appending at the tail keeps siblings in query order, because row numbers rise in the order
    // the rows of a device were read.
    if (first_child[p] == NONE) first_child[p] = k;
    else next[last_child[p]] = k;
    last_child[p] = k;
    ++child_count[p];
  }
  by_id = {};  // its keys view the rows, which are moved below

  std::vector<char> used(n, 0);
  // Moves the children of row k into `parent`, and theirs in turn. The lambda receives itself as
  // `self` because it has no name to call itself by, and the recursion goes as deep as the
  // parameters are nested.
  auto add_children = [&](auto& self, uint32_t k, ParameterObj& parent) -> void {
    // The list is reserved for all its entries, so each one stays put while its own are added.
    parent.children.reserve(child_count[k]);
    for (uint32_t c = first_child[k]; c != NONE; c = next[c]) {
      if (used[c]) continue;
      used[c] = 1;
      // The child is moved into its final place first and its own children are then added there
      // through the returned reference. What stays behind in `rows` is an emptied record that the
      // compaction removes.
      self(self, c, parent.children.emplace_back(std::move(rows[group_of[c]][local_of[c]])));
    }
  };
  // `k` walks the same numbering as the linking pass, so both loops must visit groups and
  // positions in the same order. Starting from top rows alone is what leaves out a loop such as a
  // under b and b under a: neither is top, so neither is reached.
  for (uint32_t g = 0, k = 0; g < rows.size(); ++g) {
    auto& list = rows[g];
    uint32_t first = k;
    for (uint32_t j = 0; j < list.size(); ++j, ++k) {
      if (!top[k]) continue;
      used[k] = 1;
      add_children(add_children, k, list[j]);
    }
    // Keep the top level, in order, where it was read.
    std::size_t kept = 0;
    // With top flags 1, 0, 1 the record at 0 stays, the one at 2 moves to 1, and the list is cut
    // to 2. The check on `kept` avoids moving a record onto itself. This must wait until the
    // device's children have been moved out, since it overwrites their slots.
    for (uint32_t j = 0; j < list.size(); ++j) {
      if (!top[first + j]) continue;
      if (kept != j) list[kept] = std::move(list[j]);
      ++kept;
    }
    list.resize(kept);
  }
  return trees;
}
}  // namespace

// Gives the flat rows by device, with the parent links still as ids; build_param_objs turns one
// device's list into a tree. A device without parameters has no entry in the map.
std::expected<std::unordered_map<std::string, std::vector<ParamRow>>, std::string> load_parameters_by_device(
    sqlite::Connection& connection, std::string_view session_id) {
  // Rows are grouped as they are read (query order is kept within a device).
  std::unordered_map<std::string, std::vector<ParamRow>> by_device;
  auto done = for_each_row(
      connection,
      PARAMETERS_QUERY, session_id, "Failed to prepare parameters query", "Failed to read parameters", "Failed to collect parameters",
      [&](const ProjectionQuery& q) -> Row {
        ParamRow r;
        if (auto read = read_parameter_row(q, r); !read) return read;
        auto& list = by_device[r.device_id];
        if (list.empty()) list.reserve(64);
        list.push_back(std::move(r));
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return by_device;
}

namespace {

// Builds the tree from rows it may consume.
std::vector<ParameterObj> build_param_objs_from(std::vector<ParamRow>& rows, const std::optional<std::string>& parent);

}  // namespace

// The builder moves texts out of the rows it is given, so it works on a copy and the caller's rows
// stay whole.
std::vector<ParameterObj> build_param_objs(const std::vector<ParamRow>& rows,
                                           const std::optional<std::string>& parent) {
  std::vector<ParamRow> copy = rows;
  return build_param_objs_from(copy, parent);
}

namespace {

std::vector<ParameterObj> build_param_objs_from(std::vector<ParamRow>& rows, const std::optional<std::string>& parent) {
  // Grouping rows by parent keeps each parent's rows in input order, as a rescan would, in one pass.
  TreeWalk walk{rows, {}, std::vector<bool>(rows.size(), false), {}};
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The map's key views the parent id inside the row. to_obj copies that text instead of moving
    // it, which keeps the key valid during the whole walk.
    if (rows[i].parent_parameter_id) walk.by_parent[*rows[i].parent_parameter_id].push_back(i);
    else top.push_back(i);
  }
  std::vector<ParameterObj> out;
  out.reserve(top.size());
  // With a parent given, the result is the rows beneath it, without the parent itself, and it is
  // empty when no row names that parent. Without one, the walk starts from the rows that have no
  // parent, so a row whose parent is not in the list does not appear.
  if (parent) {
    walk.children(*parent, out);
    return out;
  }
  for (std::size_t i : top) walk.take(i, out);
  return out;
}

}  // namespace

// Loads the parameters, devices and tracks over one connection, then adds the take's name and
// meter through calls that take the storage state. With any detail but Whole, the parameters are
// not queried and the rack JSON is not parsed, so both stay as a new DeviceObj has them. The first
// failure ends the call and no partial schema is returned.
std::expected<schema_projection::ProjectSchema, std::string> get_project_schema(const StorageState& state,
                                                                                std::string_view session_id,
                                                                                SchemaDetail detail) {
  const bool whole = detail == SchemaDetail::Whole;
  std::vector<TrackObj> tracks;
  {
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    auto params = whole ? load_parameter_trees(*connection, session_id)
                         : std::expected<ParameterTrees, std::string>(ParameterTrees{});
    if (!params) return std::unexpected(params.error());
    // This is the map from device id to group index, despite the local name; the lists it points
    // at are in params->top_level.
    auto& top_level = params->device_group;

    // Filled by the devices query and emptied by the tracks query, so devices have to be read
    // first. A device whose track id matches no track is left here and does not reach the schema.
    std::unordered_map<std::string, std::vector<DeviceObj>> devices_by_track;
    auto devices = for_each_row(
        *connection,
        "SELECT id, track_id, ableton_id, name, role, chain_index, enabled, initial_enabled, host_parameter_count, "
        "class_name, preset_name, rack_json, als_id FROM devices WHERE session_id = ?1 "
        "ORDER BY chain_index ASC, id ASC",
        session_id, "Failed to prepare devices query", "Failed to read devices", "Failed to read device",
        [&](const ProjectionQuery& q) -> Row {
          DeviceObj d;
          TAVRIN_READ(d.id, q.text(0));
          TAVRIN_READ(d.track_id, q.text(1));
          TAVRIN_READ(d.ableton_id, q.opt_text(2));
          TAVRIN_READ(d.name, q.opt_text(3));
          std::string role;
          TAVRIN_READ(role, q.text(4));
          d.role = schema_projection::device_role_from_str(role);
          std::optional<int64_t> chain_index;
          TAVRIN_READ(chain_index, q.opt_i64(5));
          // A missing position counts as 0, both here and for tracks below.
          d.chain_index = chain_index.value_or(0);
          int64_t enabled = 0, initial_enabled = 0, host_count = 0;
          TAVRIN_READ(enabled, q.i64(6));
          TAVRIN_READ(initial_enabled, q.i64(7));
          TAVRIN_READ(host_count, q.i64(8));
          d.enabled = enabled != 0;
          d.initial_enabled = initial_enabled != 0;
          // A negative count is taken as 0, because a plain cast to the unsigned type would turn
          // -1 into 18446744073709551615.
          d.host_parameter_count = host_count < 0 ? 0 : static_cast<uint64_t>(host_count);
          TAVRIN_READ(d.class_name, q.opt_text(9));
          TAVRIN_READ(d.preset_name, q.opt_text(10));
          std::optional<std::string> rack_json;
          TAVRIN_READ(rack_json, q.opt_text(11));
          // Rack text that cannot be read leaves the device without its rack and does not fail the
          // load; a cell of the wrong storage type still does, through the read above.
          if (rack_json && whole)
            if (auto rack = schema_projection::read_rack_json(*rack_json)) d.rack = std::move(*rack);
          TAVRIN_READ(d.als_id, q.opt_text(12));
          // The list is moved to the device and its entry erased, so a group that has been emptied
          // cannot be found again.
          if (auto hit = top_level.find(d.id); hit != top_level.end()) {
            d.parameters = std::move(params->top_level[hit->second]);
            top_level.erase(hit);
          }
          devices_by_track[d.track_id].push_back(std::move(d));
          return {};
        });
    if (!devices) return std::unexpected(devices.error());

    auto read_tracks = for_each_row(
        *connection,
        "SELECT id, ableton_id, name, number, type, color, group_id, chain_index, als_id FROM tracks "
        "WHERE session_id = ?1 ORDER BY chain_index ASC, number ASC",
        session_id, "Failed to prepare tracks query", "Failed to read tracks", "Failed to collect tracks",
        [&](const ProjectionQuery& q) -> Row {
          TrackObj t;
          TAVRIN_READ(t.id, q.text(0));
          TAVRIN_READ(t.ableton_id, q.opt_text(1));
          TAVRIN_READ(t.name, q.opt_text(2));
          TAVRIN_READ(t.number, q.i64(3));
          std::string type;
          TAVRIN_READ(type, q.text(4));
          t.type = schema_projection::track_type_from_str(type);
          TAVRIN_READ(t.color, q.opt_text(5));
          TAVRIN_READ(t.group_id, q.opt_text(6));
          std::optional<int64_t> chain_index;
          TAVRIN_READ(chain_index, q.opt_i64(7));
          t.chain_index = chain_index.value_or(0);
          TAVRIN_READ(t.als_id, q.opt_text(8));
          if (auto hit = devices_by_track.find(t.id); hit != devices_by_track.end()) {
            // Track ids are unique, so each device list is handed over once.
            t.devices = std::move(hit->second);
            devices_by_track.erase(hit);
          }
          tracks.push_back(std::move(t));
          return {};
        });
    if (!read_tracks) return std::unexpected(read_tracks.error());
  }  // the connection closes before the take's own reads open theirs
  // SQLite sorts NULL before every number, but a NULL chain_index became 0 above, so the order is
  // settled again on the final values: rows read as NULL, -1, 0 end up as -1, then the former
  // NULL, then 0. A stable sort keeps the query's order among equal positions.
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const TrackObj& a, const TrackObj& b) { return a.chain_index < b.chain_index; });

  auto saved = saved_session(state, session_id);
  if (!saved) return std::unexpected(saved.error());
  // A take without a saved session is not an error; its name is then made from the id and a start
  // time of 0.
  int64_t started_at_ms = *saved ? static_cast<int64_t>((*saved)->started_at_ms) : 0;
  auto meter = session_meter(state, session_id);
  if (!meter) return std::unexpected(meter.error());
  auto name = session_name(session_id, started_at_ms);
  auto meter_changed = session_meter_changed(state, session_id);
  if (!meter_changed) return std::unexpected(meter_changed.error());

  schema_projection::ProjectSchema schema;
  schema.session_id = std::string(session_id);
  schema.name = std::move(name);
  // Taken before the tracks are moved on the next line; afterwards the vector could no longer
  // answer this.
  schema.has_snapshot = !tracks.empty();
  schema.tracks = std::move(tracks);
  // Without a known meter the signature fields keep the schema's own defaults.
  if (*meter) {
    schema.signature_numerator = (*meter)->first;
    schema.signature_denominator = (*meter)->second;
  }
  schema.meter_changed = *meter_changed;
  return schema;
}

namespace {
// Binds the take id, and the page's bounds when there is a page.
auto take_and_range(std::string_view session_id, const EventRange* range) {
  // The returned callable holds a view and a pointer, not copies, so it must run while the id text
  // and the range are alive. Both uses here bind within the same call.
  return [session_id, range](ProjectionQuery& query) {
    query.bind(1, session_id);
    if (range) bind_event_range(query, *range);
  };
}

// Which of the take's changes: all, a page's, or those of a part of its time. Each is a stretch of
// the take's index in time order, read in the order asked for.
std::string changes_where(const EventRange* range, const TimePart* part) {
  // A range takes precedence over a part, and callers in these functions pass one or the other.
  // The lower bound is exclusive and the upper inclusive, so adjoining parts share no change: with
  // parts up to 200 and after 200, a change at 200 belongs to the first. The numbers ?2 and ?3 are
  // fixed, so either bound can be used alone.
  if (range) return "session_id = ?1" + event_range_sql("changed_at_ms", "source_event_id");
  if (part)
    return std::string("session_id = ?1") + (part->after_ms ? " AND changed_at_ms > ?2" : "") +
           (part->up_to_ms ? " AND changed_at_ms <= ?3" : "");
  return "session_id = ?1";
}

}  // namespace

// The row reader takes these columns by position, so the list and the reader have to change
// together. The text passes through fmt, where a literal brace would have to be doubled.
std::string parameter_changes_sql(const EventRange* range, const TimePart* part) {
  // Changes of one instant keep the order of their events: by event id as a number, not
  // by the text of the change id (which would put pc::10 before pc::9).
  return fmt::format(
      "SELECT id, event_type, parameter_id, track_name, track_id, device_id, device_name, parameter_name, "
      "before_value, after_value, before_value_percent, after_value_percent, unit, before_display_value, "
      "after_display_value, is_quantized, reason, automation_start_ms, automation_start_position, "
      "automation_end_position, observed_arrangement_position, observed_arrangement_beats, changed_at_ms, "
      "als_track_id, als_device_id FROM parameter_changes WHERE {} "
      "ORDER BY changed_at_ms ASC, source_event_id ASC, id ASC",
      changes_where(range, part));
}

namespace {

// A required text cell without a copy; a NULL fails as `text` does.
std::expected<std::string_view, std::string> required_view(const ProjectionQuery& q, int column) {
  auto cell = q.opt_view(column);
  if (!cell) return std::unexpected(cell.error());
  // opt_view accepts NULL, so text() is asked for the same cell just to obtain the error it gives
  // for a missing value.
  if (!*cell) return std::unexpected(q.text(column).error());
  return **cell;
}

// Calls `each` once per row, in time order, while the statement stands on that row. The text
// fields are views that end with the next step, so a callback that keeps any of them has to copy.
// Rows before a failing one have already been handed out when the error is returned.
std::expected<void, std::string> each_parameter_change_row(const StorageState& state, std::string_view session_id,
                                                           const EventRange* range,
                                                           const std::function<void(const ParameterChangeRow&)>& each,
                                                           const TimePart* part = nullptr) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // One record serves all rows. Every field is assigned for each row, including those that are
  // NULL, so nothing carries over from the row before.
  ParameterChangeRow c;
  auto done = for_each_bound_row(
      *connection, parameter_changes_sql(range, part),
      [&](ProjectionQuery& query) {
        take_and_range(session_id, range)(query);
        // These tests mirror the ones in changes_where, so a value is bound exactly when its
        // placeholder is in the SQL text.
        if (part && part->after_ms) query.bind(2, *part->after_ms);
        if (part && part->up_to_ms) query.bind(3, *part->up_to_ms);
      },
      "Failed to prepare parameter_changes query", "Failed to read parameter_changes",
      "Failed to collect parameter_changes", [&](const ProjectionQuery& q) -> Row {
        TAVRIN_READ(c.id, required_view(q, 0));
        TAVRIN_READ(c.event_type, required_view(q, 1));
        TAVRIN_READ(c.parameter_id, q.opt_view(2));
        TAVRIN_READ(c.track_name, q.opt_view(3));
        TAVRIN_READ(c.track_id, q.opt_view(4));
        TAVRIN_READ(c.device_id, q.opt_view(5));
        TAVRIN_READ(c.device_name, q.opt_view(6));
        TAVRIN_READ(c.parameter_name, q.opt_view(7));
        TAVRIN_READ(c.before_value, q.opt_f64(8));
        TAVRIN_READ(c.after_value, q.opt_f64(9));
        TAVRIN_READ(c.before_value_percent, q.opt_f64(10));
        TAVRIN_READ(c.after_value_percent, q.opt_f64(11));
        TAVRIN_READ(c.unit, q.opt_view(12));
        TAVRIN_READ(c.before_display_value, q.opt_view(13));
        TAVRIN_READ(c.after_display_value, q.opt_view(14));
        std::optional<int64_t> quantized, start;
        TAVRIN_READ(quantized, q.opt_i64(15));
        c.is_quantized = as_flag(quantized);
        TAVRIN_READ(c.reason, q.opt_view(16));
        TAVRIN_READ(start, q.opt_i64(17));
        // A negative start is treated as unknown, since the field can be unset; changed_at_ms
        // below has no unset state, so there a negative value becomes 0.
        c.automation_start_ms = start && *start >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*start)) : std::nullopt;
        TAVRIN_READ(c.automation_start_position, q.opt_view(18));
        TAVRIN_READ(c.automation_end_position, q.opt_view(19));
        TAVRIN_READ(c.observed_arrangement_position, q.opt_view(20));
        TAVRIN_READ(c.observed_arrangement_beats, q.opt_f64(21));
        int64_t changed_at = 0;
        TAVRIN_READ(changed_at, q.i64(22));
        c.changed_at_ms = changed_at < 0 ? 0 : static_cast<uint64_t>(changed_at);
        TAVRIN_READ(c.als_track_id, q.opt_view(23));
        TAVRIN_READ(c.als_device_id, q.opt_view(24));
        each(c);
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return {};
}

// Copies a view that is about to expire, keeping a NULL cell distinct from an empty text.
std::optional<std::string> owned(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Turns each borrowed row into a record that owns its texts and passes it as an rvalue, so the
// callback may move it away and keep it after the statement has gone on.
std::expected<void, std::string> each_parameter_change(
    const StorageState& state, std::string_view session_id, const EventRange* range,
    const std::function<void(schema_projection::ParameterChange&&)>& each, const TimePart* part = nullptr) {
  return each_parameter_change_row(
      state, session_id, range,
      [&](const ParameterChangeRow& r) {
        schema_projection::ParameterChange c;
        c.id = std::string(r.id);
        c.event_type = std::string(r.event_type);
        c.parameter_id = owned(r.parameter_id);
        c.track_name = owned(r.track_name);
        c.track_id = owned(r.track_id);
        c.device_id = owned(r.device_id);
        c.als_track_id = owned(r.als_track_id);
        c.als_device_id = owned(r.als_device_id);
        c.device_name = owned(r.device_name);
        c.parameter_name = owned(r.parameter_name);
        c.before_value = r.before_value;
        c.after_value = r.after_value;
        c.before_value_percent = r.before_value_percent;
        c.after_value_percent = r.after_value_percent;
        c.unit = owned(r.unit);
        c.before_display_value = owned(r.before_display_value);
        c.after_display_value = owned(r.after_display_value);
        c.is_quantized = r.is_quantized;
        c.reason = owned(r.reason);
        c.automation_start_ms = r.automation_start_ms;
        c.automation_start_position = owned(r.automation_start_position);
        c.automation_end_position = owned(r.automation_end_position);
        c.observed_arrangement_position = owned(r.observed_arrangement_position);
        c.observed_arrangement_beats = r.observed_arrangement_beats;
        c.changed_at_ms = r.changed_at_ms;
        each(std::move(c));
      },
      part);
}

std::expected<std::vector<schema_projection::NoteEdit>, std::string> note_edits(const StorageState& state,
                                                                                std::string_view session_id,
                                                                                const EventRange* range) {
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The condition is built on the same connection that runs the query. A failure here gets its
  // prefix by hand, as it happens before for_each_bound_row could add one.
  auto where = typed_events_where(*connection, session_id, "'clip_notes_changed'", range);
  if (!where) return std::unexpected("Failed to read note edits: " + where.error());
  std::vector<schema_projection::NoteEdit> edits;
  auto done = for_each_bound_row(
      *connection, "SELECT id, timestamp_ms, track_name, track_id, payload FROM events WHERE " + *where,
      take_and_range(session_id, range), "Failed to prepare note edits query", "Failed to read note edits", "Failed to read note edit row",
      [&](const ProjectionQuery& q) -> Row {
        int64_t id = 0, timestamp = 0;
        std::optional<std::string> track_name, track_id, payload;
        TAVRIN_READ(id, q.i64(0));
        TAVRIN_READ(timestamp, q.i64(1));
        TAVRIN_READ(track_name, q.opt_text(2));
        TAVRIN_READ(track_id, q.opt_text(3));
        TAVRIN_READ(payload, q.opt_text(4));
        auto edit = schema_projection::parse_note_edit(id, timestamp < 0 ? 0 : static_cast<uint64_t>(timestamp),
                                                       track_name, track_id, payload);
        // An event whose payload yields no edit is skipped without an error, so the result can
        // hold fewer entries than the query has rows.
        if (edit) edits.push_back(std::move(*edit));
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return edits;
}

// Collects the streamed records into a vector; on an error the ones gathered so far are dropped,
// unlike in the callback forms, whose callers have already seen them. A null range means the whole
// take.
std::expected<std::vector<schema_projection::ParameterChange>, std::string> parameter_changes(
    const StorageState& state, std::string_view session_id, const EventRange* range) {
  std::vector<schema_projection::ParameterChange> changes;
  auto done = each_parameter_change(state, session_id, range,
                                    [&](schema_projection::ParameterChange&& c) { changes.push_back(std::move(c)); });
  if (!done) return std::unexpected(done.error());
  return changes;
}
}  // namespace

std::expected<std::vector<schema_projection::ParameterChange>, std::string> get_parameter_changes(
    const StorageState& state, std::string_view session_id) {
  return parameter_changes(state, session_id, nullptr);
}

// Hands over the records one at a time instead of holding them all, which matters for long takes.
// On an error the callback may already have received earlier changes, so a caller that needs all
// or nothing has to undo them.
std::expected<void, std::string> read_parameter_changes(
    const StorageState& state, std::string_view session_id,
    const std::function<void(schema_projection::ParameterChange&&)>& each) {
  return each_parameter_change(state, session_id, nullptr, each);
}

std::expected<void, std::string> read_parameter_changes(
    const StorageState& state, std::string_view session_id, const TimePart& part,
    const std::function<void(schema_projection::ParameterChange&&)>& each) {
  return each_parameter_change(state, session_id, nullptr, each, &part);
}

// Skips the copying of texts, for callers that only look at each row; the views in the row must
// not be kept past the callback. A null `part` reads the whole take.
std::expected<void, std::string> read_parameter_change_rows(const StorageState& state, std::string_view session_id,
                                                           const TimePart* part,
                                                           const std::function<void(const ParameterChangeRow&)>& each) {
  return each_parameter_change_row(state, session_id, nullptr, each, part);
}

std::expected<void, std::string> read_parameter_change_rows_in(
    const StorageState& state, std::string_view session_id, const EventRange& range,
    const std::function<void(const ParameterChangeRow&)>& each) {
  return each_parameter_change_row(state, session_id, &range, each);
}

std::expected<std::vector<schema_projection::ParameterChange>, std::string> get_parameter_changes_in(
    const StorageState& state, std::string_view session_id, const EventRange& range) {
  return parameter_changes(state, session_id, &range);
}

std::expected<void, std::string> read_parameter_changes_in(
    const StorageState& state, std::string_view session_id, const EventRange& range,
    const std::function<void(schema_projection::ParameterChange&&)>& each) {
  return each_parameter_change(state, session_id, &range, each);
}

std::expected<std::vector<schema_projection::NoteEdit>, std::string> get_note_edits(const StorageState& state,
                                                                                    std::string_view session_id) {
  return note_edits(state, session_id, nullptr);
}

std::expected<std::vector<schema_projection::NoteEdit>, std::string> get_note_edits_in(const StorageState& state,
                                                                                       std::string_view session_id,
                                                                                       const EventRange& range) {
  return note_edits(state, session_id, &range);
}

}  // namespace tavrin::storage
