// The fast snapshot reader and the streaming schema reply must give exactly what the general
// JSON document gives: same trees for every snapshot text, same reply bytes for every schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "projection/json_values.hpp"
#include "projection/projected_records.hpp"
#include "projection/projection_fixture.hpp"
#include "projection/projection_reads.hpp"
#include "projection/snapshot_text.hpp"

namespace tavrin {
namespace {

using namespace std::string_literals;
using schema_projection::parse_session_tree_document;
using schema_projection::parse_session_tree_text;

// Agreement covers refusals too: both readers must accept the text or both must refuse it, though
// their error messages are not compared. A failed ASSERT here leaves only this helper, so the
// caller goes on to its next text.
void expect_same_tree(const std::string& text) {
  auto fast = parse_session_tree_text(text);
  auto reference = parse_session_tree_document(text);
  ASSERT_EQ(fast.has_value(), reference.has_value()) << text;
  if (fast) {
    EXPECT_TRUE(*fast == *reference) << text;
  }
}

TEST(SnapshotText, MatchesTheDocumentReaderOnEdgeCases) {
  // No expected trees are written down; the document reader's answer is the expected one. A case
  // added here therefore needs only its text, and a rule changed in one reader shows up as soon as
  // a case touches it.
  const std::vector<std::string> cases = {
      // not JSON, or not what the fast parser takes (left to the general one)
      "", "{", "[1,]", "{\"tracks\": [01]}", "\xEF\xBB\xBF{\"tracks\": [{\"id\": 1}]}",
      "{\"tracks\": [{\"id\": 99999999999999999999999}]}", "{\"tracks\": [{\"id\": -9223372036854775809}]}",
      "{\"tracks\": [{\"name\": \"a\xff\"}]}", "{\"tracks\": [{\"name\": \"\\ud800\"}]}",
      "{\"tracks\": [{\"name\": \"tab\there\"}]}", "{\"tracks\": [{\"index\": 1e400}]}",
      std::string("{\"tracks\": [{\"id\": 1}]}\0", 22), "{\"tracks\": []} x",
      // shapes
      "[1,2]", "5", "null", "{}", "{\"tracks\": {}}", "{\"tracks\": [5, null, [], \"x\"]}",
      "{\"master_track\": {\"name\": \"M\"}}", "{\"master_track\": {\"id\": null}}", "{\"master_track\": [1]}",
      R"({"tracks": [{"id": 1}], "return_tracks": [{"id": "r", "name": "A"}], "master_track": {"id": 2, "name": " "}})",
      // a later key replaces an earlier one, at every level
      R"({"tracks": [{"id": 1}], "tracks": [{"id": 2, "name": "x", "name": "y"}]})",
      R"({"tracks": [{"devices": [{"parameters": [{"value": 1}], "parameters": [{"value": 2}, {}]}]}]})",
      R"({"tracks": [{"devices": [{"role": "instrument", "role": 5, "type": 1}]}]})",
      // value rules
      R"({"tracks": [{"id": -0, "index": -0, "color": -0.0, "group_track_id": 1.5e3, "group_track": "g"}]})",
      R"({"tracks": [{"id": 18446744073709551615, "index": 9223372036854775807, "color": 9223372036854775808}]})",
      R"({"tracks": [{"id": 4.5, "name": "\u00e9\u0000", "index": 2.0, "color": "  ", "group_track_id": null}]})",
      R"({"tracks": [{"id": "\"q\"", "name": "\u2003", "index": "3", "color": true}]})",
      R"({"tracks": [{"id": 1e-7, "color": 1E+21, "group_track": 0.1}]})",
      // track types
      R"({"tracks": [{"has_midi_input": true}], "return_tracks": [{"is_foldable": true}]})",
      R"({"tracks": [{"is_foldable": 1, "has_midi_input": true}, {"is_foldable": 1.0, "has_midi_input": 2}]})",
      R"({"tracks": [{"has_midi_input": 0, "devices": [{"role": "instrument"}]}, {"has_midi_input": 1.0, "devices": [{"type": 1}]}]})",
      R"({"tracks": [{"devices": [{"role": " instrument", "type": 1}]}, {"devices": [{"role": "", "type": 1}]}]})",
      R"({"tracks": [{"clip_slots": [{"is_midi_clip": false, "clip": {"is_midi_clip": true}}]}]})",
      R"({"tracks": [{"clip_slots": [5, {"clip": 3}, {"clip": {"is_midi_clip": 1}}]}, {"clip_slots": [{"is_midi_clip": null}]}]})",
      R"({"tracks": [{"clip_slots": {"is_midi_clip": true}}, {"devices": [{"type": 4}, {"type": 18446744073709551615}]}]})",
      // devices and parameters
      R"({"tracks": [{"devices": [{"id": 11, "name": "Op", "class_name": "Operator", "is_active": false,
          "host_parameter_count": -1, "preset_name": "P", "parameters": [
          {"id": 1, "name": "Cutoff", "value": 1, "display_value": "1 kHz", "state": 2, "is_quantized": 1,
           "value_items": ["Lo", "", 3, "Hi", " ", null], "children": [{"name": "inner", "children": [{"name": "deep"}, 4]}]},
          {}, 7, {"value": true, "min": "0", "max": 18446744073709551615, "normalized_value": -0.0,
           "default_value": 0.25, "automation_state": 1.0, "is_enabled": 0, "value_items": "x", "children": {}}]}]}]})",
      R"({"tracks": [{"devices": [{"is_active": 0.0}, {"is_active": "no"}, {"host_parameter_count": 40},
          {"host_parameter_count": 18446744073709551615}, {"host_parameter_count": 4.0, "parameters": [{}]},
          {"class_display_name": " ", "class_name": "C"}, {"class_display_name": "D", "class_name": "C"}]}]})",
      // racks
      R"({"tracks": [{"devices": [{"drum_pads": [{"note": 36}, {"note": 36.0, "id": 5, "name": "Kick"}, 1]},
          {"chains": null}, {"chains": [{}, {"index": 7}, {"devices": [{"id": 3, "class_display_name": "EQ"}, 2]}, 9]},
          {"chains": [{"index": -1, "id": "c", "name": " ", "devices": {}}], "drum_pads": {}}]}]})",
  };
  for (const auto& text : cases) expect_same_tree(text);
}

// Random snapshot-shaped documents, written as text so that duplicate keys, odd numbers and
// escapes reach both readers.
class RandomSnapshot {
 public:
  // The seed alone decides the document, so a failing one can be made again from its seed with the
  // same standard library.
  explicit RandomSnapshot(unsigned seed) : rng_(seed) {}

  std::string document() {
    std::string out = "{";
    field(out, "tracks", [&] { list(out, 4, [&] { track(out); }); });
    if (chance(3)) field(out, "return_tracks", [&] { list(out, 2, [&] { track(out); }); });
    if (chance(3)) field(out, "master_track", [&] { track(out); });
    // A second "tracks" key, in about one document in four, comes last and holds a plain value, so
    // it must replace the whole list written before it.
    if (chance(4)) field(out, "tracks", [&] { scalar(out); });
    out += "}";
    return out;
  }

 private:
  // True about once in one_in draws: chance(3) draws 0, 1 or 2 and holds on 0. Both this and pick
  // need an argument of at least 1, or the range would be empty.
  bool chance(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  template <class Body>
  void field(std::string& out, const char* key, Body body) {
    // The last character tells whether a comma is due: it is '{' only straight after the opening
    // brace, because a finished value, even "{}", ends in something else.
    if (out.back() != '{') out += ", ";
    out += fmt::format("\"{}\": ", key);
    body();
  }

  template <class Item>
  void list(std::string& out, int max, Item item) {
    // About one list in twelve is no list at all, so the readers also meet a wrong type where an
    // array belongs.
    if (chance(12)) return scalar(out);
    out += "[";
    // The upper end of pick is left out, hence the + 1: a max of 4 gives 0 to 4 items, empty lists
    // included.
    int n = pick(max + 1);
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      // Single items go wrong as well, which tests that a bad element is handled alike without
      // spoiling its neighbours.
      if (chance(15)) scalar(out);
      else item();
    }
    out += "]";
  }

  // Despite the name this can also write "[]", "{}" or a list of strings. The numbers include
  // integers on both sides of the signed 64-bit limit, negative zeros and exponents; the texts
  // include escapes, a surrogate pair and raw UTF-8. Each entry must stay valid JSON, since the
  // test refuses a document that is not.
  void scalar(std::string& out) {
    static const std::vector<std::string> values = {
        "null", "true", "false", "0", "-0", "1", "4", "-3", "2.0", "-0.0", "0.5", "1e3", "1E-7", "123456.789",
        "9223372036854775807", "9223372036854775808", "18446744073709551615", "-9223372036854775808",
        "\"\"", "\" \"", "\"x\"", "\"instrument\"", "\"midi_effect\"", "\"Caf\\u00e9\"", "\"a\\\"b\\\\c\\n\"",
        "\"\\u0000\"", "\"\\u2003\"", "\"\\ud83c\\udfb9 Keys\"", "\"\xc3\xa9t\xc3\xa9\"", "[]", "{}", "[\"On\", \"Off\"]"};
    out += values[pick(static_cast<int>(values.size()))];
  }

  // Known keys with values of any type, sometimes given twice, in a random order.
  void object(std::string& out, const std::vector<std::string>& keys,
              const std::function<void(const std::string&)>& typed) {
    out += "{";
    std::vector<std::string> chosen;
    // A known key is left out about one time in three, so missing fields are met all the time.
    for (const auto& k : keys)
      if (!chance(3)) chosen.push_back(k);
    // The repeated key gets a freshly drawn value, which may differ in type from the first. The
    // check for an empty list must come first, as pick(0) has no valid range.
    if (!chosen.empty() && chance(5)) chosen.push_back(chosen[pick(static_cast<int>(chosen.size()))]);
    if (chance(5)) chosen.push_back("unknown");
    // Shuffled only after the repeat and the unknown key are added, so that these can land
    // anywhere and not just at the end.
    std::shuffle(chosen.begin(), chosen.end(), rng_);
    for (const auto& k : chosen) {
      if (out.back() != '{') out += ",";
      out += "\"" + k + "\":";
      // One value in six ignores the key's usual shape. "unknown" needs no case of its own: the
      // callbacks write a plain value for keys they do not single out.
      if (chance(6)) scalar(out);
      else typed(k);
    }
    out += "}";
  }

  // Only devices and clip_slots get a structure. The flags that decide a track's type are drawn
  // from the plain values, so they are often numbers, strings or null instead of booleans.
  void track(std::string& out) {
    object(out, {"id", "name", "index", "color", "group_track_id", "group_track", "devices", "is_foldable",
                 "has_midi_input", "clip_slots"},
           [&](const std::string& k) {
             if (k == "devices") list(out, 3, [&] { device(out); });
             else if (k == "clip_slots") list(out, 3, [&] { slot(out); });
             else scalar(out);
           });
  }

  void slot(std::string& out) {
    object(out, {"is_midi_clip", "clip"}, [&](const std::string& k) {
      if (k == "clip") object(out, {"is_midi_clip"}, [&](const std::string&) { scalar(out); });
      else scalar(out);
    });
  }

  // Parameters start with a depth of 2, so a device's parameter can have children and
  // grandchildren but nothing deeper.
  void device(std::string& out) {
    object(out, {"id", "name", "role", "type", "class_display_name", "class_name", "preset_name", "is_active",
                 "parameters", "host_parameter_count", "chains", "drum_pads"},
           [&](const std::string& k) {
             if (k == "parameters") list(out, 4, [&] { param(out, 2); });
             else if (k == "chains") list(out, 2, [&] { chain(out); });
             else if (k == "drum_pads")
               list(out, 2, [&] { object(out, {"id", "name", "note"}, [&](const std::string&) { scalar(out); }); });
             else scalar(out);
           });
  }

  // The devices inside a chain carry four plain fields and no chains of their own, so racks do not
  // nest here and the text stays bounded.
  void chain(std::string& out) {
    object(out, {"id", "name", "index", "devices"}, [&](const std::string& k) {
      if (k == "devices")
        list(out, 2, [&] {
          object(out, {"id", "name", "class_display_name", "class_name"}, [&](const std::string&) { scalar(out); });
        });
      else scalar(out);
    });
  }

  void param(std::string& out, int depth) {
    object(out, {"id", "name", "value", "display_value", "default_value", "min", "max", "normalized_value",
                 "is_quantized", "value_items", "automation_state", "state", "is_enabled", "children"},
           [&](const std::string& k) {
             // Each level down lowers depth by one. At 0 the key still appears but takes a plain
             // value, which ends the recursion.
             if (k == "children" && depth > 0) list(out, 2, [&] { param(out, depth - 1); });
             else if (k == "value_items") list(out, 3, [&] { scalar(out); });
             else scalar(out);
           });
  }

  // One generator serves all the draws, in call order. Adding, removing or moving a single draw
  // changes everything after it, so the same seed then stands for a different document.
  std::mt19937 rng_;
};

TEST(SnapshotText, MatchesTheDocumentReaderOnRandomSnapshots) {
  for (unsigned seed = 0; seed < 400; ++seed) {
    std::string text = RandomSnapshot(seed).document();
    // Guards the generator itself: if it wrote broken JSON, both readers would refuse the text and
    // the comparison would pass without having compared a tree.
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
    expect_same_tree(text);
    // A text without spare capacity is parsed from a padded copy, with the same result.
    std::string tight(text.begin(), text.end());
    // The copy is sized to its contents, but shrink_to_fit is only a request, so the standard
    // library decides how much spare room really remains.
    tight.shrink_to_fit();
    expect_same_tree(tight);
  }
}

// ---- the schema reply ----

std::string document_text(const schema_projection::ProjectSchema& schema) {
  // The reference side: the general JSON document is built whole and then dumped, where the
  // streamed side writes its text directly.
  return schema_projection::values::dump_compact(schema_projection::to_json(schema));
}

// Adds nothing to the projection fixture; it gives the two reply tests below a suite name of their
// own.
class SchemaReply : public test::ProjectionTest {};

// Three tracks of four devices with twelve parameters each make 144 parameters. Texts and numbers
// are picked by index sums modulo 11 and 13, so the awkward values move to other fields and
// neighbours from one row to the next, and a failure repeats exactly.
TEST_F(SchemaReply, StreamedReplyEqualsTheDocumentByteForByte) {
  // A generated take whose texts and numbers exercise every escape and number form.
  const std::vector<std::string> texts = {"Cutoff", "", " ", "Caf\xc3\xa9 \xf0\x9f\x8e\xb9", "quote\" back\\slash",
                                          "ctl\x01\x08\x0c\n\r\t\x1f\x7f end", "bad\xff utf8", "trunc\xe2\x82",
                                          "surrogate\xed\xa0\x80", "over\xc0\xaf", "nul\0in"s};
  // SQLite reads 9e999 and -9e999 as infinities, for which JSON has no number, so both writers
  // must settle on the same substitute.
  const std::vector<std::string> numbers = {"0.5",   "-0.0",  "1.0",       "1e-05",  "123456789.125", "1e+300",
                                            "5e-324", "0.1",  "-2.5e-10",  "100000000000000000000.0", "9e999",
                                            "-9e999", "3"};
  // Passes the bytes as a hex blob, so quotes, a NUL or broken UTF-8 reach the column unchanged
  // instead of upsetting the SQL: "dB" becomes CAST(X'6442' AS TEXT). Going through unsigned char
  // keeps a byte like 0xFF as FF, where a signed char could come out negative.
  auto lit = [](const std::string& s) {
    std::string hex;
    for (unsigned char c : s) hex += fmt::format("{:02X}", c);
    return "CAST(X'" + hex + "' AS TEXT)";
  };
  for (int t = 0; t < 3; ++t) {
    // chain_index is 2 - t, so position runs against insertion order. Track t0 has no ableton_id,
    // t1 no color, and t2 sits in the group t0; the track numbers are -1, 0 and 1.
    exec(fmt::format("INSERT INTO tracks (id, session_id, ableton_id, name, number, type, color, group_id, "
                     "chain_index, als_id) VALUES ('t{}', 'session-1000', {}, {}, {}, 'midi', {}, {}, {}, {})",
                     t, t ? lit(texts[t]) : "NULL", lit(texts[(t + 3) % texts.size()]), t - 1,
                     t == 1 ? "NULL" : lit("16711680"), t == 2 ? "'t0'" : "NULL", 2 - t, t == 0 ? "'als:1'" : "NULL"));
    for (int d = 0; d < 4; ++d) {
      std::string device = fmt::format("t{}::d::{}", t, d);
      // The first device has a rack with a chain and a pad, the second holds text that is not
      // JSON, and the others have none. The bad text must not make the schema read fail.
      const char* rack = d == 0   ? R"('{"chains":[{"ableton_id":"1","name":"K\u00e9","index":0,"devices":[{"ableton_id":null,"name":"S","class_name":"Simpler"}]}],"drum_pads":[{"ableton_id":"2","name":null,"note":36}]}')"
                         : d == 1 ? "'not json'"
                                  : "NULL";
      // Positions again run backwards, as 3 - d. enabled and initial_enabled are opposites in
      // every row, so a reply that mixed them up could not go unnoticed in the data.
      exec(fmt::format("INSERT INTO devices (id, session_id, track_id, ableton_id, name, role, class_name, "
                       "preset_name, chain_index, enabled, initial_enabled, host_parameter_count, rack_json, als_id) "
                       "VALUES ('{}', 'session-1000', 't{}', {}, {}, '{}', {}, {}, {}, {}, {}, {}, {}, {})",
                       device, t, d ? lit(std::to_string(d)) : "NULL", lit(texts[(t * 4 + d) % texts.size()]),
                       d == 0 ? "instrument" : d == 1 ? "midi_effect" : "audio_effect",
                       d == 2 ? "NULL" : lit(texts[d]), d == 3 ? lit(texts[6]) : "NULL", 3 - d, d % 2, (d + 1) % 2,
                       d == 3 ? "-5" : std::to_string(d * 7), rack, d == 2 ? "'als:d'" : "NULL"));
      for (int p = 0; p < 12; ++p) {
        std::string id = fmt::format("{}::p::{}", device, p);
        // Every third parameter hangs under the one before it: 2 under 1, 5 under 4, 8 under 7 and
        // 11 under 10. The remaining eight are top-level.
        bool nested = p % 3 == 2;
        std::string parent = nested ? lit(fmt::format("{}::p::{}", device, p - 1)) : "NULL";
        const std::string& text = texts[(p + d + t) % texts.size()];
        const std::string& number = numbers[(p * 3 + d + t) % numbers.size()];
        // The last column, p * 7 % 12, gives 0, 7, 2, 9 and so on: since 7 and 12 share no factor,
        // the twelve positions are all different but out of insertion order. value_items cycles
        // through a plain list, one with escapes, NULL and an empty list.
        exec(fmt::format(
            "INSERT INTO parameters (id, session_id, device_id, parent_parameter_id, name, value, display_value, "
            "initial_value, initial_display_value, default_value, unit, min, max, normalized_value, is_quantized, "
            "value_items, automation_state, parameter_state, is_enabled, chain_index) VALUES ({}, 'session-1000', "
            "'{}', {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {})",
            lit(id), device, parent, p == 4 ? "NULL" : lit(text), number, lit(texts[(p + 1) % texts.size()]),
            p % 4 ? numbers[p % numbers.size()] : "NULL", p % 5 ? "NULL" : lit(text), numbers[(p + 5) % numbers.size()],
            p == 7 ? lit("dB") : "NULL", p % 2 ? "0" : "NULL", p % 2 ? "1" : "NULL", number, p % 3 ? "1" : "NULL",
            p % 4 == 0   ? lit(R"(["Off","On"])")
            : p % 4 == 1 ? lit("[\"" + std::string("Caf\xc3\xa9") + "\",\"q\\\"\\\\\",\"\\u0001\"]")
            : p % 4 == 2 ? "NULL"
                         : lit("[]"),
            p % 3 ? std::to_string(p - 5) : "NULL", p % 2 ? "2" : "NULL", p % 5 ? "0" : "NULL", (p * 7) % 12));
      }
    }
  }
  // Gives the take a 6/8 meter, so that this reply has one while the empty schema at the end does
  // not.
  snapshot(10, R"({"signature_numerator": 6, "signature_denominator": 8})");

  auto schema = storage::get_project_schema(state, TAKE);
  ASSERT_TRUE(schema) << schema.error();
  // Without this count, two equally empty replies would satisfy the byte comparison.
  ASSERT_EQ(schema->tracks.size(), 3u);
  std::string streamed = schema_projection::to_json_text(*schema);
  EXPECT_EQ(streamed, document_text(*schema));
  // Equality alone would also hold if both sides dropped the awkward texts, so this and the next
  // check make sure that a control character and broken bytes really got into the reply.
  EXPECT_NE(streamed.find("\\u0001"), std::string::npos);
  EXPECT_NE(streamed.find("\xef\xbf\xbd"), std::string::npos);  // broken UTF-8 replaced as the document does

  // An empty schema and one without a meter.
  schema_projection::ProjectSchema empty;
  EXPECT_EQ(schema_projection::to_json_text(empty), document_text(empty));
}


// The schema read links parameters to their parents by position; the row-by-row reference
// (load_parameters_by_device, then build_param_objs per device) must give the same trees.
TEST_F(SchemaReply, ParameterTreesEqualTheRowByRowReference) {
  exec("INSERT INTO tracks (id, session_id, name, number, type, chain_index) VALUES ('t', 'session-1000', 'T', 1, "
       "'audio', 0)");
  // The three devices share position 0, while the checks at the end count on the order da, db, dc.
  for (const char* device : {"da", "db", "dc"})
    exec(fmt::format("INSERT INTO devices (id, session_id, track_id, role, chain_index) VALUES ('{}', "
                     "'session-1000', 't', 'audio_effect', 0)", device));
  struct P {
    const char* id;
    const char* device;
    const char* parent;
    int chain;
  };
  // Children of a1 are inserted in reverse of their positions. "lost" names a parent that does not
  // exist, "self" is its own parent, and loop1 and loop2 point at each other; a walk that followed
  // parents without care would never end. "cross" and "c-only-child" have parents on another
  // device, and "orphan-device" belongs to a device that was not inserted.
  for (const auto& p : std::vector<P>{
           {"a1", "da", nullptr, 0}, {"a2", "da", nullptr, 1}, {"a1c2", "da", "a1", 1}, {"a1c1", "da", "a1", 0},
           {"a1c1g", "da", "a1c1", 0}, {"a2c", "da", "a2", 0}, {"lost", "da", "nobody", 0},
           {"self", "da", "self", 0}, {"loop1", "da", "loop2", 0}, {"loop2", "da", "loop1", 0},
           {"cross", "db", "a1", 0}, {"b1", "db", nullptr, 3}, {"b0", "db", nullptr, 3}, {"b1c", "db", "b1", 0},
           {"orphan-device", "dz", nullptr, 0}, {"c-only-child", "dc", "b1", 0}}) {
    // The id doubles as the name, so a differing tree can be read straight from the failure text.
    exec(fmt::format("INSERT INTO parameters (id, session_id, device_id, parent_parameter_id, name, chain_index, "
                     "value_items) VALUES ('{}', 'session-1000', '{}', {}, '{}', {}, '[\"x\"]')",
                     p.id, p.device, p.parent ? fmt::format("'{}'", p.parent) : "NULL", p.id, p.chain));
  }
  auto schema = storage::get_project_schema(state, TAKE);
  ASSERT_TRUE(schema) << schema.error();
  auto connection = state.open_connection();
  ASSERT_TRUE(connection);
  auto rows = storage::load_parameters_by_device(*connection, TAKE);
  ASSERT_TRUE(rows) << rows.error();
  // Compares trees as text. ordered_json keeps keys in the order they were added, so a difference
  // in field order fails as well as one in values or nesting.
  auto text = [](const std::vector<schema_projection::ParameterObj>& params) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& p : params) out.push_back(schema_projection::to_json(p));
    return out.dump();
  };
  ASSERT_EQ(schema->tracks.size(), 1u);
  // The loop below would pass over zero devices, and the spot checks index up to the third, so the
  // counts are asserted first.
  ASSERT_EQ(schema->tracks[0].devices.size(), 3u);
  for (const auto& device : schema->tracks[0].devices) {
    const auto& reference_rows = (*rows)[device.id];
    // Starting from no parent, the reference builds the top-level parameters and works down from
    // them.
    EXPECT_EQ(text(device.parameters), text(storage::build_param_objs(reference_rows, std::nullopt))) << device.id;
  }
  // Spot checks of what the reference means: order by position, children in order, others dropped.
  const auto& a = schema->tracks[0].devices[0].parameters;
  // Of the ten rows on da only a1 and a2 are top-level. "lost", "self" and the loop pair hang from
  // neither, so they must be absent and not be promoted to the top.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].children[0].id, "a1c1");
  EXPECT_EQ(a[0].children[0].children[0].id, "a1c1g");
  EXPECT_EQ(a[0].children[1].id, "a1c2");
  // b1 and b0 share position 3 and b1 was inserted first, so insertion order does not settle the
  // tie. "cross", at position 0, would stand here if a parent on another device made it top-level.
  EXPECT_EQ(schema->tracks[0].devices[1].parameters[0].id, "b0");
  // The only row on dc has its parent on db, so the device ends up with no parameters at all.
  EXPECT_TRUE(schema->tracks[0].devices[2].parameters.empty());
}

}  // namespace
}  // namespace tavrin
