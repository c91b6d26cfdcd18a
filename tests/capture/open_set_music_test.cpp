#include "capture/open_set_music.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

using json = nlohmann::json;

const std::optional<std::string> SONG = "/music/Song.als";

// A normalised event: the payload travels as text.
json event(std::string_view type, const json& payload, std::optional<std::string> project_path = std::nullopt) {
  json e = {{"event_type", type}, {"payload", payload.dump()}};
  e["project_path"] = project_path ? json(*project_path) : json(nullptr);
  return e;
}

TEST(SetMusic, TempoChangesKeepOnlyPlausibleTempos) {
  struct Case {
    json bpm;
    std::optional<double> kept;
  };
  const Case cases[] = {{20, 20.0},     {19.5, std::nullopt}, {1000, std::nullopt}, {999, 999.0},
                        {999.5, std::nullopt}, {"120", std::nullopt}, {128.25, 128.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm.dump());
    SetMusic music;
    music.tempo = 100.0;
    music.set_path = SONG;
    music.observe(event("tempo_changed", {{"bpm", c.bpm}}), SONG);
    EXPECT_EQ(music.tempo, c.kept.value_or(100.0));
  }
}

TEST(SetMusic, ReadScaleTable) {
  struct Case {
    const char* payload;
    bool found;
    std::optional<int64_t> root;
    std::optional<std::string> name;
    std::optional<std::vector<int64_t>> intervals;
  };
  const Case cases[] = {
      {R"({"root_note":14})", true, 2, std::nullopt, std::nullopt},
      {R"({"root_note":12})", true, 0, std::nullopt, std::nullopt},
      {R"({"root_note":-3})", true, 9, std::nullopt, std::nullopt},
      {R"({"root_note":-1,"scale_name":"  Minor  "})", true, 11, "Minor", std::nullopt},
      {R"({"root_note":4.5})", false, std::nullopt, std::nullopt, std::nullopt},
      {R"({"root_note":9223372036854775808})", false, std::nullopt, std::nullopt, std::nullopt},
      {R"({"root_note":4.5,"scale_name":"Dorian"})", true, std::nullopt, "Dorian", std::nullopt},
      {R"({"scale_name":"0"})", false, std::nullopt, std::nullopt, std::nullopt},
      {R"({"scale_name":"   "})", false, std::nullopt, std::nullopt, std::nullopt},
      {R"({"root_note":0,"scale_intervals":[0,2,"x",4.5,5]})", true, 0, std::nullopt, std::vector<int64_t>{0, 2, 5}},
      {R"({"root_note":0,"scale_intervals":[]})", true, 0, std::nullopt, std::nullopt},
      {R"({"root_note":0,"scale_intervals":["a",1.5]})", true, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    SetMusic music;
    EXPECT_EQ(music.read_scale(json::parse(c.payload)), c.found);
    EXPECT_EQ(music.root_note, c.root);
    EXPECT_EQ(music.scale_name, c.name);
    EXPECT_EQ(music.scale_intervals, c.intervals);
  }
  // Intervals that are not an array leave the old list; a name-less root keeps the old name.
  SetMusic music;
  music.read_scale(json::parse(R"({"root_note":2,"scale_name":"Major","scale_intervals":[0,2,4]})"));
  music.read_scale(json::parse(R"({"root_note":5,"scale_intervals":"none"})"));
  EXPECT_EQ(music.root_note, 5);
  EXPECT_EQ(music.scale_name, "Major");
  EXPECT_EQ(music.scale_intervals, (std::vector<int64_t>{0, 2, 4}));
}

TEST(SetMusic, SetChangesResetEverything) {
  SetMusic music;
  music.observe(event("live_set_snapshot",
                      {{"project_name", " Song "}, {"tempo", 124}, {"tempo_automated", true}, {"root_note", 9},
                       {"scale_name", "Minor"}},
                      SONG),
                std::nullopt);
  EXPECT_EQ(music.set_path, SONG);
  EXPECT_EQ(music.set_name, "Song");
  EXPECT_EQ(music.tempo, 124.0);
  EXPECT_EQ(music.tempo_automated, true);
  EXPECT_EQ(music.root_note, 9);
  EXPECT_FALSE(music.scale_set_by_producer);  // a snapshot never marks the scale as the producer's

  // Same set again: nothing resets; a snapshot without tempo keeps the old one.
  music.observe(event("live_set_snapshot", {{"project_name", "Song"}}, SONG), std::nullopt);
  EXPECT_EQ(music.tempo, 124.0);
  music.observe(event("scale_changed", {{"scale_name", "Dorian"}}), SONG);
  EXPECT_TRUE(music.scale_set_by_producer);
  EXPECT_EQ(music.scale_name, "Dorian");
  music.observe(event("heartbeat", json::object()), SONG);
  EXPECT_TRUE(music.scale_set_by_producer);

  // Another event while no open set is known resets the state.
  music.observe(event("heartbeat", json::object()), std::nullopt);
  EXPECT_EQ(music, SetMusic{});

  // An unsaved set's snapshot (no .als path) resets a saved set's state and leaves no path.
  music.observe(event("live_set_snapshot", {{"tempo", 90}}, "/music/Song.ALS"), std::nullopt);
  EXPECT_EQ(music.set_path, "/music/Song.ALS");
  EXPECT_EQ(music.tempo, 90.0);
  music.observe(event("live_set_snapshot", {{"tempo", 100}}, "Untitled"), std::nullopt);
  EXPECT_FALSE(music.set_path);
  EXPECT_EQ(music.tempo, 100.0);

  // A payload that is not JSON text changes nothing beyond the reset.
  json bad = {{"event_type", "tempo_changed"}, {"payload", "not json"}};
  music.observe(bad, std::nullopt);
  EXPECT_EQ(music.tempo, 100.0);
}

TEST(SetMusic, ScaleModeOnlyRereadsTheScaleWhenItChanges) {
  SetMusic music;
  auto snapshot = [&](const json& payload) { music.observe(event("live_set_snapshot", payload, SONG), std::nullopt); };
  snapshot({{"root_note", 0}, {"scale_name", "Major"}});
  EXPECT_FALSE(music.scale_mode);
  // Known scale, mode not yet known: only the mode is recorded.
  snapshot({{"scale_mode", true}, {"root_note", 5}, {"scale_name", "Minor"}});
  EXPECT_EQ(music.scale_mode, true);
  EXPECT_EQ(music.root_note, 0);
  // Same mode: nothing re-read.
  snapshot({{"scale_mode", true}, {"root_note", 7}});
  EXPECT_EQ(music.root_note, 0);
  // Mode changed: the scale is read again and the mode recorded.
  snapshot({{"scale_mode", false}, {"root_note", 7}, {"scale_name", "Minor"}});
  EXPECT_EQ(music.scale_mode, false);
  EXPECT_EQ(music.root_note, 7);
  EXPECT_EQ(music.scale_name, "Minor");
  // No mode and a known scale: left alone.
  snapshot({{"root_note", 2}});
  EXPECT_EQ(music.root_note, 7);
}

TEST(SetMusic, ReplyKeysInOrderWithTempoFraction) {
  OpenSetMusic reply;
  reply.music.tempo = 120.0;
  reply.music.root_note = 2;
  reply.music.scale_intervals = std::vector<int64_t>{0, 2};
  EXPECT_EQ(to_json(reply).dump(),
            R"({"connected":false,"set_path":null,"set_name":null,"tempo":120.0,"tempo_automated":null,)"
            R"("root_note":2,"scale_name":null,"scale_intervals":[0,2],"scale_mode":null,"scale_set_by_producer":false})");
}

}  // namespace
}  // namespace tavrin
