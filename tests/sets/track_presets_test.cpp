/*
 * Checks which presets read_presets finds in the XML of a set, in what order and with which
 * fields. Most input is built by nesting helpers: state bytes from serum2 or massive_string, or
 * plain JSON, are written as hex by live_hex inside plugin, and plugin or native devices go inside
 * track. decode_hex_state is also tested by itself. The tests on real files are skipped when that
 * data is absent; the broad ones among them know no exact answers and rely on expect_sane.
 */
#include "sets/track_presets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

#include "sets/als_presets.hpp"
#include "support/test_support.hpp"

namespace tavrin::als_presets {
namespace {
namespace fs = std::filesystem;

// Upper-case hex wrapped at 80 characters with tab indentation and CRLF, as Live writes states.
std::string live_hex(std::string_view bytes) {
  static const char* DIGITS = "0123456789ABCDEF";
  std::string out = "\r\n";
  // Counts hex digits, not tabs. Each byte adds two, so a line is full at exactly 40 bytes.
  size_t column = 0;
  for (unsigned char b : bytes) {
    if (column == 0) out += "\t\t\t\t";
    // b is unsigned, so the shift gives 0 to 15 even for bytes above 0x7F; a signed char could
    // give a negative index.
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
    column += 2;
    if (column == 80) {
      out += "\r\n";
      column = 0;
    }
  }
  // Closes a partly filled line only. After 40 bytes the loop has already ended the line and
  // column is 0; 41 bytes leave a second line to close here.
  if (column) out += "\r\n";
  return out + "\t\t\t";
}

// Writes the controller state before the processor state. Left out, the controller state holds
// only white space. The name goes in unescaped, so it must not contain quotes or XML signs.
std::string plugin(std::string_view name, std::string_view processor, std::string_view controller = "") {
  return "<PluginDevice Id=\"1\"><PluginDesc><Vst3PluginInfo Id=\"0\"><Name Value=\"" + std::string(name) +
         "\" /><Preset><Vst3Preset Id=\"2\"><ControllerState>" + live_hex(controller) + "</ControllerState><ProcessorState>" +
         live_hex(processor) + "</ProcessorState></Vst3Preset></Preset></Vst3PluginInfo></PluginDesc></PluginDevice>";
}

std::string track(std::string_view name, std::string_view devices) {
  return "<MidiTrack Id=\"1\"><Name><EffectiveName Value=\"" + std::string(name) + "\" /></Name><Devices>" +
         std::string(devices) + "</Devices></MidiTrack>";
}

// Builds a native device whose preset is known only by its file path. default_inside adds a
// default-preset mark within the file reference, and the reader is then expected to report no
// preset.
std::string native(std::string_view tag, std::string_view preset_path, bool default_inside = false) {
  std::string ref = "<LastPresetRef><Value><FilePresetRef Id=\"0\"><FileRef><RelativePathType Value=\"6\" />"
                    "<RelativePath Value=\"" + std::string(preset_path) + "\" /><Path Value=\"/Lib/" +
                    std::string(preset_path) + "\" /></FileRef>" +
                    (default_inside ? "<AbletonDefaultPresetRef Id=\"1\" />" : "") + "</FilePresetRef></Value></LastPresetRef>";
  return "<" + std::string(tag) + " Id=\"3\">" + ref + "</" + std::string(tag) + ">";
}

// The literal contains zero bytes, so its length of 12 is given; without it the string would end
// after "XferJson".
std::string serum2(std::string_view header) { return std::string("XferJson\0\x12\x01\0", 12) + std::string(header) + "\x00\x01rest"; }

// Writes a four-byte count of UTF-16 units, lowest byte first, then each unit low byte first.
// u"Bass" becomes 04 00 00 00 42 00 61 00 73 00 73 00, and an empty string is four zero bytes.
std::string massive_string(std::u16string_view s) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xFF);
  for (char16_t c : s) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

std::vector<std::string> names(const std::vector<TrackPreset>& presets) {
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.preset_name);
  return out;
}

TEST(ReadPresets, StatesAndDecodersInOrder) {
  std::string lead = serum2(R"({"product":"Serum2","presetName":"Lead","presetAuthor":"","hash":"h1","productVersion":"2.0"})");
  std::string other = serum2(R"({"product":"Serum2","presetName":"Other"})");
  // An empty expected list means the device is passed over without error. The Serum 2 cases show
  // that product is matched by case, that a repeated presetName or a hash that is not a string
  // rejects the header, and that a brace inside a quoted value does not end it. For drum racks,
  // "Drum Rack" with or without a number counts as a default name in any letter case, while "Drum
  // Rack-Dusty" and "Drum Rack-" are real names.
  struct Case {
    std::string device;
    std::vector<std::string> expected;
  } cases[] = {
      {plugin("Serum 2", lead, "no preset here"), {"Lead"}},  // controller state gives nothing, processor does
      {plugin("Serum 2", lead, other), {"Other"}},            // both: the controller state wins
      {plugin("Serum 2", serum2(R"({"product":"serum2","presetName":"X"})")), {}},
      {plugin("Serum 2", serum2(R"({"product":"Serum2","presetName":""})")), {}},
      {plugin("Serum 2", serum2(R"({"product":"Serum2","presetName":"A","presetName":"B"})")), {}},
      {plugin("Serum 2", serum2(R"({"product":"Serum2","presetName":"A","hash":5})")), {}},
      {plugin("Serum 2", serum2(R"({"product":"Serum2","presetName":"A","other":{"x":[1,"}"]}})")), {"A"}},
      {plugin("VITAL", R"({"author":"me","preset_name":"Pad","preset_style":"Keys"})"), {"Pad"}},
      {plugin("Vital2", R"({"preset_name":"Pad"})"), {}},
      {plugin("Massive", "xx" + massive_string(u"Bass") + massive_string(u"") + massive_string(u"Lib")), {"Bass"}},
      {plugin("massive2", massive_string(u"Bass") + massive_string(u"") + massive_string(u"Lib")), {}},
      // First two strings valid, third empty at offset 0: the scan goes on and finds "B", "", "Late".
      {plugin("Massive", massive_string(u"A") + massive_string(u"B") + massive_string(u"") + massive_string(u"Late")),
       {"B"}},
      {plugin("Massive", massive_string(u"A\x01") + massive_string(u"B") + massive_string(u"C") + massive_string(u"D")), {"B"}},
      {plugin("Massive", massive_string(u"A\x01") + massive_string(u"B") + massive_string(u"C")), {}},
      {native("DrumGroupDevice", "Drums/Drum Rack.adg"), {}},
      {native("DrumGroupDevice", "Drums/drum rack-12.adg"), {}},
      {native("DrumGroupDevice", "Drums/Drum Rack-Dusty.adg"), {"Drum Rack-Dusty"}},
      {native("DrumGroupDevice", "Drums/Drum Rack-.adg"), {"Drum Rack-"}},
      {native("Operator", "Ops\\ Bright Bell .adv"), {"Bright Bell"}},
      {native("Operator", "Bright Bell.adv", true), {}},
  };
  for (const auto& c : cases) {
    auto presets = read_presets(track("Track 1", c.device));
    // The message shows only the first 200 characters of the device, since hex states can be long.
    EXPECT_EQ(names(presets), c.expected) << c.device.substr(0, 200);
    for (const auto& p : presets) EXPECT_EQ(p.track_name, "Track 1");
  }
}

TEST(ReadPresets, FieldsTracksAndOrder) {
  std::string lead = serum2(R"({"product":"Serum2","presetName":"Lead","presetAuthor":"","presetDescription":"Bank","hash":"h1","productVersion":"2.0"})");
  // Places one device before any track, two in a named track and one in a track with an empty
  // name, so that document order and the choice of track name are tested together.
  std::string xml = "<Ableton>" + native("Operator", "Early.adv") +
                    track("Keys", native("InstrumentGroupDevice", "Racks/Big Rack.adg") + plugin("Serum 2", lead)) +
                    "<AudioTrack Id=\"9\"><EffectiveName Value=\"\" />" + native("OriginalSimpler", "Kick.adv") + "</AudioTrack>" +
                    "</Ableton>";
  auto presets = read_presets(xml);
  ASSERT_EQ(names(presets), (std::vector<std::string>{"Early", "Big Rack", "Lead", "Kick"}));
  EXPECT_EQ(presets[0].track_name, std::nullopt);  // before the first track
  EXPECT_EQ(presets[1].plugin_name, "Instrument Rack");
  EXPECT_EQ(presets[2].plugin_name, "Serum 2");
  EXPECT_EQ(presets[3].track_name, "Keys");  // the audio track has no readable name: the track before it
  // Compares the dumped text, which fixes key order too. The empty presetAuthor must become null,
  // and presetDescription supplies preset_bank.
  EXPECT_EQ(track_preset_json(presets[2]).dump(),
            R"({"track_name":"Keys","plugin_name":"Serum 2","preset_name":"Lead","preset_author":null,)"
            R"("preset_bank":"Bank","state_hash":"h1","plugin_version":"2.0"})");
}

TEST(DecodeHexState, WhiteSpaceOddDigitsAndCap) {
  EXPECT_EQ(decode_hex_state(" 0a\r\n\tFF ").value(), (std::vector<unsigned char>{0x0A, 0xFF}));
  // Empty text is a success with zero bytes, unlike an odd digit count or a character that is not
  // hex.
  EXPECT_EQ(decode_hex_state("").value().size(), 0u);
  EXPECT_FALSE(decode_hex_state("0A0").has_value());
  EXPECT_FALSE(decode_hex_state("0G").has_value());
  // Past 65,536 bytes the rest is ignored, even when it is not hex.
  EXPECT_EQ(decode_hex_state(std::string(131072, 'A') + "zz!").value().size(), 65536u);
}

TEST(ReadPresets, RealPresetFilesInsideStates) {
  SKIP_WITHOUT_REAL_TESTDATA();
  std::string root = tavrin::test::real_testdata().string();
  std::string serum = test::read_file(root + "/CharlesBT__node-serum2-preset-packager/test/decode/temp1.SerumPreset");
  std::string vital = test::read_file(root + "/jpriebe__qub1t-vital-presets/Presets/vol1/ba.collusion.vital");
  auto presets = read_presets(track("Synths", plugin("Serum 2", serum) + plugin("Vital", vital)));
  // Stops the test here on a wrong count, because the checks below index the list.
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].preset_name, "temp1");
  EXPECT_EQ(presets[0].preset_author, std::nullopt);
  EXPECT_EQ(presets[0].preset_bank, std::nullopt);
  EXPECT_EQ(presets[0].state_hash, "f7e5b9fc64e4a1f69aff9b8cef5bbb81");
  EXPECT_EQ(presets[0].plugin_version, "2.0.19");
  EXPECT_EQ(presets[1].preset_name, "ba.collusion");
  EXPECT_EQ(presets[1].preset_author, "qub1t");
  EXPECT_EQ(presets[1].preset_bank, "Bass");
  EXPECT_EQ(presets[1].state_hash, std::nullopt);
}

// Equal neighbouring positions are allowed and an empty list passes. The i > 0 guard keeps i - 1
// from wrapping around, as i is unsigned.
void expect_sane(const std::vector<TrackPreset>& presets) {
  for (size_t i = 0; i < presets.size(); ++i) {
    EXPECT_FALSE(presets[i].preset_name.empty());
    if (i > 0) {
      EXPECT_LE(presets[i - 1].position, presets[i].position);
    }
  }
}

std::vector<std::string> real_set_texts() {
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".als") continue;
    auto xml = read_set_xml(entry.path().string());
    // A set that read_set_xml refuses is still used, as its raw file bytes, so callers also feed
    // read_presets text that is not XML.
    texts.push_back(xml ? std::move(*xml).release() : test::read_file(entry.path()));
  }
  return texts;
}

TEST(ReadPresets, EveryRealSetGivesASaneList) {
  SKIP_WITHOUT_REAL_TESTDATA();
  size_t found = 0;
  for (const auto& text : real_set_texts()) {
    auto presets = read_presets(text);
    expect_sane(presets);
    found += presets.size();
  }
  // An empty list counts as sane, so without this check a reader that found nothing anywhere would
  // pass.
  EXPECT_GT(found, 0u);
}

// Seeded damage over real and generated sets: the reader must only ever return sane lists.
TEST(ReadPresets, SurvivesSeededMutations) {
  SKIP_WITHOUT_REAL_TESTDATA();
  std::string root = tavrin::test::real_testdata().string();
  std::string serum = test::read_file(root + "/CharlesBT__node-serum2-preset-packager/test/decode/temp1.SerumPreset");
  std::string vital = test::read_file(root + "/jpriebe__qub1t-vital-presets/Presets/vol1/ba.collusion.vital");
  std::vector<std::string> inputs = {
      track("T", plugin("Serum 2", serum) + plugin("Vital", vital) +
                     plugin("Massive", massive_string(u"N") + massive_string(u"A") + massive_string(u"L")) +
                     native("DrumGroupDevice", "Kit.adg")),
      track("Big", plugin("Vital", vital + vital + std::string(200000, '\x7f'))),
  };
  // Empty texts must stay out: the damage below takes remainders by text.size(), and a remainder
  // by zero is undefined.
  for (auto& text : real_set_texts())
    if (!text.empty() && text.size() < 400'000) inputs.push_back(std::move(text));

  // One generator serves all inputs in turn, so the damage done to an input also depends on the
  // inputs before it and their order.
  std::mt19937_64 rng(20261213);
  for (const auto& input : inputs) {
    for (int round = 0; round < 24; ++round) {
      // Each round starts from the intact input, so damage does not build up. The 24 rounds give
      // each of the four kinds six turns.
      std::string text = input;
      switch (round % 4) {
        // The + 1 lets the cut fall anywhere from an empty text to the full, uncut length.
        case 0: text.resize(rng() % (text.size() + 1)); break;  // truncated
        case 1: {  // flipped bytes, preferring the inside of hex states
          for (int k = 0; k < 16; ++k) {
            size_t at = text.find("State>", rng() % text.size());
            if (at == std::string::npos) at = rng() % text.size();
            // Skips the six characters of "State>" and goes up to 199 further. The minimum holds
            // the index on the last byte when the match lies near the end.
            at = std::min(text.size() - 1, at + 6 + rng() % 200);
            text[at] = static_cast<char>(rng());
          }
          break;
        }
        case 2: {  // odd digit counts: drop one hex digit after a state opening
          size_t at = text.find("State>\r\n\t\t\t\t", rng() % text.size());
          if (at != std::string::npos) text.erase(at + 10, 1);
          break;
        }
        // Inserts a closing tag without its opening, an element never closed and a tag cut off
        // before its end, at a random place.
        case 3: text.insert(rng() % text.size(), "</DrumGroupDevice><LastPresetRef><Vst3PluginInfo"); break;
      }
      expect_sane(read_presets(text));
    }
  }
}

}  // namespace
}  // namespace tavrin::als_presets
