// Activities folded into the producer's choices: a burst of moves on one control, a clip placement
// pattern, one MIDI edit, one moment or one structural change each.
#include "read_models/report/decisions.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "read_models/report/recently_found.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

// A control's decision key with the id of its first burst (a later burst's id adds ":" and its time).
struct ControlKey {
  std::string key;
  std::string id;
  // Its place among the keys handed out by activity, once it has one.
  uint32_t listed = ControlKeysByActivity::NONE;
  // Its number among the distinct key texts, once it has one: bursts are found by it.
  uint32_t number = ControlKeysByActivity::NONE;
};

ControlKey control_key_of(std::string key) {
  std::string id = "decision:" + key;
  return {std::move(key), std::move(id)};
}

// The entry of `map` named `name`, added empty when missing.
template <typename Value>
typename TextMap<Value>::value_type& entry(TextMap<Value>& map, std::string_view name) {
  auto found = map.find(name);
  if (found == map.end()) found = map.emplace(std::string(name), Value{}).first;
  return *found;
}

// A long take moves a few hundred controls many times over: each control's key and ids are built
// once per report, by track and parameter id or by track and label.
ControlKey& cached_by_parameter(TextMap<TextMap<ControlKey>>& cache, std::string_view track,
                                std::string_view parameter_id) {
  TextMap<ControlKey>& by_parameter = entry(cache, track).second;
  auto key = by_parameter.find(parameter_id);
  if (key == by_parameter.end()) {
    std::string text = "control:";
    text.append(track).append(":parameter:").append(parameter_id);
    key = by_parameter.emplace(std::string(parameter_id), control_key_of(std::move(text))).first;
  }
  return key->second;
}

// Keys by label are found by the names the label is made of (the device's and the parameter's,
// each "" when it has none, as a name that counts is never empty): the label is written only when a
// key is made, not for every move. Names that make one label make one key text, so they share the
// key's decisions all the same.
using LabelCache = TextMap<TextMap<TextMap<ControlKey>>>;  // by track, device name, parameter name

ControlKey& cached_by_label(LabelCache& cache, std::string_view track, const ControlNames& names,
                            const EvidenceItem& item) {
  TextMap<ControlKey>& by_parameter =
      entry(entry(cache, track).second, named_view(names.device_name).value_or(std::string_view())).second;
  const std::string_view parameter = named_view(names.parameter_name).value_or(std::string_view());
  auto key = by_parameter.find(parameter);
  if (key == by_parameter.end()) {
    std::string text = "control:";
    text.append(track).append(":label:").append(to_lower(item.subject()));
    key = by_parameter.emplace(std::string(parameter), control_key_of(std::move(text))).first;
  }
  return key->second;
}

// Where a control's names live: its track's key (the track index's own, or a literal) and its
// parameter id, or its device and parameter names, as its move's record has them. A take holds each
// text once, so moves on one control view the same bytes, and they decide the key (and whether the
// device is one the layout holds twice) as their texts do.
struct ControlAddress {
  const char* track = nullptr;
  const char* first = nullptr;
  std::size_t first_size = 0;
  const char* second = nullptr;
  std::size_t second_size = 0;
  bool by_label = false;
  bool operator==(const ControlAddress&) const = default;
};

struct ControlKeys {
  TextMap<TextMap<ControlKey>> by_parameter;
  LabelCache by_label;
  // Keys lately found (in a cache above), by address.
  using Recent = RecentlyFound<ControlAddress, ControlKey*>;
  Recent recent;
  Recent::Slot& recent_of(const ControlAddress& address) {
    return recent.of(address, reinterpret_cast<std::uintptr_t>(address.track) ^
                                  (reinterpret_cast<std::uintptr_t>(address.first) << 1) ^
                                  (reinterpret_cast<std::uintptr_t>(address.second) << 2) ^ std::uintptr_t(address.by_label));
  }
  // The key of a control not worth caching (one per device id or per activity).
  ControlKey scratch;
};

bool has_text(TextView text) { return text.has_value() && !text->empty(); }

// `lasting_track`: the track's key is the track index's own (not an ambiguous name's, made afresh).
ControlKey& control_key(const Activity& a, const EvidenceItem& item, std::string_view track_key, bool lasting_track,
                        const TrackIndex& tracks, ControlKeys& keys) {
  const ControlNames& c = a.change->control();
  const bool by_parameter = has_text(c.parameter_id);
  if (!by_parameter && has_text(c.device_id)) {
    std::string parameter = lower(a.parameter_name());
    keys.scratch = control_key_of("control:" + std::string(track_key) + ":device:" + std::string(*c.device_id) +
                                  ":parameter:" + (parameter.empty() ? std::string("unlabelled") : parameter));
    return keys.scratch;
  }
  ControlKeys::Recent::Slot* recent = nullptr;
  if (lasting_track) {
    recent = &keys.recent_of(by_parameter ? ControlAddress{track_key.data(), c.parameter_id->data(), c.parameter_id->size()}
                                          : ControlAddress{track_key.data(), c.device_name->data(), c.device_name->size(),
                                                           c.parameter_name->data(), c.parameter_name->size(), true});
    if (recent->value) return *recent->value;
  }
  ControlKey* key;
  if (by_parameter) {
    key = &cached_by_parameter(keys.by_parameter, track_key, *c.parameter_id);
  } else if (tracks.duplicated_device(track_key, a.device_name())) {
    keys.scratch = control_key_of("control:" + std::string(track_key) + ":legacy:" + a.id.str());
    return keys.scratch;
  } else {
    key = &cached_by_label(keys.by_label, track_key, c, item);
  }
  if (recent) recent->value = key;
  return *key;
}

// A new decision of one activity, made in its place at the end of `out`.
void add_decision(std::vector<Decision>& out, const Activity& a, const EvidenceItem& item, ItemPlace place,
                  std::string id, std::string key, DecisionKind kind, DecisionFacts facts) {
  Decision& d = out.emplace_back();
  d.id = std::move(id);
  d.key = std::move(key);
  d.kind = kind;
  d.work_kind = work_kind(a);
  d.at_ms = a.at_ms;
  d.end_ms = a.at_ms;
  d.track = item.track;
  d.track_id = a.track_id;
  d.subject = item.subject();
  d.outcome = item.detail();
  d.count = 1;
  d.evidence.push_back(place);
  d.facts = std::move(facts);
}

// A key's plain id goes to its first burst and each later burst's id adds its time. A key first seen
// takes a timed id too when its plain id equals an earlier timed id (`key` = an earlier key, ":", a
// time that key's burst began at): the start times of timed bursts are kept per key to tell.
bool taken_by_timed(std::string_view key, const TextMap<std::vector<double>>& timed_at) {
  const std::size_t cut = key.rfind(':');
  if (cut == std::string_view::npos || cut == 0) return false;
  auto times = timed_at.find(key.substr(0, cut));
  if (times == timed_at.end()) return false;
  const std::string_view tail = key.substr(cut + 1);
  return std::ranges::any_of(times->second, [&](double t) { return number_text(t) == tail; });
}

// Whether a list is already in decision order (a walk is cheaper than sorting a sorted list).
bool in_order(const std::vector<Decision>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (by_time_then_subject(list[i - 1], list[i]) > 0) return false;
  }
  return true;
}

}  // namespace

std::string_view decision_kind_name(DecisionKind kind) {
  switch (kind) {
    case DecisionKind::control: return "control";
    case DecisionKind::midi: return "midi";
    case DecisionKind::clip: return "clip";
    case DecisionKind::moment: return "moment";
    case DecisionKind::structure: return "structure";
  }
  return "moment";
}

// The script's `x.atMs - y.atMs || subject order`: a time difference of NaN counts as a tie.
int by_time_then_subject(const Decision& x, const Decision& y) {
  const double diff = x.at_ms - y.at_ms;
  if (diff < 0) return -1;
  if (diff > 0) return 1;
  return x.subject < y.subject ? -1 : x.subject > y.subject ? 1 : 0;
}

void sort_decisions(std::vector<Decision>& decisions) {
  std::vector<std::uint32_t> order(decisions.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, [&](std::uint32_t x, std::uint32_t y) {
    return by_time_then_subject(decisions[x], decisions[y]) < 0;
  });
  // The permutation applied in place, cycle by cycle: place i takes the decision at order[i].
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    Decision held = std::move(decisions[start]);
    std::uint32_t place = start;
    while (order[place] != start) {
      const std::uint32_t from = order[place];
      decisions[place] = std::move(decisions[from]);
      order[place] = place;
      place = from;
    }
    decisions[place] = std::move(held);
    order[place] = place;
  }
}

std::vector<Decision> decisions_of(const std::vector<Activity>& activities, const std::vector<EvidenceItem>& items,
                                   const TrackIndex& tracks, ControlKeysByActivity* control_keys) {
  // At most one decision an activity: room for them all is taken at once, as a growing list of large
  // decisions would move each of them again at every step it grew.
  std::vector<Decision> out;
  out.reserve(activities.size());
  // The latest burst of each clip key, by its place in `out` (which grows meanwhile).
  TextMap<std::size_t> open;
  // The same for control keys, by the number of their text (keys of one text share their bursts).
  constexpr std::size_t NO_BURST = SIZE_MAX;
  TextMap<uint32_t> key_numbers;
  std::vector<std::size_t> open_control;
  const auto number_of = [&](ControlKey& control) {
    if (control.number != ControlKeysByActivity::NONE) return control.number;
    auto [at, fresh] = key_numbers.try_emplace(control.key, static_cast<uint32_t>(open_control.size()));
    if (fresh) open_control.push_back(NO_BURST);
    return control.number = at->second;
  };
  TextMap<std::vector<double>> timed_at;
  // Bursts of control moves that grew: their outcome is worded once, from the first and last value.
  std::vector<std::size_t> grown;
  ControlKeys keys;
  // Every place written in turn, so the list stays a plain one however the kinds alternate.
  if (control_keys) {
    control_keys->keys.clear();
    control_keys->of_activity.assign(activities.size(), ControlKeysByActivity::NONE);
  }
  // A key not kept in the cache (by device id, or one activity's own) is listed once all the same.
  TextMap<uint32_t> listed_uncached;
  const auto list_key = [&](ControlKey& control) {
    if (control.listed != ControlKeysByActivity::NONE) return control.listed;
    auto [at, fresh] = listed_uncached.try_emplace(control.key, static_cast<uint32_t>(control_keys->keys.size()));
    if (fresh) control_keys->keys.push_back(control.key);
    return control.listed = at->second;
  };
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const Activity& a = activities[i];
    const EvidenceItem& item = items[i];
    const TrackIdentity& identity = tracks.identity(a);
    const std::string_view track_key = identity.key ? std::string_view(*identity.key) : "project";
    switch (a.kind) {
      case ActivityKind::move: {
        ControlKey& control = control_key(a, item, track_key, !identity.ambiguous, tracks, keys);
        const std::string& key = control.key;
        if (control_keys) control_keys->of_activity[i] = list_key(control);
        std::size_t& open_at = open_control[number_of(control)];
        const bool seen = open_at != NO_BURST;
        if (seen) {
          Decision& burst = out[open_at];
          if (a.at_ms - burst.end_ms <= BURST_MS) {
            if (burst.count == 1) grown.push_back(open_at);
            burst.end_ms = a.at_ms;
            burst.count++;
            burst.evidence.push_back(static_cast<ItemPlace>(i));
            if (burst.facts.of == DecisionKind::control) burst.facts.last = a.change;
            continue;
          }
        }
        // A key seen before has used its plain id; otherwise only a timed id of another key can have.
        const bool timed = seen || taken_by_timed(key, timed_at);
        std::string id = control.id;
        if (timed) {
          id += ':';
          id += number_text(a.at_ms);
          auto times = timed_at.find(key);
          if (times != timed_at.end()) times->second.push_back(a.at_ms);
          else timed_at.emplace(key, std::vector<double>{a.at_ms});
        }
        DecisionFacts facts;
        facts.of = DecisionKind::control;
        facts.first = a.change;
        facts.last = a.change;
        std::string key_copy = key;
        open_at = out.size();
        add_decision(out, a, item, static_cast<ItemPlace>(i), std::move(id), std::move(key_copy), DecisionKind::control,
                     std::move(facts));
        break;
      }
      case ActivityKind::midi: {
        Text clip = a.clip_id();
        if (!clip) clip = a.clip_name();
        const std::string part = clip ? std::move(*clip) : a.id.str();
        DecisionFacts facts;
        facts.of = DecisionKind::midi;
        facts.edit = a.edit;
        add_decision(out, a, item, static_cast<ItemPlace>(i), "decision:midi:" + a.id.str(), "midi:" + std::string(track_key) + ":" + part, DecisionKind::midi,
                     std::move(facts));
        break;
      }
      case ActivityKind::clip: {
        Text named_as = a.sample_name();
        if (!named_as) named_as = a.clip_name();
        const std::string name = named_as ? std::move(*named_as) : a.id.str();
        std::string key = "clip:" + std::string(track_key) + ":" + a.clip_event->event_type.str() + ":" + to_lower(name);
        auto found = open.find(key);
        if (found != open.end()) {
          Decision& burst = out[found->second];
          if (a.at_ms - burst.end_ms <= BURST_MS && burst.facts.of == DecisionKind::clip) {
            burst.end_ms = a.at_ms;
            burst.count++;
            burst.evidence.push_back(static_cast<ItemPlace>(i));
            burst.facts.placements.push_back(a.clip_event);
            burst.outcome = "Placement pattern across the arrangement";
            continue;
          }
          found->second = out.size();
        } else {
          open.emplace(key, out.size());
        }
        DecisionFacts facts;
        facts.of = DecisionKind::clip;
        facts.event = a.clip_event;
        facts.placements.push_back(a.clip_event);
        add_decision(out, a, item, static_cast<ItemPlace>(i), "decision:clip:" + a.id.str(), std::move(key), DecisionKind::clip, std::move(facts));
        break;
      }
      case ActivityKind::moment: {
        DecisionFacts facts;
        facts.of = DecisionKind::moment;
        add_decision(out, a, item, static_cast<ItemPlace>(i), "decision:moment:" + a.id.str(), "moment:" + a.id.str(), DecisionKind::moment, std::move(facts));
        break;
      }
      case ActivityKind::memory: {
        std::string key = "structure:" + std::string(track_key) + ":" + a.event_type() + ":" + to_lower(a.memory->summary);
        DecisionFacts facts;
        facts.of = DecisionKind::structure;
        facts.memory = a.memory;
        add_decision(out, a, item, static_cast<ItemPlace>(i), "decision:structure:" + a.id.str(), std::move(key), DecisionKind::structure,
                     std::move(facts));
        break;
      }
    }
  }
  for (std::size_t place : grown) {
    Decision& d = out[place];
    if (d.facts.of != DecisionKind::control) continue;
    const ParameterChange& first = *d.facts.first;
    const ParameterChange& last = *d.facts.last;
    const std::string first_before =
        value_display(first.before_display_value, first.before_value_percent, first.before_value, first.control().unit);
    const std::string last_after =
        value_display(last.after_display_value, last.after_value_percent, last.after_value, last.control().unit);
    d.outcome = first_before == last_after && last_after != "—" ? "Returned to " + last_after
                                                                 : move_detail(first_before, last_after);
  }
  // Made in time order, so only decisions of one millisecond can be out of place.
  if (!in_order(out)) sort_decisions(out);
  // Bursts of many moves leave most of that room unused: given back, for the report keeps the list.
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();
  return out;
}

// The earliest evidence of each decision is the one change it counts as.
void mark_counted_changes(const std::vector<Decision>& decisions, EvidenceMap& evidence) {
  for (const Decision& d : decisions) {
    EvidenceItem* first = nullptr;
    for (const ItemPlace place : d.evidence) {
      EvidenceItem* item = &evidence.items()[place];
      item->counts_as_change = false;
      if (first == nullptr || item->at_ms < first->at_ms || (item->at_ms == first->at_ms && id_less(*item, *first))) {
        first = item;
      }
    }
    if (first != nullptr) first->counts_as_change = true;
  }
}

}  // namespace tavrin::report
