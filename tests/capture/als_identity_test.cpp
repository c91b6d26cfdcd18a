/*
 * Checks how saved set files are matched with the set that is open in Live, so that live pointers
 * get stable keys built from the Ids in the file. The fixture tests store a snapshot event for a
 * take, write a gzipped set to disk, run the linker and read back the table rows and the captured
 * log. The plain tests feed the parts of that path directly: name normalisation, reading live
 * tracks from a snapshot, and walking the XML. The last test runs the command line program against
 * a library of its own. Snapshot and set file must both exist before a link call can compare them.
 */
#include "capture/als_identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "capture/log_capture.hpp"
#include "capture/take_fixture.hpp"
#include "sets/als_presets.hpp"
#include "sets/gzip_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

using als_identity::LinkTrigger;
using nlohmann::json;

// The fields are pasted into the XML without escaping, so test values must not contain quotes,
// ampersands or angle brackets. The attribute text has to bring its own leading space, or it would
// fuse with the element name.
struct SavedTrack {
  std::string element;  // MidiTrack, AudioTrack, …
  std::string id_attr;  // the whole attribute text, e.g. ` Id="12"`, or "" for none
  std::string name;
  std::vector<std::pair<std::string, std::string>> devices;  // element, Id
};

// A minimal set document in Live's layout: tracks under LiveSet/Tracks, each with its name in
// Name/EffectiveName and its devices in DeviceChain/DeviceChain/Devices.
std::string set_xml(const std::vector<SavedTrack>& tracks) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\"><LiveSet><Tracks>";
  for (const auto& t : tracks) {
    // The mixer's Volume carries an Id inside the track on purpose: a walker that took any Id it
    // met would pick up 99 as a track or device key.
    xml += "<" + t.element + t.id_attr + "><LomId Value=\"0\"/><Name><EffectiveName Value=\"" + t.name +
           "\"/><UserName Value=\"\"/></Name><DeviceChain><Mixer><Volume Id=\"99\"/></Mixer><DeviceChain><Devices>";
    // Each device holds a nested chain with a Reverb, Id 3. It stands for rack contents, which
    // must not show up next to the track's own devices.
    for (const auto& [element, id] : t.devices)
      xml += "<" + element + " Id=\"" + id + "\"><On><Manual Value=\"true\"/></On>"
             "<Branches><InstrumentBranch Id=\"0\"><DeviceChain><DeviceChain><Devices><Reverb Id=\"3\"/>"
             "</Devices></DeviceChain></DeviceChain></InstrumentBranch></Branches></" + element + ">";
    xml += "</Devices></DeviceChain></DeviceChain></" + t.element + ">";
  }
  // MasterTrack sits after the closing Tracks tag. If it were counted, a set with one track would
  // compare as two and fail to link.
  xml += "</Tracks><MasterTrack><Name><EffectiveName Value=\"Master\"/></Name></MasterTrack></LiveSet></Ableton>\n";
  return xml;
}

// One MIDI track with one device, the smallest open set that yields a link of both kinds. Tests
// that use it expect two links when the saved track has a matching name and device.
json bass_snapshot() {
  return json::parse(R"({"tracks":[{"id":"ptr-bass","name":"1-Bass","has_midi_input":true,
    "devices":[{"id":"ptr-simpler","class_name":"OriginalSimpler"}]}],"return_tracks":[]})");
}

class AlsIdentityTest : public LibraryTest {
 protected:
  // The base SetUp has to run first, since the take and the path below are built on the library
  // and directory it provides. The take must exist before events or links can refer to it.
  void SetUp() override {
    LibraryTest::SetUp();
    add_take("session-1", 1000);
    set_path = (dir / "Song.als").string();
  }

  // add_event puts its last argument into the SQL as an expression, as the NULL and quoted
  // literals passed elsewhere show. The JSON is therefore wrapped in single quotes here, and any
  // quote inside it is doubled so that it doesn't end the literal early.
  void add_snapshot(const std::string& take, const json& payload, int64_t at = 2000) {
    std::string text = payload.dump();
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    add_event(take, "live_set_snapshot", at, "'" + quoted + "'");
  }

  // Writes to the same path each time, so a second call within a test stands for a newer save of
  // the same set.
  void write_set(const std::vector<SavedTrack>& tracks) { write_gzip(set_path, set_xml(tracks)); }

  // Sorting by kind in descending order puts "track" rows before "device" rows. The link time is
  // part of each row, so comparing rows also reveals a link that was rewritten with an unchanged
  // key.
  std::vector<std::vector<std::string>> links() {
    return rows("SELECT kind, live_ptr, als_key, linked_at_ms FROM als_identity_links ORDER BY kind DESC, live_ptr");
  }

  std::string set_path;
  // Collects from the start of the test, so a check that a text is absent covers every call made
  // up to that point.
  LogCapture log{{als_identity::LOG_TARGET}};
};

TEST_F(AlsIdentityTest, LinksTrackAndDeviceOnceAndARepeatChangesNothing) {
  add_snapshot("session-1", bass_snapshot());
  write_set({{"MidiTrack", " Id=\"12\"", "1-Bass", {{"OriginalSimpler", "7"}}}});

  auto first = als_identity::link_session(state, "session-1", set_path, LinkTrigger::Saved, 5000);
  ASSERT_TRUE(first) << first.error();
  // One track plus one device. The device key extends the track key: track Id 12 and device Id 7
  // give als:12/7, so a device Id needs to be unique just within its track.
  EXPECT_EQ(*first, 2u);
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(links(), (Rows{{"track", "ptr-bass", "als:12", "5000"}, {"device", "ptr-simpler", "als:12/7", "5000"}}));

  auto job = als_identity::LinkJob{"session-1", set_path, state, LinkTrigger::Saved};
  // The job carries no time of its own, yet the rows below still show 5000. Equal keys are left
  // alone instead of being written again with a new time.
  auto again = als_identity::run_link_job(job);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(links(), (Rows{{"track", "ptr-bass", "als:12", "5000"}, {"device", "ptr-simpler", "als:12/7", "5000"}}));
  // This covers the direct link_session call above as well, which did link two pointers. The
  // summary line comes from run_link_job, not from link_session.
  EXPECT_FALSE(log.contains("pointers linked")) << "a run that changes nothing logs nothing";

  // With the rows gone, the same job finds two new links again, which is what it takes to get the
  // summary line.
  exec("DELETE FROM als_identity_links");
  ASSERT_TRUE(als_identity::run_link_job(job));
  EXPECT_TRUE(log.contains("[info] ALS-LINK: 2 pointers linked for session-1")) << log.text();
}

TEST_F(AlsIdentityTest, DisagreementLinksNothingAndSaysWhy) {
  // The ids are numbers here, not strings. The first three names match the saved tracks A, B and
  // C, so the extra track D alone must stop the whole set from linking.
  json three = json::parse(R"({"tracks":[{"id":1,"name":"A"},{"id":2,"name":"B"},{"id":3,"name":"C"}]})");
  add_snapshot("session-1", three);
  write_set({{"AudioTrack", " Id=\"1\"", "A", {}},
             {"AudioTrack", " Id=\"2\"", "B", {}},
             {"AudioTrack", " Id=\"3\"", "C", {}},
             {"AudioTrack", " Id=\"4\"", "D", {}}});

  auto saved = als_identity::link_session(state, "session-1", set_path, LinkTrigger::Saved, 5000);
  ASSERT_TRUE(saved) << saved.error();
  // A mismatch is a successful result of 0, not an error. The reason is told through the log.
  EXPECT_EQ(*saved, 0u);
  EXPECT_TRUE(log.contains("[warning] ALS-LINK: " + set_path +
                           " doesn't line up with the open set right after a save (4 tracks saved, 3 open); nothing linked"))
      << log.text();
  // The same mismatch is milder for a snapshot. The open set may have moved on since the file was
  // written, so it is logged as info and left to the next save, while right after a save the two
  // should agree.
  auto snap = als_identity::link_session(state, "session-1", set_path, LinkTrigger::Snapshot, 5000);
  ASSERT_TRUE(snap);
  EXPECT_TRUE(log.contains("[info] ALS-LINK: " + set_path +
                           " has changed since the last save (4 tracks saved, 3 open); linking at the next save"));
  EXPECT_TRUE(links().empty());

  // Same count, but one saved track lacks its Id: the whole comparison fails.
  write_set({{"AudioTrack", " Id=\"1\"", "A", {}}, {"AudioTrack", "", "B", {}}, {"AudioTrack", " Id=\"3\"", "C", {}}});
  ASSERT_EQ(als_identity::link_session(state, "session-1", set_path, LinkTrigger::Saved, 5000).value(), 0u);
  EXPECT_TRUE(links().empty());

  // A live kind that differs from the saved element fails too.
  exec("DELETE FROM events");
  // Name and track count agree, so the kind is the one difference: the live track is "midi"
  // because of has_midi_input, the saved one is an AudioTrack. The events were deleted first so
  // that this is the snapshot found.
  add_snapshot("session-1", json::parse(R"({"tracks":[{"id":"p","name":"A","has_midi_input":true}]})"));
  write_set({{"AudioTrack", " Id=\"1\"", "A", {}}});
  ASSERT_EQ(als_identity::link_session(state, "session-1", set_path, LinkTrigger::Saved, 5000).value(), 0u);
  EXPECT_TRUE(links().empty());
}

TEST_F(AlsIdentityTest, DevicesThatDoNotLineUpKeepTheTrackLinks) {
  // Return tracks follow the normal tracks, which lines r1 up with the ReturnTrack at the end of
  // the saved list. The name " 2-Drums " has to be normalised to match "Drums", and t4 gives no
  // kind, so it may pair with a MidiTrack.
  add_snapshot("session-1", json::parse(R"({"tracks":[
      {"id":"t1","name":" 2-Drums ","is_foldable":false,"has_midi_input":true,
       "devices":[{"id":"d1","class_name":"DrumGroupDevice"},{"id":"d2","class_name":"Compressor2"}]},
      {"id":"t2","name":"Vox","has_midi_input":false,"devices":[{"id":"d3","class_name":"Eq8"}]},
      {"id":"t3","name":"Bus","is_foldable":true},
      {"id":"t4","name":"Guitar"}],
    "return_tracks":[{"id":"r1","name":"A-Reverb","devices":[{"id":"d4","class_name":"Reverb"}]}]})"));
  // Devices are compared track by track. Drums agrees on both devices; Vox has one live device
  // against two saved; A-Reverb has the same count but Reverb against Delay. The last two lose
  // their device links and keep their track links.
  write_set({{"MidiTrack", " Id=\"10\"", "Drums", {{"DrumGroupDevice", "1"}, {"Compressor2", "2"}}},
             {"AudioTrack", " Id=\"11\"", "Vox", {{"Eq8", "5"}, {"Limiter", "6"}}},
             {"GroupTrack", " Id=\"12\"", "Bus", {}},
             {"MidiTrack", " Id=\"13\"", "Guitar", {}},
             {"ReturnTrack", " Id=\"14\"", "A-Reverb", {{"Delay", "9"}}}});
  auto linked = als_identity::link_session(state, "session-1", set_path, LinkTrigger::Saved, 7);
  ASSERT_TRUE(linked) << linked.error();
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows("SELECT kind, live_ptr, als_key FROM als_identity_links ORDER BY kind DESC, live_ptr"),
            (Rows{{"track", "r1", "als:14"},
                  {"track", "t1", "als:10"},
                  {"track", "t2", "als:11"},
                  {"track", "t3", "als:12"},
                  {"track", "t4", "als:13"},
                  {"device", "d1", "als:10/1"},
                  {"device", "d2", "als:10/2"}}));
  // Five tracks and the two Drums devices; d3 and d4 are left out.
  EXPECT_EQ(*linked, 7u);
}

TEST_F(AlsIdentityTest, SnapshotSourcesAndTheSnapshotShortcut) {
  write_set({{"MidiTrack", " Id=\"12\"", "Bass", {{"OriginalSimpler", "7"}}}});
  // No snapshot anywhere: nothing to compare, not a failure.
  ASSERT_EQ(als_identity::link_session(state, "session-1", set_path, LinkTrigger::Saved, 1).value(), 0u);
  EXPECT_TRUE(log.contains("ALS-LINK: no snapshot of the open set yet; " + set_path + " not linked"));

  // A take without snapshots borrows the newest one of any take.
  add_take("session-0", 500);
  // The snapshot belongs to session-0, but the call below links for session-1.
  add_snapshot("session-0", bass_snapshot());
  ASSERT_EQ(als_identity::link_session(state, "session-1", set_path, LinkTrigger::Snapshot, 1).value(), 2u);

  // Every pointer already linked: a snapshot trigger does not even open the file.
  auto missing = (dir / "gone.als").string();
  // Getting 0 instead of an error for a path that doesn't exist proves the shortcut. The Saved
  // call on the same path has to read the file, because a save may have changed the keys, and so
  // it fails.
  EXPECT_EQ(als_identity::link_session(state, "session-1", missing, LinkTrigger::Snapshot, 1).value(), 0u);
  auto saved = als_identity::link_session(state, "session-1", missing, LinkTrigger::Saved, 1);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot open " + missing + ": ")) << saved.error();

  // A snapshot without tracks links nothing, silently.
  add_snapshot("session-1", json::parse(R"({"tracks":[],"return_tracks":"x"})"), 9000);
  // The take now has a snapshot of its own, which replaces the borrowed one. With no live tracks
  // there is nothing to link, so even a Saved call returns before it would fail on the missing
  // file. The string in return_tracks counts as no tracks.
  EXPECT_EQ(als_identity::link_session(state, "session-1", missing, LinkTrigger::Saved, 1).value(), 0u);
}

TEST_F(AlsIdentityTest, UnreadableSetsFailAndOnlyASaveIsRetried) {
  add_snapshot("session-1", bass_snapshot());
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    std::string error_start;
  };
  // The corrupt case passes its length explicitly because the text contains a zero byte, at which
  // a plain C string would end: 4 escaped bytes and 13 characters make 17.
  std::vector<Case> cases = {
      {"invalid xml", [](const std::string& p) { write_gzip(p, "<Ableton><LiveSet><Tracks></LiveSet>"); }, "at byte "},
      {"corrupt gzip", [](const std::string& p) { write_file(p, std::string("\x1f\x8b\x08\x00garbage-bytes", 17)); },
       "cannot read "},
      {"entity bomb",
       [](const std::string& p) {
         // Without the DOCTYPE this would be a well-formed set with no tracks, so the entity
         // declarations are what makes it fail.
         write_gzip(p, "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"xxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;\">]>"
                       "<Ableton><LiveSet><Tracks/></LiveSet></Ableton>");
       },
       "at byte "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps the counts below from adding up across the loop.
    LogCapture local{{als_identity::LOG_TARGET}};
    c.write(set_path);
    // The one millisecond delay keeps the retry from slowing the test down.
    auto saved = als_identity::run_link_job({"session-1", set_path, state, LinkTrigger::Saved}, std::chrono::milliseconds(1));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(c.error_start)) << saved.error();
    // Two lines mean the first try and one retry, since a file may still be in the middle of being
    // written right after a save. A snapshot run gives up after one try, as the later count of 1
    // shows.
    EXPECT_EQ(local.count("ALS-LINK: " + set_path + " not linked (Saved): "), 2u) << local.text();
    auto snap = als_identity::run_link_job({"session-1", set_path, state, LinkTrigger::Snapshot}, std::chrono::milliseconds(1));
    ASSERT_FALSE(snap);
    EXPECT_EQ(local.count("not linked (Snapshot): "), 1u);
  }
  // Calls the walker without gzip or a job around it, to pin the reason itself and not just the
  // position prefix.
  auto bomb = als_identity::walk_set_tracks(
      "<!DOCTYPE a [<!ENTITY x \"xx\">]><Ableton><LiveSet><Tracks/></LiveSet></Ableton>");
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().find("entity declarations are not allowed"), std::string::npos) << bomb.error();
  EXPECT_TRUE(links().empty());
}

TEST(AlsIdentityNames, NormalisationTable) {
  struct Case {
    std::string live, saved;
    bool agree;
  };
  // Both names go through the same function. Outer blanks and a leading run of digits with its
  // dash don't count: "  2-Drums" becomes "Drums". Digits without a dash stay, as in "123", and so
  // does a dash without digits, as in "-Lead". A number at the end is part of the name, and a
  // blank after the dash keeps "1- Pad" apart from "Pad".
  for (const auto& c : std::vector<Case>{{"1-Audio", "Audio", true},
                                         {"12-Bass", "Bass", true},
                                         {"  2-Drums\t", "Drums", true},
                                         {"123", "123", true},
                                         {"123", "", false},
                                         {"-Lead", "Lead", false},
                                         {"Audio 1", "Audio", false},
                                         {"1- Pad", "Pad", false}}) {
    EXPECT_EQ(als_identity::normalize_track_name(c.live) == als_identity::normalize_track_name(c.saved), c.agree)
        << c.live << " vs " << c.saved;
  }
}

TEST(AlsIdentitySnapshot, TracksKindsAndDevicesFromThePayload) {
  auto tracks = als_identity::live_tracks_from_snapshot(json::parse(R"({
    "tracks":[{"id":"","name":"skipped"},{"name":"no id"},{"id":true},
              {"id":42,"name":"Keys","has_midi_input":true,
               "devices":[{"id":"a","class_name":"Operator"},{"class_name":"NoId"},{"id":7,"class_name":""}]},
              {"id":"g","is_foldable":true,"has_midi_input":true},{"id":"x","name":5,"has_midi_input":"yes"}],
    "return_tracks":[{"id":"r","name":"FX"}]})"));
  // Seven entries go in and four come out. An empty id, a missing id and a boolean id each drop
  // the track, because there would be no pointer to link.
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].live_ptr, "42");
  EXPECT_EQ(tracks[0].kind, "midi");
  // The device without an id is dropped, while the one with an empty class name stays with its
  // class unset.
  ASSERT_EQ(tracks[0].devices.size(), 2u);
  EXPECT_EQ(tracks[0].devices[1].live_ptr, "7");
  EXPECT_FALSE(tracks[0].devices[1].class_name);
  // is_foldable wins over has_midi_input when both are true.
  EXPECT_EQ(tracks[1].kind, "group");
  EXPECT_EQ(tracks[2].name, "");
  // A has_midi_input that isn't a boolean leaves the kind unknown instead of guessing, and the
  // numeric name above becomes an empty one.
  EXPECT_FALSE(tracks[2].kind);
  EXPECT_EQ(tracks[3].kind, "return");
  // A payload that isn't an object gives no tracks and doesn't throw.
  EXPECT_TRUE(als_identity::live_tracks_from_snapshot(json::array()).empty());
}

TEST(AlsIdentityWalk, OnlyTracksUnderTracksAndTheirTopDevicesCount) {
  std::string xml = set_xml({{"MidiTrack", " Id=\"1\"", "Keys", {{"InstrumentGroupDevice", "4"}}}});
  // A written-out empty element and a device written as an empty element.
  xml.replace(xml.find("</Tracks>"), 0,
              "<AudioTrack Id=\"2\"><Name><EffectiveName Value=\"Vox\"></EffectiveName>"
              "<EffectiveName Value=\"Second\"/></Name><DeviceChain><DeviceChain><Devices><Eq8 Id=\"5\"/>"
              "</Devices></DeviceChain></DeviceChain></AudioTrack><PreHearTrack Id=\"3\"/>");
  auto tracks = als_identity::walk_set_tracks(xml);
  ASSERT_TRUE(tracks) << tracks.error();
  // The XML holds four elements whose names end in Track. PreHearTrack is inside Tracks but is no
  // track kind, and MasterTrack lies outside, so two remain.
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ((*tracks)[0].name, "Keys");
  ASSERT_EQ((*tracks)[0].devices.size(), 1u) << "rack contents are not top devices";
  EXPECT_EQ((*tracks)[0].devices[0].element, "InstrumentGroupDevice");
  EXPECT_EQ((*tracks)[1].kind, "audio");
  EXPECT_EQ((*tracks)[1].name, "Second") << "only the empty EffectiveName element gives the name";
  ASSERT_EQ((*tracks)[1].devices.size(), 1u);
  EXPECT_EQ((*tracks)[1].devices[0].id, "5");
}

// Every real set must give a clear answer: tracks, or an error text, never a crash.
TEST(AlsIdentityRealSets, EveryRealSetWalksOrFailsCleanly) {
  SKIP_WITHOUT_REAL_TESTDATA();
  size_t walked = 0, with_tracks = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tavrin::test::real_testdata())) {
    // The extension is compared exactly, so a file ending in .ALS is passed over.
    if (!entry.is_regular_file() || entry.path().extension() != ".als") continue;
    auto xml = als_presets::read_set_xml(entry.path().string());
    // A file that can't be unpacked is outside this test, which is about the walker, so it isn't
    // counted either way.
    if (!xml) continue;
    auto tracks = als_identity::walk_set_tracks(*xml);
    if (!tracks) {
      EXPECT_TRUE(tracks.error().starts_with("at byte ")) << entry.path() << ": " << tracks.error();
      continue;
    }
    ++walked;
    if (!tracks->empty()) ++with_tracks;
    for (const auto& t : *tracks) EXPECT_FALSE(t.kind.empty());
  }
  // These floors keep the test from passing when the directory is empty or nearly every set ends
  // in an error.
  EXPECT_GT(walked, 5u);
  EXPECT_GT(with_tracks, 5u);
}

TEST_F(AlsIdentityTest, CommandLineLinksAgainstTheAppDataLibrary) {
  TempDir home;
  auto app_data = home.path() / "data" / "com.vantor.tavrin-studio";
  std::filesystem::create_directories(app_data);
  auto db = app_data / "tavrin-studio.sqlite";
  ASSERT_TRUE(storage::initialize_database(db));
  // Both the state and the path used by the fixture's SQL helpers must move to the new database.
  // Otherwise the take would go into the fixture's library and the program below wouldn't find it.
  state.configure(db);
  db_path = db;
  add_take("session-9", 1000);
  add_snapshot("session-9", bass_snapshot());
  write_set({{"MidiTrack", " Id=\"12\"", "1-Bass", {{"OriginalSimpler", "7"}}}});
  // Both variables point into the temporary home, so the child process opens the database made
  // above and not the user's own library.
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (home.path() / "data").string(), "HOME=" + home.path().string()};

  auto run = run_process({TAVRIN_CLI_PATH, "link", "session-9", set_path, "Saved"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find("ALS-LINK: 2 pointers linked for session-9"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(value("SELECT COUNT(*) FROM als_identity_links WHERE session_id = 'session-9'"), "2");

  auto bad = run_process({TAVRIN_CLI_PATH, "link", "session-9", set_path, "Later"}, env);
  // A trigger word other than the known ones is a usage error with its own exit code.
  EXPECT_EQ(bad.exit_code, 2);
}

}  // namespace
}  // namespace tavrin::test
