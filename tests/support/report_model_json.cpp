// The Report model as JSON text in the interface's field names, records named by their ids: what
// the tests and the model comparisons compare the core's model by (the program sends only its views).
#include "support/report_model_json.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/json_text.hpp"
#include "read_models/report/changelog_json.hpp"
#include "read_models/report/json_object.hpp"

namespace tavrin::report {

namespace {

namespace jt = schema_projection::json_text;

// Numbers in their shortest round-trip form; one that is not finite is written as null (as the
// script's JSON does), which the comparison reads as missing.
class Object : public JsonObject<&jt::append_number> {
 public:
  using JsonObject::JsonObject;
  using JsonObject::text;
  // key(name) writes the field's name and hands back the output text, so the value must be
  // appended before another field of this object is started.
  void texts(std::string_view name, const std::vector<std::string>& values) { jt::append(key(name), values); }
  // The ids of the records at these places of `records`, as a list.
  template <class Records>
  void ids_at(std::string_view name, const std::vector<uint32_t>& places, const Records& records) {
    // Each place is an index into `records`, read without a bounds check, so both must come from
    // the same report. Order and repeats are kept: places {2, 0} give the id of records[2], then
    // that of records[0]. No places give [].
    std::string& out = key(name);
    out += '[';
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (i) out += ',';
      const auto& record = records[places[i]];
      // An evidence item works out its id in a method while the other records hold it as a field.
      // The choice must be made at compile time, since neither branch compiles for the other's
      // type.
      if constexpr (std::is_same_v<std::decay_t<decltype(record)>, EvidenceItem>) jt::append_string(out, record.id());
      else jt::append_string(out, record.id);
    }
    out += ']';
  }
  // The id of a record pointed to, when it is.
  template <class Record>
  void id_of(std::string_view name, const Record* record) {
    // A null pointer leaves the whole field out, name included, instead of writing null.
    if (record) text(name, record->id);
  }
};


// The keys here are in snake_case like the record's own fields, whereas the other writers of this
// model use camelCase.
void session_json(std::string& out, const TakeRecord& s) {
  Object o(out);
  o.text("id", s.id);
  o.text("name", s.name);
  o.text("display_name", s.display_name);
  o.text("take_origin", s.take_origin);
  o.number("started_at_ms", s.started_at_ms);
  o.number("ended_at_ms", s.ended_at_ms);
  o.number("last_updated_at_ms", s.last_updated_at_ms);
  o.number("event_count", s.event_count);
  o.number("creative_event_count", s.creative_event_count);
  o.number("heartbeat_count", s.heartbeat_count);
}

// An activity's own fields and those of its kind; the record it came from as its id.
void activity_json(std::string& out, const Activity& a) {
  Object o(out);
  o.text("id", a.id);
  o.text("kind", activity_kind_name(a.kind));
  o.number("atMs", a.at_ms);
  o.text("sourceId", a.source_id);
  o.text("sourceLabel", a.source_label);
  o.text("trackId", a.track_id);
  o.text("trackName", a.track_name);
  o.text("actionKey", a.action_key());
  // The fields above are written for every kind, and the switch adds what belongs to one kind.
  // With no default case, a new kind would go out with the common fields alone until it gets a
  // case here.
  switch (a.kind) {
    case ActivityKind::move:
      o.text("deviceName", a.device_name());
      o.text("parameterName", a.parameter_name());
      o.id_of("record", a.change);
      break;
    case ActivityKind::midi:
      o.text("clipId", a.clip_id());
      o.text("clipName", a.clip_name());
      o.id_of("record", a.edit);
      break;
    case ActivityKind::clip:
      o.text("clipName", a.clip_name());
      o.text("sampleName", a.sample_name());
      o.id_of("record", a.clip_event);
      break;
    case ActivityKind::memory:
      o.text("eventType", a.event_type());
      // The one record written out in full, and under "memory" instead of "record". The null test
      // has to come before o.key, or a name would be left in the text with no value after it.
      if (a.memory) memory_event_json(o.key("memory"), *a.memory);
      break;
    case ActivityKind::moment:
      o.text("title", a.title());
      o.text("note", a.note());
      o.id_of("record", a.moment);
      break;
  }
}

void item_json(std::string& out, const EvidenceItem& e) {
  Object o(out);
  o.text("id", e.id());
  // Stands in for the activity of an item that has none, so that sourceId, trackId and actionKey
  // are read from a default activity and not through a null pointer. The time and the track name
  // come from the item itself.
  static const Activity none;
  const Activity& a = e.activity ? *e.activity : none;
  o.text("sourceId", a.id);
  o.text("captureId", e.capture_id);
  o.number("atMs", e.at_ms);
  o.text("track", e.track);
  o.text("trackId", a.track_id);
  o.text("position", e.position());
  o.text("actionKey", a.action_key());
  o.text("kind", evidence_kind_name(e.kind));
  o.text("subject", e.subject());
  o.text("detail", e.detail());
  o.id_of("control", e.control());
  o.id_of("midi", e.midi());
  o.flag("countsAsChange", e.counts_as_change);
}

// The facts of their kind: records as ids, the structural change's line as its id.
void facts_json(std::string& out, const DecisionFacts& f) {
  Object o(out);
  // The tag says which fields can follow. A moment has no facts of its own, so its object holds
  // the tag alone.
  o.text("of", decision_kind_name(f.of));
  switch (f.of) {
    case DecisionKind::control:
      o.id_of("first", f.first);
      o.id_of("last", f.last);
      break;
    case DecisionKind::midi:
      o.id_of("edit", f.edit);
      break;
    case DecisionKind::clip:
      o.id_of("event", f.event);
      // A missing placement is written as null here, not left out as id_of would do, so the others
      // keep their positions: {p, none, q} becomes the id of p, null, the id of q.
      write_list(o.key("placements"), f.placements, [](std::string& out, const ClipEvent* e) {
        if (e) jt::append_string(out, e->id);
        else out += "null";
      });
      break;
    case DecisionKind::structure:
      if (f.memory) o.text("eventType", f.memory->event_type);
      o.id_of("memory", f.memory.get());
      break;
    case DecisionKind::moment:
      break;
  }
}

void decision_json(std::string& out, const Decision& d, const std::vector<EvidenceItem>& items) {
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
  // d.evidence holds places in `items`, which is why the whole evidence list is passed down to
  // this writer.
  o.ids_at("evidenceIds", d.evidence, items);
  facts_json(o.key("facts"), d.facts);
}

void row_json(std::string& out, const TrackRow& r, const std::vector<EvidenceItem>& items) {
  Object o(out);
  o.text("id", r.id);
  // This goes through number, so it appears as a JSON number, unlike the true or false of
  // mixerTouched and watched.
  o.number("ambiguousName", r.ambiguous_name);
  o.text("name", r.name);
  o.number("number", r.number);
  o.text("type", r.type);
  o.number("actionCount", r.action_count);
  o.number("sourceEventCount", r.source_event_count);
  o.number("moveCount", r.move_count);
  o.number("midiCount", r.midi_count);
  o.number("clipCount", r.clip_count);
  o.number("structureCount", r.structure_count);
  o.number("momentCount", r.moment_count);
  o.number("controlCount", r.control_count);
  o.number("chainDeviceCount", r.chain_device_count);
  o.number("shapedDeviceCount", r.shaped_device_count);
  o.flag("mixerTouched", r.mixer_touched);
  o.flag("watched", r.watched);
  o.text("workLabel", r.work_label);
  write_list(o.key("workKinds"), r.work_kinds, [](std::string& out, WorkKind k) { jt::append_string(out, work_kind_name(k)); });
  o.number("lastTouchedMs", r.last_touched_ms);
  o.texts("deviceChain", r.device_chain);
  o.ids_at("evidenceIds", r.evidence, items);
  // Declared last so that it is destroyed first: the nested object ends before the row around it.
  // A field added to `o` below this line would land inside workCounts.
  Object counts(o.key("workCounts"));
  // The loop turns 0 to WORK_KIND_COUNT - 1 into kinds, so the kinds must be numbered from 0
  // without gaps and work_counts must be indexed by that number. Kinds with a count of 0 are
  // written too.
  for (std::size_t k = 0; k < WORK_KIND_COUNT; ++k) counts.number(work_kind_name(static_cast<WorkKind>(k)), r.work_counts[k]);
}

void section_json(std::string& out, const WorkSection& s, const Report& report) {
  Object o(out);
  o.text("kind", work_kind_name(s.kind));
  o.text("label", s.label);
  o.text("description", s.description);
  o.text("evidenceRule", s.evidence_rule);
  o.number("decisionCount", s.decision_count);
  o.number("sourceEventCount", s.source_event_count);
  // The two lists index different vectors: decisions are places in report.decisions, evidence
  // places in the report's evidence items. Swapping them would still compile but name the wrong
  // records.
  o.ids_at("decisionIds", s.decisions, report.decisions);
  o.ids_at("evidenceIds", s.evidence, report.evidence.items());
}

}  // namespace

std::string report_json(const Report& report) {
  std::string out;
  {
    // The object lives in its own block so that it is finished before `out` is returned.
    Object o(out);
    session_json(o.key("session"), report.session);
    o.number("activityCount", static_cast<double>(report.activities.size()));
    o.number("duplicateReportCount", report.duplicate_report_count);
    o.number("openingStateEventCount", report.opening_state_event_count);
    o.number("wallClockMs", report.wall_clock_ms);
    o.number("activityStartMs", report.activity_start_ms);
    o.number("activityEndMs", report.activity_end_ms);
    write_list(o.key("activities"), report.activities, activity_json);
    write_list(o.key("evidence"), report.evidence.items(), item_json);
    // The places kept by decisions and track rows refer to this list in this order, so both
    // lambdas below share it by reference.
    const auto& items = report.evidence.items();
    write_list(o.key("decisions"), report.decisions, [&](std::string& out, const Decision& d) { decision_json(out, d, items); });
    write_list(o.key("tracks"), report.tracks, [&](std::string& out, const TrackRow& r) { row_json(out, r, items); });
    write_list(o.key("workSections"), report.work_sections,
         [&](std::string& out, const WorkSection& s) { section_json(out, s, report); });
  }
  return out;
}

}  // namespace tavrin::report
