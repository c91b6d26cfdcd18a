// The set sound reader over small generated sets, every real set, damaged texts, and its cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "sets/als_presets.hpp"
#include "sets/als_sound.hpp"
#include "sets/als_sound_fixture.hpp"
#include "sets/gzip_fixture.hpp"
#include "sets/xml_nesting.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::als_sound {
namespace {
namespace fs = std::filesystem;
using namespace tavrin::test;

// Throws the reader's message, so a set that cannot be read fails the test with its reason and no
// caller touches a missing value.
SetSound sound_of(const std::string& xml) {
  auto sound = read_set_sound(xml);
  if (!sound) throw std::runtime_error(sound.error());
  return std::move(*sound);
}

// Flattens one chain to "name/kind/role" texts and does not descend into racks; the tests call it
// again for a branch.
std::vector<std::string> names(const std::vector<ChainDevice>& chain) {
  std::vector<std::string> out;
  for (const auto& d : chain) out.push_back(d.name + "/" + d.kind + "/" + d.role);
  return out;
}

using V = std::vector<std::string>;

TEST(SetSound, ChainsRacksAndPlugins) {
  std::string synth_rack = rack("InstrumentGroupDevice", "InstrumentBranch",
                                {native_device("MidiArpeggiator") + native_device("Operator", "/p/Glass Bells.adv") +
                                     native_device("Reverb"),
                                 plugin_device("Vst3PluginInfo", "Diva(x64)")},
                                "", "Keys Rack");
  std::string drums = rack("DrumGroupDevice", "DrumBranch", {}, "/p/Drum Rack-3.adg");
  // A Drum Rack's pads are no chains: the plug-in inside is listed but belongs to no chain.
  drums.insert(drums.find("</Branches>"), drum_pad("Tom", plugin_device("AuPluginInfo", "Tom Synth", "AuPluginDevice")));
  // "Empty" has no devices and must be missing from the tracks. The main track is passed
  // separately because it stands after the Tracks element, and it still counts.
  std::string xml = live_set(
      track("MidiTrack", "Synth", devices(synth_rack + native_device("Eq8"))) +
          track("MidiTrack", "Beat", devices(drums)) +
          track("AudioTrack", "Vox", devices(native_device("Reverb") + native_device("Eq8") +
                                             plugin_device("VstPluginInfo", "Serum_x64") +
                                             plugin_device("Vst3PluginInfo", ""))) +
          track("AudioTrack", "Empty", "") +
          track("ReturnTrack", "A", devices(native_device("Delay"))) +
          // Not directly inside Tracks: no track, and its devices are nobody's.
          "<Other>" + track("MidiTrack", "Ghost", devices(native_device("Operator"))) + "</Other>",
      track("MainTrack", "Main", devices(native_device("Limiter"))));
  auto sound = sound_of(xml);

  ASSERT_EQ(sound.tracks.size(), 5u);
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const auto& t : sound.tracks) kinds.emplace_back(t.track_name.value_or("-"), t.track_kind);
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{
                       {"Synth", "midi"}, {"Beat", "midi"}, {"Vox", "audio"}, {"A", "return"}, {"Main", "main"}}));

  const auto& synth = sound.tracks[0].devices;
  EXPECT_EQ(names(synth), (V{"Keys Rack/rack/instrument", "EQ Eight/native/effect"}));
  ASSERT_EQ(synth[0].branches.size(), 2u);
  // The roles start afresh inside each chain of an Instrument Rack, so the Operator and the Diva
  // are both instruments although the rack itself is one too.
  EXPECT_EQ(names(synth[0].branches[0]), (V{"Arpeggiator/native/midi", "Operator/native/instrument", "Reverb/native/effect"}));
  EXPECT_EQ(synth[0].branches[0][1].preset, "Glass Bells");
  EXPECT_EQ(names(synth[0].branches[1]), (V{"Diva/plugin/instrument"}));

  const auto& beat = sound.tracks[1].devices;
  EXPECT_EQ(names(beat), (V{"Drum Rack/rack/instrument"}));  // default-named preset is no name
  EXPECT_TRUE(beat[0].branches.empty());
  EXPECT_EQ(names(sound.tracks[2].devices),
            (V{"Reverb/native/effect", "EQ Eight/native/effect", "Serum/plugin/effect", "Unnamed plugin/plugin/effect"}));

  std::vector<std::string> plugins;
  for (const auto& p : sound.plugins) plugins.push_back(p.name + "/" + p.format + "/" + p.track_name.value_or("-"));
  // The nameless plug-in is left out of this list, unlike in the chain, and the one on the drum
  // pad is included although no chain shows it.
  EXPECT_EQ(plugins, (V{"Diva/VST3/Synth", "Tom Synth/AU/Beat", "Serum/VST2/Vox"}));
}

TEST(SetSound, SamplesPlayersAndMerging) {
  std::string pad_simpler = sampler("OriginalSimpler", "/s/Snare 01 [2021-05-16 172610].wav");
  std::string drums = rack("DrumGroupDevice", "DrumBranch", {});
  drums.insert(drums.find("</Branches>"), drum_pad("Snare", pad_simpler));
  // Paths that differ just in case are one sample: "/s/Kick.wav" and "/s/kick.wav" must merge into
  // one entry with two uses. The recorded take, the .aifc file and the reference outside a clip
  // must not be listed. A relative path serves when the absolute one is empty, and the absolute
  // one wins when both are given.
  std::string body = devices(drums + sampler("MultiSampler", "/s/Pad.AIFF")) + audio_clip("/s/Kick.wav") +
                     audio_clip("/s/kick.wav") + audio_clip("/s/Snare 01 [2021-05-16 172610].wav") +
                     audio_clip("/s/Loop.aifc") + audio_clip("/P/Samples/Recorded/Take 1.WAV") +
                     audio_clip("/s/.wav") + "<AudioClip Id=\"0\">" + sample_ref("", "rel/Relative.flac") +
                     "</AudioClip>" + "<AudioClip Id=\"0\">" + sample_ref("/abs/Both.mp3", "rel/Both.mp3") +
                     "</AudioClip>" + sample_ref("/s/NotInClip.wav");
  auto sound = sound_of(live_set(track("MidiTrack", "Drums", body) + track("AudioTrack", "Bare", audio_clip("/s/Vox.ogg"))));

  std::vector<std::string> got;
  for (const auto& s : sound.samples)
    got.push_back(s.name + "|" + s.sample_path + "|" + s.track_name.value_or("-") + "|" + std::to_string(s.uses) + "|" +
                  s.played_by);
  // The entries stand in order of first use, and a merged entry keeps the path and player it was
  // first seen with. That is why "Snare 01" says "Drum Rack pad" though its second use is an audio
  // clip.
  EXPECT_EQ(got, (V{
                     "Snare 01|/s/Snare 01 [2021-05-16 172610].wav|Drums|2|Drum Rack pad",
                     "Pad|/s/Pad.AIFF|Drums|1|Sampler",
                     "Kick|/s/Kick.wav|Drums|2|Audio clip",
                     ".wav|/s/.wav|Drums|1|Audio clip",  // a name that is only a dot and letters stays whole
                     "Relative|rel/Relative.flac|Drums|1|Audio clip",
                     "Both|/abs/Both.mp3|Drums|1|Audio clip",
                     "Vox|/s/Vox.ogg|Bare|1|Audio clip",  // a track without devices still has samples
                 }));
  ASSERT_EQ(sound.snares.size(), 1u);
  EXPECT_EQ(sound.snares[0], (DrumUse{"Snare 01", "sample", "Drums", "/s/Snare 01 [2021-05-16 172610].wav", "Drum Rack pad"}));
  // The render counts for drums only by its own name: "Take 1" names no part.
  ASSERT_EQ(sound.kicks.size(), 1u);
  EXPECT_EQ(sound.kicks[0].sample_path, "/s/Kick.wav");
}

TEST(SetSound, KickFromTrackPresetAndSnareFromPadAsJson) {
  std::string drums = rack("DrumGroupDevice", "DrumBranch", {});
  drums.insert(drums.find("</Branches>"), drum_pad("Snare", sampler("OriginalSimpler", "/s/Snare 01 [2021-05-16 172610].wav")));
  auto sound = sound_of(live_set(track("MidiTrack", "Kick", devices(native_device("Operator", "/Presets/Punchy.adv"))) +
                                 track("MidiTrack", "Drums", devices(drums))));
  // The ordered type keeps keys in the order to_json writes them; the plain one would sort them
  // and make the check of the key order below meaningless.
  nlohmann::ordered_json json;
  to_json(json, sound);
  EXPECT_EQ(json["kicks"].dump(),
            R"([{"name":"Punchy","source":"track","track_name":"Kick","sample_path":null,"played_by":"Operator"}])");
  EXPECT_EQ(json["snares"][0]["played_by"], "Drum Rack pad");
  EXPECT_EQ(json["snares"][0]["name"], "Snare 01");
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (V{"tracks", "plugins", "kicks", "snares", "samples", "presets"}));
  // A device that is no rack still writes its branches, as an empty list, so readers of the JSON
  // find the key on every device.
  EXPECT_EQ(json["tracks"][0]["devices"][0].dump(),
            R"({"name":"Operator","kind":"native","role":"instrument","preset":"Punchy","branches":[]})");
}

// Live 8 writes no EffectiveName: the name of a track or pad is the UserName the producer typed.
TEST(SetSound, Live8NamesComeFromUserName) {
  // The fixture's track() and drum_pad() both write an EffectiveName, so names without one are
  // built here.
  auto live8_name = [](std::string_view name) {
    return "<Name>\r\n" + value_tag("UserName", name) + value_tag("Annotation", "") + "</Name>\r\n";
  };
  auto live8_track = [&](std::string_view tag, std::string_view name, std::string_view body) {
    return "<" + std::string(tag) + " Id=\"1\">\r\n" + live8_name(name) + std::string(body) + "</" + std::string(tag) + ">\r\n";
  };
  std::string drums = rack("DrumGroupDevice", "DrumBranch", {});
  // This pad has a name but no device and no sample, so it can become a drum entry just by its own
  // name, with "pad" as the source.
  drums.insert(drums.find("</Branches>"), "<DrumBranch Id=\"0\">\r\n" + live8_name("Kick") + "</DrumBranch>\r\n");
  auto sound = sound_of(live_set(
      live8_track("MidiTrack", "synth saw",
                  devices(native_device("Operator", "/p/Saw.adv") + plugin_device("VstPluginInfo", "Serum_x64"))) +
      live8_track("MidiTrack", "Beats", devices(drums)) +
      live8_track("MidiTrack", "", devices(native_device("Operator", "/p/Plain.adv")))));  // never named

  std::vector<std::string> tracks;
  for (const auto& t : sound.tracks) tracks.push_back(t.track_name.value_or("-"));
  EXPECT_EQ(tracks, (V{"synth saw", "Beats", "-"}));
  ASSERT_EQ(sound.plugins.size(), 1u);
  EXPECT_EQ(sound.plugins[0].track_name, "synth saw");
  ASSERT_EQ(sound.presets.size(), 2u);
  EXPECT_EQ(sound.presets[0].track_name, "synth saw");
  // An empty UserName must give no track name at all. A reader that kept the last name it saw
  // would put this preset on "Beats".
  EXPECT_EQ(sound.presets[1].track_name, std::nullopt);  // not the track before it
  ASSERT_EQ(sound.kicks.size(), 1u);
  EXPECT_EQ(sound.kicks[0], (DrumUse{"Kick", "pad", "Beats", std::nullopt, "Drum Rack pad"}));

  // Where both are written, EffectiveName wins wherever it stands.
  auto later = sound_of(live_set("<AudioTrack Id=\"3\">\r\n<Name>\r\n" + value_tag("UserName", "Old") +
                                 value_tag("EffectiveName", "Vox") + "</Name>\r\n" + devices(native_device("Reverb")) +
                                 "</AudioTrack>\r\n"));
  ASSERT_EQ(later.tracks.size(), 1u);
  EXPECT_EQ(later.tracks[0].track_name, "Vox");
}

TEST(SetSound, XmlErrorsNameTheBytePosition) {
  const std::string cases[] = {
      "<Ableton><LiveSet></Ableton>",                                   // mismatched end tag
      "<Ableton><LiveSet>",                                             // cut short
      "",                                                               // nothing at all
      "<!DOCTYPE a [<!ENTITY x \"yyyy\">]><a>&x;</a>",                  // entities a DTD defines
  };
  for (const auto& xml : cases) {
    auto sound = read_set_sound(xml);
    ASSERT_FALSE(sound) << xml;
    EXPECT_TRUE(sound.error().starts_with("at byte ")) << sound.error();
  }
  // Positions count from 0: the line break is byte 3, the end tag starts at byte 4, and byte 6 is
  // the "b" that does not match.
  EXPECT_EQ(read_set_sound("<a>\n</b>").error().substr(0, 11), "at byte 6: ");
  // The entity is declared but not used here, so the declaration alone is enough for the refusal.
  EXPECT_NE(read_set_sound("<!DOCTYPE a [<!ENTITY x \"y\">]><a/>").error().find("entity declarations"), std::string::npos);
  // Empty but well-formed: empty lists.
  auto empty = read_set_sound(live_set(""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tracks.empty() && empty->samples.empty() && empty->presets.empty());
}

// As deep as the reader's nesting bound lets racks go (five elements a rack, well past the rack
// depth the chains are cut at).
TEST(SetSound, RacksAsDeepAsTheNestingBoundAreReadWithoutExhaustingTheStack) {
  std::string inner = native_device("Operator");
  // Five is the number of elements opened per rack below. The 20 leaves room for what surrounds
  // them: six elements from the root down to the track's device list, and the Operator with its
  // name inside the innermost rack.
  const int deep = (als::MAX_SET_NESTING - 20) / 5;
  std::string open, close;
  for (int i = 0; i < deep; ++i) {
    open += "<InstrumentGroupDevice Id=\"0\"><Branches><InstrumentBranch Id=\"0\"><DeviceChain><Devices>";
    close += "</Devices></DeviceChain></InstrumentBranch></Branches></InstrumentGroupDevice>";
  }
  auto sound = sound_of(live_set(track("MidiTrack", "Deep", devices(open + inner + close))));
  ASSERT_EQ(sound.tracks.size(), 1u);
  // Turning the result into text goes through the nested branches once more, so this step is
  // covered as well as the reading. The size check just shows that the output is more than an
  // empty shell.
  std::string text = to_json_text(sound);
  EXPECT_GT(text.size(), 1000u);
}

// Gives each test its own folder and set file, so stamps used in one test cannot match a path
// cached by another.
class SoundCache : public ::testing::Test {
 protected:
  // The Operator is needed: a track without devices is not listed, and first_track would then
  // throw.
  void write_set(const std::string& track_name) {
    write_gzip(path, live_set(track("MidiTrack", track_name, devices(native_device("Operator")))));
  }
  static std::string first_track(const std::shared_ptr<const SetSound>& sound) {
    return sound->tracks.at(0).track_name.value_or("-");
  }
  TempDir dir;
  // Must stay below `dir`, because members are initialised in the order of declaration and this
  // path is built from the folder.
  std::string path = (dir / "Song.als").string();
};

TEST_F(SoundCache, SameStampsReadOnceOtherSizeReadsAgain) {
  write_set("First");
  // The stamps are invented numbers, a time and a size. The cache compares them with those of its
  // entry and does not look at the file itself, so the test decides when the set counts as
  // changed.
  auto a = read_set_sound_cached(path, 1000, 10);
  ASSERT_TRUE(a) << a.error();
  write_set("Second");  // the file changes but the caller's stamps do not
  auto b = read_set_sound_cached(path, 1000, 10);
  ASSERT_TRUE(b);
  // Compares the pointers, not the contents: a second parse would give another object even if it
  // were equal.
  EXPECT_EQ(a->get(), b->get());  // one shared instance
  EXPECT_EQ(first_track(*b), "First");
  auto c = read_set_sound_cached(path, 1000, 11);
  ASSERT_TRUE(c);
  EXPECT_EQ(first_track(*c), "Second");

  // Failures leave the entry alone and keep their texts.
  write_gzip(path, "<Ableton><LiveSet></Ableton>");
  auto bad = read_set_sound_cached(path, 2000, 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("cannot parse " + path + ": at byte ")) << bad.error();
  // The file on disk is now damaged, so "Second" can come just from the entry that the failed read
  // left in place.
  EXPECT_EQ(first_track(*read_set_sound_cached(path, 1000, 11)), "Second");
  // The prefix of the error tells the step that failed: "cannot open" here, "cannot parse" above,
  // where the file could be opened and unpacked.
  auto missing = read_set_sound_cached((dir / "gone.als").string(), 1, 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot open ")) << missing.error();
}

TEST_F(SoundCache, ParallelReadersAgree) {
  // Declared before the threads, so it stays in force until they are joined.
  test::HangGuard guard("eight readers of one cached set to end");
  write_set("Shared");
  std::vector<std::thread> threads;
  // Sized before the threads start and not changed afterwards. Each thread writes its own element,
  // so no lock is needed.
  std::vector<std::string> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // The size stamp alternates between 5 and 6, so readers with different stamps compete for
      // the same path and do not just share one entry. The file stays the same, which is why they
      // must all see the same name.
      auto sound = read_set_sound_cached(path, 5, 5 + i % 2);
      seen[i] = sound ? first_track(*sound) : sound.error();
    });
  // The results may be read just after this, since joining makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "Shared");
}

// Used in place of empty() so that a name made of blanks fails too, as it would show nothing on
// screen.
bool utf8_blank(const std::string& s) { return unicode_text::trim(s).empty(); }

// The reply check of the Most Used screen: what a sound must look like to be shown.
void expect_valid_chain(const std::vector<ChainDevice>& chain) {
  static const std::set<std::string> KINDS = {"native", "plugin", "rack", "max"};
  static const std::set<std::string> ROLES = {"midi", "instrument", "effect"};
  for (const auto& d : chain) {
    EXPECT_FALSE(utf8_blank(d.name));
    EXPECT_TRUE(KINDS.contains(d.kind)) << d.kind;
    EXPECT_TRUE(ROLES.contains(d.role)) << d.role;
    // The rule runs one way: other kinds must have no branches, but a rack may have none either,
    // as a Drum Rack does.
    if (d.kind != "rack") {
      EXPECT_TRUE(d.branches.empty()) << d.name;
    }
    // Checks the nested chains by the same rules. An empty chain passes, and the depth is bounded
    // by the cut that chain_device makes.
    for (const auto& inner : d.branches) expect_valid_chain(inner);
  }
}

// Holds the rules that must be true of any sound the reader returns, whatever the set contains.
// The tests over real sets and over damaged texts share it, as they cannot know the exact values.
void expect_valid(const SetSound& sound) {
  static const std::set<std::string> TRACK_KINDS = {"audio", "group", "midi", "return", "main"};
  static const std::set<std::string> FORMATS = {"VST2", "VST3", "AU"};
  for (const auto& t : sound.tracks) {
    EXPECT_TRUE(TRACK_KINDS.contains(t.track_kind));
    // Tracks without devices are dropped by the reader, so an empty list here would mean that one
    // slipped through.
    EXPECT_FALSE(t.devices.empty());
    expect_valid_chain(t.devices);
  }
  for (const auto& p : sound.plugins) {
    EXPECT_FALSE(utf8_blank(p.name));
    EXPECT_TRUE(FORMATS.contains(p.format)) << p.format;
  }
  // Loops over pointers, because a list of the vectors themselves would copy both.
  for (const auto* drums : {&sound.kicks, &sound.snares})
    for (const auto& d : *drums) {
      EXPECT_FALSE(utf8_blank(d.name));
      // The path is present exactly when the entry comes from a sample; entries from a pad or a
      // track have none.
      EXPECT_EQ(d.source == "sample", d.sample_path.has_value());
      EXPECT_FALSE(d.played_by.empty());
    }
  for (const auto& s : sound.samples) EXPECT_GE(s.uses, 1u);
  for (const auto& p : sound.presets) EXPECT_FALSE(p.preset_name.empty());
}

std::vector<fs::path> real_sets() {
  std::vector<fs::path> sets;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata()))
    if (entry.is_regular_file() && entry.path().extension() == ".als") sets.push_back(entry.path());
  // The order in which a folder is walked is unspecified. Sorting makes failures come in a steady
  // order and, with the fixed seed, makes the mutation test pick the same texts again.
  std::sort(sets.begin(), sets.end());
  return sets;
}

TEST(SetSoundReal, EveryRealSetGivesASoundOrTheReadersError) {
  SKIP_WITHOUT_REAL_TESTDATA();
  size_t sounds = 0;
  for (const auto& path : real_sets()) {
    SCOPED_TRACE(path.string());
    auto stamp = fs::file_size(path);
    // Uses the real size with a constant time; the paths differ, so each set is read for itself.
    auto sound = read_set_sound_cached(path.string(), 1, stamp);
    // A set that cannot be read is allowed here, provided that its message starts with one of the
    // known prefixes.
    if (!sound) {
      const auto& e = sound.error();
      EXPECT_TRUE(e.starts_with("cannot read ") || e.starts_with("cannot open ") || e.starts_with("cannot parse "))
          << e;
      continue;
    }
    ++sounds;
    expect_valid(**sound);
    auto name = path.filename().string();
    std::set<std::string> kinds, formats;
    for (const auto& t : (*sound)->tracks) kinds.insert(t.track_kind);
    for (const auto& p : (*sound)->plugins) formats.insert(p.format);
    if (name == "composite.als" || name == "group.als") {
      EXPECT_TRUE(kinds.contains("main"));  // Live 12 with devices on the Main track
    }
    if (name == "v11Large.als") {
      EXPECT_TRUE(formats.contains("VST2") && formats.contains("VST3"));
    }
  }
  // Without this the test would pass even if each set failed with an accepted message.
  EXPECT_GE(sounds, 20u);
}

TEST(SetSoundReal, SeededMutationsGiveASoundOrAnError) {
  SKIP_WITHOUT_REAL_TESTDATA();
  // A fixed seed, and a generator whose output the standard defines, make a failing round
  // repeatable as long as the test data stays the same.
  std::mt19937 rng(7041);
  std::vector<std::string> seeds;
  // The size limit keeps 200 rounds of copying and parsing affordable. The text is copied because
  // `xml` ends with this statement and its view would then point nowhere.
  for (const auto& path : real_sets())
    if (auto xml = als_presets::read_set_xml(path.string()); xml && xml->size() < 600'000) seeds.emplace_back(xml->view());
  // Also protects the draw below, where a remainder by an empty list's size would be undefined.
  ASSERT_GE(seeds.size(), 5u);
  size_t failures = 0;
  for (int round = 0; round < 200; ++round) {
    // Each round damages a fresh copy, so the damage does not add up over the rounds.
    std::string text = seeds[rng() % seeds.size()];
    switch (round % 5) {
      // The + 1 lets the new length be anything from 0 to the full size, so both an empty and an
      // untouched text can occur.
      case 0: text.resize(rng() % (text.size() + 1)); break;
      case 1:
        // Flips one bit in ten randomly drawn bytes. Some results may still be well-formed, which
        // is why no kind of damage here is required to fail.
        for (int i = 0; i < 10; ++i) text[rng() % text.size()] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 2: {  // unbalance: drop an end tag
        size_t at = text.find("</", rng() % text.size());
        // Removes the tag up to and including its bracket: with "</Name>" at 100 the bracket is at
        // 106, so 106 - 100 + 1 = 7 characters go.
        if (at != std::string::npos) text.erase(at, text.find('>', at) - at + 1);
        break;
      }
      case 3: {  // deep nesting inside a track
        size_t at = text.find("<Devices>");
        if (at == std::string::npos) break;
        std::string open, close;
        // Adds 2000 racks of five elements each, 10,000 levels in all. The tags are balanced, so
        // the depth is the only new strain on the reader.
        for (int i = 0; i < 2000; ++i) {
          open += "<AudioEffectGroupDevice Id=\"0\"><Branches><AudioEffectBranch><DeviceChain><Devices>";
          close += "</Devices></DeviceChain></AudioEffectBranch></Branches></AudioEffectGroupDevice>";
        }
        // "<Devices>" has 9 characters, so the racks land directly after it, as the track's first
        // device.
        text.insert(at + 9, open + close);
        break;
      }
      case 4: {  // a tag cut in half
        size_t at = text.find('<', rng() % text.size());
        // Turns a tag such as "<Name>" into "<<Name>", which is not well-formed XML.
        if (at != std::string::npos) text.insert(at + 1, "<");
        break;
      }
    }
    // Either outcome is right. A sound must keep the general rules and be writable as text, and an
    // error must give its position; a crash or a half-valid sound is what this looks for.
    auto sound = read_set_sound(text);
    if (sound) {
      expect_valid(*sound);
      (void)to_json_text(*sound);
    } else {
      ++failures;
      EXPECT_TRUE(sound.error().starts_with("at byte ")) << sound.error();
    }
  }
  // Shows that the damage really reaches the reader's error paths; if no round failed, the checks
  // of the error text would not have run.
  EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace tavrin::als_sound

namespace tavrin::als_sound {
namespace {

// Runs the built program as a separate process, so the way from the command line through unpacking
// and reading to the printed JSON is tested as a whole.
TEST(SoundCli, PrintsTheSoundOrTheErrorText) {
  TempDir dir;
  std::string drums = rack("DrumGroupDevice", "DrumBranch", {});
  drums.insert(drums.find("</Branches>"), drum_pad("Snare", sampler("OriginalSimpler", "/s/Snare 01 [2021-05-16 172610].wav")));
  write_gzip(dir / "Beat.als", live_set(track("MidiTrack", "Kick", devices(native_device("Operator", "/Presets/Punchy.adv"))) +
                                        track("MidiTrack", "Drums", devices(drums))));
  auto out = run_process({TAVRIN_CLI_PATH, "sound", (dir / "Beat.als").string()});
  // Attaches both output streams, since the exit code alone would not tell why the program failed.
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  auto json = nlohmann::json::parse(out.out);
  EXPECT_EQ(json["kicks"][0]["name"], "Punchy");
  EXPECT_EQ(json["kicks"][0]["source"], "track");
  EXPECT_EQ(json["kicks"][0]["played_by"], "Operator");
  EXPECT_EQ(json["snares"][0]["name"], "Snare 01");
  EXPECT_EQ(json["snares"][0]["source"], "sample");
  EXPECT_EQ(json["snares"][0]["played_by"], "Drum Rack pad");

  // An empty file is not gzip data, so it fails before any XML is parsed and the message says
  // "cannot read" rather than "cannot parse".
  write_file(dir / "Empty.als", "");
  auto empty = run_process({TAVRIN_CLI_PATH, "sound", (dir / "Empty.als").string()});
  EXPECT_EQ(empty.exit_code, 1);
  // The error text is expected on standard output, where the JSON would stand, so callers must
  // tell the two apart by the exit code.
  EXPECT_TRUE(empty.out.starts_with("cannot read " + (dir / "Empty.als").string() + ": ")) << empty.out;
}

}  // namespace
}  // namespace tavrin::als_sound
