// Track presets: plug-in states (Serum 2, Vital, Massive), native preset files, the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "als/als_presets.hpp"
#include "als/als_sound_fixture.hpp"
#include "als/gzip_fixture.hpp"
#include "app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/register_commands.hpp"
#include "storage/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::als_presets {
namespace {
namespace fs = std::filesystem;
using namespace tavrin::test;

// The last string value holds a closing brace that ends no object. Counting braces without minding
// strings would reach zero one brace early and cut the header short.
const std::string SERUM_HEADER =
    R"({"fileType":"SerumPreset","hash":"abc","presetAuthor":"Ann","presetDescription":"Leads",)"
    R"("presetName":"Glass","product":"Serum2","productVersion":"2.0.1","tags":["a"],"nested":{"x":"}"}})";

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
  // An empty `want` means the set gives no preset. The product must match "Serum2" in case, and
  // the name must be a non-empty string given once. A null author or an array of objects elsewhere
  // in the header does no harm.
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
  // With no controller state passed, the fields come from the processor's header; its
  // presetDescription, "Leads", ends up as the bank.
  auto full = presets_of(in_track("Lead", vst3_device("Serum 2", serum2_state(SERUM_HEADER))));
  ASSERT_EQ(full.size(), 1u);
  // The position is taken from the result and so compared with itself: this pins the other fields
  // without fixing an offset.
  EXPECT_EQ(full[0], (TrackPreset{"Lead", "Serum 2", "Glass", "Ann", "Leads", "abc", "2.0.1", full[0].position}));
}

TEST(TrackPresets, VitalAndMassiveByPluginName) {
  const std::string vital = R"({"author":"Bo","preset_name":"Wobble","preset_style":"Bass"})";
  // Loose bytes surround six strings. "Pad" and two empty ones are passed over; "Deep Pad", "Cy"
  // and "Bank A" give the name and the author, and the third string is not reported as a bank.
  std::string massive = "\x01\x02\x03" + massive_string(u"Pad") + massive_string(u"") + massive_string(u"") +
                        massive_string(u"Deep Pad") + massive_string(u"Cy") + massive_string(u"Bank A") + "tail";
  struct Case {
    std::string plugin, state;
    std::optional<std::string> name, author, bank;
  };
  // Plug-in names match whole but in either case: "VITAL" is taken, "Vital2" and "massive2" are
  // not, though their states are readable ones. The last state is built with its length, 6,
  // because a plain literal would end at its first zero byte.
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
  // White space around and between the digits is skipped and both letter cases are read. Empty
  // text, next, is a valid state of no bytes, unlike the failures after it, which give no value.
  EXPECT_EQ(decode_hex_state(" 4a\t6B\r\n"), (std::vector<uint8_t>{0x4A, 0x6B}));
  EXPECT_EQ(decode_hex_state(""), std::vector<uint8_t>{});
  EXPECT_FALSE(decode_hex_state("ABC"));   // odd digit count
  EXPECT_FALSE(decode_hex_state("AG"));    // not a digit
  // Two digits make a byte, so this fills the cap exactly. The text added below has non-digits and
  // makes the count odd; either would fail the decoding if it were looked at.
  std::string huge(2 * MAX_STATE_BYTES, 'A');
  auto capped = decode_hex_state(huge + "ZZ" + "1");  // stops before the junk
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), MAX_STATE_BYTES);

  // A state far above 64 KiB whose header lies beyond the cap gives nothing; inside it, a preset.
  std::string padding(MAX_STATE_BYTES, 'x');
  EXPECT_TRUE(presets_of(in_track("T", vst3_device("S", padding + serum2_state(SERUM_HEADER)))).empty());
  // The plug-in is called "S" in both checks: a Serum state is known by its header, whereas Vital
  // and Massive states go by the plug-in's name.
  EXPECT_EQ(presets_of(in_track("T", vst3_device("S", serum2_state(SERUM_HEADER) + padding))).size(), 1u);
}

TEST(TrackPresets, NativePresetFiles) {
  struct Case {
    std::string tag, path;
    std::optional<std::string> want;
  };
  // "Drum Rack", also in lower case or with a hyphen and number, is no preset name, but "Drum
  // Rack-Dusty" and "Drum Rack-" are. The name is what follows the last slash or backslash, less
  // its last extension and outer spaces: "Pluck.v2.adv" gives "Pluck.v2", while ".adv" leaves
  // nothing.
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
  // An Operator whose preset is "/x/Bright.adv" would otherwise give "Bright"; the default-preset
  // element around the reference is what rules it out.
  EXPECT_TRUE(presets_of(in_track("A", with_default)).empty());
}

TEST(TrackPresets, TracksOrderAndNesting) {
  // A device before any track has no track; a rack holding an Operator gives both, in order.
  std::string before = native_device("Operator", "/p/Early.adv");
  std::string nested = rack("InstrumentGroupDevice", "InstrumentBranch",
                            {native_device("Operator", "/p/Inner.adv") + vst3_device("Vital", R"({"preset_name":"V1"})")},
                            "/p/Outer.adg");
  std::string xml = before + live_set(track("MidiTrack", "One", devices(nested)) +
                                      track("AudioTrack", "Two", devices(native_device("Collision", "/p/Bell.adv"))));
  auto found = presets_of(xml);
  std::vector<std::pair<std::optional<std::string>, std::string>> got;
  for (const auto& p : found) got.emplace_back(p.track_name, p.preset_name);
  using P = std::pair<std::optional<std::string>, std::string>;
  // A rack's own preset comes ahead of those of the devices in its branches, and these carry the
  // rack's track: Outer, Inner and V1 all have "One".
  EXPECT_EQ(got, (std::vector<P>{{std::nullopt, "Early"}, {"One", "Outer"}, {"One", "Inner"}, {"One", "V1"}, {"Two", "Bell"}}));
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](auto& a, auto& b) { return a.position < b.position; }));

  // `ordered_json` keeps the keys in the order they were written, so the text below pins that
  // order too. Values that are absent appear as null, and the position is not part of the row.
  nlohmann::ordered_json row;
  to_json(row, found[1]);
  EXPECT_EQ(row.dump(), R"({"track_name":"One","plugin_name":"Instrument Rack","preset_name":"Outer",)"
                        R"("preset_author":null,"preset_bank":null,"state_hash":null,"plugin_version":null})");
}

TEST(TrackPresets, RealPresetBytesInFixtureSets) {
  const fs::path real = TAVRIN_TESTDATA_REAL;
  auto serum = slurp(real / "CharlesBT__node-serum2-preset-packager/test/decode/temp1.SerumPreset");
  auto vital = slurp(real / "jpriebe__qub1t-vital-presets/Presets/vol1/ba.collusion.vital");
  ASSERT_FALSE(serum.empty());
  ASSERT_FALSE(vital.empty());
  auto found = presets_of(live_set(track("MidiTrack", "Lead", devices(vst3_device("Serum 2", serum))) +
                                   track("MidiTrack", "Bass", devices(vst3_device("Vital", vital)))));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (TrackPreset{"Lead", "Serum 2", "temp1", std::nullopt, std::nullopt,
                                   "f7e5b9fc64e4a1f69aff9b8cef5bbb81", "2.0.19", found[0].position}));
  // Parsed from the file separately, so the expected author need not be repeated here.
  auto author = nlohmann::json::parse(vital).at("author").get<std::string>();
  EXPECT_EQ(found[1], (TrackPreset{"Bass", "Vital", "ba.collusion", author, "Bass", std::nullopt, std::nullopt,
                                   found[1].position}));
}

std::vector<fs::path> real_sets() {
  std::vector<fs::path> sets;
  for (const auto& entry : fs::recursive_directory_iterator(TAVRIN_TESTDATA_REAL))
    if (entry.is_regular_file() && entry.path().extension() == ".als") sets.push_back(entry.path());
  // Directory iteration has no set order. The mutation test picks its seeds by index, so unsorted
  // paths could pair the same random numbers with other sets.
  std::sort(sets.begin(), sets.end());
  return sets;
}

// Holds for whatever text was read, damaged or not: an empty list passes, and so do neighbours at
// equal positions.
void expect_well_formed(const std::vector<TrackPreset>& found) {
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_FALSE(found[i].preset_name.empty());
    if (i > 0) EXPECT_LE(found[i - 1].position, found[i].position);
  }
}

TEST(TrackPresets, EveryRealSetGivesAListOrTheReadersError) {
  size_t read = 0;
  for (const auto& path : real_sets()) {
    SCOPED_TRACE(path.string());
    auto xml = read_set_xml(path.string());
    if (!xml) {
      EXPECT_TRUE(xml.error().starts_with("cannot read ") || xml.error().starts_with("cannot open ")) << xml.error();
      continue;
    }
    ++read;
    expect_well_formed(read_presets(*xml));
  }
  // Without a minimum the test would also pass with an empty folder or with every set unreadable.
  EXPECT_GE(read, 20u);
}

// Damaged texts: truncations, flipped bytes in hex states, odd digit counts, huge states.
TEST(TrackPresets, SeededMutationsNeverBreakTheReader) {
  std::mt19937 rng(20240611);
  std::vector<std::string> seeds;
  for (const auto& path : real_sets())
    if (auto xml = read_set_xml(path.string()); xml && xml->size() < 400'000) seeds.push_back(std::move(*xml));
  seeds.push_back(in_track("Lead", vst3_device("Serum 2", serum2_state(SERUM_HEADER))));
  seeds.push_back(in_track("Keys", vst3_device("Massive", massive_string(u"A") + massive_string(u"B") + massive_string(u"C"))));
  // Two seeds are built just above, so this asks for at least three real sets.
  ASSERT_GE(seeds.size(), 5u);
  // The remainder picks the damage, so each of the five kinds gets 60 of the 300 rounds.
  for (int round = 0; round < 300; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    switch (round % 5) {
      // The added one lets the cut keep everything as well as nothing: 10 characters become 0 to
      // 10.
      case 0: text.resize(rng() % (text.size() + 1)); break;
      case 1:
        // Flips one bit at each of twenty random places. The remainder needs a text that is not
        // empty, which holds for the seeds built here.
        for (int i = 0; i < 20; ++i) text[rng() % text.size()] ^= static_cast<char>(1 << (rng() % 8));
        break;
      case 2: {  // damage inside a state, or make its digit count odd
        size_t at = text.find("State>");
        // Where only digits are hit, taking out 1 or 3 turns an even count odd, and 2 leaves it
        // even. The size check above keeps the erased range inside the text.
        if (at != std::string::npos && at + 40 < text.size()) text.erase(at + 20, 1 + rng() % 3);
        break;
      }
      case 3: {  // a state far above 64 KiB
        std::string big(300'000 + rng() % 1000, "0123456789ABCDEF"[rng() % 16]);
        // Replaces the seed chosen above. The fixture has to write the closing tag searched for
        // next, since `insert` throws when given the position of a failed search.
        text = in_track("Big", vst3_device("Vital", ""));
        size_t at = text.find("</Vst3Preset>");
        text.insert(at, "<ProcessorState>" + big + "</ProcessorState>");
        break;
      }
      // Opens two elements that are never closed, possibly in the middle of another tag.
      case 4: text.insert(rng() % text.size(), "<Vst3PluginInfo><ControllerState>"); break;
    }
    // Which presets survive the damage is left open; the reader has to return, with names and
    // order intact.
    expect_well_formed(read_presets(text));
  }
}

// The commands answer only for the sets that stored takes point to.
class PresetCommands : public ::testing::Test {
 protected:
  struct NullEvents : commands::EventSink {
    void emit(std::string_view, std::string) override {}
  };

  void SetUp() override {
    auto db = dir / "tavrin-studio.sqlite";
    ASSERT_TRUE(storage::initialize_database(db));
    app.storage->value.configure(db);
    set_path = (dir / "Song.als").string();
    write_gzip(set_path, in_track("Lead", vst3_device("Serum 2", serum2_state(SERUM_HEADER))));
    auto connection = open_db(db);
    // This row makes the set known to the commands: they leave out a path that no stored take has.
    ASSERT_TRUE(connection.exec("INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms, als_path) "
                                "VALUES ('session-1', 'complete', 1, 1, '" + set_path + "')"));
    commands::register_all_commands(dispatcher);
  }

  // Returns whether the command succeeded, with its body or its error message. The dispatcher's
  // runner merely puts tasks in `queued`, so they are run here before the reply is looked at. The
  // callback writes to a local variable, so no task may be left for after the return.
  std::pair<bool, std::string> call(const std::string& name, const nlohmann::json& args) {
    std::optional<commands::CommandResult> reply;
    EXPECT_TRUE(dispatcher.dispatch(name, args.dump(), [&](commands::CommandResult r) { reply = std::move(r); }));
    for (auto& task : queued) task();
    queued.clear();
    if (!reply) return {false, "no reply"};
    if (!*reply) return {false, reply->error().message};
    return {true, (*reply)->body};
  }

  // Declared first and so destroyed last, after `app`, whose library lies in this folder.
  TempDir dir;
  AppState app;
  NullEvents events;
  std::vector<std::function<void()>> queued;
  // Has to come after `app`, `events` and `queued`: members are built in the order of their
  // declaration, and this one is given all three.
  commands::Dispatcher dispatcher{{app, events}, [this](std::function<void()> task) { queued.push_back(std::move(task)); }};
  std::string set_path;
};

TEST_F(PresetCommands, OnlyStoredSetsInTheGivenOrder) {
  // Three paths give two rows: the repeated one is answered twice, and the unknown one between is
  // dropped without an error.
  auto [ok, body] = call("get_als_presets", {{"paths", {set_path, "/not/a/take.als", set_path}}});
  ASSERT_TRUE(ok) << body;
  auto rows = nlohmann::json::parse(body);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("path"), set_path);
    EXPECT_EQ(row.at("readable"), true);
    ASSERT_EQ(row.at("presets").size(), 1u);
    EXPECT_EQ(row.at("presets")[0].at("preset_name"), "Glass");
  }
  EXPECT_EQ(call("get_als_presets", {{"paths", nlohmann::json::array()}}).second, "[]");
  EXPECT_EQ(call("get_als_file_times", {{"paths", {"/elsewhere.als"}}}).second, "[]");

  auto times = nlohmann::json::parse(call("get_als_file_times", {{"paths", {set_path}}}).second);
  ASSERT_EQ(times.size(), 1u);
  auto mtime = fs::last_write_time(set_path);
  // The file clock's epoch need not be the Unix one, so the time goes through the system clock
  // before it is cut to whole milliseconds.
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(mtime).time_since_epoch());
  EXPECT_EQ(times[0].at("modified_ms"), since_epoch.count());
  EXPECT_TRUE(times[0].at("created_ms").is_null() || times[0].at("created_ms").is_number_unsigned());
  // Checked on the raw text, because parsing into `nlohmann::json` sorts the keys and hides their
  // order.
  EXPECT_TRUE(call("get_als_file_times", {{"paths", {set_path}}}).second.starts_with(R"([{"path":)"));
}

TEST_F(PresetCommands, MissingSetIsUnreadableNotAnError) {
  // The session row stays, so the path still belongs to a stored take. It therefore keeps its row,
  // marked unreadable or with null times, where an unknown path would have none.
  fs::remove(set_path);
  auto [ok, body] = call("get_als_presets", {{"paths", {set_path}}});
  ASSERT_TRUE(ok) << body;
  EXPECT_EQ(body, R"([{"path":")" + set_path + R"(","presets":[],"readable":false}])");
  auto times = call("get_als_file_times", {{"paths", {set_path}}});
  EXPECT_EQ(times.second, R"([{"path":")" + set_path + R"(","created_ms":null,"modified_ms":null}])");
  // A string in place of the list fails the whole command, and the message names the argument.
  auto bad = call("get_als_presets", {{"paths", "x"}});
  EXPECT_FALSE(bad.first);
  EXPECT_NE(bad.second.find("invalid args `paths`"), std::string::npos) << bad.second;
}

}  // namespace
}  // namespace tavrin::als_presets
