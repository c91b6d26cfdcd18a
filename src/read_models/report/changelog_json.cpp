/*
 * Writes a report's decisions, and the evidence they rest on, as JSON text. For a page,
 * sitting_window picks the range, changelog_decision_texts writes the decisions in it and
 * changelog_sitting_reply joins them to the head; changelog_sitting_json runs these steps in one
 * call. A decision holds places in the report's evidence items, not the items, so both must come
 * from the same report. JSON objects close when their writer leaves scope, which is why nested
 * ones sit in blocks of their own.
 */
#include "read_models/report/changelog_json.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/json_text.hpp"
#include "read_models/report/json_object.hpp"
#include "read_models/report/record_fields.hpp"

namespace tavrin::report {
namespace {

namespace jt = schema_projection::json_text;
using Object = JsonObject<&jt::append_number>;

}  // namespace

void memory_event_json(std::string& out, const MemoryEvent& m) {
  Object o(out);
  o.text("id", m.id);
  o.text("eventType", m.event_type);
  o.number("atMs", m.at_ms);
  o.text("trackId", m.track_id);
  o.text("trackName", m.track_name);
  o.text("trackType", m.track_type);
  o.text("deviceName", m.device_name);
  o.text("previousTrackName", m.previous_track_name);
  o.text("title", m.title);
  o.text("summary", m.summary);
  o.text("category", m.category);
  o.text("observedArrangementPosition", m.observed_arrangement_position);
  o.number("observedArrangementBeats", m.observed_arrangement_beats);
  write_list(o.key("evidence"), m.evidence, [](std::string& out, const Fact& f) {
    Object fact(out);
    fact.text("label", f.label);
    fact.text("value", f.value);
  });
  // An event without a clip leaves the key out altogether; it does not write null.
  if (m.clip) {
    Object clip(o.key("clip"));
    clip.text("id", m.clip->id);
    clip.text("name", m.clip->name);
    clip.number("startBeats", m.clip->start_beats);
    clip.number("endBeats", m.clip->end_beats);
    clip.number("previousStartBeats", m.clip->previous_start_beats);
    clip.number("previousEndBeats", m.clip->previous_end_beats);
  }
}

namespace {

// Takes a pointer because a take may have no schema: the caller has already written the key, so
// null has to follow it.
void schema_json(std::string& out, const ProjectSchema* schema) {
  if (!schema) {
    out += "null";
    return;
  }
  Object o(out);
  write_list(o.key("tracks"), schema->tracks, [](std::string& out, const SchemaTrack& t) {
    Object track(out);
    track.text("id", t.id);
    track.text("ableton_id", t.ableton_id);
    track.text("name", t.name);
    track.number("number", t.number);
    track.text("type", t.type);
    write_list(track.key("devices"), t.devices, [](std::string& out, const SchemaDevice& d) {
      Object device(out);
      device.text("id", d.id);
      device.text("name", d.name);
      device.text("ableton_id", d.ableton_id);
      device.text("class_name", d.class_name);
      device.text("role", d.role);
    });
  });
  o.number("signature_numerator", schema->signature_numerator);
  o.number("signature_denominator", schema->signature_denominator);
  o.flag("meter_changed", schema->meter_changed);
}

// The records as the take's reply carries them, so the interface phrases them as it phrases its own.
void change_json(std::string& out, const ParameterChange& c) {
  Object o(out);
  change_fields(o, c);
  o.number("changed_at_ms", c.changed_at_ms);
}

void note_edit_json(std::string& out, const NoteEdit& e) {
  Object o(out);
  note_edit_fields(o, e);
  o.number("changed_at_ms", e.changed_at_ms);
}

// A pointer, so that the same function serves the single event and the list of placements; a null
// entry is written as null and keeps its place in the list.
void clip_event_json(std::string& out, const ClipEvent* e) {
  if (!e) {
    out += "null";
    return;
  }
  Object o(out);
  o.text("id", e->id);
  o.text("event_type", e->event_type);
  o.text("track_name", e->track_name);
  o.text("track_id", e->track_id);
  o.text("clip_name", e->clip_name);
  o.text("sample_name", e->sample_name);
  o.text("observed_arrangement_position", e->observed_arrangement_position);
  o.number("arrangement_start_beats", e->arrangement_start_beats);
  o.number("arrangement_end_beats", e->arrangement_end_beats);
  o.number("changed_at_ms", e->changed_at_ms);
}

void facts_json(std::string& out, const DecisionFacts& f) {
  Object o(out);
  // Tells the reader which keys may follow. Facts whose pointer is null leave their key out, while
  // a clip's placements are written even when the list is empty.
  o.text("of", decision_kind_name(f.of));
  switch (f.of) {
    case DecisionKind::control:
      if (f.first) change_json(o.key("first"), *f.first);
      if (f.last) change_json(o.key("last"), *f.last);
      break;
    case DecisionKind::midi:
      if (f.edit) note_edit_json(o.key("edit"), *f.edit);
      break;
    case DecisionKind::clip:
      if (f.event) clip_event_json(o.key("event"), f.event);
      write_list(o.key("placements"), f.placements, clip_event_json);
      break;
    case DecisionKind::structure:
      if (f.memory) {
        o.text("eventType", f.memory->event_type);
        memory_event_json(o.key("event"), *f.memory);
      }
      break;
    case DecisionKind::moment:
      break;
  }
}

// What search looks in beyond the decision's own words: each distinct text once (a burst of moves
// repeats its track and control in every item, and a word is found in a text once or many times alike).
std::string evidence_text(const Decision& d, const std::vector<EvidenceItem>& items) {
  std::string out;
  // Holds copies, not views: subjects and details are put together for each call and are gone
  // after it.
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view text) {
    // The insertion is also the test for a repeat. Two items on "Bass" with subject "Gain" and
    // details "up" and "down" give "Bass Gain up down".
    if (text.empty() || !seen.emplace(text).second) return;
    if (!out.empty()) out += ' ';
    out += text;
  };
  for (const ItemPlace place : d.evidence) {
    const EvidenceItem& e = items[place];
    if (e.track) add(*e.track);
    add(e.subject());
    add(e.detail());
    if (const Text position = e.position()) add(*position);
    if (const NoteEdit* midi = e.midi(); midi && midi->clip_name) add(*midi->clip_name);
  }
  return out;
}

// The evidence text of each decision in [begin, end), on a few threads: a long take's decisions rest
// on hundreds of thousands of items, each of whose subject and detail is written afresh.
std::vector<std::string> evidence_texts(const Report& report, std::size_t begin, std::size_t end) {
  constexpr std::size_t THREADS = 4;
  const auto& decisions = report.decisions;
  const auto& items = report.evidence.items();
  // Sized before the threads start, so no slot moves while they write. The caller must pass begin
  // <= end, as the unsigned difference would wrap otherwise.
  std::vector<std::string> texts(end - begin);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The counter gives each index to one thread only, so slots need no lock, and a thread that
    // drew short decisions simply takes more. Each thread stops at its first index past the end.
    for (std::size_t i; (i = next.fetch_add(1)) < texts.size();) texts[i] = evidence_text(decisions[begin + i], items);
  };
  {
    // Leaving this block joins the helpers, so the texts are complete before they are returned.
    std::vector<std::jthread> helpers;
    // Counts from 1 because the calling thread works too: 10 texts start 3 helpers, 2 start one,
    // and a single text or none starts no thread.
    for (std::size_t t = 1; t < std::min(THREADS, texts.size()); ++t) helpers.emplace_back(work);
    work();
  }
  return texts;
}

// The evidence text is passed in ready made, since putting it together is the slow part and is
// done beforehand on several threads.
void decision_json(std::string& out, const Decision& d, const std::string& evidence) {
  Object o(out);
  o.text("id", d.id);
  o.text("key", d.key);
  o.text("kind", decision_kind_name(d.kind));
  o.text("workKind", work_kind_name(d.work_kind));
  o.number("atMs", d.at_ms);
  o.number("endMs", d.end_ms);
  o.text("track", d.track);
  o.text("trackId", d.track_id);
  o.text("subject", d.subject);
  o.text("outcome", d.outcome);
  o.number("count", d.count);
  o.number("evidenceCount", static_cast<double>(d.evidence.size()));
  o.text("evidenceText", evidence);
  facts_json(o.key("facts"), d.facts);
}

// The pointer leads into the report's own list and holds only while that list is unchanged; null
// when no decision has the id.
const Decision* decision_with_id(const Report& report, std::string_view id) {
  for (const Decision& d : report.decisions)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace

// Both values are clamped to what is left, so the subtractions cannot wrap. With a total of 10,
// offset 2 and limit 3, the window is [2, 5), or [5, 8) counted from the end. Without a limit it
// takes the rest; an offset past the total gives an empty window.
SittingWindow sitting_window(std::size_t total, const SittingPage& page) {
  const std::size_t skipped = std::min(page.offset, total);
  const std::size_t count = std::min(page.limit.value_or(total), total - skipped);
  const std::size_t begin = page.from_end ? total - skipped - count : skipped;
  return {begin, begin + count};
}

SittingHead changelog_sitting_head(const Report& report) {
  SittingHead head;
  write_list(head.captures, report.records, [](std::string& out, const std::shared_ptr<const CaptureRecord>& r) {
    Object capture(out);
    {
      // Has its own block so that the session is closed before the schema key is written;
      // otherwise the schema would land inside it.
      Object session(capture.key("session"));
      session.text("id", r->session.id);
      session.number("started_at_ms", r->session.started_at_ms);
    }
    schema_json(capture.key("schema"), r->schema ? &*r->schema : nullptr);
  });
  schema_json(head.schema, report.schema);
  head.total = report.decisions.size();
  return head;
}

std::vector<std::string> changelog_decision_texts(const Report& report, std::size_t begin, std::size_t end) {
  // The end is clamped first and the beginning to it, so begin <= end holds for evidence_texts
  // whatever the caller asks for.
  end = std::min(end, report.decisions.size());
  begin = std::min(begin, end);
  std::vector<std::string> texts = evidence_texts(report, begin, end);
  for (std::size_t i = begin; i < end; ++i) {
    // Written apart from the slot, because the slot still holds the evidence text that
    // decision_json reads; only then does the finished JSON replace it.
    std::string text;
    decision_json(text, report.decisions[i], texts[i - begin]);
    texts[i - begin] = std::move(text);
  }
  return texts;
}

// The window and the decisions are not checked against each other: the caller passes the texts of
// just that window, in order.
std::string changelog_sitting_reply(const SittingHead& head, SittingWindow window, const std::vector<double>* times,
                                    std::span<const std::string_view> decisions) {
  // Every field but the decisions first, then the reply sized once for them: a page of thousands of
  // decisions is MBs, and grown a step at a time each larger block is mapped, faulted and copied.
  std::string fields;
  {
    Object o(fields);
    // Head parts are finished JSON and go in as they are; written as texts they would be quoted.
    o.key("captures") += head.captures;
    o.key("schema") += head.schema;
    o.number("total", static_cast<double>(head.total));
    o.number("start", static_cast<double>(window.begin));
    // The place just after the window, or null once it reaches the last decision: of 10, [2, 5)
    // gives 5 and [5, 10) gives null.
    if (window.end < head.total) o.number("next", static_cast<double>(window.end));
    else o.key("next") += "null";
    if (times) write_list(o.key("times"), *times, [](std::string& out, double at) { jt::append_number(out, at); });
  }
  fields.pop_back();  // the object goes on with the decisions
  // Starts with a comma because other fields always come before it; the closing "]}" makes up for
  // the brace taken off above.
  constexpr std::string_view list = ",\"decisions\":[";
  std::size_t size = fields.size() + list.size() + std::string_view("]}").size();
  for (const std::string_view d : decisions) size += d.size();
  // The test keeps 0 - 1 from wrapping to a huge size. Three decisions of 100 bytes add 300 and 2
  // commas.
  if (!decisions.empty()) size += decisions.size() - 1;  // the commas between them
  std::string out;
  out.reserve(size);
  out += fields;
  out += list;
  for (std::size_t i = 0; i < decisions.size(); ++i) {
    if (i != 0) out += ',';
    out += decisions[i];
  }
  out += "]}";
  return out;
}

std::string changelog_sitting_json(const Report& report, const SittingPage& page) {
  const SittingHead head = changelog_sitting_head(report);
  const SittingWindow window = sitting_window(head.total, page);
  std::optional<std::vector<double>> times;
  if (page.times) {
    times.emplace();
    times->reserve(report.decisions.size());
    // Times cover the whole report, not just the window.
    for (const Decision& d : report.decisions) times->push_back(d.at_ms);
  }
  const std::vector<std::string> texts = changelog_decision_texts(report, window.begin, window.end);
  // Views into the texts above, which must stay alive until the reply is joined.
  const std::vector<std::string_view> decisions(texts.begin(), texts.end());
  return changelog_sitting_reply(head, window, times ? &*times : nullptr, decisions);
}

namespace {

std::string evidence_of(const Report& report, const Decision& d) {
  const auto& items = report.evidence.items();
  std::string out;
  write_list(out, d.evidence, [&](std::string& out, ItemPlace place) {
    const EvidenceItem& e = items[place];
    Object o(out);
    // The id and then atMs must stay the first two keys: changelog_evidence_needle spells out
    // exactly this beginning.
    o.text("id", e.id());
    o.number("atMs", e.at_ms);
    o.text("track", e.track);
    o.text("subject", e.subject());
    o.text("detail", e.detail());
    o.text("position", e.position());
  });
  return out;
}

}  // namespace

std::string changelog_evidence_json(const Report& report, std::string_view decision_id) {
  const Decision* d = decision_with_id(report, decision_id);
  // An unknown id answers with the JSON value null, while a decision without evidence gives an
  // empty list.
  return d ? evidence_of(report, *d) : "null";
}

std::vector<std::string> changelog_evidence_texts(const Report& report, std::size_t begin, std::size_t end) {
  end = std::min(end, report.decisions.size());
  std::vector<std::string> texts;
  // Starts from the smaller bound, so a beginning past the end gives no texts.
  for (std::size_t i = std::min(begin, end); i < end; ++i) texts.push_back(evidence_of(report, report.decisions[i]));
  return texts;
}

// The beginning of one evidence item as evidence_of writes it, for finding it in finished text: id
// a1 gives {"id":"a1","atMs":. The closing quote keeps a1 from matching a12, and a text value
// cannot contain it, as quotes are escaped there.
std::string changelog_evidence_needle(std::string_view evidence_id) {
  std::string needle = "{\"id\":";
  jt::append_string(needle, evidence_id);
  needle += ",\"atMs\":";
  return needle;
}

std::string changelog_decision_of_json(const Report& report, std::string_view evidence_id) {
  const auto& items = report.evidence.items();
  // Looks through the decisions in order and stops at the first that rests on the item, so an item
  // shared by several belongs to the earliest.
  for (const Decision& d : report.decisions)
    for (const ItemPlace place : d.evidence)
      if (items[place].id() == evidence_id) {
        std::string out;
        // Quoted and escaped, so the answer is a JSON value just as the null for an unknown id is.
        jt::append_string(out, d.id);
        return out;
      }
  return "null";
}

}  // namespace tavrin::report
