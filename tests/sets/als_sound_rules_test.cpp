/*
 * Checks the rules that turn raw devices, samples and tracks into the names, roles and drum
 * entries of a set's sound, using hand-built values in place of set text. The first tests feed
 * tables of strings to the naming functions. The later ones build device lists and pass them
 * through chain_device, links and drum_rules, which rely on those names. Tracks, chains, pads and
 * sample hits refer to one another by index into shared vectors, so the order in which a test
 * fills a vector is part of its meaning.
 */
#include <gtest/gtest.h>

#include "sets/als_sound.hpp"

namespace tavrin::als_sound {
namespace {

TEST(SoundNaming, NativeNamesFromTableElseWordsAtCapitals) {
  // Without a table entry, digits at the end go first and then a blank is put before each later
  // capital: "Filter2Pole12" becomes "Filter2Pole" and then "Filter2 Pole", keeping the inner 2.
  // "Eq8" and "Chorus2" must come from the table, since the rule would give "Eq" and "Chorus". A
  // tag of digits alone leaves an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"AutoPan", "Auto Pan"},           {"Delay", "Delay"},
      {"Compressor2", "Compressor"},     {"Echo1", "Echo"},
      {"Eq8", "EQ Eight"},               {"Chorus2", "Chorus-Ensemble"},
      {"GlueCompressor", "Glue Compressor"}, {"MultibandDynamics", "Multiband Dynamics"},
      {"123", ""},                       {"DrumGroupDevice", "Drum Rack"},
      {"MxDeviceMidiEffect", "Max MIDI Effect"}, {"AudioEffectGroupDevice", "Audio Effect Rack"},
      {"Reverb", "Reverb"},              {"Filter2Pole12", "Filter2 Pole"},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(native_name(tag), want) << tag;
}

TEST(SoundNaming, PluginNamesLoseOneBitnessSuffix) {
  // The suffix needs a separator or a bracket before it, so a plug-in called "x64" keeps its name
  // while "_x64" becomes empty. One pass removes one suffix: "Serum_64_x64" stops at "Serum_64".
  // The 3 of "Pro-Q 3" is no bitness and stays.
  const std::pair<std::string, std::string> cases[] = {
      {" Diva(x64) ", "Diva"}, {"x64", "x64"},          {"_x64", ""},
      {"Serum_x64", "Serum"},  {"Serum x64", "Serum"},  {"Serum (x64)", "Serum"},
      {"Serum_64", "Serum"},   {"Serum (64 bit)", "Serum"}, {"Serum_64_x64", "Serum_64"},
      {"Pro-Q 3", "Pro-Q 3"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(clean_plugin_name(name), want) << name;
}

TEST(SoundNaming, SampleNamesLoseLiveTimeStamp) {
  // Despite its name, kick_name handles the stem of any sample. The stamp must be the last
  // bracket, after a blank, with a date and exactly six digits; otherwise the text stays as it is.
  // Outer blanks are trimmed along with the stamp.
  const std::pair<std::string, std::string> cases[] = {
      {"Kick 1 [2021-05-16 172610]", "Kick 1"},
      {"  Snare 01 [2021-05-16 172610]  ", "Snare 01"},
      {"Kick 1 [take 2]", "Kick 1 [take 2]"},
      {"Kick 1 [2021-05-16 17261]", "Kick 1 [2021-05-16 17261]"},  // one digit short
      {"Kick 1 [2021-05-16 1726100]", "Kick 1 [2021-05-16 1726100]"},  // one digit too many
      {"Kick [a] [2021-05-16 172610]", "Kick [a]"},
      {"[2021-05-16 172610]", "[2021-05-16 172610]"},              // no blank before the bracket
      {"Bass", "Bass"},
  };
  for (const auto& [stem, want] : cases) EXPECT_EQ(kick_name(stem), want) << stem;
}

TEST(SoundNaming, FileStemsAndLiveRenders) {
  // Both slashes separate folders, whatever the platform. A dot that starts the file name is no
  // extension, so ".hidden" stays whole and "a/.b.wav" loses just ".wav". A path ending in a slash
  // has an empty stem.
  const std::pair<std::string, std::string> stems[] = {
      {"/a/b/Kick.wav", "Kick"},  {"C:\\x\\Snare.aif", "Snare"}, {".hidden", ".hidden"},
      {"a/.b.wav", ".b"},         {"a/b.c.wav", "b.c"},          {"a/b/", ""},
      {"noext", "noext"},
  };
  for (const auto& [path, want] : stems) EXPECT_EQ(file_stem(path), want) << path;

  // The folder match ignores case and accepts both slashes. Imported samples lie under the same
  // Samples folder but are the producer's own choice of material, so they are no renders.
  EXPECT_TRUE(is_live_render("/P/Samples/Recorded/x.wav"));
  EXPECT_TRUE(is_live_render("C:\\P\\samples\\Processed\\Freeze\\y.wav"));
  EXPECT_TRUE(is_live_render("/P/Samples/Processed/Bounce/z.wav"));
  EXPECT_FALSE(is_live_render("/P/Samples/Imported/x.wav"));
  EXPECT_FALSE(is_live_render("Samples/Recorded/x.wav"));  // no folder before it
}

TEST(SoundNaming, SetOnceKeepsFirstNonBlank) {
  std::optional<std::string> slot;
  // A blank value must not take the slot, or the real name that follows would be lost.
  set_once(slot, "   ");
  EXPECT_FALSE(slot);
  set_once(slot, "  Lead ");
  set_once(slot, "Other");
  EXPECT_EQ(slot, "Lead");
}

TEST(SoundNaming, DrumVocabulary) {
  struct Case {
    const char* text;
    bool kick;
    bool snare;
  };
  // Words are matched whole, with digits and underscores ending a word: "Kick2" and "BD_03" are
  // kicks, "kicker" is not. A further word can cancel the match, as "Loop", "Fill", "Top" and
  // "Hat" do here, though "roll" does not. A text naming both parts, such as "Kick+Snare", counts
  // for neither.
  const Case cases[] = {
      {"Kick 01", true, false},    {"BD_03", true, false},       {"Kick Loop", false, false},
      {"Kick+Snare", false, false}, {"Snare Fill", false, false}, {"Top Kick", false, false},
      {"kicker", false, false},     {"Kick2", true, false},       {"Bass Drum", true, false},
      {"SD 4", false, true},        {"Snares", false, true},      {"snare_roll", false, true},
      {"Perc 4", false, false},     {"Hats", false, false},       {"Kick Hat", false, false},
      {"KICK", true, false},        {"Snr", false, true},         {"Kik", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_part(DrumPart::Kick, c.text), c.kick) << c.text;
    EXPECT_EQ(names_part(DrumPart::Snare, c.text), c.snare) << c.text;
  }
}

// Leaves the other fields at their defaults, so a test sets just what its rule looks at.
Device dev(std::string tag) {
  Device d;
  d.tag = std::move(tag);
  return d;
}

TEST(SoundNaming, ChainDeviceKindsNamesAndPresets) {
  std::vector<Device> none;
  struct Case {
    Device device;
    ChainDevice want;
  };
  // Takes the device by value and returns the edited copy, which lets each table row build its
  // device in one expression.
  auto with = [](Device d, auto edit) {
    edit(d);
    return d;
  };
  // The wanted values are name, kind, role, preset and branches. A preset that repeats the
  // device's name, alone or with a dash and digits, is dropped; "Operator-" has no digits and is
  // kept. For a rack the user's name beats the preset, and the preset serves as the name instead
  // of filling its own field. The role is "effect" even for an Operator, because chain_device does
  // not know the place in a chain; links sets it.
  const Case cases[] = {
      {with(dev("Operator"), [](Device& d) { d.preset = "Operator"; }), {"Operator", "native", "effect", {}, {}}},
      {with(dev("Operator"), [](Device& d) { d.preset = "operator-3"; }), {"Operator", "native", "effect", {}, {}}},
      {with(dev("Operator"), [](Device& d) { d.preset = "Operator-"; }),
       {"Operator", "native", "effect", "Operator-", {}}},
      {with(dev("Operator"), [](Device& d) { d.preset = "Glass Bells"; }),
       {"Operator", "native", "effect", "Glass Bells", {}}},
      {with(dev("InstrumentGroupDevice"), [](Device& d) { d.user_name = "Keys"; d.preset = "Pad"; }),
       {"Keys", "rack", "effect", {}, {}}},
      {with(dev("InstrumentGroupDevice"), [](Device& d) { d.preset = "Pad"; }), {"Pad", "rack", "effect", {}, {}}},
      {dev("InstrumentGroupDevice"), {"Instrument Rack", "rack", "effect", {}, {}}},
      {with(dev("DrumGroupDevice"), [](Device& d) { d.preset = "Drum Rack-12"; }),
       {"Drum Rack", "rack", "effect", {}, {}}},
      {with(dev("MxDeviceInstrument"), [](Device& d) { d.patch_name = "Grain Synth"; }),
       {"Grain Synth", "max", "effect", {}, {}}},
      {dev("MxDeviceAudioEffect"), {"Max Audio Effect", "max", "effect", {}, {}}},
      {with(dev("PluginDevice"), [](Device& d) { d.plugin_name = "Serum_x64"; d.preset = "x"; }),
       {"Serum", "plugin", "effect", {}, {}}},
      {dev("AuPluginDevice"), {"Unnamed plugin", "plugin", "effect", {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(chain_device(c.device, none), c.want) << c.device.tag;
}

TEST(SoundNaming, RolesAlongChains) {
  std::vector<Device> devices = {dev("MidiArpeggiator"), dev("Operator"), dev("Reverb"), dev("Eq8")};
  // `after` says that the chain starts behind the instrument, as on an audio track, so no device
  // in it can be given the instrument role.
  auto roles = [&](std::vector<size_t> chain, bool after) {
    std::vector<std::string> out;
    for (const auto& d : links(chain, devices, after)) out.push_back(d.role);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(roles({0, 1, 2}, false), (V{"midi", "instrument", "effect"}));  // MIDI track
  EXPECT_EQ(roles({2, 3}, true), (V{"effect", "effect"}));                  // audio track
  // The role follows the place and not the device: the Reverb comes first and is the instrument,
  // which leaves the Operator as an effect.
  EXPECT_EQ(roles({2, 1}, false), (V{"instrument", "effect"}));             // first other device plays

  // Inside an Instrument Rack chains start before the instrument; other racks are all effects.
  devices.push_back(dev("InstrumentGroupDevice"));
  // This rack is index 4 and the next one index 5. The second chain holds just the EQ, which
  // therefore takes the instrument role.
  devices.back().branches = {{0, 1, 2}, {3}};
  devices.push_back(dev("AudioEffectGroupDevice"));
  devices.back().branches = {{2, 3}};
  auto rack = chain_device(devices[4], devices);
  ASSERT_EQ(rack.branches.size(), 2u);
  EXPECT_EQ(rack.branches[0][0].role, "midi");
  EXPECT_EQ(rack.branches[0][1].role, "instrument");
  EXPECT_EQ(rack.branches[1][0].role, "instrument");
  auto fx = chain_device(devices[5], devices);
  EXPECT_EQ(fx.branches[0][0].role, "effect");
  EXPECT_TRUE(chain_device(devices[1], devices).branches.empty());
}

TEST(SoundNaming, RacksThousandsDeepStopDescending) {
  std::vector<Device> devices;
  const size_t deep = 5000;
  // Rack i holds rack i + 1, and the last one holds nothing. The count must exceed MAX_RACK_DEPTH,
  // or the cut would not be reached.
  for (size_t i = 0; i < deep; ++i) {
    devices.push_back(dev("AudioEffectGroupDevice"));
    if (i + 1 < deep) devices.back().branches = {{i + 1}};
  }
  auto top = chain_device(devices[0], devices);
  size_t levels = 0;
  // Walks down the first device of the first branch in a loop. It ends on a rack without branches
  // or with an empty first branch, so either form of the cut is accepted.
  for (const ChainDevice* at = &top; !at->branches.empty() && !at->branches[0].empty(); at = &at->branches[0][0])
    ++levels;
  EXPECT_EQ(levels, MAX_RACK_DEPTH);
}

// Holds the lists drum_rules reads together. A track lists device indexes, a pad gives its track's
// index, and a hit gives an optional pad index first and its track's index last, so reordering one
// list changes what the others point at.
struct DrumFixture {
  std::vector<Track> tracks;
  std::vector<Device> devices;
  std::vector<Branch> pads;
  std::vector<SampleHit> hits;
  std::vector<TrackPreset> presets;

  std::vector<DrumUse> run(DrumPart part) const { return drum_rules(part, tracks, devices, pads, hits, presets); }
};

TEST(SoundDrums, SamplesPadsAndTracks) {
  DrumFixture f;
  // Device 0, the Operator, belongs to track 1, "Kick"; the pads and the first three hits belong
  // to track 0, "Drums".
  f.tracks = {{"midi", {}, "Drums"}, {"midi", {0}, "Kick"}, {"midi", {1}, "Kick 2"}, {"midi", {2}, "Snare"}};
  f.devices = {dev("Operator"), dev("DrumGroupDevice"), dev("InstrumentGroupDevice")};
  f.devices[0].track = 1;
  f.pads = {{"Snare", 0}, {"Kick", 0}, {"Clap", 0}, {"Kick", 0}};
  f.hits = {
      {0, "/s/Kick 2.wav", "Drum Rack pad", 0},          // own name counts on a pad named Snare
      {1, "/s/Perc 4.wav", "Drum Rack pad", 0},          // names another part: no kick
      {std::nullopt, "/s/KICK.wav", "Audio clip", 0},    // same name as an earlier one, any case
      {std::nullopt, "/P/Samples/Recorded/Take 1.wav", "Audio clip", 1},  // render on track Kick: no
  };
  f.presets = {{"Kick", "Operator", "Punchy", {}, {}, {}, {}, 10}};
  auto kicks = f.run(DrumPart::Kick);
  ASSERT_EQ(kicks.size(), 3u);
  EXPECT_EQ(kicks[0], (DrumUse{"Kick 2", "sample", "Drums", "/s/Kick 2.wav", "Drum Rack pad"}));
  EXPECT_EQ(kicks[1], (DrumUse{"KICK", "sample", "Drums", "/s/KICK.wav", "Audio clip"}));
  // Pad 3 "Kick" holds no sample but its name repeats "KICK": the first entry wins. Track "Kick"
  // gives its Operator named after the track's preset; track "Kick 2" holds a Drum Rack: nothing.
  EXPECT_EQ(kicks[2], (DrumUse{"Punchy", "track", "Kick", std::nullopt, "Operator"}));

  // The sample "Kick 2" lies on the pad named Snare, yet it must not appear here: the sample's own
  // name outranks the pad's.
  auto snares = f.run(DrumPart::Snare);
  ASSERT_EQ(snares.size(), 1u);  // pad Snare holds a hit; track Snare is an Instrument Rack
  EXPECT_EQ(snares[0], (DrumUse{"Instrument Rack", "track", "Snare", std::nullopt, "Instrument Rack"}));
}

TEST(SoundDrums, TrackEntriesByInstrumentKind) {
  DrumFixture f;
  // The kick track has an EQ before its instrument, so the first device cannot simply be taken.
  // "Kicker" would fail the drum words, which shows that the track's name selects the entry and
  // the patch just names it.
  f.tracks = {{"midi", {0, 1}, "Kick"}, {"midi", {2}, "Snare"}, {"midi", {3}, "BD"}};
  f.devices = {dev("Eq8"), dev("MxDeviceInstrument"), dev("PluginDevice"), dev("Reverb")};
  f.devices[1].patch_name = "Kicker";
  f.devices[2].plugin_name = "Diva(x64)";
  auto kicks = f.run(DrumPart::Kick);
  ASSERT_EQ(kicks.size(), 1u);  // BD has no instrument
  EXPECT_EQ(kicks[0], (DrumUse{"Kicker", "track", "Kick", std::nullopt, "Max for Live instrument"}));
  auto snares = f.run(DrumPart::Snare);
  ASSERT_EQ(snares.size(), 1u);
  EXPECT_EQ(snares[0], (DrumUse{"Diva", "track", "Snare", std::nullopt, "Diva"}));
}

}  // namespace
}  // namespace tavrin::als_sound
