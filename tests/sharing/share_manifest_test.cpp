// Reading "manifest.json": the accepted forms, and the shape and version refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sharing/share_manifest.hpp"

namespace tavrin::share_manifest {
namespace {

using nlohmann::json;

// A complete track whose nested bounce has the id that sourceBounceId names. Tests erase keys from
// it or copy its values into positional order.
json track_json() {
  return {{"sourceTrackId", "t1"},
          {"title", "Night Drive"},
          {"comment", "louder"},
          {"audioAsset", "audio/01 - Night Drive.wav"},
          {"sourceBounceId", "b1"},
          {"bounce", {{"id", "b1"}, {"fileName", "Night Drive.wav"}, {"added_at_ms", 5}}}};
}

// Returns a fresh valid manifest by value, so a test can damage its copy freely. It has twelve
// keys while the positional form has eleven slots: exportedAtMs has no slot there, and the object
// form is accepted with it present.
json manifest_json() {
  return {{"formatVersion", 1},       {"shareId", "s-1"},      {"sourceProjectId", "p-1"},
          {"sourceProducer", "Ana"},  {"exportedAtMs", 99},    {"name", "Night Drive"},
          {"artist", "Ana"},          {"releaseDate", ""},     {"notes", ""},
          {"releaseType", "single"},  {"coverAsset", nullptr}, {"tracks", json::array({track_json()})}};
}

TEST(ShareManifest, ReadsObjectsAndPositionalArrays) {
  auto read = read_manifest(manifest_json());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->format_version, 1u);
  EXPECT_EQ(read->source_producer, "Ana");
  EXPECT_EQ(read->cover_asset, std::nullopt);
  ASSERT_EQ(read->tracks.size(), 1u);
  EXPECT_EQ(read->tracks[0].audio_asset, "audio/01 - Night Drive.wav");
  EXPECT_EQ(read->tracks[0].bounce.id, "b1");
  EXPECT_EQ(read->tracks[0].bounce.added_at_ms, 5);

  // The producer and the cover may be missing altogether; above, the cover was present but null,
  // which reads as nullopt.
  json without_optional = manifest_json();
  without_optional.erase("sourceProducer");
  without_optional.erase("coverAsset");
  ASSERT_TRUE(read_manifest(without_optional));

  const json t = track_json();
  // The same fields by position. Null in the fourth slot stands for no producer, the track is
  // itself an array of six, and its bounce stays an object, so the two forms can be mixed at
  // different depths.
  const json positional = {1,  "s-1", "p-1", nullptr, "Night Drive", "Ana", "", "", "single", "cover.png",
                           {{t["sourceTrackId"], t["title"], t["comment"], t["audioAsset"], t["sourceBounceId"],
                             t["bounce"]}}};
  auto from_array = read_manifest(positional);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->cover_asset, "cover.png");
  EXPECT_EQ(from_array->tracks[0].title, "Night Drive");
}

TEST(ShareManifest, RefusesWrongShapesAndOtherVersions) {
  const std::string shape = "manifest.json does not match the expected shape: ";
  // Both 2 and 0 are expected to give this text: each is a valid u32, but not the one supported
  // format.
  auto newer = [](int version) {
    return "This share bundle was made by a newer version of Tavrin (manifest format " + std::to_string(version) +
           ", this app supports 1). Update Tavrin to import it.";
  };
  struct Case {
    std::string label;
    std::function<void(json&)> change;
    std::string expected;
  };
  // The type is judged before the version: 4294967296 is 2^32, one past the largest u32, so it is
  // an invalid value and not another format. For nested records the message runs from the inside
  // out: id, then bounce, then tracks. With tracks and shareId both gone, shareId is named, the
  // earlier of the two in positional order.
  const std::vector<Case> cases = {
      {"version 2", [](json& m) { m["formatVersion"] = 2; }, newer(2)},
      {"version 0", [](json& m) { m["formatVersion"] = 0; }, newer(0)},
      {"version as text", [](json& m) { m["formatVersion"] = "1"; },
       shape + "invalid type: string \"1\", expected u32 for field `formatVersion`"},
      {"version with fraction", [](json& m) { m["formatVersion"] = 1.5; },
       shape + "invalid type: floating point `1.5`, expected u32 for field `formatVersion`"},
      {"version past 32 bits", [](json& m) { m["formatVersion"] = 4294967296; },
       shape + "invalid value: integer `4294967296`, expected u32 for field `formatVersion`"},
      {"negative version", [](json& m) { m["formatVersion"] = -1; },
       shape + "invalid value: integer `-1`, expected u32 for field `formatVersion`"},
      {"no source release", [](json& m) { m.erase("sourceProjectId"); }, shape + "missing field `sourceProjectId`"},
      {"first missing key named", [](json& m) { m.erase("tracks"); m.erase("shareId"); },
       shape + "missing field `shareId`"},
      {"track without audio", [](json& m) { m["tracks"][0].erase("audioAsset"); },
       shape + "missing field `audioAsset` for field `tracks`"},
      {"bounce without id", [](json& m) { m["tracks"][0]["bounce"].erase("id"); },
       shape + "missing field `id` for field `bounce` for field `tracks`"},
      {"short array", [](json& m) { m = json::array({1, "s"}); },
       shape + "invalid length 2, expected struct ShareManifest with 11 elements"},
      {"not a record", [](json& m) { m = "x"; }, shape + "invalid type: string \"x\", expected struct ShareManifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json manifest = manifest_json();
    c.change(manifest);
    auto read = read_manifest(manifest);
    // The test has to stop here on failure, since calling error() on a result that holds a value
    // is undefined.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.expected);
  }
}

TEST(ShareManifest, ParseRefusesTextThatIsNotJson) {
  auto parsed = parse_manifest("{\"formatVersion\":");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("manifest.json is not valid JSON: ")) << parsed.error();
  // The 300 brackets balance, so this is well-formed JSON and only its depth, past the limit of
  // 256, gets it refused.
  auto deep = parse_manifest(std::string(300, '[') + std::string(300, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "manifest.json is not valid JSON: nested deeper than 256 levels");
}

}  // namespace
}  // namespace tavrin::share_manifest
