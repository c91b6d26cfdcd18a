#include "read_models/report/track_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "read_models/report/recently_found.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

// Whether two views show the same text: runs of one track or control mostly view the same bytes of
// their take's pool, which settles it without comparing them.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || a == b);
}
bool same_text(const StoredText& a, const StoredText& b) {
  return a.has_value() == b.has_value() && same_text(*a, *b);
}

// Whether two moves name the same device (so they add the same one to a row).
bool same_device(const ControlNames& a, const ControlNames& b) {
  return &a == &b || (same_text(a.device_id, b.device_id) && same_text(a.device_name, b.device_name));
}

// Where a move's device and parameter names live, all its work kind rests on: a take holds each text
// once, and the texts at one address never change.
struct WorkNames {
  const char* device = nullptr;
  std::size_t device_size = 0;
  const char* parameter = nullptr;
  std::size_t parameter_size = 0;
  bool operator==(const WorkNames&) const = default;
};

// A row while activities are added to it: the names it went by, the controls and devices it saw.
struct RowState {
  TrackRow row;
  std::unordered_set<std::string> names;  // lowered
  std::optional<std::string_view> last_label;       // in the records or the layout
  std::optional<std::string_view> last_track_name;  // in the activity's record
  std::unordered_set<std::string> controls;
  std::unordered_set<std::string> devices;
  // Moves come in runs on one control: the last control key and device names (as the move's record
  // has them) added are not hashed again. A device named in a legacy way is never skipped.
  const std::string* last_control = nullptr;
  const ControlNames* last_device = nullptr;
  double schema_devices = 0;
};

// Math.max: NaN wins.
double js_max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::nan("");
  return a > b ? a : b;
}

// Observed categories by count, ties in table order.
std::vector<WorkKind> ranked(const WorkCounts& counts) {
  std::vector<WorkKind> kinds;
  for (const auto& c : work_categories())
    if (counts[std::size_t(c.id)] > 0) kinds.push_back(c.id);
  std::stable_sort(kinds.begin(), kinds.end(),
                   [&](WorkKind a, WorkKind b) { return counts[std::size_t(b)] < counts[std::size_t(a)]; });
  return kinds;
}

std::string joined_labels(const std::vector<WorkKind>& kinds) {
  std::string out;
  for (std::size_t i = 0; i < kinds.size() && i < 3; ++i) {
    if (i) out += " + ";
    out += category(kinds[i]).label;
  }
  return out;
}

// One category leads unless the runner-up has at least half its count; else the first three's labels.
std::string work_label(const WorkCounts& counts, const std::vector<WorkKind>& kinds) {
  if (kinds.empty()) return "Mixed work";
  if (kinds.size() > 1 && counts[std::size_t(kinds[1])] * 2 >= counts[std::size_t(kinds[0])]) return joined_labels(kinds);
  return std::string(category(kinds[0]).label);
}

std::optional<bool> watched_of(const RowState& state, const Coverage& coverage) {
  if (state.row.ambiguous_name) return std::nullopt;
  for (const auto& n : state.names)
    if (coverage.watched_track_names.contains(n)) return true;
  if (coverage.observed) return false;
  return std::nullopt;
}

TrackRow finished(RowState& state, const Coverage& coverage) {
  TrackRow row = std::move(state.row);
  const double shaped = double(state.devices.size());
  row.watched = watched_of(state, coverage);
  row.work_kinds = ranked(row.work_counts);
  if (row.source_event_count == 0)
    row.work_label = row.watched == false ? "Not watched" : !row.watched ? "No edits recorded" : "Untouched this version";
  else
    row.work_label = work_label(row.work_counts, row.work_kinds);
  row.control_count = double(state.controls.size());
  row.shaped_device_count = shaped;
  row.chain_device_count = std::max(state.schema_devices, shaped);
  return row;
}

}  // namespace

std::vector<TrackRow> track_rows(const std::vector<Activity>& activities, const ProjectSchema* schema,
                                 const TrackIndex& tracks, const Coverage& coverage,
                                 const std::vector<ItemPlace>& places, const ControlKeyOf& control_key_of) {
  // Rows in the order first made; a schema track listed twice replaces its row where it stands.
  std::vector<RowState> rows;
  TextMap<std::size_t> row_at;
  const auto put = [&](RowState state) -> RowState& {
    const auto [at, fresh] = row_at.try_emplace(state.row.id, rows.size());
    if (fresh) return rows.emplace_back(std::move(state));
    return rows[at->second] = std::move(state);
  };
  if (schema != nullptr) {
    for (const auto& t : schema->tracks) {
      RowState state;
      state.row.id = "schema:" + t.id;
      state.row.name = t.name ? trim(*t.name) : "";
      if (state.row.name.empty()) state.row.name = "Untitled track";
      state.row.number = t.number;
      state.row.type = t.type;
      for (const auto& d : t.devices) {
        std::string name = d.name ? trim(*d.name) : "";
        state.row.device_chain.push_back(name.empty() ? "Device" : std::move(name));
      }
      state.schema_devices = double(state.row.device_chain.size());
      if (t.name && !t.name->empty()) state.names.insert(to_lower(*t.name));
      put(std::move(state));
    }
  }
  // A long take repeats a handful of names: each is lowered once.
  TextMap<std::string> lowered;
  const auto low = [&](std::string_view text) -> const std::string& {
    auto it = lowered.find(text);
    if (it == lowered.end()) it = lowered.emplace(std::string(text), to_lower(text)).first;
    return it->second;
  };
  TextMap<std::string> label_keys;
  const auto label_key = [&](const std::string& device) -> const std::string& {
    auto it = label_keys.find(device);
    if (it == label_keys.end()) it = label_keys.emplace(device, "label:" + device).first;
    return it->second;
  };
  // Rows by identity (the index keeps each, so one address is one identity); an ambiguous name's
  // identity is made afresh, and its row looked up by name.
  RecentlyFound<const TrackIdentity*, std::optional<std::size_t>> row_of_identity;
  RecentlyFound<WorkNames, std::optional<WorkKind>> work_of_names;
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const Activity& a = activities[i];
    const TrackIdentity& ident = tracks.identity(a);
    if (!ident.key || ident.key->empty()) continue;
    const std::string_view label = tracks.label(a).value_or("Untitled track");
    const bool ambiguous = ident.ambiguous && *ident.ambiguous != 0;
    const std::string ambiguous_id = ambiguous ? "ambiguous:" + std::string(label) : std::string();
    const std::string_view id = ambiguous ? std::string_view(ambiguous_id) : std::string_view(*ident.key);
    using RowSlot = RecentlyFound<const TrackIdentity*, std::optional<std::size_t>>::Slot;
    RowSlot scratch;
    RowSlot& known = ident.ambiguous ? scratch : row_of_identity.of(&ident, reinterpret_cast<std::uintptr_t>(&ident));
    if (!known.value) {
      if (auto found = row_at.find(id); found != row_at.end()) {
        known.value = found->second;
      } else {
        RowState fresh;
        fresh.row.id = id;
        fresh.row.name = label;
        if (ambiguous) fresh.row.ambiguous_name = ident.ambiguous;
        put(std::move(fresh));
        known.value = rows.size() - 1;
      }
    }
    RowState* state = &rows[*known.value];
    TrackRow& row = state->row;
    // Names repeat from one activity to the next: each new one is lowered and added.
    if (!state->last_label || !same_text(*state->last_label, label)) {
      state->names.insert(low(label));
      state->last_label = label;
    }
    if (a.track_name && !a.track_name->empty() &&
        (!state->last_track_name || !same_text(*state->last_track_name, *a.track_name))) {
      state->names.insert(low(*a.track_name));
      state->last_track_name = *a.track_name;
    }
    row.evidence.push_back(places[i]);
    row.source_event_count++;
    if (hands_on(a)) row.action_count++;
    WorkKind kind;
    if (a.kind == ActivityKind::move && a.change != nullptr) {
      const ControlNames& names = a.change->control();
      const WorkNames at{names.device_name->data(), names.device_name->size(), names.parameter_name->data(),
                         names.parameter_name->size()};
      auto& known_kind = work_of_names.of(at, reinterpret_cast<std::uintptr_t>(at.device) ^
                                                  (reinterpret_cast<std::uintptr_t>(at.parameter) << 1));
      if (!known_kind.value) known_kind.value = work_kind(a);
      kind = *known_kind.value;
    } else {
      kind = work_kind(a);
    }
    row.work_counts[std::size_t(kind)]++;
    row.last_touched_ms = js_max(row.last_touched_ms.value_or(a.at_ms), a.at_ms);
    switch (a.kind) {
      case ActivityKind::move: {
        row.move_count++;
        const std::string* key = control_key_of(i);
        if (key && key != state->last_control && key->starts_with("control:")) {
          state->controls.insert(*key);
          state->last_control = key;
        }
        const ControlNames* names = a.change != nullptr ? &a.change->control() : nullptr;
        if (names && state->last_device && same_device(*state->last_device, *names)) break;
        static const std::string none;
        const Text device_name = a.device_name();
        const std::string& device = device_name ? low(*device_name) : none;
        if (device == "mixer") row.mixer_touched = true;
        else if (a.change != nullptr && a.change->control().device_id && !a.change->control().device_id->empty())
          state->devices.insert("device:" + std::string(*a.change->control().device_id));
        else if (tracks.duplicated_device(*ident.key, device_name)) {
          state->devices.insert("legacy-device:" + *ident.key + ":" + a.id.str());
          break;
        } else
          state->devices.insert(label_key(device));
        state->last_device = names;
        break;
      }
      case ActivityKind::midi: row.midi_count++; break;
      case ActivityKind::clip: row.clip_count++; break;
      case ActivityKind::memory: row.structure_count++; break;
      case ActivityKind::moment: row.moment_count++; break;
    }
  }
  std::vector<TrackRow> numbered;
  std::vector<TrackRow> rest;
  for (auto& state : rows) {
    TrackRow row = finished(state, coverage);
    (row.number ? numbered : rest).push_back(std::move(row));
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const TrackRow& a, const TrackRow& b) { return *a.number - *b.number < 0; });
  std::stable_sort(rest.begin(), rest.end(), [](const TrackRow& a, const TrackRow& b) {
    if (a.action_count != b.action_count) return b.action_count < a.action_count;
    return a.name < b.name;
  });
  numbered.insert(numbered.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return numbered;
}

ControlKeyOf control_keys_by_item(const std::vector<Decision>& decisions, const std::vector<ItemPlace>& places) {
  // By place: the decisions (which outlive the result) hold the keys.
  auto control_of = std::make_shared<std::vector<const std::string*>>(places.size(), nullptr);
  for (const auto& d : decisions) {
    if (d.kind != DecisionKind::control) continue;
    for (const ItemPlace place : d.evidence) (*control_of)[place] = &d.key;
  }
  return [control_of, &places](std::size_t i) { return (*control_of)[places[i]]; };
}

}  // namespace tavrin::report
