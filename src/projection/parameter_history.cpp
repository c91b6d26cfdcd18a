#include "projection/parameter_history.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/unicode_text.hpp"
#include "projection/json_values.hpp"

namespace tavrin::schema_projection {
namespace {

using ojson = nlohmann::ordered_json;

template <class T>
ojson opt(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

// The first present value decides; an empty one falls through to the name.
std::string key_part(const std::optional<std::string>& als, const std::optional<std::string>& live,
                     const std::optional<std::string>& name) {
  const std::optional<std::string>& chosen = als ? als : live;
  if (chosen && !chosen->empty()) return *chosen;
  return name.value_or(std::string());
}

// Appends a device's or parameter's identity: its Live id when it has one, else its folded
// name and position.
void append_own_key(std::string& out, std::string_view kind, const std::optional<std::string>& ableton_id,
                    const std::optional<std::string>& name, std::size_t position) {
  out += kind;
  if (ableton_id && !storage::is_blank(*ableton_id)) {
    out += ":id:";
    out += *ableton_id;
    return;
  }
  out += ":name:";
  if (name) out += unicode_text::to_lower(unicode_text::trim(*name));
  out += ":idx:";
  out += std::to_string(position);
}

// Walks every device and top-level parameter with its identity key. Keys are built in one
// buffer and handed over as views (valid during the call): a take's snapshots hold hundreds
// of thousands of them.
template <class Tree, class OnDevice, class OnParam>
void walk(Tree& tree, OnDevice on_device, OnParam on_param) {
  std::string key;
  for (std::size_t t = 0; t < tree.size(); ++t) {
    auto& track = tree[t];
    key.clear();
    append_own_key(key, "track", track.ableton_id, track.name, t);
    std::size_t track_end = key.size();
    for (std::size_t d = 0; d < track.devices.size(); ++d) {
      auto& device = track.devices[d];
      key.resize(track_end);
      key += "::";
      append_own_key(key, "device", device.ableton_id, device.name, d);
      std::size_t device_end = key.size();
      on_device(std::string_view(key), device);
      for (std::size_t p = 0; p < device.parameters.size(); ++p) {
        auto& param = device.parameters[p];
        key.resize(device_end);
        key += "::";
        append_own_key(key, "parameter", param.ableton_id, param.name, p);
        on_param(std::string_view(key), param);
      }
    }
  }
}

}  // namespace

std::size_t ChangeKeyHash::operator()(const ChangeKey& key) const {
  std::hash<std::string> h;
  std::size_t seed = h(key.track);
  seed ^= h(key.device) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= h(key.parameter) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

ChangeKey change_key_of(const ChangeEvent& e) {
  return ChangeKey{key_part(e.als_track_id, e.track_id, e.track_name),
                   key_part(e.als_device_id, e.device_id, e.device_name), e.parameter_name.value_or(std::string())};
}

std::vector<ParameterChange> build_parameter_changes(std::vector<ChangeEvent> events, const ParameterIndex& index) {
  std::vector<ParameterChange> changes;
  changes.reserve(events.size());
  for_each_parameter_change(std::move(events), index, [&](ParameterChange& c) {
    changes.push_back(std::move(c));
    return true;
  });
  return changes;
}

void for_each_parameter_change(std::vector<ChangeEvent> events, const ParameterIndex& index,
                               const std::function<bool(ParameterChange&)>& on_change) {
  ChangeCarry carry;
  for_each_parameter_change(std::move(events), index, carry, on_change);
}

void for_each_parameter_change(std::vector<ChangeEvent> events, const ParameterIndex& index, ChangeCarry& carry,
                               const std::function<bool(ParameterChange&)>& on_change) {
  auto earlier = [](const ChangeEvent& a, const ChangeEvent& b) {
    if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
    return a.id < b.id;
  };
  // Stored events usually arrive in this order already; sorting them anyway costs a copy.
  if (!std::is_sorted(events.begin(), events.end(), earlier)) std::stable_sort(events.begin(), events.end(), earlier);
  auto& last_value = carry.value;
  auto& last_percent = carry.percent;
  auto& last_display = carry.display;
  for (auto& e : events) {
    if (!e.parameter_name) continue;
    ChangeKey key = change_key_of(e);
    ParameterChange c;
    c.id = fmt::format("pc::{}", e.id);
    c.before_value = e.previous_parameter_value;
    if (!c.before_value)
      if (auto hit = last_value.find(key); hit != last_value.end()) c.before_value = hit->second;
    c.before_value_percent = e.previous_parameter_value_percent;
    if (!c.before_value_percent)
      if (auto hit = last_percent.find(key); hit != last_percent.end()) c.before_value_percent = hit->second;
    c.before_display_value = e.previous_parameter_display_value;
    if (!c.before_display_value)
      if (auto hit = last_display.find(key); hit != last_display.end()) c.before_display_value = hit->second;
    if (auto hit = index.find(key); hit != index.end()) c.parameter_id = hit->second;
    if (e.parameter_value) last_value[key] = *e.parameter_value;
    if (e.parameter_value_percent) last_percent[key] = *e.parameter_value_percent;
    if (e.parameter_display_value) last_display[key] = *e.parameter_display_value;

    c.event_type = std::move(e.event_type);
    c.track_name = std::move(e.track_name);
    c.track_id = std::move(e.track_id);
    c.device_id = std::move(e.device_id);
    c.als_track_id = std::move(e.als_track_id);
    c.als_device_id = std::move(e.als_device_id);
    c.device_name = std::move(e.device_name);
    c.parameter_name = std::move(e.parameter_name);
    c.after_value = e.parameter_value;
    c.after_value_percent = e.parameter_value_percent;
    c.after_display_value = std::move(e.parameter_display_value);
    c.is_quantized = e.parameter_is_quantized;
    c.automation_start_ms = e.automation_start_ms;
    c.automation_start_position = std::move(e.automation_start_position);
    c.automation_end_position = std::move(e.automation_end_position);
    c.observed_arrangement_position = std::move(e.observed_arrangement_position);
    c.observed_arrangement_beats = e.observed_arrangement_beats;
    c.changed_at_ms = e.timestamp_ms;
    if (!on_change(c)) return;
  }
}

void FirstObservedStates::observe(const std::vector<ParsedTrack>& snapshot) {
  // Most keys were seen in an earlier snapshot: look them up without making a string.
  walk(
      snapshot,
      [&](std::string_view key, const ParsedDevice& d) {
        if (!device_enabled_.contains(key)) device_enabled_.emplace(std::string(key), d.enabled);
      },
      [&](std::string_view key, const ParsedParam& p) {
        if (!params_.contains(key)) params_.emplace(std::string(key), ParamState{p.value, p.display_value});
      });
}

void FirstObservedStates::apply(std::vector<ParsedTrack>& tree) const {
  walk(
      tree,
      [&](std::string_view key, ParsedDevice& d) {
        if (auto hit = device_enabled_.find(key); hit != device_enabled_.end()) d.initial_enabled = hit->second;
      },
      [&](std::string_view key, ParsedParam& p) {
        if (auto hit = params_.find(key); hit != params_.end()) {
          p.initial_value = hit->second.value;
          p.initial_display_value = hit->second.display_value;
        }
      });
}

FirstObservedFor::FirstObservedFor(const std::vector<ParsedTrack>& tree) {
  walk(
      tree,
      [&](std::string_view key, const ParsedDevice&) {
        if (devices_.emplace(std::string(key), DeviceSlot{}).second) ++missing_;
      },
      [&](std::string_view key, const ParsedParam&) {
        if (params_.emplace(std::string(key), ParamSlot{}).second) ++missing_;
      });
}

void FirstObservedFor::observe(const std::vector<ParsedTrack>& snapshot) {
  if (missing_ == 0) return;
  walk(
      snapshot,
      [&](std::string_view key, const ParsedDevice& d) {
        auto hit = devices_.find(key);
        if (hit == devices_.end() || hit->second.seen) return;
        hit->second = DeviceSlot{true, d.enabled};
        --missing_;
      },
      [&](std::string_view key, const ParsedParam& p) {
        auto hit = params_.find(key);
        if (hit == params_.end() || hit->second.seen) return;
        hit->second = ParamSlot{true, p.value, p.display_value};
        --missing_;
      });
}

void FirstObservedFor::apply(std::vector<ParsedTrack>& tree) const {
  walk(
      tree,
      [&](std::string_view key, ParsedDevice& d) {
        if (auto hit = devices_.find(key); hit != devices_.end() && hit->second.seen) d.initial_enabled = hit->second.enabled;
      },
      [&](std::string_view key, ParsedParam& p) {
        if (auto hit = params_.find(key); hit != params_.end() && hit->second.seen) {
          p.initial_value = hit->second.value;
          p.initial_display_value = hit->second.display_value;
        }
      });
}

void apply_first_observed_states(std::vector<ParsedTrack>& tree,
                                 const std::vector<std::vector<ParsedTrack>>& snapshots) {
  FirstObservedStates states;
  for (const auto& snapshot : snapshots) states.observe(snapshot);
  states.apply(tree);
}

ojson to_json(const ParameterChange& c) {
  ojson out;
  out["id"] = c.id;
  out["event_type"] = c.event_type;
  out["parameter_id"] = opt(c.parameter_id);
  out["track_name"] = opt(c.track_name);
  out["track_id"] = opt(c.track_id);
  out["device_id"] = opt(c.device_id);
  if (c.als_track_id) out["als_track_id"] = *c.als_track_id;
  if (c.als_device_id) out["als_device_id"] = *c.als_device_id;
  out["device_name"] = opt(c.device_name);
  out["parameter_name"] = opt(c.parameter_name);
  out["before_value"] = opt(c.before_value);
  out["after_value"] = opt(c.after_value);
  out["before_value_percent"] = opt(c.before_value_percent);
  out["after_value_percent"] = opt(c.after_value_percent);
  out["unit"] = opt(c.unit);
  out["before_display_value"] = opt(c.before_display_value);
  out["after_display_value"] = opt(c.after_display_value);
  out["is_quantized"] = opt(c.is_quantized);
  out["reason"] = opt(c.reason);
  out["automation_start_ms"] = opt(c.automation_start_ms);
  out["automation_start_position"] = opt(c.automation_start_position);
  out["automation_end_position"] = opt(c.automation_end_position);
  out["observed_arrangement_position"] = opt(c.observed_arrangement_position);
  out["observed_arrangement_beats"] = opt(c.observed_arrangement_beats);
  out["changed_at_ms"] = c.changed_at_ms;
  return out;
}

std::string to_json_text(const std::vector<ParameterChange>& changes) {
  auto out = ojson::array();
  for (const auto& c : changes) out.push_back(to_json(c));
  return values::dump_compact(out);
}

}  // namespace tavrin::schema_projection
