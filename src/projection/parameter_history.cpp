/*
 * Turns stored change events into a parameter history and fills a tree of tracks with the states
 * first seen for its devices and parameters. Events with a parameter name become small moves in a
 * MoveList, which is sorted by time and then walked by a MoveResolver that gives a move its before
 * values. The resolver keeps one slot per change key, seeded from a ChangeCarry and written back
 * to it at the end, so a later batch can go on from an earlier one. Sorting has to come before
 * resolving, because a before value is whatever the slot holds at that moment. The first-observed
 * classes are separate from this and match elements across snapshots by keys built in walk.
 */
#include "projection/parameter_history.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/unicode_text.hpp"
#include "projection/json_values.hpp"

namespace tavrin::schema_projection {
namespace {

using ojson = nlohmann::ordered_json;

// An absent value becomes JSON null, so the field still appears in the output.
template <class T>
ojson opt(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

// The first present value decides; an empty one falls through to the name.
std::string key_part(const std::optional<std::string>& als, const std::optional<std::string>& live,
                     const std::optional<std::string>& name) {
  // A present but empty saved id hides the live id as well: als "" with live "7" and name "Bass"
  // gives "Bass", not "7".
  const std::optional<std::string>& chosen = als ? als : live;
  if (chosen && !chosen->empty()) return *chosen;
  return name.value_or(std::string());
}

// Appends a device's or parameter's identity: its Live id when it has one, else its folded
// name and position.
void append_own_key(std::string& out, std::string_view kind, const std::optional<std::string>& ableton_id,
                    const std::optional<std::string>& name, std::size_t position) {
  out += kind;
  // With an id the position plays no part, so the element keeps its key when it is moved or
  // renamed, as in "device:id:42". Without one, a device named "EQ" in third place becomes
  // "device:name:eq:idx:2", and moving or renaming it makes a new key.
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
    // The lengths of the track part and the device part are remembered so that the buffer can be
    // cut back to the parent before the next child is appended. A full key looks like
    // "track:id:1::device:name:eq:idx:0::parameter:id:9".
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
        // Cuts off the previous parameter's part; without this the keys of siblings would pile up
        // in one another.
        key.resize(device_end);
        key += "::";
        append_own_key(key, "parameter", param.ableton_id, param.name, p);
        on_param(std::string_view(key), param);
      }
    }
  }
}

}  // namespace

// Mixes the three hashes one after the other, with shifts of the running seed, so the same text in
// a different part of the key generally gives a different hash.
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

// Returns an offset and a size rather than a pointer, so a Text stays valid when the buffer grows.
// A string_view obtained from text() does not, and must not be kept across a call that adds text.
// The limit is checked before appending, which also keeps a real size from ever equalling NO_TEXT.
MoveList::Text MoveList::add_text(std::string_view text) {
  // Offsets are 32 bits: a take's move texts stay far below 4 GB, and a list that would pass it
  // fails loudly rather than wrap.
  if (texts_.size() + text.size() >= Text::NO_TEXT) throw std::length_error("move texts too large");
  Text t{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size())};
  texts_.append(text);
  return t;
}

// Finds or adds the control by one byte string made of all seven parts. Controls are only appended
// here, so an index handed out earlier stays valid.
uint32_t MoveList::control(const std::optional<std::string_view>& track_name,
                           const std::optional<std::string_view>& track_id,
                           const std::optional<std::string_view>& device_id,
                           const std::optional<std::string_view>& device_name, std::string_view parameter_name,
                           const std::optional<std::string_view>& als_track_id,
                           const std::optional<std::string_view>& als_device_id) {
  // One key of every part with its length, absent parts marked apart from empty ones.
  lookup_.clear();
  // An absent part is the single byte 0; a present one is the byte 1, four bytes of length and the
  // text. The length keeps neighbours apart: "ab" then "c" and "a" then "bc" would otherwise run
  // together into the same key.
  auto part = [&](const std::optional<std::string_view>& text) {
    if (!text) {
      lookup_ += '\0';
      return;
    }
    lookup_ += '\1';
    const auto size = static_cast<uint32_t>(text->size());
    lookup_.append(reinterpret_cast<const char*>(&size), sizeof size);
    lookup_ += *text;
  };
  for (const auto* text : {&track_name, &track_id, &device_id, &device_name, &als_track_id, &als_device_id})
    part(*text);
  // The parameter name goes in as a present part even when it is empty, and its Text is stored as
  // present too; append relies on that when it dereferences it.
  part(parameter_name);
  if (auto hit = control_of_.find(lookup_); hit != control_of_.end()) return hit->second;
  Control c;
  c.track_name = add_text(track_name);
  c.track_id = add_text(track_id);
  c.device_id = add_text(device_id);
  c.device_name = add_text(device_name);
  c.parameter_name = add_text(parameter_name);
  if (als_track_id) c.als_track_id = std::string(*als_track_id);
  if (als_device_id) c.als_device_id = std::string(*als_device_id);
  controls.push_back(std::move(c));
  const auto index = static_cast<uint32_t>(controls.size() - 1);
  control_of_.emplace(lookup_, index);
  return index;
}

// A linear search, cheap because the number of distinct event types is limited to what one byte
// can index.
uint8_t MoveList::type(std::string_view event_type) {
  for (std::size_t i = 0; i < types_.size(); ++i)
    if (types_[i] == event_type) return static_cast<uint8_t>(i);
  // Indices 0 to 255 fit in the byte, so 256 types are accepted and the 257th throws instead of
  // wrapping to 0.
  if (types_.size() > 255) throw std::length_error("too many move types");
  types_.emplace_back(event_type);
  return static_cast<uint8_t>(types_.size() - 1);
}

// The id settles equal timestamps: moves (10, 5) and (10, 3) end up as 3, then 5. A list that is
// already in order costs one pass and no sort.
void MoveList::put_in_order() {
  auto earlier = [](const Move& a, const Move& b) {
    if (a.timestamp_ms != b.timestamp_ms) return a.timestamp_ms < b.timestamp_ms;
    return a.id < b.id;
  };
  if (!std::is_sorted(moves.begin(), moves.end(), earlier)) std::stable_sort(moves.begin(), moves.end(), earlier);
}

// Indices and offsets inside `later` count from its own start, so every one of them is translated
// while copying. The moves go to the end without sorting, so put_in_order is still needed if the
// two lists overlap in time. Parameter ids and slot numbers of controls are not taken over;
// resolving sets them.
void MoveList::append(const MoveList& later) {
  // The later texts are taken over in one piece, each of its texts moved by where they begin here:
  // copying them one by one into a growing buffer cost a long take's build more than reading them.
  if (texts_.size() + later.texts_.size() >= Text::NO_TEXT) throw std::length_error("move texts too large");
  // Must be read before the texts are joined. With 100 bytes already here, a text at offset 20 in
  // `later` is found at 120. Texts that control() adds further down land behind the joined block
  // and do not disturb it.
  const auto shift = static_cast<uint32_t>(texts_.size());
  texts_ += later.texts_;
  auto moved = [shift](Text t) {
    if (t.present()) t.offset += shift;
    return t;
  };
  // Maps a control index of `later` to the index here. A control known to both lists maps to the
  // existing one, so its moves share one entry.
  std::vector<uint32_t> control_of(later.controls.size());
  for (std::size_t i = 0; i < later.controls.size(); ++i) {
    const auto& c = later.controls[i];
    auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    control_of[i] = control(later.text(c.track_name), later.text(c.track_id), later.text(c.device_id),
                            later.text(c.device_name), *later.text(c.parameter_name), view(c.als_track_id),
                            view(c.als_device_id));
  }
  std::vector<uint8_t> type_of(later.types_.size());
  for (std::size_t i = 0; i < later.types_.size(); ++i) type_of[i] = type(later.types_[i]);
  const auto context_shift = static_cast<uint32_t>(contexts.size());
  contexts.reserve(contexts.size() + later.contexts.size());
  for (Context c : later.contexts) {
    for (Text* t : {&c.automation_start_position, &c.automation_end_position, &c.observed_arrangement_position})
      *t = moved(*t);
    contexts.push_back(c);
  }
  moves.reserve(moves.size() + later.moves.size());
  for (Move m : later.moves) {
    m.control = control_of[m.control];
    m.type = type_of[m.type];
    // The marker has to stay as it is: adding a shift of 3 would wrap it to 2 and tie the move to
    // another move's context.
    if (m.context != Move::NO_CONTEXT) m.context += context_shift;
    for (Text* t : {&m.display, &m.previous_display, &m.before_display}) *t = moved(*t);
    moves.push_back(m);
  }
}

namespace {

// key_part over a list's texts.
std::string key_part(const MoveList& list, const std::optional<std::string>& als, MoveList::Text live,
                     MoveList::Text name) {
  // Same rule as for events: a present saved id decides even when it is empty, and an empty choice
  // falls back to the name.
  std::optional<std::string_view> chosen = als ? std::optional<std::string_view>(*als) : list.text(live);
  if (chosen && !chosen->empty()) return std::string(*chosen);
  return std::string(list.text(name).value_or(std::string_view()));
}

}  // namespace

// Gives the same key as the ChangeEvent overload does for the same texts, so an index or carry
// keyed from events also matches a list's controls.
ChangeKey change_key_of(const MoveList& list, const MoveList::Control& c) {
  return ChangeKey{key_part(list, c.als_track_id, c.track_id, c.track_name),
                   key_part(list, c.als_device_id, c.device_id, c.device_name),
                   std::string(list.text(c.parameter_name).value_or(std::string_view()))};
}

// Keeps references to all three arguments. They must outlive the resolver, since its destructor
// still reads texts from the list and writes to the carry.
MoveResolver::MoveResolver(MoveList& list, const ParameterIndex& index, ChangeCarry& carry)
    : list_(list), index_(index), carry_(carry), control_ready_(list.controls.size(), false) {}

// Must be called in time order. The lookups by key are done once per control; later moves of the
// same control go straight to their slot by number.
void MoveResolver::resolve(MoveList::Move& move) {
  // The list may have gained controls since the resolver was made.
  if (move.control >= control_ready_.size()) control_ready_.resize(list_.controls.size(), false);
  auto& control = list_.controls[move.control];
  if (!control_ready_[move.control]) {
    ChangeKey key = change_key_of(list_, control);
    if (auto hit = index_.find(key); hit != index_.end()) control.parameter_id = hit->second;
    // Different controls can share a change key, for example when a track was renamed but kept its
    // saved id. They then get the same slot, and the value carries on across the rename. The slot
    // number is the current slot count, which is where the push below puts it.
    auto [found, added] = slot_of_.try_emplace(key, static_cast<uint32_t>(slots_.size()));
    if (added) {
      Slot slot;
      // The carry is read only when a key first turns up; from then on the slot holds the running
      // state.
      if (auto v = carry_.value.find(key); v != carry_.value.end()) slot.value = v->second;
      if (auto p = carry_.percent.find(key); p != carry_.percent.end()) slot.percent = p->second;
      // A slot refers to texts by their place in the list's buffer, so a carried display text is
      // first copied into it.
      if (auto d = carry_.display.find(key); d != carry_.display.end()) slot.display = list_.add_text(std::string_view(d->second));
      slot.key = std::move(key);
      slots_.push_back(std::move(slot));
    }
    control.key = found->second;
    control_ready_[move.control] = true;
  }
  // Taken only now because adding a slot above may move the whole vector.
  Slot& slot = slots_[control.key];
  const auto previous_value = move.get(MoveList::PREVIOUS_VALUE);
  const auto previous_percent = move.get(MoveList::PREVIOUS_PERCENT);
  // A reported previous value wins over the carried one. If one move sets 0.2 and the next sets
  // 0.5 without a previous value, the second gets 0.2 as its before value; had it reported 0.3, it
  // would get 0.3.
  move.set(MoveList::BEFORE_VALUE, previous_value ? previous_value : slot.value);
  move.set(MoveList::BEFORE_PERCENT, previous_percent ? previous_percent : slot.percent);
  move.before_display = move.previous_display.present() ? move.previous_display : slot.display;
  // The slot is updated after the before values are read, or a move would see its own result as
  // its starting point. What a move does not report stays as it was: after a move with only a
  // percent, the older value is still carried.
  if (auto value = move.get(MoveList::VALUE)) slot.value = value;
  if (auto percent = move.get(MoveList::PERCENT)) slot.percent = percent;
  if (move.display.present()) slot.display = move.display;
  slot.changed = true;
}

// Writes back the slots touched since the last call. An absent number or text leaves the existing
// carry entry in place. Clearing the flag lets the destructor call this again without repeating
// the work.
void MoveResolver::finish() {
  for (auto& slot : slots_) {
    if (!slot.changed) continue;
    slot.changed = false;
    if (slot.value) carry_.value[slot.key] = *slot.value;
    if (slot.percent) carry_.percent[slot.key] = *slot.percent;
    if (auto display = list_.text(slot.display)) carry_.display[slot.key] = std::string(*display);
  }
}

// Takes the moves as they stand, so the list has to be in order already. The carry is updated when
// the resolver goes out of scope.
void resolve_moves(MoveList& list, const ParameterIndex& index, ChangeCarry& carry) {
  MoveResolver resolver(list, index, carry);
  for (auto& move : list.moves) resolver.resolve(move);
}

// Collects the entries by moving them out of the callback. The reserved size is an upper bound,
// since events without a parameter name give no entry.
std::vector<ParameterChange> build_parameter_changes(std::vector<ChangeEvent> events, const ParameterIndex& index) {
  std::vector<ParameterChange> changes;
  changes.reserve(events.size());
  for_each_parameter_change(std::move(events), index, [&](ParameterChange& c) {
    changes.push_back(std::move(c));
    return true;
  });
  return changes;
}

// Starts from an empty carry, so the first move of a key has a before value only if its event
// reported one.
void for_each_parameter_change(std::vector<ChangeEvent> events, const ParameterIndex& index,
                               const std::function<bool(ParameterChange&)>& on_change) {
  ChangeCarry carry;
  for_each_parameter_change(std::move(events), index, carry, on_change);
}

// Works in two passes: all events are packed into a list and sorted, then moves are resolved and
// handed over one by one, so full entries with their own strings exist one at a time.
void for_each_parameter_change(std::vector<ChangeEvent> events, const ParameterIndex& index, ChangeCarry& carry,
                               const std::function<bool(ParameterChange&)>& on_change) {
  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  MoveList list;
  for (const auto& e : events) {
    if (!e.parameter_name) continue;
    MoveList::Move m;
    m.id = e.id;
    m.timestamp_ms = e.timestamp_ms;
    m.type = list.type(e.event_type);
    m.control = list.control(view(e.track_name), view(e.track_id), view(e.device_id), view(e.device_name),
                             *e.parameter_name, view(e.als_track_id), view(e.als_device_id));
    m.is_quantized = e.parameter_is_quantized;
    m.set(MoveList::VALUE, e.parameter_value);
    m.set(MoveList::PREVIOUS_VALUE, e.previous_parameter_value);
    m.set(MoveList::PERCENT, e.parameter_value_percent);
    m.set(MoveList::PREVIOUS_PERCENT, e.previous_parameter_value_percent);
    m.display = list.add_text(view(e.parameter_display_value));
    m.previous_display = list.add_text(view(e.previous_parameter_display_value));
    // A context is stored only when at least one of its five fields is present; otherwise the move
    // keeps NO_CONTEXT.
    if (e.automation_start_ms || e.automation_start_position || e.automation_end_position ||
        e.observed_arrangement_position || e.observed_arrangement_beats) {
      m.context = static_cast<uint32_t>(list.contexts.size());
      list.contexts.push_back({e.automation_start_ms, list.add_text(view(e.automation_start_position)),
                               list.add_text(view(e.automation_end_position)),
                               list.add_text(view(e.observed_arrangement_position)), e.observed_arrangement_beats});
    }
    list.moves.push_back(m);
  }
  list.put_in_order();
  // Declared after the list, so it is destroyed first and its final write to the carry can still
  // read the list's texts.
  MoveResolver resolver(list, index, carry);
  // Copies the text out of the shared buffer, because an entry may outlive the list.
  auto text = [&](MoveList::Text t) {
    auto v = list.text(t);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  for (auto& m : list.moves) {
    resolver.resolve(m);
    // Read after resolve, which fills in the control's parameter id on its first move.
    const auto& control = list.controls[m.control];
    ParameterChange c;
    // Event 42 becomes "pc::42".
    c.id = fmt::format("pc::{}", m.id);
    c.event_type = list.type_name(m.type);
    c.parameter_id = control.parameter_id;
    c.track_name = text(control.track_name);
    c.track_id = text(control.track_id);
    c.device_id = text(control.device_id);
    c.als_track_id = control.als_track_id;
    c.als_device_id = control.als_device_id;
    c.device_name = text(control.device_name);
    c.parameter_name = text(control.parameter_name);
    c.before_value = m.get(MoveList::BEFORE_VALUE);
    c.after_value = m.get(MoveList::VALUE);
    c.before_value_percent = m.get(MoveList::BEFORE_PERCENT);
    c.after_value_percent = m.get(MoveList::PERCENT);
    c.before_display_value = text(m.before_display);
    c.after_display_value = text(m.display);
    c.is_quantized = m.is_quantized;
    if (const auto* context = list.context_of(m)) {
      c.automation_start_ms = context->automation_start_ms;
      c.automation_start_position = text(context->automation_start_position);
      c.automation_end_position = text(context->automation_end_position);
      c.observed_arrangement_position = text(context->observed_arrangement_position);
      c.observed_arrangement_beats = context->observed_arrangement_beats;
    }
    c.changed_at_ms = m.timestamp_ms;
    // Stopping here still updates the carry through the resolver's destructor. The entry just
    // handed over counts as resolved, even though the callback returned false for it.
    if (!on_change(c)) return;
  }
}

// Snapshots must come oldest first, because a key already present is left alone. That holds even
// if its first sighting had no value: a later snapshot does not fill the gap.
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

// Elements whose key was not observed keep the initial values they had.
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

// Makes an empty slot for each key of the tree. Elements that share a key are counted once, as one
// sighting fills their common slot; counting them twice would keep complete() from ever becoming
// true. An empty tree is complete at once.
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
        // Skips keys the tree does not have and keys already filled, so the first sighting stays
        // and the count drops once per key.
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
        // The slot exists from construction with `enabled` set to true, so without the check on
        // `seen` a device that was not observed would be given an initial state of on.
        if (auto hit = devices_.find(key); hit != devices_.end() && hit->second.seen) d.initial_enabled = hit->second.enabled;
      },
      [&](std::string_view key, ParsedParam& p) {
        if (auto hit = params_.find(key); hit != params_.end() && hit->second.seen) {
          p.initial_value = hit->second.value;
          p.initial_display_value = hit->second.display_value;
        }
      });
}

// The tree's own current state is not fed in: an element found in none of the snapshots keeps its
// initial values.
void apply_first_observed_states(std::vector<ParsedTrack>& tree,
                                 const std::vector<std::vector<ParsedTrack>>& snapshots) {
  FirstObservedStates states;
  for (const auto& snapshot : snapshots) states.observe(snapshot);
  states.apply(tree);
}

// The ordered JSON type writes fields in the order they are assigned, so moving a line here
// changes the output.
ojson to_json(const ParameterChange& c) {
  ojson out;
  out["id"] = c.id;
  out["event_type"] = c.event_type;
  out["parameter_id"] = opt(c.parameter_id);
  out["track_name"] = opt(c.track_name);
  out["track_id"] = opt(c.track_id);
  out["device_id"] = opt(c.device_id);
  // The two saved ids are left out when absent, whereas the other optional fields are written as
  // null.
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
  // Starts as an array so that an empty list gives an empty array and not null.
  auto out = ojson::array();
  for (const auto& c : changes) out.push_back(to_json(c));
  return values::dump_compact(out);
}

}  // namespace tavrin::schema_projection
