// Structure decisions folded into what the producer did: a recording pass, a track swapped, a clip
// edited in several steps, clips consolidated or split, tracks removed or grouped together.
#include "read_models/report/folding.hpp"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "read_models/report/report_text.hpp"
#include "read_models/report/spans.hpp"

namespace tavrin::report {

namespace {

// One clip or structure decision in a common form, so that the folding steps need not care which
// record it came from. The inherited span holds the clip's place in beats and, where known, its
// previous place.
struct Atom : Span {
  // Points into the decision list given to fold_structure, so the list must not be moved or
  // resized until the folding steps are done.
  const Decision* decision = nullptr;
  std::string type;
  std::string track_key;
  Text name;
  double at_ms = 0;
  double end_ms = 0;
  // Set by fold. The steps skip used atoms, which keeps a decision from being folded twice, and
  // fold_structure drops used decisions at the end.
  bool used = false;
  std::string summary;
};

using Atoms = std::vector<Atom*>;

bool has_text(TextView text) { return text.has_value() && !text->empty(); }

// Other kinds of decision give no atom and pass through the folding untouched.
std::optional<Atom> atom_of(const Decision& d) {
  if (d.facts.of == DecisionKind::clip) {
    const ClipEvent& e = *d.facts.event;
    Atom a;
    a.decision = &d;
    a.at_ms = d.at_ms;
    a.end_ms = d.end_ms;
    a.type = e.event_type;
    const Text track_id = named(e.track_id);
    // The prefixes keep an id from matching a name. An event with a track id and one with just the
    // name get different keys, so they are not grouped together even on the same track.
    a.track_key = track_id ? "id:" + *track_id : "name:" + lower(named(e.track_name));
    // A clip event sets no previous span here, so its atom can begin a chain of clip edits but
    // cannot continue one.
    a.start = e.arrangement_start_beats;
    a.end = e.arrangement_end_beats;
    a.name = named(e.sample_name);
    if (!a.name) a.name = named(e.clip_name);
    a.summary = d.outcome;
    return a;
  }
  if (d.facts.of == DecisionKind::structure) {
    const MemoryEvent& m = *d.facts.memory;
    Atom a;
    a.decision = &d;
    a.at_ms = d.at_ms;
    a.end_ms = d.end_ms;
    a.type = m.event_type;
    a.track_key = has_text(m.track_id) ? "id:" + *m.track_id : "name:" + lower(m.track_name);
    if (m.clip) {
      a.start = m.clip->start_beats;
      a.end = m.clip->end_beats;
      a.previous_start = m.clip->previous_start_beats;
      a.previous_end = m.clip->previous_end_beats;
      a.name = m.clip->name;
    } else {
      // Without clip data the event is about a track, so the track's name is what track_runs
      // lists.
      a.name = m.track_name;
    }
    a.summary = m.summary;
    return a;
  }
  return std::nullopt;
}

// Math.min and Math.max over a list: NaN wins, an empty list gives Infinity and -Infinity.
double least(const std::vector<double>& values) {
  double out = std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) return v;
    if (v < out) out = v;
  }
  return out;
}

double greatest(const std::vector<double>& values) {
  double out = -std::numeric_limits<double>::infinity();
  for (double v : values) {
    if (std::isnan(v)) return v;
    if (v > out) out = v;
  }
  return out;
}

// Merges the members into one decision and marks them used. It starts as a copy of the earliest
// member, so whatever is not set below comes from that one. `members` must not be empty.
Decision fold(const Atoms& members, std::string_view suffix, std::string subject, std::string outcome) {
  for (Atom* m : members) m->used = true;
  // Sorted apart from `members` because callers may put atoms in another order, as track_swaps
  // does with a creation ahead of its deletion. Evidence then follows time, and ties keep the
  // caller's order.
  Atoms sorted = members;
  std::ranges::stable_sort(sorted, [](const Atom* a, const Atom* b) { return a->at_ms - b->at_ms < 0; });
  const Decision& first = *sorted.front()->decision;
  Decision d = first;
  // The suffix keeps the new id apart from the first member's own: "d1" folded as "split" becomes
  // "d1:split".
  d.id = first.id + ":" + std::string(suffix);
  d.key = "burst:" + std::string(suffix) + ":" + first.key;
  d.kind = DecisionKind::structure;
  std::vector<double> starts, ends;
  for (const Atom* m : members) {
    starts.push_back(m->at_ms);
    ends.push_back(m->end_ms);
  }
  d.at_ms = least(starts);
  d.end_ms = greatest(ends);
  d.subject = std::move(subject);
  d.outcome = std::move(outcome);
  // The copied count belongs to the first member alone, so it is reset and summed over all of
  // them; members counting 1, 1 and 3 give 5.
  d.count = 0;
  for (const Atom* m : members) d.count += m->decision->count;
  d.evidence.clear();
  for (const Atom* m : sorted) {
    d.evidence.insert(d.evidence.end(), m->decision->evidence.begin(), m->decision->evidence.end());
  }
  return d;
}

// Beat positions match within a hundredth of a beat, so 4.005 and 4 count as the same place. A
// missing or non-finite value matches nothing, not even another missing one.
bool near(const Number& a, const Number& b) { return finite(a) && finite(b) && std::abs(*a - *b) <= 0.01; }

bool one_of(std::string_view type, std::initializer_list<std::string_view> types) {
  return std::ranges::find(types, type) != types.end();
}

bool recorded(const Atom& a) { return one_of(a.type, {"midi_clip_recorded", "audio_clip_recorded"}); }
// Wider than `recorded`: it also takes in the clips made, deleted, renamed or moved around a
// recording, which are folded with it when their track holds a recorded clip.
bool in_pass(const Atom& a) {
  return one_of(a.type, {"midi_clip_recorded", "audio_clip_recorded", "sample_added", "audio_clip_added",
                         "midi_clip_created", "clip_created", "clip_deleted", "clip_renamed", "clip_resized",
                         "clip_moved"});
}
bool added(const Atom& a) {
  return one_of(a.type, {"sample_added", "audio_clip_added", "midi_clip_created", "clip_created"});
}
bool span_edit(const Atom& a) { return one_of(a.type, {"clip_moved", "clip_resized"}); }
// What may accompany grouping tracks. These types alone do not make a group; track_runs also asks
// for at least one "tracks_grouped" in the run.
bool grouping(const Atom& a) {
  return one_of(a.type, {"tracks_grouped", "track_routing_changed", "track_name_changed", "track_renamed",
                         "track_created"});
}

// Lists by key, in the order each key was first seen.
template <typename KeyOf>
std::vector<Atoms> group_by(const Atoms& list, KeyOf key_of) {
  std::vector<Atoms> groups;
  std::unordered_map<std::string, std::size_t> place;
  for (Atom* a : list) {
    // groups.size() is the index the new list will get, so it must be read before the list is
    // added.
    auto [at, fresh] = place.try_emplace(key_of(*a), groups.size());
    if (fresh) groups.emplace_back();
    groups[at->second].push_back(a);
  }
  return groups;
}

template <typename Pick>
Atoms filtered(const Atoms& list, Pick pick) {
  Atoms out;
  for (Atom* a : list) {
    if (pick(*a)) out.push_back(a);
  }
  return out;
}

template <typename Pick>
std::size_t count_of(const Atoms& list, Pick pick) {
  return static_cast<std::size_t>(std::ranges::count_if(list, [&](const Atom* a) { return pick(*a); }));
}

// Pairs each start with the first unused stop at or after it, then folds one decision per track
// that recorded something. A start with no stop is left as it was.
void recording_passes(const Atoms& atoms, std::vector<Decision>& out) {
  for (Atom* start : atoms) {
    if (start->type != "recording_started" || start->used) continue;
    // The atoms are in time order, so the first match is the nearest stop. Both outcomes below
    // fold it, so a later start cannot take it again.
    auto stop_at = std::ranges::find_if(atoms, [&](const Atom* a) {
      return a->type == "recording_stopped" && !a->used && a->at_ms >= start->at_ms;
    });
    if (stop_at == atoms.end()) continue;
    Atom* stop = *stop_at;
    // Events up to 3 seconds after the stop still belong to the pass, which lets in clips reported
    // shortly after recording ended.
    const Atoms inside = filtered(atoms, [&](const Atom& a) {
      return !a.used && in_pass(a) && a.at_ms >= start->at_ms && a.at_ms <= stop->at_ms + 3'000;
    });
    std::vector<Atoms> groups;
    for (Atoms& g : group_by(inside, [](const Atom& a) { return a.track_key; })) {
      // Tracks with clip edits but no recorded clip are left out, and their atoms stay unused for
      // the later steps.
      if (count_of(g, recorded) > 0) groups.push_back(std::move(g));
    }
    if (groups.empty()) {
      // Rounded to whole seconds before the split into minutes: 125,400 ms gives 125, which reads
      // "2 min 5 s", and the seconds part cannot come out as 60.
      const double seconds = js_round((stop->at_ms - start->at_ms) / 1000);
      const std::string length = seconds >= 60 ? number_text(std::floor(seconds / 60)) + " min " +
                                                     number_text(std::fmod(seconds, 60)) + " s"
                                               : number_text(seconds) + " s";
      out.push_back(fold({start, stop}, "recording-pass", "Recording pass", length + " · no recorded clip captured"));
      continue;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const Atoms& g = groups[i];
      const std::size_t recorded_count = count_of(g, recorded);
      const std::size_t renamed_count = count_of(g, [](const Atom& a) { return a.type == "clip_renamed"; });
      Text name;
      for (const Atom* a : g) {
        // No break here: the last named recording or rename in time order wins, so the text shows
        // the name the clip ended up with.
        if ((recorded(*a) || a->type == "clip_renamed") && has_text(a->name)) name = a->name;
      }
      const bool audio = count_of(g, [](const Atom& a) { return a.type == "audio_clip_recorded"; }) > 0;
      std::string outcome;
      // Renames count towards the loop test but not towards the number shown. Three recorded
      // clips, the last named "Verse", read "Loop-recorded 3 passes · kept Verse".
      if (recorded_count + renamed_count > 1) {
        outcome = "Loop-recorded " + plural(static_cast<double>(recorded_count), "pass", "passes");
        if (has_text(name)) outcome += " · kept " + *name;
      } else {
        outcome = has_text(name) ? "Recorded " + *name : "Recorded a clip";
      }
      Atoms members;
      // Start and stop go to the first track's decision alone; adding them to each would count
      // them and their evidence again.
      if (i == 0) members = {start, stop};
      members.insert(members.end(), g.begin(), g.end());
      out.push_back(fold(members, "recording", audio ? "Recorded audio" : "Recorded MIDI", std::move(outcome)));
    }
  }
}

// Finds a track created within half a second of exactly one deletion, on either side, with no
// other unused creation near. The decision keeps the created track's subject and outcome.
void track_swaps(const Atoms& atoms, std::vector<Decision>& out) {
  const Atoms tracks =
      filtered(atoms, [](const Atom& a) { return a.type == "track_created" || a.type == "track_deleted"; });
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    Atom* created = tracks[i];
    if (created->type != "track_created" || created->used) continue;
    Atoms near_by;
    // Tests j and then steps down, so the walk runs from i - 1 to 0 without wrapping below zero.
    // Time order lets both loops stop at the first track event out of reach.
    for (std::size_t j = i; j-- > 0 && created->at_ms - tracks[j]->at_ms <= 500;) near_by.push_back(tracks[j]);
    for (std::size_t j = i + 1; j < tracks.size() && tracks[j]->at_ms - created->at_ms <= 500; ++j) {
      near_by.push_back(tracks[j]);
    }
    const Atoms open = filtered(near_by, [](const Atom& a) { return !a.used; });
    const Atoms deleted = filtered(open, [](const Atom& a) { return a.type == "track_deleted"; });
    // With two deletions or a second creation it is unclear which track replaced which, so nothing
    // is folded. The creation under test is not in `open`, hence the zero.
    if (deleted.size() == 1 && count_of(open, [](const Atom& a) { return a.type == "track_created"; }) == 0) {
      const Decision& made = *created->decision;
      out.push_back(fold({created, deleted[0]}, "track-swapped", made.subject, made.outcome));
    }
  }
}

// `${text}` in the script: a missing text reads "undefined".
std::string template_text(const Text& text) { return text ? *text : "undefined"; }

// Joins successive moves and resizes of one clip into a single change from where it first was to
// where it ended. Edits that do not join stay unused, so clip_groups may still take them.
void clip_edit_chains(const Atoms& atoms, std::vector<Decision>& out, std::optional<double> bpb) {
  const Atoms edits = filtered(atoms, [](const Atom& a) { return span_edit(a) && !a.used; });
  const auto clip_of = [](const Atom& a) {
    // A clip id from a structure record is preferred; without one, edits are matched by clip name
    // on the same track.
    const DecisionFacts& facts = a.decision->facts;
    const Text& clip = facts.of == DecisionKind::structure && facts.memory->clip && facts.memory->clip->id
                           ? facts.memory->clip->id
                           : a.name;
    // The zero character keeps the two parts apart: track "ab" with clip "c" must not give the
    // same key as track "a" with clip "bc".
    return a.track_key + '\0' + template_text(clip);
  };
  for (const Atoms& list : group_by(edits, clip_of)) {
    Atoms chain;
    const auto close = [&] {
      // A single edit is not folded here; if no later step takes it, fold_structure words it from
      // its own span.
      if (chain.size() >= 2) {
        const Atom& first = *chain.front();
        const Atom& last = *chain.back();
        // The end state of the last edit is set against the previous state of the first. A move
        // from 0–4 to 8–12 followed by a resize to 8–16 is worded as one change from 0–4 to 8–16.
        const Span span{last.start, last.end, first.previous_start, first.previous_end};
        std::optional<SpanChange> change = span_change(span, last.name, bpb);
        out.push_back(
            fold(chain, "clip-edits", change ? change->subject : "Clip resized", change ? change->outcome : ""));
      }
      chain.clear();
    };
    for (Atom* a : list) {
      const Atom* prev = chain.empty() ? nullptr : chain.back();
      // An edit continues the chain when it comes within 10 seconds of the one before and starts
      // from the place that one left. The time runs from edit to edit, so a whole chain may last
      // longer.
      if (prev && a->at_ms - prev->at_ms <= 10'000 && near(a->previous_start, prev->start) &&
          near(a->previous_end, prev->end)) {
        chain.push_back(a);
      } else {
        close();
        chain = {a};
      }
    }
    // The last chain has no following edit to close it.
    close();
  }
}

// True when `a` lies within `span`, give or take 0.01 beat. A missing bound on either gives false.
bool inside(const Atom& a, const Atom& span) {
  return finite(a.start) && finite(a.end) && finite(span.start) && finite(span.end) && *a.start >= *span.start - 0.01 &&
         *a.end <= *span.end + 0.01;
}

// Names the two recognised shapes first and otherwise lists counts. clip_groups reads the returned
// text to choose its suffix, so the words "Consolidated" and "Split a clip" must change in both
// places together.
std::string clip_group_text(const Atoms& g) {
  const Atoms added_atoms = filtered(g, added);
  const Atoms removed = filtered(g, [](const Atom& a) { return a.type == "clip_deleted"; });
  const std::size_t moved = count_of(g, [](const Atom& a) { return a.type == "clip_moved"; });
  const Atoms resized = filtered(g, [](const Atom& a) { return a.type == "clip_resized"; });
  // One new clip in place of at least two removed ones, each lying within its span: clips at 0–4
  // and 4–8 removed and one at 0–8 added.
  if (added_atoms.size() == 1 && removed.size() >= 2 && moved == 0 && resized.empty() &&
      std::ranges::all_of(removed, [&](const Atom* r) { return inside(*r, *added_atoms[0]); })) {
    return "Consolidated " + plural(static_cast<double>(removed.size()), "clip", "clips") + " into one";
  }
  if (added_atoms.size() == 1 && removed.empty() && moved == 0 && resized.size() == 1) {
    const Atom& a = *added_atoms[0];
    const Atom& r = *resized[0];
    // The new clip must lie within what the resized clip covered before. A clip cut from 0–8 to
    // 0–4 beside a new one at 4–8 passes: 4–8 is within 0–8, and the resized end meets the new
    // start at 4.
    const bool holds = finite(r.previous_start) && finite(r.previous_end) && finite(a.start) && finite(a.end) &&
                       *r.previous_start <= *a.start + 0.01 && *r.previous_end >= *a.end - 0.01;
    if (holds && (near(r.end, a.start) || near(r.start, a.end))) return "Split a clip";
  }
  // The first part carries the word "clips" and later ones just a number, as in "Added 2 clips,
  // removed 1". Moves are not listed, so a group of moves alone reads "Clips changed".
  std::string text;
  const auto part = [&](const std::string& piece) { text += text.empty() ? piece : ", " + piece; };
  const double added_count = static_cast<double>(added_atoms.size());
  const double removed_count = static_cast<double>(removed.size());
  const double resized_count = static_cast<double>(resized.size());
  if (added_count > 0) part("added " + plural(added_count, "clip", "clips"));
  if (removed_count > 0) {
    part(added_count > 0 ? "removed " + number_text(removed_count)
                          : "removed " + plural(removed_count, "clip", "clips"));
  }
  if (resized_count > 0) {
    part(added_count > 0 || removed_count > 0 ? "resized " + number_text(resized_count)
                                              : "resized " + plural(resized_count, "clip", "clips"));
  }
  if (text.empty()) return "Clips changed";
  // Every part begins with a lower-case ASCII letter.
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

// Folds what the earlier steps left: clip changes on one track that follow each other closely.
// Groups of one are passed over and keep their own decision.
void clip_groups(const Atoms& atoms, std::vector<Decision>& out, std::optional<double> bpb) {
  const Atoms candidates = filtered(
      atoms, [](const Atom& a) { return !a.used && (added(a) || a.type == "clip_deleted" || span_edit(a)); });
  for (const Atoms& list : group_by(candidates, [](const Atom& a) { return a.track_key; })) {
    std::vector<Atoms> groups;
    double latest_end = -std::numeric_limits<double>::infinity();
    for (Atom* a : list) {
      // The gap runs from the latest end in the group, not from the last start, so a long decision
      // keeps the group open. If the latest end is NaN the comparison fails and a new group
      // begins.
      if (!groups.empty() && a->at_ms - latest_end <= 2'000) {
        groups.back().push_back(a);
        // Math.max: a NaN on either side wins.
        latest_end = std::isnan(latest_end) || std::isnan(a->end_ms) ? NAN : std::max(latest_end, a->end_ms);
      } else {
        groups.push_back({a});
        latest_end = a->end_ms;
      }
    }
    for (const Atoms& g : groups) {
      if (g.size() < 2) continue;
      std::string subject = clip_group_text(g);
      // The suffix goes into the folded decision's id and key, so it is drawn from the shape that
      // was found.
      const std::string_view suffix = subject.starts_with("Consolidated") ? "consolidated"
                                      : subject == "Split a clip"         ? "split"
                                                                          : "clips";
      std::vector<double> starts, ends;
      for (const Atom* a : g) {
        if (finite(a->start)) starts.push_back(*a->start);
        if (finite(a->end)) ends.push_back(*a->end);
      }
      std::string outcome;
      // The range needs beats per bar and at least one known start and end; it runs from the
      // earliest start to the latest end. Otherwise the first named clip stands in, or the outcome
      // stays empty.
      if (bpb && !starts.empty() && !ends.empty()) {
        outcome = bar_range(least(starts), greatest(ends), *bpb);
      } else {
        auto with_name = std::ranges::find_if(g, [](const Atom* a) { return has_text(a->name); });
        if (with_name != g.end()) outcome = *(*with_name)->name;
      }
      out.push_back(fold(g, suffix, std::move(subject), std::move(outcome)));
    }
  }
}

// Shows three names at most: five give "A, B, C and 2 more".
std::string names_text(const std::vector<std::string>& names) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (names.size() > 3) out += " and " + number_text(static_cast<double>(names.size() - 3)) + " more";
  return out;
}

bool is_line_end(std::string_view text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c == '\n' || c == '\r') return true;
  // U+2028 and U+2029.
  return c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
         (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9);
}

// `/ into (.+)$/`: the first " into " followed by one or more characters up to the end, none a line end.
std::optional<std::string_view> into_name(std::string_view summary) {
  constexpr std::string_view INTO = " into ";
  // The first match whose rest is usable wins, so "Kick into Drums into Bus" gives "Drums into
  // Bus". A match with a line end after it is passed over and the search goes on.
  for (std::size_t at = summary.find(INTO); at != std::string_view::npos; at = summary.find(INTO, at + 1)) {
    const std::string_view rest = summary.substr(at + INTO.size());
    if (rest.empty()) continue;
    bool plain = true;
    for (std::size_t i = 0; i < rest.size() && plain; ++i) plain = !is_line_end(rest, i);
    if (plain) return rest;
  }
  return std::nullopt;
}

// Collects each group name once, in time order, leaving out the placeholder "a group". The names
// come from the events' summaries, so this depends on their wording.
std::vector<std::string> group_names(const Atoms& run) {
  std::vector<std::string> names;
  for (const Atom* a : run) {
    if (a->type != "tracks_grouped") continue;
    const std::optional<std::string_view> name = into_name(a->summary);
    if (name && *name != "a group" && std::ranges::find(names, *name) == names.end()) names.emplace_back(*name);
  }
  // A group renamed in the same run goes by its new name.
  constexpr std::string_view ARROW = " → ";
  for (const Atom* a : run) {
    if (a->type != "track_name_changed" && a->type != "track_renamed") continue;
    const std::string_view summary = a->summary;
    const std::size_t cut = summary.find(ARROW);
    // With no arrow this is the whole summary, but the next line then skips the event.
    const std::string_view old = summary.substr(0, cut);
    if (cut == std::string_view::npos) continue;
    std::string_view now = summary.substr(cut + ARROW.size());
    // Cuts at a second arrow, if there is one. Names are replaced in place and in time order, so
    // "A → B" and then "B → C" leaves "C".
    now = now.substr(0, now.find(ARROW));
    auto i = std::ranges::find(names, old);
    if (i != names.end() && !now.empty()) *i = std::string(now);
  }
  return names;
}

// Folds bursts of removed tracks and of grouped tracks. Removals come first, and a run needs at
// least two atoms.
void track_runs(const Atoms& atoms, std::vector<Decision>& out) {
  const auto runs = [&](auto pick) {
    std::vector<Atoms> result;
    for (Atom* a : atoms) {
      if (a->used || !pick(*a)) continue;
      // The gap is measured from the run's last atom, so a run may last longer than 3 seconds.
      // Atoms that are used or of another type are skipped and do not break it.
      if (!result.empty() && a->at_ms - result.back().back()->at_ms <= 3'000) result.back().push_back(a);
      else result.push_back({a});
    }
    std::erase_if(result, [](const Atoms& r) { return r.size() < 2; });
    return result;
  };
  const auto name_of = [](const Atom* a) { return a->name ? *a->name : std::string("Untitled track"); };
  for (const Atoms& run : runs([](const Atom& a) { return a.type == "track_deleted"; })) {
    std::vector<std::string> names;
    for (const Atom* a : run) names.push_back(name_of(a));
    out.push_back(fold(run, "tracks-removed", "Removed " + plural(static_cast<double>(run.size()), "track", "tracks"),
                       names_text(names)));
  }
  for (const Atoms& run : runs(grouping)) {
    const Atoms grouped = filtered(run, [](const Atom& a) { return a.type == "tracks_grouped"; });
    // Renames, creations or routing changes without a grouping are left as separate decisions.
    if (grouped.empty()) continue;
    const std::vector<std::string> groups = group_names(run);
    // The count covers the grouping events alone, though the fold takes in the whole run, renames
    // and creations included.
    std::string subject = "Grouped " + plural(static_cast<double>(grouped.size()), "track", "tracks");
    for (std::size_t i = 0; i < groups.size(); ++i) subject += (i == 0 ? " into " : " and ") + groups[i];
    std::vector<std::string> names;
    for (const Atom* a : grouped) names.push_back(name_of(a));
    out.push_back(fold(run, "tracks-grouped", std::move(subject), names_text(names)));
  }
}

bool before(const Decision& x, const Decision& y) { return by_time_then_subject(x, y) < 0; }

}  // namespace

// Runs the folding steps, then returns the remaining decisions and the folded ones in one sorted
// list. The input is taken by value and reused as the result.
std::vector<Decision> fold_structure(std::vector<Decision> decisions, std::optional<double> bpb) {
  // Atoms in the order of their decisions, each with its decision's place.
  std::vector<Atom> by_place;
  // places[j] is the index of the decision behind by_place[j]. It rises with j, which lets the
  // final walk match the two lists with a single counter.
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    std::optional<Atom> a = atom_of(decisions[i]);
    if (!a) continue;
    by_place.push_back(std::move(*a));
    places.push_back(i);
  }
  Atoms atoms;
  atoms.reserve(by_place.size());
  // Pointers are taken only now that `by_place` has stopped growing; an earlier one could be left
  // dangling when the vector reallocates.
  for (Atom& a : by_place) atoms.push_back(&a);
  // The steps look forward and backward by time and stop at the first atom out of range, so they
  // need this order. Ties keep the decisions' order.
  std::ranges::stable_sort(atoms, [](const Atom* a, const Atom* b) { return a->at_ms - b->at_ms < 0; });
  std::vector<Decision> folded;
  // The order of the steps is a priority: each marks the atoms it folds as used and the next ones
  // pass over them. Clip groups before recording passes, for example, would take recorded tracks'
  // clip edits away from their pass.
  recording_passes(atoms, folded);
  track_swaps(atoms, folded);
  clip_edit_chains(atoms, folded, bpb);
  clip_groups(atoms, folded, bpb);
  track_runs(atoms, folded);
  // Nothing folded nor reworded: the decisions stand as they came, in their order.
  if (folded.empty() && std::ranges::none_of(by_place, [](const Atom& a) { return a.used || span_edit(a); })) {
    return decisions;
  }
  // The decisions in one walk beside their atoms, in place: a folded one goes, a clip edit left on its
  // own is worded from its spans. The folded decisions are then merged in (after those they tie with),
  // which is what a stable sort of the rest and then the folded gives while the rest stays in order.
  sort_decisions(folded);
  std::size_t kept = 0;
  bool ordered = true;
  for (std::size_t i = 0, j = 0; i < decisions.size(); ++i) {
    // The counter moves on only when the next atom belongs to this decision; a decision of another
    // kind gets a null atom and is kept as it is.
    const Atom* a = j < places.size() && places[j] == i ? &by_place[j++] : nullptr;
    if (a != nullptr && a->used) continue;
    // Moving decisions is allowed from here on: the folded ones are copies, and the rest of the
    // walk reads the atoms' own fields, not their decision pointers.
    if (kept != i) decisions[kept] = std::move(decisions[i]);
    Decision& d = decisions[kept];
    if (a != nullptr && span_edit(*a)) {
      if (std::optional<SpanChange> change = span_change(*a, a->name, bpb)) {
        d.subject = std::move(change->subject);
        d.outcome = std::move(change->outcome);
      }
    }
    // Checked after the rewording because the order also depends on the subject: a new subject can
    // put a decision out of place among others of the same time.
    if (kept > 0 && by_time_then_subject(decisions[kept - 1], d) > 0) ordered = false;
    ++kept;
  }
  decisions.resize(kept);
  // Merging needs both lists in order; otherwise the folded ones are appended and everything is
  // sorted.
  if (!ordered) {
    std::ranges::move(folded, std::back_inserter(decisions));
    sort_decisions(decisions);
    return decisions;
  }
  // Merged from the back: the later of the last kept and the last folded goes last, a folded one
  // when they tie.
  decisions.resize(kept + folded.size());
  // `place` equals `rest` plus `next` throughout, so no unread decision is overwritten. Kept times
  // 1, 4, 9 and a folded 4 with the same subject: 9 moves to the end, the folded one goes before
  // it, and 1 and 4 stay.
  std::size_t rest = kept, next = folded.size(), place = decisions.size();
  // Once the folded ones are placed, the decisions left at the front are already where they
  // belong.
  while (next > 0) {
    if (rest > 0 && before(folded[next - 1], decisions[rest - 1])) decisions[--place] = std::move(decisions[--rest]);
    else decisions[--place] = std::move(folded[--next]);
  }
  return decisions;
}

}  // namespace tavrin::report
