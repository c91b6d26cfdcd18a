#include "read_models/report/report_view.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json_text.hpp"
#include "read_models/report/json_object.hpp"
#include "read_models/report/record_fields.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

namespace jt = schema_projection::json_text;

// ---- JSON as the script's JSON.stringify writes it -----------------------------------------

void append_script_number(std::string& out, double n) { out += std::isfinite(n) ? number_text(n) : "null"; }

// Numbers as the script prints them; one that is not finite as null.
class Fields : public JsonObject<&append_script_number> {
 public:
  using JsonObject::JsonObject;
  // A record's number as the reply gave it: one it did not give (read as NaN) is left out.
  void given_number(std::string_view name, double value) {
    if (!std::isnan(value)) number(name, value);
  }
  // Text that is JSON already.
  void raw(std::string_view name, const Text& json) {
    if (json) key(name) += *json;
  }
};

// The object `write` fills, as text.
template <class Write>
std::string written(Write write) {
  std::string out;
  {
    Fields o(out);
    write(o);
  }
  return out;
}


// ---- work periods (features/report/log/periods.ts) -----------------------------------------

constexpr double PERIOD_GAP_MS = 900'000;

// A period's items: a stretch of its take's items, oldest first.
using Items = std::span<const EvidenceItem* const>;

struct Period {
  const TakeRecord* session = nullptr;
  double start_ms = 0;
  double end_ms = 0;
  Items items;
};

// By time, then id: the order of a period's items and of the "Supporting record" list.
bool oldest_first(const EvidenceItem* a, const EvidenceItem* b) {
  const double d = a->at_ms - b->at_ms;
  if (d != 0 && !std::isnan(d)) return d < 0;
  return id_less(*a, *b);
}

double session_end(const TakeRecord& s, double now) { return s.ended_at_ms ? *s.ended_at_ms : now; }

// The periods, and every take's items in one list they view (a year holds millions: one list made
// to size, not a growing list per take and a copy per period).
struct WorkPeriods {
  std::vector<const EvidenceItem*> items;
  std::vector<Period> periods;
};

// The takes' own rows are the sessions, in the report's order of takes (by start, as the Log sorts
// them). An item belongs to its own take whatever its stamp (Live stamps edits with its own clock,
// so a take's first edits may be stamped before the core started it), else to the first take whose
// window holds it. Each take id's place among the ids; a take id twice over shares its items, as the
// script's map of lists does.
class TakeSlots {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  TakeSlots(const Report& report, double now) : report_(report), now_(now) {
    for (const auto& r : report.records)
      if (slot_of_id_.try_emplace(r->session.id, uint32_t(slots_.size())).second) slots_.push_back(&r->session);
  }

  std::size_t size() const { return slots_.size(); }
  uint32_t slot_of(std::string_view take_id) const { return slot_of_id_.at(take_id); }

  // The slot of the take `item` belongs to, or NONE (a moment, or an item outside every take).
  uint32_t operator()(const EvidenceItem& item) {
    if (item.kind == EvidenceKind::moment) return NONE;
    // A take's items come in runs that view its id in one place: looked up once a run.
    if (!run_id_ || item.capture_id.data() != run_id_->data() || item.capture_id.size() != run_id_->size()) {
      run_id_ = item.capture_id;
      auto it = slot_of_id_.find(*run_id_);
      run_slot_ = it != slot_of_id_.end() ? it->second : NONE;
    }
    if (run_slot_ != NONE) return run_slot_;
    for (const auto& r : report_.records)
      if (item.at_ms >= r->session.started_at_ms && item.at_ms <= session_end(r->session, now_))
        return slot_of_id_.at(r->session.id);
    return NONE;
  }

 private:
  const Report& report_;
  double now_;
  std::unordered_map<std::string_view, uint32_t> slot_of_id_;
  std::vector<const TakeRecord*> slots_;
  std::optional<std::string_view> run_id_;
  uint32_t run_slot_ = NONE;
};

WorkPeriods work_periods(const Report& report, double now) {
  TakeSlots slot_of(report, now);
  constexpr uint32_t NONE = TakeSlots::NONE;
  const auto& all = report.evidence.items();
  std::vector<uint32_t> slot_of_item(all.size(), NONE);
  std::vector<std::size_t> begin(slot_of.size() + 1, 0);
  for (std::size_t i = 0; i < all.size(); ++i) {
    slot_of_item[i] = slot_of(all[i]);
    if (slot_of_item[i] != NONE) ++begin[slot_of_item[i] + 1];
  }
  for (std::size_t k = 0; k < slot_of.size(); ++k) begin[k + 1] += begin[k];
  WorkPeriods out;
  out.items.resize(begin.back());
  std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
  for (std::size_t i = 0; i < all.size(); ++i)
    if (slot_of_item[i] != NONE) out.items[next[slot_of_item[i]]++] = &all[i];
  // A take's items come oldest first as a rule: the sort (a merge over every item) only where not.
  for (std::size_t k = 0; k < slot_of.size(); ++k) {
    const auto first = out.items.begin() + std::ptrdiff_t(begin[k]);
    const auto last = out.items.begin() + std::ptrdiff_t(begin[k + 1]);
    if (!std::is_sorted(first, last, oldest_first)) std::stable_sort(first, last, oldest_first);
  }
  for (const auto& r : report.records) {
    const uint32_t k = slot_of.slot_of(r->session.id);
    Period* current = nullptr;
    for (std::size_t at = begin[k]; at < begin[k + 1]; ++at) {
      const EvidenceItem* item = out.items[at];
      if (current != nullptr && item->at_ms - current->end_ms <= PERIOD_GAP_MS) {
        current->end_ms = item->at_ms;
        current->items = Items(current->items.data(), current->items.size() + 1);
      } else {
        current = &out.periods.emplace_back(Period{&r->session, item->at_ms, item->at_ms, Items(&out.items[at], 1)});
      }
    }
  }
  return out;
}

// "Bass · Keys · Filter Freq", "+{n} tracks" beyond two; else "Recorded edits": told item by item.
class WorkedDetail {
 public:
  void add(const EvidenceItem& i) {
    if (i.track && !i.track->empty() && std::find(tracks_.begin(), tracks_.end(), *i.track) == tracks_.end())
      tracks_.push_back(*i.track);
    if (subject_.empty()) subject_ = i.subject();
  }

  std::string text() const {
    std::vector<std::string_view> parts(tracks_.begin(), tracks_.begin() + std::min<std::size_t>(2, tracks_.size()));
    if (!subject_.empty()) parts.push_back(subject_);
    if (parts.empty()) return "Recorded edits";
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k) out += " · ";
      out += parts[k];
    }
    if (tracks_.size() > 2) out += " · +" + number_text(double(tracks_.size() - 2)) + " tracks";
    return out;
  }

 private:
  std::vector<std::string_view> tracks_;
  std::string subject_;  // the first item's that has one
};

std::string worked_detail(Items items) {
  WorkedDetail detail;
  for (const EvidenceItem* i : items) detail.add(*i);
  return detail.text();
}

struct Tally {
  std::size_t items = 0;
  std::size_t changes = 0;
  std::string detail;
};

Tally tally(Items items) {
  Tally t{items.size(), 0, worked_detail(items)};
  for (const EvidenceItem* i : items) t.changes += i->counts_as_change ? 1 : 0;
  return t;
}

// ---- filter choices (features/report/log/filters.ts) ---------------------------------------

constexpr std::string_view UNASSIGNED = "unassigned";
constexpr std::string_view OTHER_WORK = "other-work";
constexpr std::string_view AMBIGUOUS_NOTE = "These edits could not be assigned to one of the same-named tracks.";

// One choice; `ids` the items it keeps.
struct Choice {
  std::string id;
  std::string label;
  Text note;
  std::optional<double> record;
  std::optional<double> first_ms;
  bool unresolved = false;
  std::vector<ItemPlace> ids;  // places in the report's evidence
};

// The length of the UTF-8 character at `at`, and whether it is one UTF-16 unit the script's `.`
// matches (not a line end, not beyond U+FFFF).
std::pair<std::size_t, bool> dot_char(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (at + len > s.size()) return {1, true};
  if (c == '\n' || c == '\r') return {1, false};
  if (len == 4) return {4, false};
  // U+2028 and U+2029 end a line too.
  if (len == 3 && s.substr(at, 3) == "\u2028") return {3, false};
  if (len == 3 && s.substr(at, 3) == "\u2029") return {3, false};
  return {len, true};
}

// new RegExp(`^${n}(?:[. -]|$)`).test(name): the number's text read as a pattern, where "." is any
// character and the exponent's "+" repeats the "e" before it.
bool starts_with_number(std::string_view name, double n) {
  const std::string pattern = number_text(n);
  std::size_t at = 0;
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    const char p = pattern[k];
    if (k + 1 < pattern.size() && pattern[k + 1] == '+') {
      if (at >= name.size() || name[at] != p) return false;
      while (at < name.size() && name[at] == p) ++at;
      ++k;
      continue;
    }
    if (at >= name.size()) return false;
    if (p == '.') {
      const auto [len, matches] = dot_char(name, at);
      if (!matches) return false;
      at += len;
    } else if (name[at] == p) ++at;
    else return false;
  }
  return at == name.size() || name[at] == '.' || name[at] == ' ' || name[at] == '-';
}

std::string track_label(const TrackRow& row) {
  if (row.number && !starts_with_number(row.name, *row.number)) return number_text(*row.number) + ". " + row.name;
  return row.name;
}

bool truthy(const std::optional<double>& n) { return n && *n != 0 && !std::isnan(*n); }

// Whether each item is one activity's own: then every item sits in one track row and one work
// section at most, and what is left over is told by counting.
bool one_place_each(const Report& report) { return report.activities.size() == report.evidence.size(); }

// Items by their place in the report's evidence, as the choices hold them.
using Ids = std::vector<ItemPlace>;

// Items marked by their place in the report's evidence: a long take holds a couple of hundred
// thousand, whose ids a set would hash once more.
using Marks = std::vector<char>;

std::size_t place_of(const Report& report, const EvidenceItem& item) { return std::size_t(&item - report.evidence.items().data()); }

void mark(std::span<const ItemPlace> ids, Marks& marks) {
  for (const ItemPlace place : ids) marks[place] = 1;
}

// The lists of items the other choices hold, viewed where they are.
using Held = std::vector<std::span<const ItemPlace>>;

Ids left_over(const Report& report, const Held& held) {
  Marks taken(report.evidence.size(), 0);
  for (const auto& ids : held) mark(ids, taken);
  Ids out;
  for (ItemPlace place = 0; place < taken.size(); ++place)
    if (!taken[place]) out.push_back(place);
  return out;
}

// Whether the rest choice is shown: when items are left over. When each item has one place, a count
// short of the whole says so (and the choice is shown then, as the script's count decides).
bool has_rest(const Report& report, const Held& held) {
  if (one_place_each(report)) {
    std::size_t n = 0;
    for (const auto& ids : held) n += ids.size();
    return n < report.evidence.size();
  }
  Marks taken(report.evidence.size(), 0);
  for (const auto& ids : held) mark(ids, taken);
  return std::find(taken.begin(), taken.end(), 0) != taken.end();
}

// Whether the choices are made with the items each keeps: only a filter needs them (the view shows
// the choices alone, and a year's lists are millions of places).
enum class WithIds : bool { no, yes };

// The rest choice `rest`, when items are left over; `held` the lists the other choices hold.
void add_rest(std::vector<Choice>& out, const Report& report, const Held& held, WithIds with_ids, Choice rest) {
  if (!has_rest(report, held)) return;
  if (with_ids == WithIds::yes) rest.ids = left_over(report, held);
  out.push_back(std::move(rest));
}

std::vector<Choice> track_choices(const Report& report, WithIds with_ids) {
  std::vector<std::string> labels;
  labels.reserve(report.tracks.size());
  std::unordered_map<std::string, int> shared;
  for (const auto& row : report.tracks) ++shared[labels.emplace_back(track_label(row))];
  std::unordered_map<std::string, int> seen;
  std::vector<Choice> out;
  Held held;
  for (std::size_t i = 0; i < report.tracks.size(); ++i) {
    const TrackRow& row = report.tracks[i];
    held.push_back(row.evidence);
    if (row.evidence.empty()) continue;
    Choice c;
    c.id = "track:" + row.id;
    c.label = labels[i];
    if (shared[labels[i]] > 1) {
      c.record = ++seen[labels[i]];
      // least(): a missing time as Infinity, NaN wins.
      double first = std::numeric_limits<double>::infinity();
      for (const ItemPlace place : row.evidence) {
        const double at = report.evidence.items()[place].at_ms;
        if (std::isnan(at)) {
          first = at;
          break;
        }
        first = std::min(first, at);
      }
      if (std::isfinite(first)) c.first_ms = first;
    }
    if (truthy(row.ambiguous_name)) {
      c.note = std::string(AMBIGUOUS_NOTE);
      c.unresolved = true;
    }
    if (with_ids == WithIds::yes) c.ids = row.evidence;
    out.push_back(std::move(c));
  }
  add_rest(out, report, held, with_ids, Choice{std::string(UNASSIGNED), "Set-wide & unassigned", "Changes without a single track attribution."});
  return out;
}

std::vector<Choice> work_choices(const Report& report, WithIds with_ids) {
  const bool one_place = one_place_each(report);
  std::vector<Choice> out;
  Marks taken(one_place ? 0 : report.evidence.size(), 0);
  // A section's own items: when items may sit in several, those no earlier section claimed (kept
  // here, as each is made); else the section's list itself.
  std::vector<Ids> owned;
  owned.reserve(report.work_sections.size());
  Held held;
  for (const WorkSection& section : report.work_sections) {
    if (one_place) {
      held.push_back(section.evidence);
    } else {
      Ids& own = owned.emplace_back();
      for (const ItemPlace place : section.evidence)
        if (!taken[place]) own.push_back(place);
      mark(own, taken);
      held.push_back(own);
    }
    if (held.back().empty()) continue;
    Choice c;
    c.id = "work:" + std::string(work_kind_name(section.kind));
    c.label = section.label;
    c.note = section.evidence_rule;
    if (with_ids == WithIds::yes) c.ids.assign(held.back().begin(), held.back().end());
    out.push_back(std::move(c));
  }
  add_rest(out, report, held, with_ids, Choice{std::string(OTHER_WORK), "Other recorded items", "Not assigned to an operation family"});
  return out;
}

void choice_json(std::string& out, const Choice& c) {
  Fields o(out);
  o.text("id", c.id);
  o.text("label", c.label);
  o.text("note", c.note);
  o.number("record", c.record);
  o.number("firstMs", c.first_ms);
  if (c.unresolved) o.flag("unresolved", true);
}

// ---- the filter ----------------------------------------------------------------------------

class Matcher {
 public:
  // As the Log makes its filter from choice ids: an id no choice has filters nothing.
  Matcher(const Report& report, const ViewFilter& f) : report_(report), query_(to_lower(trim(f.query))) {
    if (!f.track.empty()) track_ = marks_of(track_choices(report, WithIds::yes), f.track);
    if (!f.work.empty()) work_ = marks_of(work_choices(report, WithIds::yes), f.work);
  }

  // `item` is one of the report's.
  bool operator()(const EvidenceItem& item) const {
    if (track_ && !(*track_)[place_of(report_, item)]) return false;
    if (work_ && !(*work_)[place_of(report_, item)]) return false;
    if (query_.empty()) return true;
    const auto found = [&](std::string_view text) { return to_lower(text).find(query_) != std::string::npos; };
    return found(item.track ? std::string_view(*item.track) : std::string_view()) || found(item.subject()) ||
           found(item.detail());
  }

  std::vector<const EvidenceItem*> kept(Items items) const {
    std::vector<const EvidenceItem*> out;
    for (const EvidenceItem* i : items)
      if ((*this)(*i)) out.push_back(i);
    return out;
  }

 private:
  // The items of the choice with this id.
  std::optional<Marks> marks_of(const std::vector<Choice>& choices, std::string_view id) const {
    for (const Choice& c : choices) {
      if (c.id != id) continue;
      Marks marks(report_.evidence.size(), 0);
      mark(c.ids, marks);
      return marks;
    }
    return std::nullopt;
  }

  const Report& report_;
  std::string query_;
  std::optional<Marks> track_;
  std::optional<Marks> work_;
};

// ---- work types (features/report/overview.ts) ----------------------------------------------

// One byte: a year's items are typed one by one, on a thread whose heap keeps what it frees.
enum class OverviewType : uint8_t { writing, arrangement, sound, mixing, other };
constexpr std::array<std::string_view, 5> OVERVIEW_TYPE_NAMES = {"writing", "arrangement", "sound", "mixing", "other"};

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool clip_structure(std::string_view t) {
  return one_of(t, {"clip_moved", "clip_resized", "clip_length_changed", "clip_duplicated", "clip_deleted", "clip_created"});
}
bool device_structure(std::string_view t) {
  return one_of(t, {"device_added", "device_removed", "device_chain_changed", "device_toggled", "device_preset_changed"});
}
bool mixing_device(std::string_view name) {
  return one_of(name, {"eq eight", "eq8", "eq three", "filtereq3", "compressor", "compressor2", "glue compressor",
                       "gluecompressor", "limiter", "utility", "stereogain"});
}

// /volume|pan|send|crossfade/i: without the Unicode flag only ASCII letters fold.
bool mixer_parameter(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (std::string_view word : {"volume", "pan", "send", "crossfade"})
    if (folded.find(word) != std::string::npos) return true;
  return false;
}

std::string plain(const Text& text) { return text ? to_lower(trim(*text)) : std::string(); }

// The layout's names trimmed and lowered once: every control decision of a long take looks its
// device up.
struct LayoutNames {
  explicit LayoutNames(const ProjectSchema* schema) : schema(schema) {
    if (schema == nullptr) return;
    for (const auto& t : schema->tracks) {
      tracks.push_back(t.name ? std::optional(to_lower(trim(*t.name))) : std::nullopt);
      auto& names = devices.emplace_back();
      for (const auto& x : t.devices) names.push_back(plain(x.name));
    }
  }
  const ProjectSchema* schema;
  std::vector<std::optional<std::string>> tracks;
  std::vector<std::vector<std::string>> devices;  // by track, then device
};

// The one layout device a control names: by id, else the only device of that name on its track (or
// in the set, when the track is unknown). Several of one name match none.
const SchemaDevice* schema_device(const LayoutNames& layout, const Decision& d) {
  const ProjectSchema* schema = layout.schema;
  if (d.facts.of != DecisionKind::control || schema == nullptr || d.facts.first == nullptr) return nullptr;
  const ControlNames& change = d.facts.first->control();
  if (change.device_id && !change.device_id->empty()) {
    for (const auto& t : schema->tracks)
      for (const auto& x : t.devices)
        if (x.id == *change.device_id || x.ableton_id == change.device_id) return &x;
  }
  const std::string name = plain(change.device_name);
  if (name.empty()) return nullptr;
  std::optional<std::size_t> track;
  const std::string wanted = d.track ? to_lower(*d.track) : std::string();
  for (std::size_t k = 0; k < schema->tracks.size() && !track; ++k) {
    const SchemaTrack& t = schema->tracks[k];
    const bool by_id = d.track_id && !d.track_id->empty() && (t.id == *d.track_id || t.ableton_id == d.track_id);
    const bool by_name = d.track && !d.track->empty() && layout.tracks[k] == wanted;
    if (by_id || by_name) track = k;
  }
  const SchemaDevice* only = nullptr;
  std::size_t same = 0;
  for (std::size_t k = track.value_or(0); k < (track ? *track + 1 : schema->tracks.size()); ++k)
    for (std::size_t i = 0; i < schema->tracks[k].devices.size(); ++i)
      if (layout.devices[k][i] == name && ++same == 1) only = &schema->tracks[k].devices[i];
  return same == 1 ? only : nullptr;
}

OverviewType overview_type(const Decision& d, const LayoutNames& layout) {
  if (d.kind == DecisionKind::midi) return OverviewType::writing;
  if (d.kind == DecisionKind::clip) return OverviewType::arrangement;
  if (d.facts.of == DecisionKind::structure) {
    const std::string_view type = d.facts.memory ? std::string_view(d.facts.memory->event_type) : std::string_view();
    if (clip_structure(type)) return OverviewType::arrangement;
    if (device_structure(type)) return OverviewType::sound;
    if (type == "track_routing_changed") return OverviewType::mixing;
    return OverviewType::other;
  }
  if (d.facts.of != DecisionKind::control || d.facts.first == nullptr) return OverviewType::other;
  const ControlNames& change = d.facts.first->control();
  const std::string device = plain(change.device_name);
  if (device == "mixer" && mixer_parameter(change.parameter_name.value_or(""))) return OverviewType::mixing;
  const SchemaDevice* match = schema_device(layout, d);
  if (mixing_device(device) || (match && mixing_device(plain(match->class_name)))) return OverviewType::mixing;
  if (match && match->role == "instrument") return OverviewType::sound;
  return OverviewType::other;
}

// Each item's work type by its place in the evidence; moments' left as they are (UNTYPED). An item
// takes the type of the first decision holding it, else "other".
constexpr auto UNTYPED = static_cast<OverviewType>(-1);

std::vector<OverviewType> item_types(const Report& report) {
  std::vector<OverviewType> typed(report.evidence.size(), UNTYPED);
  const LayoutNames layout(report.schema);
  for (const Decision& d : report.decisions) {
    if (d.kind == DecisionKind::moment) continue;
    const OverviewType type = overview_type(d, layout);
    for (const ItemPlace place : d.evidence)
      if (typed[place] == UNTYPED) typed[place] = type;
  }
  const auto& items = report.evidence.items();
  for (std::size_t k = 0; k < items.size(); ++k)
    if (items[k].kind != EvidenceKind::moment && typed[k] == UNTYPED) typed[k] = OverviewType::other;
  return typed;
}

using ByType = std::array<std::vector<const EvidenceItem*>, 5>;

// Items by work type, in the report's order; moments left out.
ByType items_by_type(const Report& report) {
  const std::vector<OverviewType> typed = item_types(report);
  const auto& items = report.evidence.items();
  // Each type's list made to size: a year's items are millions.
  std::array<std::size_t, 5> sizes{};
  for (std::size_t k = 0; k < items.size(); ++k)
    if (items[k].kind != EvidenceKind::moment) ++sizes[std::size_t(typed[k])];
  ByType out;
  for (std::size_t k = 0; k < out.size(); ++k) out[k].reserve(sizes[k]);
  for (std::size_t k = 0; k < items.size(); ++k)
    if (items[k].kind != EvidenceKind::moment) out[std::size_t(typed[k])].push_back(&items[k]);
  return out;
}

// Each type's items and changes among them, counted without listing them.
struct TypeCounts {
  std::array<std::size_t, 5> items{};
  std::array<std::size_t, 5> changes{};
};

TypeCounts type_counts(const Report& report) {
  const std::vector<OverviewType> typed = item_types(report);
  const auto& items = report.evidence.items();
  TypeCounts out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].kind == EvidenceKind::moment) continue;
    ++out.items[std::size_t(typed[k])];
    out.changes[std::size_t(typed[k])] += items[k].counts_as_change ? 1 : 0;
  }
  return out;
}

std::optional<OverviewType> overview_type_named(std::string_view name) {
  for (std::size_t k = 0; k < OVERVIEW_TYPE_NAMES.size(); ++k)
    if (OVERVIEW_TYPE_NAMES[k] == name) return OverviewType(k);
  return std::nullopt;
}

// ---- items ---------------------------------------------------------------------------------

void change_json(std::string& out, const ParameterChange& c) {
  Fields o(out);
  change_fields(o, c);
  o.given_number("changed_at_ms", c.changed_at_ms);
}

void note_edit_json(std::string& out, const NoteEdit& e) {
  Fields o(out);
  note_edit_fields(o, e);
  o.given_number("changed_at_ms", e.changed_at_ms);
}

void item_json(std::string& out, const EvidenceItem* e) {
  Fields o(out);
  o.text("id", e->id());
  static const Activity none;
  const Activity& a = e->activity ? *e->activity : none;
  o.text("sourceId", a.id);
  o.text("captureId", e->capture_id);
  o.number("atMs", e->at_ms);
  o.text("track", e->track);
  o.text("trackId", a.track_id);
  o.text("position", e->position());
  o.text("actionKey", a.action_key());
  o.text("kind", evidence_kind_name(e->kind));
  o.text("subject", e->subject());
  o.text("detail", e->detail());
  if (e->control()) change_json(o.key("control"), *e->control());
  if (e->midi()) note_edit_json(o.key("midi"), *e->midi());
  o.flag("countsAsChange", e->counts_as_change);
}

void tally_json(Fields& o, const Tally& t) {
  o.number("items", double(t.items));
  o.number("changes", double(t.changes));
  o.text("detail", t.detail);
}

// ---- the view's parts -----------------------------------------------------------------------

// Reports with this many items make the view's parts side by side: a year's millions of items pay
// for the threads, where a typical library's view takes a few milliseconds they would only add to.
constexpr std::size_t SIDE_BY_SIDE_ITEMS = 200'000;

void period_json(std::string& out, const TakeRecord& session, double start_ms, double end_ms, const Tally& tally) {
  Fields period(out);
  period.text("sessionId", session.id);
  period.number("startMs", start_ms);
  period.number("endMs", end_ms);
  tally_json(period, tally);
}

// The view's periods in one walk of the items, told as they come: a take whose items come oldest
// first (as they do) is never listed and sorted, a year's millions of items touched once. Should one
// not, from its sorted list.
std::string periods_text(const Report& report, double now) {
  struct Told {
    double start_ms = 0;
    double end_ms = 0;
    std::size_t items = 0;
    std::size_t changes = 0;
    WorkedDetail detail;
  };
  TakeSlots slot_of(report, now);
  std::vector<std::vector<Told>> told(slot_of.size());
  std::vector<const EvidenceItem*> last(slot_of.size(), nullptr);
  for (const EvidenceItem& item : report.evidence.items()) {
    const uint32_t k = slot_of(item);
    if (k == TakeSlots::NONE) continue;
    if (last[k] != nullptr && oldest_first(&item, last[k])) {
      const WorkPeriods worked = work_periods(report, now);
      std::string out;
      write_list(out, worked.periods, [](std::string& out, const Period& p) {
        period_json(out, *p.session, p.start_ms, p.end_ms, tally(p.items));
      });
      return out;
    }
    last[k] = &item;
    std::vector<Told>& periods = told[k];
    if (!periods.empty() && item.at_ms - periods.back().end_ms <= PERIOD_GAP_MS) periods.back().end_ms = item.at_ms;
    else periods.push_back(Told{item.at_ms, item.at_ms});
    Told& p = periods.back();
    ++p.items;
    p.changes += item.counts_as_change ? 1 : 0;
    p.detail.add(item);
  }
  std::string out = "[";
  for (const auto& r : report.records) {
    for (const Told& p : told[slot_of.slot_of(r->session.id)]) {
      if (out.size() > 1) out += ',';
      period_json(out, r->session, p.start_ms, p.end_ms, Tally{p.items, p.changes, p.detail.text()});
    }
  }
  out += ']';
  return out;
}

std::string choices_text(const std::vector<Choice>& choices) {
  std::string out;
  write_list(out, choices, choice_json);
  return out;
}

}  // namespace

bool depends_on_now(const Report& report) {
  return std::any_of(report.records.begin(), report.records.end(),
                     [](const auto& r) { return !r->session.ended_at_ms.has_value(); });
}

std::string view_json(const Report& report, double now) { return view_json(report, now, ViewThreads::by_size); }

std::string view_json(const Report& report, double now, ViewThreads threads) {
  // Parts that hold nothing of each other's: on a large report the work types are made on a thread
  // of its own while this one tells the periods (the longest part) and the choices; on a smaller one
  // all in turn, here. Joined before the text is put together, a part's failure thrown here.
  const bool apart = threads == ViewThreads::always || report.evidence.size() >= SIDE_BY_SIDE_ITEMS;
  auto types = std::async(apart ? std::launch::async : std::launch::deferred, [&] { return type_counts(report); });
  const std::string periods = periods_text(report, now);
  const std::string tracks = choices_text(track_choices(report, WithIds::no));
  const std::string works = choices_text(work_choices(report, WithIds::no));
  const TypeCounts counted = types.get();
  ViewCoverage coverage;
  coverage.observed = report.coverage.observed;
  coverage.watched_tracks = std::size_t(std::count_if(report.tracks.begin(), report.tracks.end(),
                                                      [](const TrackRow& r) { return r.watched == true; }));
  coverage.truncated_devices = report.coverage.truncated_devices.size();
  return view_text(report.activity_start_ms, report.activity_end_ms, periods, tracks, works,
                   ViewTypeCounts{counted.items, counted.changes}, coverage);
}

std::string view_text(std::optional<double> activity_start_ms, std::optional<double> activity_end_ms,
                      std::string_view periods, std::string_view tracks, std::string_view works,
                      const ViewTypeCounts& types, const ViewCoverage& coverage) {
  return written([&](Fields& o) {
    o.number("activityStartMs", activity_start_ms);
    o.number("activityEndMs", activity_end_ms);
    o.key("periods") += periods;
    o.key("tracks") += tracks;
    o.key("works") += works;
    {
      Fields counts(o.key("typeCounts"));
      for (std::size_t k = 0; k < OVERVIEW_TYPE_NAMES.size(); ++k) counts.number(OVERVIEW_TYPE_NAMES[k], double(types.changes[k]));
    }
    {
      Fields items(o.key("typeItems"));
      for (std::size_t k = 0; k < OVERVIEW_TYPE_NAMES.size(); ++k) items.number(OVERVIEW_TYPE_NAMES[k], double(types.items[k]));
    }
    Fields c(o.key("coverage"));
    c.flag("observed", coverage.observed);
    c.number("watchedTracks", double(coverage.watched_tracks));
    c.number("truncatedDevices", double(coverage.truncated_devices));
  });
}

ViewTypeCounts view_type_counts(const Report& report) {
  const TypeCounts counted = type_counts(report);
  return {counted.items, counted.changes};
}

std::optional<std::size_t> view_type_index(std::string_view name) {
  if (const auto type = overview_type_named(name)) return std::size_t(*type);
  return std::nullopt;
}

std::string_view view_type_name(std::size_t index) { return OVERVIEW_TYPE_NAMES.at(index); }

std::string periods_json(const Report& report, double now) { return periods_text(report, now); }

std::string track_choice_label(const TrackRow& row) { return track_label(row); }

std::string track_choices_json(std::span<const TrackChoiceRow> rows, bool rest) {
  std::unordered_map<std::string_view, int> shared;
  for (const TrackChoiceRow& row : rows) ++shared[row.label];
  std::unordered_map<std::string_view, int> seen;
  std::vector<Choice> out;
  for (const TrackChoiceRow& row : rows) {
    if (row.items == 0) continue;
    Choice c;
    c.id = "track:" + row.id;
    c.label = row.label;
    if (shared[row.label] > 1) {
      c.record = ++seen[row.label];
      if (std::isfinite(row.first_ms)) c.first_ms = row.first_ms;
    }
    if (row.ambiguous) {
      c.note = std::string(AMBIGUOUS_NOTE);
      c.unresolved = true;
    }
    out.push_back(std::move(c));
  }
  if (rest) out.push_back(Choice{std::string(UNASSIGNED), "Set-wide & unassigned", "Changes without a single track attribution."});
  return choices_text(out);
}

std::string work_choices_json(const std::array<std::size_t, WORK_KIND_COUNT>& items, bool rest) {
  std::vector<Choice> out;
  for (const WorkCategory& c : work_categories()) {
    if (items[std::size_t(c.id)] == 0) continue;
    out.push_back(Choice{"work:" + std::string(c.name), std::string(c.label), std::string(c.evidence_rule)});
  }
  if (rest) out.push_back(Choice{std::string(OTHER_WORK), "Other recorded items", "Not assigned to an operation family"});
  return choices_text(out);
}

std::string lines_json(const Report& report, double now, const ViewFilter& filter) {
  return "{\"periods\":[" + lines_list(report, now, filter, 0) + "]}";
}

std::string lines_list(const Report& report, double now, const ViewFilter& filter, std::size_t first_index) {
  const Matcher matcher(report, filter);
  const WorkPeriods worked = work_periods(report, now);
  const std::vector<Period>& periods = worked.periods;
  std::string out;
  for (std::size_t index = 0; index < periods.size(); ++index) {
    const auto items = matcher.kept(periods[index].items);
    if (items.empty()) continue;
    if (!out.empty()) out += ',';
    Fields l(out);
    l.number("index", double(first_index + index));
    tally_json(l, tally(items));
  }
  return out;
}

std::optional<std::vector<LineCell>> line_cells(const Report& report, double now) {
  constexpr uint32_t NONE = UINT32_MAX;
  std::vector<uint32_t> row_of(report.evidence.size(), NONE);
  std::vector<uint32_t> work_of(report.evidence.size(), NONE);
  for (std::size_t r = 0; r < report.tracks.size(); ++r)
    for (const ItemPlace place : report.tracks[r].evidence) {
      if (row_of[place] != NONE) return std::nullopt;
      row_of[place] = uint32_t(r);
    }
  for (const WorkSection& section : report.work_sections)
    for (const ItemPlace place : section.evidence) {
      if (work_of[place] != NONE) return std::nullopt;
      work_of[place] = uint32_t(section.kind);
    }
  const WorkPeriods worked = work_periods(report, now);
  std::vector<LineCell> out;
  for (std::size_t p = 0; p < worked.periods.size(); ++p) {
    std::map<std::pair<uint32_t, uint32_t>, std::size_t> cell_at;
    const Items items = worked.periods[p].items;
    for (std::size_t at = 0; at < items.size(); ++at) {
      const EvidenceItem& item = *items[at];
      const std::size_t place = place_of(report, item);
      const auto key = std::pair{row_of[place], work_of[place]};
      auto [it, fresh] = cell_at.try_emplace(key, out.size());
      if (fresh) {
        LineCell& made = out.emplace_back();
        made.period = p;
        if (key.first != NONE) made.row = key.first;
        if (key.second != NONE) made.work = key.second;
      }
      LineCell& cell = out[it->second];
      ++cell.items;
      cell.changes += item.counts_as_change ? 1 : 0;
      if (item.track && !item.track->empty() &&
          std::none_of(cell.tracks.begin(), cell.tracks.end(), [&](const auto& t) { return t.first == *item.track; }))
        cell.tracks.emplace_back(std::string(*item.track), at);
      if (!cell.subject) {
        std::string subject = item.subject();
        if (!subject.empty()) cell.subject.emplace(std::move(subject), at);
      }
    }
  }
  return out;
}

void append_line(std::string& out, std::size_t index, std::span<const LineCell* const> cells) {
  Tally t;
  std::vector<std::pair<std::size_t, std::string_view>> tracks;
  const std::pair<std::string, std::size_t>* subject = nullptr;
  for (const LineCell* c : cells) {
    t.items += c->items;
    t.changes += c->changes;
    for (const auto& [name, at] : c->tracks) {
      auto same = std::find_if(tracks.begin(), tracks.end(), [&](const auto& k) { return k.second == name; });
      if (same == tracks.end()) tracks.emplace_back(at, name);
      else same->first = std::min(same->first, at);
    }
    if (c->subject && (subject == nullptr || c->subject->second < subject->second)) subject = &*c->subject;
  }
  if (t.items == 0) return;
  std::sort(tracks.begin(), tracks.end());
  // As WorkedDetail tells it: the first two tracks, the first subject, and how many tracks beyond.
  std::vector<std::string_view> parts;
  for (std::size_t k = 0; k < std::min<std::size_t>(2, tracks.size()); ++k) parts.push_back(tracks[k].second);
  if (subject != nullptr) parts.push_back(subject->first);
  if (parts.empty()) {
    t.detail = "Recorded edits";
  } else {
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k) t.detail += " · ";
      t.detail += parts[k];
    }
    if (tracks.size() > 2) t.detail += " · +" + number_text(double(tracks.size() - 2)) + " tracks";
  }
  if (!out.empty()) out += ',';
  Fields l(out);
  l.number("index", double(index));
  tally_json(l, t);
}

namespace {

constexpr int64_t NO_PLACE = -1;

// A number of a search part and the space or line end after it.
bool read_number(std::string_view& text, int64_t& n) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end == text.data() + text.size() || (*end != ' ' && *end != '\n')) return false;
  text.remove_prefix(std::size_t(end - text.data()) + 1);
  return true;
}

// The items' numbers (each -1 or more) in few printable bytes without separators, read in a tight
// loop: a year's query reads millions. Base 32, most significant first; a last digit is one of
// '@'..'_', the others one of '`'..DEL.
void put_small(std::string& out, int64_t n) {
  auto v = uint64_t(n + 1);
  char digits[13];
  std::size_t k = 0;
  digits[k++] = char(0x40 | (v & 31));
  while ((v >>= 5) != 0) digits[k++] = char(0x60 | (v & 31));
  while (k > 0) out += digits[--k];
}

bool take_small(std::string_view& text, int64_t& n) {
  uint64_t v = 0;
  for (std::size_t at = 0; at < text.size() && at < 12; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x40 || c > 0x7F) return false;
    v = (v << 5) | (c & 31);
    if (c < 0x60) {
      text.remove_prefix(at + 1);
      n = int64_t(v) - 1;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string search_part(const Report& report, double now) {
  constexpr uint32_t NONE = UINT32_MAX;
  // Each item's row and section as line_cells places them; unplaced when one sits in two.
  bool placed = true;
  std::vector<uint32_t> row_of(report.evidence.size(), NONE);
  std::vector<uint32_t> work_of(report.evidence.size(), NONE);
  for (std::size_t r = 0; r < report.tracks.size(); ++r)
    for (const ItemPlace place : report.tracks[r].evidence) {
      placed = placed && row_of[place] == NONE;
      row_of[place] = uint32_t(r);
    }
  for (const WorkSection& section : report.work_sections)
    for (const ItemPlace place : section.evidence) {
      placed = placed && work_of[place] == NONE;
      work_of[place] = uint32_t(section.kind);
    }
  const WorkPeriods worked = work_periods(report, now);
  // Texts once each: a long take names a few tracks and subjects over and over.
  std::unordered_map<std::string, std::size_t> pool;
  std::string texts;
  auto text_of = [&](const std::string& text) -> int64_t {
    auto [it, fresh] = pool.try_emplace(text, pool.size());
    if (fresh) {
      // Lowered here, once: a query of a year's takes would lower each again.
      const std::string lower = to_lower(text);
      texts.append(std::to_string(text.size())).append(" ").append(text).append("\n");
      texts.append(std::to_string(lower.size())).append(" ").append(lower).append("\n");
    }
    return int64_t(it->second);
  };
  std::string lines;
  put_small(lines, int64_t(worked.periods.size()));
  for (const Period& period : worked.periods) {
    put_small(lines, int64_t(period.items.size()));
    for (const EvidenceItem* item : period.items) {
      const std::size_t place = place_of(report, *item);
      const std::string subject = item->subject();
      const int64_t numbers[] = {
          item->track ? text_of(std::string(*item->track)) : NO_PLACE,
          subject.empty() ? NO_PLACE : text_of(subject),
          text_of(item->detail()),
          row_of[place] == NONE || !placed ? NO_PLACE : int64_t(row_of[place]),
          work_of[place] == NONE || !placed ? NO_PLACE : int64_t(work_of[place]),
          item->counts_as_change ? 1 : 0,
      };
      for (const int64_t n : numbers) put_small(lines, n);
    }
  }
  return std::string(SEARCH_PART_VERSION) + "\n" + (placed ? "1\n" : "0\n") + std::to_string(pool.size()) + "\n" + texts + lines;
}

std::optional<std::string> searched_lines(std::string_view part, std::string_view query, const PlaceChoice& row,
                                          const PlaceChoice& work, std::size_t first_index) {
  if (!part.starts_with(SEARCH_PART_VERSION) || !part.substr(SEARCH_PART_VERSION.size()).starts_with('\n'))
    return std::nullopt;
  part.remove_prefix(SEARCH_PART_VERSION.size() + 1);
  int64_t placed = 0;
  int64_t count = 0;
  if (!read_number(part, placed) || !read_number(part, count) || count < 0) return std::nullopt;
  // A filter by row or section needs each item's one place.
  if (!placed && (row || work)) return std::nullopt;
  // Each text as it is and lowered.
  std::vector<std::string_view> texts;
  std::vector<std::string_view> lowered;
  for (int64_t k = 0; k < 2 * count; ++k) {
    int64_t size = 0;
    if (!read_number(part, size) || size < 0 || std::size_t(size) >= part.size() || part[std::size_t(size)] != '\n')
      return std::nullopt;
    (k % 2 ? lowered : texts).push_back(part.substr(0, std::size_t(size)));
    part.remove_prefix(std::size_t(size) + 1);
  }
  // Whether each text holds the query, as the Matcher asks it (none asked yet: -1).
  const std::string wanted = to_lower(trim(query));
  std::vector<int8_t> holds(texts.size(), -1);
  auto matches = [&](int64_t text) {
    if (text == NO_PLACE) return wanted.empty();
    auto& known = holds[std::size_t(text)];
    if (known < 0) known = wanted.empty() || lowered[std::size_t(text)].find(wanted) != std::string::npos;
    return known == 1;
  };
  auto in_place = [](const PlaceChoice& choice, int64_t place) {
    return !choice || (*choice ? int64_t(**choice) == place : place == NO_PLACE);
  };
  int64_t periods = 0;
  if (!take_small(part, periods) || periods < 0) return std::nullopt;
  std::string out;
  for (int64_t p = 0; p < periods; ++p) {
    int64_t items = 0;
    if (!take_small(part, items) || items < 0) return std::nullopt;
    // The period's kept items told as one cell: each track at its first place, the first subject.
    LineCell kept;
    for (int64_t at = 0; at < items; ++at) {
      int64_t n[6];
      for (int64_t& x : n)
        if (!take_small(part, x)) return std::nullopt;
      for (const int64_t text : {n[0], n[1], n[2]})
        if (text < NO_PLACE || text >= int64_t(texts.size())) return std::nullopt;
      if (!in_place(row, n[3]) || !in_place(work, n[4])) continue;
      if (!matches(n[0]) && !matches(n[1]) && !matches(n[2])) continue;
      ++kept.items;
      kept.changes += n[5] == 1 ? 1 : 0;
      if (n[0] != NO_PLACE && !texts[std::size_t(n[0])].empty() &&
          std::none_of(kept.tracks.begin(), kept.tracks.end(),
                       [&](const auto& t) { return t.first == texts[std::size_t(n[0])]; }))
        kept.tracks.emplace_back(std::string(texts[std::size_t(n[0])]), std::size_t(at));
      if (!kept.subject && n[1] != NO_PLACE) kept.subject.emplace(std::string(texts[std::size_t(n[1])]), std::size_t(at));
    }
    const LineCell* cell = &kept;
    append_line(out, first_index + std::size_t(p), std::span(&cell, 1));
  }
  if (!part.empty()) return std::nullopt;
  return out;
}

ItemSlice item_slice(const Report& report, double now, const ItemSelection& selection, const ItemPage& page) {
  const Matcher matcher(report, selection.filter);
  std::vector<const EvidenceItem*> items;
  if (selection.period) {
    // A period's items are in the panel's order already (work_periods sorts them so).
    const WorkPeriods worked = work_periods(report, now);
    const std::vector<Period>& periods = worked.periods;
    if (*selection.period < periods.size()) items = matcher.kept(periods[*selection.period].items);
  } else if (selection.type) {
    if (const auto type = overview_type_named(*selection.type)) {
      items = matcher.kept(items_by_type(report)[std::size_t(*type)]);
      std::stable_sort(items.begin(), items.end(), oldest_first);
    }
  }
  ItemSlice slice;
  slice.total = items.size();
  if (!items.empty()) {
    // The first item's subject written once, each other's only when its track is the same.
    const EvidenceItem& first = *items.front();
    if (first.track) slice.track = std::string(*first.track);
    slice.subject = first.subject();
    slice.shared = std::all_of(items.begin() + 1, items.end(), [&](const EvidenceItem* i) {
      return i->track == first.track && i->subject() == slice.subject;
    });
  }
  const std::size_t from = std::min(page.offset, items.size());
  const std::size_t to = from + std::min(page.limit, items.size() - from);
  for (const EvidenceItem* item : std::span(items).subspan(from, to - from)) {
    if (!slice.items.empty()) slice.items += ',';
    item_json(slice.items, item);
  }
  return slice;
}

std::string items_text(std::string_view items, std::size_t total, bool shared) {
  return written([&](Fields& o) {
    o.key("items") += "[" + std::string(items) + "]";
    o.number("total", double(total));
    o.flag("shared", shared);
  });
}

std::string items_json(const Report& report, double now, const ItemSelection& selection, const ItemPage& page) {
  const ItemSlice slice = item_slice(report, now, selection, page);
  return items_text(slice.items, slice.total, slice.shared);
}

}  // namespace tavrin::report
