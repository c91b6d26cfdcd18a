#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "read_models/report/report.hpp"
#include "read_models/report/report_view.hpp"
#include "read_models/report/view_parts.hpp"
#include "support/capture_record_text.hpp"

namespace tavrin::report {
namespace {

using nlohmann::json;
using PartsRecords = std::vector<std::shared_ptr<const CaptureRecord>>;

constexpr double PARTS_MINUTE = 60'000;
// When the view is asked: an open take's periods end here, in its part as in the full view.
constexpr double PARTS_NOW = 90 * PARTS_MINUTE;

std::shared_ptr<const CaptureRecord> parts_record_of(const json& reply) {
  auto record = parse_capture_record(reply.dump());
  EXPECT_TRUE(record) << record.error();
  return std::make_shared<const CaptureRecord>(std::move(*record));
}

// A take's part, through its stored text.
ViewPart parts_stored(const std::shared_ptr<const CaptureRecord>& take) {
  auto report = build_report({take});
  EXPECT_TRUE(report) << report.error();
  auto part = view_part(*report, PARTS_NOW);
  EXPECT_TRUE(part) << part.error();
  auto text = view_part_text(*part);
  EXPECT_TRUE(text) << text.error();
  auto read = parse_view_part(*text);
  EXPECT_TRUE(read) << read.error();
  return std::move(*read);
}

std::string parts_full_view(const PartsRecords& takes) {
  auto report = build_report(takes);
  EXPECT_TRUE(report) << report.error();
  return view_json(*report, PARTS_NOW);
}

std::optional<std::string> parts_composed(const PartsRecords& takes) {
  std::vector<ViewPart> parts;
  for (const auto& t : takes) parts.push_back(parts_stored(t));
  return composed_view(parts);
}

// Libraries made at random from a few names, so takes share tracks, controls and layouts, lie
// close together or far apart, change layout, rename tracks, stay open, record and watch.
class PartsLibrary {
 public:
  explicit PartsLibrary(unsigned seed) : random_(seed) {}

  PartsRecords takes() {
    PartsRecords out;
    const int count = 2 + int(pick(5));
    double at = 0;
    const std::size_t set = pick(2);
    // Each way takes can interact in about a third of the libraries, so many hold one way alone.
    carried_ = nullptr;
    for (bool& on : {std::ref(close_), std::ref(relayout_), std::ref(renames_), std::ref(open_), std::ref(targets_), std::ref(own_ids_)})
      on = pick(3) == 0;
    for (int k = 0; k < count; ++k) {
      // Mostly far apart, sometimes within a couple of minutes of the last take's end.
      at += close_ && pick(3) == 0 ? double(pick(3)) * PARTS_MINUTE : double(30 + pick(300)) * PARTS_MINUTE;
      const double length = double(1 + pick(40)) * PARTS_MINUTE;
      const std::string id = "take-" + std::to_string(k);
      json schema = !relayout_ ? layout(set, id) : pick(3) == 0 ? layout(pick(2), id) : pick(4) == 0 ? json(nullptr) : layout(set, id);
      out.push_back(parts_record_of(take(id, at, length, schema, open_ && pick(4) == 0)));
      at = ended_at_;
    }
    // Given out of order: the report goes by start.
    std::shuffle(out.begin(), out.end(), random_);
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return random_() % n; }

  // A set's layout as the take `take` read it: its own ids begin with the take's, Live's are the set's.
  static json layout(std::size_t which, const std::string& take) {
    static const std::vector<std::string> all = {
        R"({"tracks":[
          {"id":"{P}::t::1","ableton_id":"1","name":"Bass","number":1,"type":"midi","devices":[
            {"id":"{P}::t::1::d::1","ableton_id":"d1","name":"Operator","role":"instrument"},
            {"id":"{P}::t::1::d::2","ableton_id":"d2","name":"EQ Eight","class_name":"Eq8"}]},
          {"id":"{P}::t::2","ableton_id":"2","name":"Keys","number":2,"type":"midi","devices":[
            {"id":"{P}::t::2::d::3","ableton_id":"d3","name":"Wavetable","role":"instrument"}]},
          {"id":"{P}::t::3","ableton_id":"3","name":"Keys","number":3,"type":"audio","devices":[]}]})",
        R"({"tracks":[
          {"id":"{P}::t::1","ableton_id":"1","name":"Bass","number":1,"type":"midi","devices":[
            {"id":"{P}::t::1::d::1","ableton_id":"d1","name":"Operator","role":"instrument"}]},
          {"id":"{P}::t::4","ableton_id":"4","name":"Pad","number":2,"type":"midi","devices":[]}]})",
    };
    std::string text = all[which];
    for (std::size_t at; (at = text.find("{P}")) != std::string::npos;) text.replace(at, 3, take);
    return json::parse(text);
  }

  // A track as an edit names it: by Live's id, by name alone, renamed, or a same-named one; now and
  // then by the take's own layout id.
  std::pair<json, json> track(const std::string& take) {
    static const std::vector<std::pair<json, json>> all = {
        {"1", "Bass"}, {"2", "Keys"}, {"3", "Keys"}, {nullptr, "Keys"}, {nullptr, "Lead"},
        {"t9", "Drums"}, {"t9", "Beats"}, {nullptr, nullptr}, {"7", nullptr}, {"4", "Pad"}};
    static const std::vector<std::pair<json, json>> calm = {
        {"1", "Bass"}, {"2", "Keys"}, {"3", "Keys"}, {nullptr, "Keys"}, {nullptr, "Lead"}, {"t9", "Drums"}, {nullptr, nullptr}};
    if (own_ids_ && pick(6) == 0) return {take + "::t::1", "Bass"};
    return renames_ ? all[pick(all.size())] : calm[pick(calm.size())];
  }

  json take(const std::string& id, double start, double length, const json& schema, bool open) {
    json events = json::array(), changes = json::array(), notes = json::array(), clips = json::array(),
         moments = json::array();
    const int count = 1 + int(pick(14));
    double at = start + double(pick(30)) * 1000;
    double last = start;
    // Takes close together: now and then the next begins by moving the control the last one moved last.
    if (close_ && !carried_.is_null() && pick(2) == 0) {
      json again = carried_;
      again["id"] = "pc::" + id + "-again";
      again["changed_at_ms"] = at;
      changes.push_back(again);
      last = at;
    }
    for (int n = 0; n < count; ++n) {
      // Bursts a few seconds apart, now and then a pause of minutes.
      at += pick(5) == 0 ? double(pick(10)) * PARTS_MINUTE : double(pick(20)) * 1000;
      if (at > start + length) break;
      last = at;
      const std::string key = id + "-" + std::to_string(n);
      const auto [track_id, track_name] = track(id);
      switch (pick(7)) {
        case 0:
        case 1: {
          const std::vector<std::pair<json, std::string>> devices = {
              {"d1", "Operator"}, {nullptr, "Mixer"}, {"d2", "EQ Eight"}, {nullptr, "Wavetable"}, {nullptr, "Operator"},
              {id + "::t::1::d::1", "Operator"}};
          static const std::vector<std::string> parameters = {"Filter Freq", "Track Volume", "Pan", "Gain"};
          const auto& device = devices[pick(devices.size() - (own_ids_ ? 0 : 1))];
          changes.push_back({{"id", "pc::" + key}, {"event_type", "parameter_changed"}, {"track_id", track_id},
                             {"track_name", track_name}, {"device_id", device.first}, {"device_name", device.second},
                             {"parameter_name", parameters[pick(parameters.size())]}, {"before_value", double(pick(10)) / 10},
                             {"after_value", double(pick(10)) / 10}, {"changed_at_ms", at}});
          carried_ = changes.back();
          break;
        }
        case 2:
          notes.push_back({{"id", "ne-" + key}, {"track_id", track_id}, {"track_name", track_name}, {"clip_name", "Riff"},
                           {"note_count", pick(9)}, {"previous_note_count", pick(9)}, {"changed_at_ms", at}});
          break;
        case 3:
          clips.push_back({{"id", "ce-" + key}, {"event_type", pick(2) ? "clip_fired" : "clip_created"}, {"track_id", track_id},
                           {"track_name", track_name}, {"clip_name", "Verse"}, {"changed_at_ms", at}});
          break;
        case 4: {
          static const std::vector<std::string> types = {"recording_started", "recording_stopped", "track_deleted",
                                                         "device_added", "tempo_changed"};
          events.push_back({{"id", "ev-" + key}, {"type", types[pick(types.size())]}, {"timestamp_ms", at},
                            {"action_id", n}, {"track", track_name}, {"payload", "{}"}});
          break;
        }
        case 5: {
          json payload = {{"track_name", track_name}};
          if (pick(3) == 0)
            payload["truncated_devices"] = json::array({{{"device_name", pick(2) ? "Operator" : "Wavetable"}, {"watched", 2},
                                                         {"available", 4 + pick(4)}}});
          events.push_back({{"id", "ev-" + key}, {"type", "focus_changed"}, {"timestamp_ms", at}, {"action_id", n},
                            {"payload", payload.dump()}});
          break;
        }
        default:
          moments.push_back({{"id", "moment-" + key}, {"title", "Keeper"}, {"type", "idea_to_revisit"},
                             {"timeline_start_ms", at}, {"confidence", "keeper"}, {"created_at_ms", 1},
                             {"targets", !targets_ ? json::array() : json::array({{{"target_type", "track"}, {"target_id", track_id}}})}});
      }
    }
    // Close takes end soon after their last edit, so the next one's first lies within minutes of it.
    ended_at_ = close_ ? last + double(pick(60)) * 1000 : start + length;
    return {{"session", {{"id", id}, {"name", id}, {"take_origin", "recorded"}, {"started_at_ms", start},
                         {"ended_at_ms", open ? json(nullptr) : json(ended_at_)}, {"event_count", events.size()},
                         {"creative_event_count", events.size()}, {"heartbeat_count", 0}, {"events", events}}},
            {"schema", schema},
            {"changes", changes},
            {"note_edits", notes},
            {"clip_events", clips},
            {"moments", moments}};
  }

  std::mt19937 random_;
  bool close_ = false, relayout_ = false, renames_ = false, open_ = false, targets_ = false, own_ids_ = false;
  double ended_at_ = 0;
  json carried_;  // the last control move made
};

// Whatever the takes, a composed view is the one report's view byte for byte; and the libraries
// whose takes cannot interact are composed, not refused.
TEST(ViewParts, AComposedViewIsTheViewOfOneReportOfAllTheTakes) {
  int made = 0, libraries = 0;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    PartsLibrary library(seed);
    for (int round = 0; round < 60; ++round, ++libraries) {
      const PartsRecords takes = library.takes();
      const auto view = parts_composed(takes);
      if (!view) continue;
      ++made;
      ASSERT_EQ(*view, parts_full_view(takes)) << "seed " << seed << ", library " << round;
    }
  }
  EXPECT_GT(made, libraries / 8);
}

json parts_change(const std::string& id, const std::string& track, double at) {
  return {{"id", id}, {"event_type", "parameter_changed"}, {"track_name", track}, {"device_name", "Operator"},
          {"parameter_name", "Filter Freq"}, {"changed_at_ms", at}};
}

json parts_take(const std::string& id, double start, json changes, json events = json::array()) {
  return {{"session", {{"id", id}, {"name", id}, {"take_origin", "recorded"}, {"started_at_ms", start},
                       {"ended_at_ms", start + 10 * PARTS_MINUTE}, {"event_count", 0}, {"creative_event_count", 0},
                       {"heartbeat_count", 0}, {"events", events}}},
          {"schema", nullptr},
          {"changes", changes}};
}

// Takes whose reports would decide something together are refused, each for its own reason; the
// same takes far enough apart compose.
TEST(ViewParts, TakesThatInteractAreRefused) {
  const auto far = [](double minutes) { return minutes * PARTS_MINUTE; };
  struct Case {
    const char* what;
    PartsRecords takes;
    bool composes;
  };
  const json recording_start = json::array({{{"id", "e1"}, {"type", "recording_started"}, {"timestamp_ms", far(1)}, {"action_id", 1}}});
  const json recording_stop = json::array({{{"id", "e2"}, {"type", "recording_stopped"}, {"timestamp_ms", far(62)}, {"action_id", 1}}});
  json renamed = parts_change("pc::b", "Bass Two", far(65));
  renamed["track_id"] = "t1";
  json named = parts_change("pc::a", "Bass", far(5));
  named["track_id"] = "t1";
  json open = parts_take("b", far(60), json::array({parts_change("pc::b", "Bass", far(65))}));
  open["session"]["ended_at_ms"] = nullptr;
  // The same tracks, the device now known as an instrument: a move on it is sound work by the latest layout.
  const auto on_layout = [&](json take, const char* role) {
    const std::string id = take["session"]["id"];
    take["schema"] = {{"tracks", json::array({{{"id", id + "::t::1"}, {"ableton_id", "1"}, {"name", "Bass"}, {"number", 1}, {"type", "midi"},
                                               {"devices", json::array({{{"id", id + "::t::1::d::1"}, {"ableton_id", "101"},
                                                                         {"name", "Operator"}, {"role", role}}})}}})}};
    return parts_record_of(take);
  };
  json on_device = parts_change("pc::a", "Bass", far(5));
  on_device["device_id"] = "101";
  const std::vector<Case> cases = {
      {"far apart", {parts_record_of(parts_take("a", 0, json::array({parts_change("pc::a", "Bass", far(5))}))),
                     parts_record_of(parts_take("b", far(60), json::array({parts_change("pc::b", "Bass", far(65))})))}, true},
      {"one control within two minutes across takes",
       {parts_record_of(parts_take("a", 0, json::array({parts_change("pc::a", "Bass", far(9.5))}))),
        parts_record_of(parts_take("b", far(10), json::array({parts_change("pc::b", "Bass", far(11))})))}, false},
      {"a recording started in one take, stopped in the next",
       {parts_record_of(parts_take("a", 0, json::array({parts_change("pc::a", "Bass", far(5))}), recording_start)),
        parts_record_of(parts_take("b", far(60), json::array(), recording_stop))}, false},
      {"a track renamed in a later take", {parts_record_of(parts_take("a", 0, json::array({named}))),
                                          parts_record_of(parts_take("b", far(60), json::array({renamed})))}, false},
      {"one layout read by two takes", {on_layout(parts_take("a", 0, json::array({on_device})), "instrument"),
                                        on_layout(parts_take("b", far(60), json::array()), "instrument")}, true},
      {"a later take on another layout", {on_layout(parts_take("a", 0, json::array({on_device})), "effect"),
                                          on_layout(parts_take("b", far(60), json::array()), "instrument")}, false},
      {"an open take, its part made at the time asked", {parts_record_of(parts_take("a", 0, json::array({parts_change("pc::a", "Bass", far(5))}))), parts_record_of(open)}, true},
  };
  for (const Case& c : cases) {
    const auto view = parts_composed(c.takes);
    EXPECT_EQ(view.has_value(), c.composes) << c.what;
    if (view) {
      EXPECT_EQ(*view, parts_full_view(c.takes)) << c.what;
    }
  }
}

// A part whose texts would not come back the same is not kept; a stored text that is not a part
// reads as a failure (the view is then built whole).
TEST(ViewParts, APartThatCannotBeKeptOrReadIsNone) {
  ViewPart part;
  part.rows.push_back(ViewPartRow{.id = "name:bass", .name = "Bass\xff"});
  EXPECT_FALSE(view_part_text(part));
  for (std::string_view text : {"", "{}", "[1]", R"({"take":1})"}) EXPECT_FALSE(parse_view_part(text)) << text;
}

}  // namespace
}  // namespace tavrin::report
