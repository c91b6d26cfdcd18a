// Track presets: plug-in state decoders, native preset files, nested devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "sets/als_sound_fixture.hpp"
#include "sets/track_presets.hpp"
#include "support/test_support.hpp"

namespace tavrin::als_presets {
namespace {
namespace fs = std::filesystem;
using namespace tavrin::test;

// Counted in decoded bytes, so a state of 131,072 hexadecimal digits fills it exactly. It must
// equal the limit decode_hex_state applies, because HexStates compares the decoded size with it.
constexpr size_t STATE_CAP = 65'536;

// The nested object holds the string "}" on purpose. A reader that counts braces without tracking
// quotes would go 1, 2, 1, 0 and stop one brace early, leaving JSON that does not parse.
const std::string SERUM_HEADER =
    R"({"fileType":"SerumPreset","hash":"abc","presetAuthor":"Ann","presetDescription":"Leads",)"
    R"("presetName":"Glass","product":"Serum2","productVersion":"2.0.1","tags":["a"],"nested":{"x":"}"}})";

// Wraps the device in one MIDI track of a complete set, so the presets found carry `name` as their
// track name.
std::string in_track(std::string_view name, std::string_view device) {
  return live_set(track("MidiTrack", name, devices(device)));
}

std::vector<TrackPreset> presets_of(const std::string& xml) { return read_presets(xml); }

TEST(TrackPresets, Serum2HeaderFromEitherStateControllerFirst) {
  auto other = serum2_state(R"({"product":"Serum2","presetName":"Other"})");
  struct Case {
    std::string processor, controller;
    std::optional<std::string> want;
  };
  // An empty controller makes vst3_device write no ControllerState element, while "not a preset"
  // writes one without the marker. The cases with no wanted name show that a header counts as a
  // whole or not at all: the product must be spelled "Serum2" exactly, the name must be a
  // non-empty string, and the JSON must parse. A null author does not spoil the name "Q".
  const Case cases[] = {
      {serum2_state(SERUM_HEADER), "not a preset", "Glass"},        // controller unreadable: processor
      {serum2_state(SERUM_HEADER), other, "Other"},                 // both: the controller wins
      {serum2_state(R"({"product":"serum2","presetName":"x"})"), "", std::nullopt},
      {serum2_state(R"({"product":"Serum2","presetName":""})"), "", std::nullopt},
      {serum2_state(R"({"product":"Serum2","presetName":"a","presetName":"b"})"), "", std::nullopt},  // repeated key
      {serum2_state(R"({"product":"Serum2","presetName":7})"), "", std::nullopt},
      {serum2_state(R"({"product":"Serum2","presetName":"x")"), "", std::nullopt},  // never closed
      {serum2_state("{\"product\":\"Serum2\",\"presetName\":\"\xff\"}"), "", std::nullopt},  // not UTF-8
      {serum2_state(R"({"product":"Serum2","presetName":"Q","presetAuthor":null,"x":[{"y":1}]})"), "", "Q"},
  };
  for (const auto& c : cases) {
    auto found = presets_of(in_track("Lead", vst3_device("Serum 2", c.processor, c.controller)));
    SCOPED_TRACE(c.processor);
    if (!c.want) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].preset_name, *c.want);
    EXPECT_EQ(found[0].track_name, "Lead");
    EXPECT_EQ(found[0].plugin_name, "Serum 2");
  }
  auto full = presets_of(in_track("Lead", vst3_device("Serum 2", serum2_state(SERUM_HEADER))));
  ASSERT_EQ(full.size(), 1u);
  // The position is copied from the result, since it depends on the fixture's text; the other
  // fields are really compared. "Leads" in fifth place shows that presetDescription fills the
  // bank.
  EXPECT_EQ(full[0], (TrackPreset{"Lead", "Serum 2", "Glass", "Ann", "Leads", "abc", "2.0.1", full[0].position}));
}

TEST(TrackPresets, VitalAndMassiveByPluginName) {
  const std::string vital = R"({"author":"Bo","preset_name":"Wobble","preset_style":"Bass"})";
  // Three stray bytes come first, so the strings do not start at offset 0 and have to be searched
  // for. The triple wanted is "Deep Pad", "Cy", "Bank A": name, author, and a third string that
  // must not be reported as the bank.
  std::string massive = "\x01\x02\x03" + massive_string(u"Pad") + massive_string(u"") + massive_string(u"") +
                        massive_string(u"Deep Pad") + massive_string(u"Cy") + massive_string(u"Bank A") + "tail";
  struct Case {
    std::string plugin, state;
    std::optional<std::string> name, author, bank;
  };
  // The plug-in name picks the decoder: "VITAL" matches whatever its case, but "Vital2" and
  // "massive2" give nothing although their states are readable. The last state needs the explicit
  // length 6, because its zero bytes would otherwise end the string after one byte.
  const Case cases[] = {
      {"VITAL", vital, "Wobble", "Bo", "Bass"},
      {"Vital2", vital, std::nullopt, {}, {}},
      {"Massive", massive, "Deep Pad", "Cy", std::nullopt},  // the first triple has an empty third string
      {"massive2", massive, std::nullopt, {}, {}},
      {"Massive", std::string("\x01\x00\x00\x00\x01\x00", 6) + massive_string(u"A") + massive_string(u"B") +
                      massive_string(u"C"), "A", "B", std::nullopt},  // a control character first, then a triple
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plugin);
    auto found = presets_of(in_track("Keys", vst3_device(c.plugin, c.state)));
    if (!c.name) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].preset_name, *c.name);
    EXPECT_EQ(found[0].preset_author, c.author);
    EXPECT_EQ(found[0].preset_bank, c.bank);
    EXPECT_EQ(found[0].state_hash, std::nullopt);
  }
}

TEST(TrackPresets, HexStates) {
  EXPECT_EQ(decode_hex_state(" 4a\t6B\r\n"), (std::vector<uint8_t>{0x4A, 0x6B}));
  // An empty state decodes to an empty vector, which is a success and differs from the empty
  // optional that bad input gives.
  EXPECT_EQ(decode_hex_state(""), std::vector<uint8_t>{});
  EXPECT_FALSE(decode_hex_state("ABC"));   // odd digit count
  EXPECT_FALSE(decode_hex_state("AG"));    // not a digit
  // These 131,072 digits decode to exactly 65,536 bytes. The added "ZZ1" is both not hexadecimal
  // and odd in length, so reading past the cap would turn the result into a failure.
  std::string huge(2 * STATE_CAP, 'A');
  auto capped = decode_hex_state(huge + "ZZ" + "1");  // stops before the junk
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), STATE_CAP);

  // A state far above 64 KiB whose header lies beyond the cap gives nothing; inside it, a preset.
  std::string padding(STATE_CAP, 'x');
  // The padding alone fills bytes 0 to 65,535, so the marker starts at the first byte that is
  // dropped. With the order reversed the header is complete, and cutting off the padding does no
  // harm.
  EXPECT_TRUE(presets_of(in_track("T", vst3_device("S", padding + serum2_state(SERUM_HEADER)))).empty());
  EXPECT_EQ(presets_of(in_track("T", vst3_device("S", serum2_state(SERUM_HEADER) + padding))).size(), 1u);
}

TEST(TrackPresets, NativePresetFiles) {
  struct Case {
    std::string tag, path;
    std::optional<std::string> want;
  };
  // A Drum Rack name followed by a dash and digits is a default name, in any case, and so is the
  // bare name. The dash needs at least one digit after it, so "Drum Rack-" stays a preset. Paths
  // may use backslashes, blanks around the name go, and just the last extension is removed.
  const Case cases[] = {
      {"DrumGroupDevice", "/u/Presets/Drum Rack-12.adg", std::nullopt},
      {"DrumGroupDevice", "/u/Presets/drum rack.adg", std::nullopt},
      {"DrumGroupDevice", "/u/Presets/Drum Rack-Dusty.adg", "Drum Rack-Dusty"},
      {"DrumGroupDevice", "/u/Presets/Drum Rack-.adg", "Drum Rack-"},
      {"Operator", "C:\\Presets\\ Glass Bells .adv", "Glass Bells"},
      {"InstrumentVector", "/p/Pluck.v2.adv", "Pluck.v2"},
      {"OriginalSimpler", "/p/.adv", std::nullopt},
      {"Reverb", "/p/Hall.adv", std::nullopt},  // not an instrument the reader knows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = presets_of(in_track("Drums", native_device(c.tag, c.path)));
    if (!c.want) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].preset_name, *c.want);
    EXPECT_EQ(found[0].track_name, "Drums");
  }
  // Live's default preset is no choice of the producer.
  std::string with_default = "<Operator Id=\"0\">\r\n<LastPresetRef>\r\n<Value>\r\n<AbletonDefaultPresetRef Id=\"0\">\r\n" +
                             file_ref("/x/Bright.adv") + "</AbletonDefaultPresetRef>\r\n</Value>\r\n</LastPresetRef>\r\n</Operator>\r\n";
  // The path inside would give the name "Bright", so it is the AbletonDefaultPresetRef element
  // around it that rules the preset out.
  EXPECT_TRUE(presets_of(in_track("A", with_default)).empty());
}

TEST(TrackPresets, TracksOrderAndNesting) {
  // A device before any track has no track; a rack holding an Operator gives both, in order.
  std::string before = native_device("Operator", "/p/Early.adv");
  // native_device writes the preset reference ahead of the inner devices, which is why "Outer"
  // comes before "Inner" in the result.
  std::string nested = rack("InstrumentGroupDevice", "InstrumentBranch",
                            {native_device("Operator", "/p/Inner.adv") + vst3_device("Vital", R"({"preset_name":"V1"})")},
                            "/p/Outer.adg");
  // The early device stands even before the XML declaration, so read_presets has to cope with text
  // that is not one well-formed document.
  std::string xml = before + live_set(track("MidiTrack", "One", devices(nested)) +
                                      track("AudioTrack", "Two", devices(native_device("Collision", "/p/Bell.adv"))));
  auto found = presets_of(xml);
  std::vector<std::pair<std::optional<std::string>, std::string>> got;
  for (const auto& p : found) got.emplace_back(p.track_name, p.preset_name);
  using P = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(got, (std::vector<P>{{std::nullopt, "Early"}, {"One", "Outer"}, {"One", "Inner"}, {"One", "V1"}, {"Two", "Bell"}}));
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](auto& a, auto& b) { return a.position < b.position; }));

  // Absent values are written as null and keep their keys, and the position is left out. The
  // plug-in name of a rack comes from its element.
  EXPECT_EQ(track_preset_json(found[1]).dump(), R"({"track_name":"One","plugin_name":"Instrument Rack","preset_name":"Outer",)"
                        R"("preset_author":null,"preset_bank":null,"state_hash":null,"plugin_version":null})");
}

// Racks of one kind nested thousands deep: each element's end is found once, not rescanned.
TEST(TrackPresets, DeeplyNestedRacksOfOneKind) {
  const int deep = 3000;
  std::string open, close;
  for (int i = 0; i < deep; ++i) {
    open += "<InstrumentGroupDevice Id=\"0\"><Branches><InstrumentBranch Id=\"0\"><DeviceChain><Devices>";
    close += "</Devices></DeviceChain></InstrumentBranch></Branches></InstrumentGroupDevice>";
  }
  std::string inner = rack("InstrumentGroupDevice", "InstrumentBranch", {native_device("Operator", "/p/Deep.adv")}, "/p/Inner.adg");
  auto found = presets_of(in_track("Deep", open + inner + close));
  // Every outer rack has no preset of its own, so its first preset reference is the inner one's.
  ASSERT_EQ(found.size(), size_t(deep) + 2);
  // Indexes 0 to 2999 are the outer racks, 3000 is the inner rack itself and 3001 its Operator,
  // which makes the 3002 entries.
  EXPECT_EQ(found[deep].preset_name, "Inner");
  EXPECT_EQ(found[deep + 1].preset_name, "Deep");
}

}  // namespace
}  // namespace tavrin::als_presets
