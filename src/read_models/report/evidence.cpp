/*
 * Turns a report's activities into evidence items and indexes them by id. A TrackIndex is built
 * first, from the activities and the layout; fill_evidence_items then asks its state for track
 * labels and writes one item per activity. An item keeps a pointer to its activity, and subject,
 * detail and id are worded from that pointer on each call. EvidenceMap takes the finished list
 * through hold, after which index_unique or index_held builds the hash table and gives each item's
 * place. Lookups in TrackIndex go through caches that they also write, even in const methods.
 */
#include "read_models/report/evidence.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/fresh_pages.hpp"
#include "read_models/report/activity_labels.hpp"
#include "read_models/report/midi_headline.hpp"
#include "read_models/report/recently_found.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

// These kinds can speak for the whole set: with no track name to show, their label falls back to
// "Set", so the caches must keep them apart from other activities with the same id and name.
bool is_set_wide(const Activity& a) { return a.kind == ActivityKind::memory || a.kind == ActivityKind::moment; }
bool has_text(TextView t) { return t && !t->empty(); }

constexpr std::string_view DASH = "\xE2\x80\x94";  // —
constexpr std::string_view ARROW = " \xE2\x86\x92 ";  // " → "

// An event type not listed here reads "Added", so a new type gets a usable text before it has
// wording of its own.
std::string clip_detail(std::string_view type, std::string_view name) {
  if (type == "sample_added" || type == "audio_clip_added") return "Inserted " + std::string(name);
  if (type == "audio_clip_recorded") return "Recorded audio \xC2\xB7 " + std::string(name);
  if (type == "midi_clip_recorded") return "Recorded MIDI \xC2\xB7 " + std::string(name);
  return "Added " + std::string(name);
}

std::string midi_detail(const NoteEdit& edit) {
  MidiHeadline h = midi_headline(edit);
  // A member of a local is not moved implicitly on return, hence the explicit move.
  if (!h.detail) return std::move(h.headline);
  return h.headline.append(" \xC2\xB7 ").append(*h.detail);
}

}  // namespace

// The names go into item ids and id_less sorts by them, so changing one changes both the ids and
// the order.
std::string_view evidence_kind_name(EvidenceKind kind) {
  switch (kind) {
    case EvidenceKind::move: return "move";
    case EvidenceKind::midi: return "midi";
    case EvidenceKind::clip: return "clip";
    case EvidenceKind::moment: return "moment";
    case EvidenceKind::structure: return "structure";
  }
  return "move";
}

// A memory activity becomes `structure`; the other kinds keep their name.
EvidenceKind evidence_kind(const Activity& a) {
  switch (a.kind) {
    case ActivityKind::move: return EvidenceKind::move;
    case ActivityKind::midi: return EvidenceKind::midi;
    case ActivityKind::clip: return EvidenceKind::clip;
    case ActivityKind::memory: return EvidenceKind::structure;
    case ActivityKind::moment: return EvidenceKind::moment;
  }
  return EvidenceKind::move;
}

namespace {

// An item without an activity counts as having an empty id, so two such items of one kind are
// duplicates to the map.
std::string_view activity_id(const EvidenceItem& item) {
  return item.activity ? item.activity->id.view() : std::string_view();
}

}  // namespace

std::string EvidenceItem::id() const {
  const std::string_view kind_name = evidence_kind_name(kind);
  const std::string_view of = activity_id(*this);
  std::string out;
  // The 1 is for the colon: "clip" and "a7" make "clip:a7", 7 characters.
  out.reserve(kind_name.size() + 1 + of.size());
  return out.append(kind_name).append(":").append(of);
}

bool id_less(const EvidenceItem& a, const EvidenceItem& b) {
  // Compared by name, not by enum value: the names sort clip, midi, moment, move, structure, while
  // the enum starts with move.
  if (a.kind != b.kind) return evidence_kind_name(a.kind) < evidence_kind_name(b.kind);
  return activity_id(a) < activity_id(b);
}

// The kind is mixed in so that one activity id under two kinds hashes apart. It is zero for
// `move`, whose hash is the text's own. A clash does no harm, since slot_of compares kind and id
// as well.
uint64_t EvidenceMap::hash_of(EvidenceKind kind, std::string_view of) {
  const uint64_t kind_hash = static_cast<uint64_t>(kind) * 0x9E3779B97F4A7C15ull;
  return std::hash<std::string_view>{}(of) ^ kind_hash;
}

uint64_t EvidenceMap::hash_of(const EvidenceItem& item) { return hash_of(item.kind, activity_id(item)); }

namespace {

// The index must fit in 32 bits. Hash 0xAAAABBBBCCCCDDDD with index 5 gives 0xAAAABBBB00000005;
// index 0 leaves just the high half, which is how slot_of compares two slots.
constexpr uint64_t held(uint64_t hash, std::size_t index) { return (hash & 0xFFFF'FFFF'0000'0000ull) | index; }
constexpr uint32_t index_in(uint64_t slot) { return static_cast<uint32_t>(slot); }

}  // namespace

// Needs a table from fresh_slots: the mask works only for a power of two, and the probe ends on a
// miss only because some slot is empty.
std::size_t EvidenceMap::slot_of(uint64_t hash, EvidenceKind kind, std::string_view of) const {
  const std::size_t mask = slots_.size() - 1;
  const uint64_t high = held(hash, 0);
  // The walk starts from the hash's low bits, which a slot does not keep; the high half it does
  // keep can therefore still tell apart keys that land on the same start.
  std::size_t at = hash & mask;
  for (uint64_t slot; (slot = slots_[at]) != EMPTY; at = (at + 1) & mask) {
    if (held(slot, 0) != high) continue;
    const EvidenceItem& item = items_[index_in(slot)];
    if (item.kind == kind && activity_id(item) == of) break;
  }
  return at;
}

namespace {

// At most half full, so a probe ends soon.
std::size_t table_size(std::size_t items) {
  // Doubling from 16 keeps the size a power of two, as the probe's mask needs. No items give 16, 9
  // give 32 and 100 give 256.
  std::size_t size = 16;
  while (size < 2 * items) size *= 2;
  return size;
}

}  // namespace

void EvidenceMap::fresh_slots(std::size_t size) {
  // A year's table is tens of MiB of fresh memory: its pages are made ready on a few threads, as
  // the build's lists are, before one thread fills it.
  std::vector<uint64_t> slots;
  // Reserving allocates without writing, so the pages can be readied before assign fills them;
  // assign then fits in that capacity and does not allocate again.
  slots.reserve(size);
  ready_pages(slots.data(), size * sizeof(uint64_t));
  slots.assign(size, EMPTY);
  slots_ = std::move(slots);
}

void EvidenceMap::hold(std::vector<EvidenceItem> items) {
  items_ = std::move(items);
  // Slots are indexes into the former list, so they must not outlive it.
  slots_.clear();
}

std::optional<std::vector<ItemPlace>> EvidenceMap::index_unique() { return index(true); }

// With `unique_only` false, index has no path that returns nothing, so the dereference holds.
std::vector<ItemPlace> EvidenceMap::index_held() { return *index(false); }

// Walks the list once, compacting it as it goes. Ids a, b, a, c give places 0, 1, 0, 2 and leave
// three items: the second a, then b, then c.
std::optional<std::vector<ItemPlace>> EvidenceMap::index(bool unique_only) {
  const std::size_t n = items_.size();
  std::vector<ItemPlace> places(n);
  fresh_slots(table_size(n));
  const std::size_t mask = slots_.size() - 1;
  // Each item's hash is taken a few items ahead of its insert and its slot fetched then: a year's
  // table is far larger than the caches, and the probes' misses overlap instead of coming in turn.
  constexpr std::size_t AHEAD = 16;
  // A ring of hashes: item j's entry takes the cell of item j - 16. The array starts unset, so the
  // first 16 items, or all of a shorter list, are hashed before the main loop.
  std::array<uint64_t, AHEAD> hashes;
  const auto look_ahead = [&](std::size_t j) {
    const uint64_t hash = hash_of(items_[j]);
    hashes[j % AHEAD] = hash;
    __builtin_prefetch(&slots_[hash & mask], 1);
  };
  for (std::size_t j = 0; j < std::min(n, AHEAD); ++j) look_ahead(j);
  // Kept in place: an id seen before takes the later item where it first stood.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Read before look_ahead runs, which overwrites this same cell with the hash of item i + 16.
    const uint64_t hash = hashes[i % AHEAD];
    // Items past `i` are not moved yet.
    if (i + AHEAD < n) look_ahead(i + AHEAD);
    const std::size_t at = slot_of(hash, items_[i].kind, activity_id(items_[i]));
    if (slots_[at] != EMPTY) {
      // Until the first duplicate `kept` equals `i`, so no item has moved yet; dropping the slots
      // leaves the list as it was held, ready for index_held to start over.
      if (unique_only) {
        slots_.clear();
        return std::nullopt;
      }
      places[i] = index_in(slots_[at]);
      // The slot stays as it is: the later item has the same kind and id, hence the same hash.
      items_[places[i]] = std::move(items_[i]);
      continue;
    }
    // Differs from `i` only once a duplicate has been met; the test avoids moving an item onto
    // itself.
    if (kept != i) items_[kept] = std::move(items_[i]);
    slots_[at] = held(hash, kept);
    places[i] = static_cast<ItemPlace>(kept);
    ++kept;
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
  return places;
}

// label and find_identity here are const and read only the maps the constructor filled. `known`,
// `ambiguous` and `recent` are written during lookups, so code that shares an index between
// threads must keep to the first group.
struct TrackIndex::State {
  // Where an activity's track id (when it counts) and name live, and whether it stands for the set:
  // all its identity and label rest on. Texts at one address are one text, as the records never change.
  struct TrackAddress {
    const char* id = nullptr;
    std::size_t id_size = 0;
    const char* name = nullptr;
    std::size_t name_size = 0;
    bool set_wide = false;
    bool operator==(const TrackAddress&) const = default;
  };
  static TrackAddress address_of(const Activity& a) {
    TrackAddress at;
    // An empty track id is left as null, the same as a missing one, so both share a cache entry.
    if (has_text(a.track_id)) at = {a.track_id->data(), a.track_id->size()};
    if (a.track_name) {
      at.name = a.track_name->data();
      at.name_size = a.track_name->size();
    }
    at.set_wide = is_set_wide(a);
    return at;
  }

  // Each track id's latest name among the activities (a view into its record).
  TextMap<std::string_view> newest;
  // The layout's tracks by id and by Live's id, and by lowered name.
  TextMap<const SchemaTrack*> by_id;
  TextMap<std::vector<const SchemaTrack*>> by_name;
  // The lowered device names a layout track holds more than once, by "schema:{track id}".
  TextMap<std::unordered_set<std::string>> duplicated;
  // Asked for every activity by the decisions and again by the track rows: kept per track id and
  // name (and whether the activity stands for the set), all an identity depends on but an
  // ambiguous name.
  TextMap<TextMap<std::array<std::optional<TrackIdentity>, 2>>> known;
  // The last ambiguous name's identity, made afresh each time.
  TrackIdentity ambiguous;
  // Identities and labels lately handed out, by where the activity's track id and name live.
  struct Found {
    const TrackIdentity* identity = nullptr;  // the one in `known`
    bool labelled = false;
    StoredText label;
  };
  RecentlyFound<TrackAddress, Found> recent;
  static std::uintptr_t mixed(const TrackAddress& address);
  Found& recent_of(const TrackAddress& address);

  StoredText label(const Activity& a) const;
  TrackIdentity find_identity(const Activity& a) const;
};

TrackIndex::TrackIndex(const std::vector<Activity>& activities, const ProjectSchema* schema)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  // An activity's track name is trimmed already, and none when it does not count.
  for (const Activity& a : activities) {
    // The last activity in the list wins, so "latest" rests on the order in which the activities
    // are given.
    if (!has_text(a.track_id) || !a.track_name) continue;
    if (auto found = s.newest.find(*a.track_id); found != s.newest.end()) found->second = *a.track_name;
    else s.newest.emplace(std::string(*a.track_id), *a.track_name);
  }
  if (!schema) return;
  for (const SchemaTrack& t : schema->tracks) {
    // Pointers into the schema's own list are kept, so that list must not be changed while the
    // index lives. When two tracks claim one id, the later entry takes it.
    s.by_id.insert_or_assign(t.id, &t);
    if (has_text(t.ableton_id)) s.by_id.insert_or_assign(*t.ableton_id, &t);
    std::string name = lower(named(t.name));
    if (!name.empty()) s.by_name[std::move(name)].push_back(&t);
    std::unordered_set<std::string> seen;
    for (const SchemaDevice& d : t.devices) {
      std::string n = lower(named(d.name));
      if (n.empty()) continue;
      // Added from the second sighting on: "Reverb", "reverb", "Delay" leaves just "reverb". The
      // key has the same form as the one find_identity gives a layout track, so callers can pass
      // an identity's key to duplicated_device.
      if (seen.contains(n)) s.duplicated["schema:" + t.id].insert(n);
      seen.insert(std::move(n));
    }
  }
}

TrackIndex::~TrackIndex() = default;

// The newest name for the track id comes before the activity's own, so after a rename from "Bass"
// to "Sub" the older activities read "Sub" too. Next come the activity's own name, the layout's
// name and "Set"; otherwise there is no label.
StoredText TrackIndex::State::label(const Activity& a) const {
  if (has_text(a.track_id))
    if (auto found = newest.find(*a.track_id); found != newest.end()) return StoredText::viewing(found->second);
  if (a.track_name) return a.track_name;
  if (has_text(a.track_id))
    if (auto found = by_id.find(*a.track_id); found != by_id.end())
      if (TextView name = named_view(found->second->name)) return StoredText::viewing(*name);
  if (is_set_wide(a)) return "Set";
  return std::nullopt;
}

TrackIdentity TrackIndex::State::find_identity(const Activity& a) const {
  const StoredText name = label(a);
  const std::vector<const SchemaTrack*>* same = nullptr;
  if (name)
    if (auto found = by_name.find(to_lower(*name)); found != by_name.end()) same = &found->second;
  const std::size_t same_count = same ? same->size() : 0;
  const bool has_id = has_text(a.track_id);
  // A name shared by several layout tracks cannot pick one without an id. Two tracks named "Bass"
  // and activity a9 give the key "ambiguous:Bass:a9" and a count of 2, so each such activity
  // stands alone.
  if (!has_id && same_count >= 2)
    return {"ambiguous:" + std::string(*name) + ":" + a.id.str(), static_cast<double>(same_count), nullptr};
  const SchemaTrack* t = nullptr;
  if (has_id)
    if (auto found = by_id.find(std::string_view(*a.track_id)); found != by_id.end()) t = found->second;
  // Reached without an id, or with one the layout does not know: the name then decides, and the
  // first track in layout order is taken.
  if (!t && same_count > 0) t = same->front();
  if (t) return {"schema:" + t->id, std::nullopt, t};
  if (has_id) return {"id:" + std::string(*a.track_id), std::nullopt, nullptr};
  if (name) return {"name:" + to_lower(*name), std::nullopt, nullptr};
  return {};
}

// The name's address is shifted so that swapping id and name gives another value. Sizes are left
// out of the mix, but the full address is passed along with it.
std::uintptr_t TrackIndex::State::mixed(const TrackAddress& address) {
  return reinterpret_cast<std::uintptr_t>(address.id) ^ (reinterpret_cast<std::uintptr_t>(address.name) << 1) ^
         static_cast<std::uintptr_t>(address.set_wide);
}

TrackIndex::State::Found& TrackIndex::State::recent_of(const TrackAddress& address) {
  return recent.of(address, mixed(address)).value;
}

StoredText TrackIndex::label(const Activity& a) const {
  State::Found& recent = state_->recent_of(State::address_of(a));
  // A flag of its own is needed because "no label" is a valid answer that is worth keeping too.
  if (!recent.labelled) {
    recent.label = state_->label(a);
    recent.labelled = true;
  }
  return recent.label;
}

// Looks by address first, then by the id and name texts in `known`, and works the identity out
// only when both fail.
const TrackIdentity& TrackIndex::identity(const Activity& a) const {
  State& s = *state_;
  State::Found& recent = s.recent_of(State::address_of(a));
  if (recent.identity) return *recent.identity;
  const std::string_view id = has_text(a.track_id) ? std::string_view(*a.track_id) : std::string_view();
  const std::string_view name = a.track_name ? std::string_view(*a.track_name) : std::string_view();
  auto by_id = s.known.find(id);
  if (by_id == s.known.end()) by_id = s.known.emplace(std::string(id), TextMap<std::array<std::optional<TrackIdentity>, 2>>()).first;
  auto by_kind = by_id->second.find(name);
  if (by_kind == by_id->second.end()) by_kind = by_id->second.emplace(std::string(name), std::array<std::optional<TrackIdentity>, 2>()).first;
  std::optional<TrackIdentity>& found = by_kind->second[is_set_wide(a) ? 1 : 0];
  if (!found) {
    TrackIdentity made = s.find_identity(a);
    // Not kept in `known` or `recent`: its key holds this activity's id, and a cached copy would
    // be handed to other activities with the same name.
    if (made.ambiguous) {
      s.ambiguous = std::move(made);
      return s.ambiguous;
    }
    found = std::move(made);
  }
  // The pointer rests on `known` leaving its values where they are as it grows.
  recent.identity = &*found;
  return *found;
}

bool TrackIndex::duplicated_device(std::string_view track_key, const Text& device_name) const {
  if (!has_text(device_name)) return false;
  auto found = state_->duplicated.find(track_key);
  return found != state_->duplicated.end() && found->second.contains(to_lower(*device_name));
}

// The dash stands for a value that was not captured. The case of two dashes must come first, or it
// would read "Started at —"; equal values read as "Set to".
std::string move_detail(std::string_view before, std::string_view after) {
  if (before == DASH && after == DASH) return "Adjusted \xE2\x80\x94 values were not captured";
  if (after == DASH) return "Started at " + std::string(before) + " \xE2\x80\x94 final value was not captured";
  if (before == DASH || before == after) return "Set to " + std::string(after);
  return std::string(before).append(ARROW).append(after);
}

Text EvidenceItem::position() const { return activity ? observed_position(*activity) : std::nullopt; }

namespace {

// A MIDI edit's subject: its clip's name unless untitled, else its track's.
std::string midi_subject(const Activity& a, const StoredText& track) {
  Text clip = a.clip_name();
  // The placeholder title says nothing about the edit, so the track's name is tried instead.
  if (has_text(clip) && to_lower(*clip) != "untitled clip") return std::move(*clip);
  if (Text name = named(a.track_name)) return std::move(*name);
  if (track) return std::string(*track);
  return "MIDI changes";
}

// The sample's name, else the clip's.
Text clip_subject_name(const Activity& a) {
  Text name = a.sample_name();
  return name ? name : a.clip_name();
}

}  // namespace

// Each case reads the record its kind carries, such as the clip event or the memory, without
// testing that it is there; the activity's kind and records must agree.
std::string EvidenceItem::subject() const {
  if (!activity) return {};
  const Activity& a = *activity;
  switch (a.kind) {
    case ActivityKind::move: return control_subject(a.device_name(), a.parameter_name());
    case ActivityKind::midi: return midi_subject(a, track);
    case ActivityKind::clip: {
      Text name = clip_subject_name(a);
      return name ? std::move(*name) : std::string(clip_type_label(a.clip_event->event_type));
    }
    case ActivityKind::moment: return a.title();
    case ActivityKind::memory: return a.memory->title;
  }
  return {};
}

std::string EvidenceItem::detail() const {
  if (!activity) return {};
  const Activity& a = *activity;
  switch (a.kind) {
    case ActivityKind::move: {
      const MoveValues values = move_values(a);
      return move_detail(values.before, values.after);
    }
    case ActivityKind::midi: return midi_detail(*a.edit);
    case ActivityKind::clip: {
      const Text name = clip_subject_name(a);
      // Without a name the detail says "Untitled clip", while subject shows the event type's
      // label.
      return clip_detail(a.clip_event->event_type, name ? std::string_view(*name) : std::string_view("Untitled clip"));
    }
    case ActivityKind::moment: {
      if (Text note = a.note()) return std::move(*note);
      return a.moment->confidence + " moment";
    }
    case ActivityKind::memory: return a.memory->summary;
  }
  return {};
}

namespace {

EvidenceItem item_of(const Activity& a, StoredText track, std::string_view report_take_id) {
  EvidenceItem item;
  item.activity = &a;
  item.capture_id = a.source_id.value_or(report_take_id);
  item.at_ms = a.at_ms;
  item.track = track;
  item.kind = evidence_kind(a);
  return item;
}

}  // namespace

// `out` must have room for as many items as there are activities; the size is not checked here.
// Labels come from the state's own const label, not TrackIndex::label, which would write the
// shared cache.
void fill_evidence_items(std::span<const Activity> activities, const TrackIndex& tracks,
                         std::string_view report_take_id, std::span<EvidenceItem> out) {
  using State = TrackIndex::State;
  const State& s = *tracks.state_;
  struct Label {
    bool found = false;
    StoredText text;
  };
  RecentlyFound<State::TrackAddress, Label> recent;
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const Activity& a = activities[i];
    const State::TrackAddress address = State::address_of(a);
    Label& label = recent.of(address, State::mixed(address)).value;
    if (!label.found) label = {true, s.label(a)};
    out[i] = item_of(a, label.text, report_take_id);
  }
}

}  // namespace tavrin::report
