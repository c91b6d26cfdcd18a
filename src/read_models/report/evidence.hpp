// One evidence item per activity: whose track it was, what it touched and what it did; and the
// index of track names and identities over the whole report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "read_models/report/activities.hpp"
#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

// "move", "midi", "clip", "moment", "structure" (a memory activity's item is "structure").
enum class EvidenceKind { move, midi, clip, moment, structure };
std::string_view evidence_kind_name(EvidenceKind kind);
EvidenceKind evidence_kind(const Activity& a);

// What only repeats its activity (the activity's id, track id and action key, its place in the
// arrangement, the control move or note edit it shows, its subject and detail) is read through it: a
// long take makes a couple of hundred thousand items, each of them memory touched afresh.
struct EvidenceItem {
  const Activity* activity = nullptr;  // the report's own, which outlives its items
  std::string_view capture_id;  // the take's id, in its record
  double at_ms = 0;
  StoredText track;  // a view into the report's records (or a literal)
  EvidenceKind kind = EvidenceKind::move;
  bool counts_as_change = false;

  // What it touched ("Operator · Filter Freq", a clip's name, …) and what it did ("100 Hz → 42%",
  // "Inserted kick.wav", …): written when asked, from its activity and track label, for few items
  // are ever shown or searched and a text kept per item is a heap block each.
  std::string subject() const;
  std::string detail() const;

  // "{kind}:{activity id}": written when asked, kept nowhere (a year's items would hold millions).
  std::string id() const;
  // Where in the arrangement its activity was observed, when it was.
  Text position() const;
  // The control move or note edit its activity shows, if it shows one.
  const ParameterChange* control() const {
    return activity && activity->kind == ActivityKind::move ? activity->change : nullptr;
  }
  const NoteEdit* midi() const { return activity && activity->kind == ActivityKind::midi ? activity->edit : nullptr; }
};

// Items in the order of their ids (no kind's name begins another's, so kinds order first, then
// activity ids), without writing them.
bool id_less(const EvidenceItem& a, const EvidenceItem& b);

// An item by its place in the report's evidence map: the lists that name items (decisions, track
// rows, work sections) hold places, not copies of ids (a long take names each item three times).
using ItemPlace = uint32_t;

// Items by id in the order first met: an id met again keeps its first place and takes the later
// item (as a script Map set in turn does).
class EvidenceMap {
 public:
  // In steps, for a list others read meanwhile (a long take's items are many and large, and taken as
  // they are): `hold` takes the list unindexed; `index_unique` indexes it without moving an item and
  // gives the places (each item's own index) when no id came twice; when one did it leaves the list
  // as held and `index_held` makes the moves, once nothing reads the items, and gives each item's
  // place in its order.
  void hold(std::vector<EvidenceItem> items);
  std::optional<std::vector<ItemPlace>> index_unique();
  std::vector<ItemPlace> index_held();
  const std::vector<EvidenceItem>& items() const { return items_; }
  std::vector<EvidenceItem>& items() { return items_; }
  std::size_t size() const { return items_.size(); }

 private:
  // A slot holds an item's index in its low half and the high half of its key's hash in the other:
  // a probe reads an item (item, activity, id: three dependent misses) only when the halves match.
  // No index is UINT32_MAX, so no held slot is EMPTY.
  static constexpr uint64_t EMPTY = UINT64_MAX;
  static uint64_t hash_of(EvidenceKind kind, std::string_view of);
  static uint64_t hash_of(const EvidenceItem& item);
  // The slot that holds the item of this kind whose activity's id is `of` (its id, unwritten, and
  // `hash` its hash), or the empty slot where it would go.
  std::size_t slot_of(uint64_t hash, EvidenceKind kind, std::string_view of) const;
  // The slots made anew and empty, `size` of them.
  void fresh_slots(std::size_t size);
  // The held list indexed; `unique_only`: none when an id comes twice, no item moved.
  std::optional<std::vector<ItemPlace>> index(bool unique_only);
  std::vector<EvidenceItem> items_;
  // An open table over `items_` (their kinds and activity ids are the keys): a long take holds a
  // couple of hundred thousand items, whose ids a map of their own would copy and allocate once more.
  std::vector<uint64_t> slots_;
};

// A track's identity as decisions and track rows group by it.
struct TrackIdentity {
  Text key;
  std::optional<double> ambiguous;               // how many same-named tracks, when the name is ambiguous
  const SchemaTrack* schema_track = nullptr;     // the layout's track, when found
};

// Track names and identities over the whole report. `activities` and `schema` must outlive it.
class TrackIndex {
 public:
  TrackIndex(const std::vector<Activity>& activities, const ProjectSchema* schema);
  ~TrackIndex();

  // A view into what `activities` and `schema` view, or a literal.
  StoredText label(const Activity& a) const;
  // Kept by the index and valid while it lives, but for an ambiguous name's identity (its key names
  // the activity), which holds only until the next call.
  const TrackIdentity& identity(const Activity& a) const;
  bool duplicated_device(std::string_view track_key, const Text& device_name) const;

 private:
  friend void fill_evidence_items(std::span<const Activity>, const TrackIndex&, std::string_view,
                                  std::span<EvidenceItem>);
  struct State;
  std::unique_ptr<State> state_;
};

// "Set to …", "… → …", "Started at … — final value was not captured", …
std::string move_detail(std::string_view before, std::string_view after);
// The items of `activities` written over `out`, as many (their texts are written from the activity
// when asked; `report_take_id` stands for its take when the activity names none, a view the item
// keeps: it must live as long as the item): threads making a list's items at once each fill a
// stretch of it. Labels lately found are kept by the call, not by the index (whose recent
// finds are one thread's), so calls on several threads may share an index.
void fill_evidence_items(std::span<const Activity> activities, const TrackIndex& tracks,
                         std::string_view report_take_id, std::span<EvidenceItem> out);

}  // namespace tavrin::report
