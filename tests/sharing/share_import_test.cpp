// `import_shared_release`: bundles written here (by Python's zipfile, then patched where a test
// needs a lying zip, or by the package export) go through the command; a refusal leaves neither
// a folder under organizer/imports nor a change in the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>
#include <zip.h>

#include "core/disk_space.hpp"
#include "library/command_fixture.hpp"
#include "sharing/share_import.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Writes a zip from a JSON list of entries: {"name", and "text" | "file" | "zeros": n, "deflate",
// "declare": the uncompressed size to write into the central directory}; "endCount" patches the
// end record's entry counts.
constexpr const char* MAKE_ZIP = R"PY(
import json, struct, sys, zipfile
out, spec = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, 'w') as z:
    for e in spec['entries']:
        info = zipfile.ZipInfo(e['name'], (1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if e.get('deflate') else zipfile.ZIP_STORED
        if 'zeros' in e:
            with z.open(info, 'w') as f:
                left, chunk = e['zeros'], bytes(1 << 20)
                while left:
                    f.write(chunk[:min(left, len(chunk))])
                    left -= min(left, len(chunk))
        elif 'file' in e:
            z.writestr(info, open(e['file'], 'rb').read())
        else:
            z.writestr(info, e.get('text', '').encode())
data = bytearray(open(out, 'rb').read())
declared = {e['name'].encode(): e['declare'] for e in spec['entries'] if 'declare' in e}
p = data.find(b'PK\x01\x02')
while p >= 0:
    n = struct.unpack_from('<H', data, p + 28)[0]
    name = bytes(data[p + 46:p + 46 + n])
    if name in declared:
        struct.pack_into('<I', data, p + 24, declared[name])
    p = data.find(b'PK\x01\x02', p + 4)
if 'endCount' in spec:
    p = data.rfind(b'PK\x05\x06')
    struct.pack_into('<HH', data, p + 8, spec['endCount'], spec['endCount'])
open(out, 'wb').write(data)
)PY";

// The file name comes from the id, and fileSizeBytes stays 4 whatever the audio entry holds.
// Bundles with entries of 5 or 8 bytes still import, so the field is not a check on the audio's
// length.
json bounce_json(const std::string& id, json comments = json::array()) {
  return {{"id", id},
          {"fileName", id + ".wav"},
          {"fileSizeBytes", 4},
          {"durationSec", 1.5},
          {"sampleRate", 48000},
          {"channelCount", 2},
          {"peaks", {0.25, 0.5}},
          {"integratedLufs", -14.2},
          {"peakDb", -1.0},
          {"analysisVersion", 5},
          {"volume", 0.8},
          {"added_at_ms", 7},
          {"timedComments", comments}};
}

// The track, source bounce and bounce ids all come from the title, so tracks that must be told
// apart need different titles. The asset is the exact name of the zip entry, and several tracks
// may name the same one.
json track_json(const std::string& title, const std::string& asset, json comments = json::array()) {
  return {{"sourceTrackId", "src-" + title},
          {"title", title},
          {"comment", ""},
          {"audioAsset", asset},
          {"sourceBounceId", "src-bounce-" + title},
          {"bounce", bounce_json("sender-" + title, std::move(comments))}};
}

// A null cover means the bundle names no cover image. A cover that is given must match a zip
// entry, or the import stops with the missing cover refusal, which some cases below use on
// purpose.
json manifest_json(json tracks, json cover = nullptr) {
  return {{"formatVersion", 1}, {"shareId", "share-1"},  {"sourceProjectId", "release-1"},
          {"sourceProducer", nullptr}, {"exportedAtMs", 1}, {"name", "Night Drive"},
          {"artist", "Ana"}, {"releaseDate", "2026-01-02"}, {"notes", "n"},
          {"releaseType", "ep"}, {"coverAsset", std::move(cover)}, {"tracks", std::move(tracks)}};
}

// Runs the import command inside the test process and looks at its two effects: the folders under
// imports and the contents of the database file.
struct ImportTest : CommandTest {
  fs::path assets;
  fs::path db_file;

  // The base set-up must run first, because both paths are read from the app's storage. They are
  // kept so that tests can look at the disk and the database without going through a command.
  void SetUp() override {
    CommandTest::SetUp();
    assets = *app.storage->value.organizer_assets_dir();
    db_file = *app.storage->value.db_path;
  }

  // Writes the zip into the test's folder, replacing one of the same name. The spec gets an
  // endCount key only when a count is passed; without it the script leaves the end record as
  // Python wrote it. A script failure is reported with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  fs::path make_zip(const std::string& name, const json& entries, std::optional<int> end_count = std::nullopt) {
    json spec = {{"entries", entries}};
    if (end_count) spec["endCount"] = *end_count;
    const fs::path out = dir / name;
    auto made = run_process({"/usr/bin/python3", "-c", MAKE_ZIP, out.string(), spec.dump()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return out;
  }
  // Adds the manifest after the caller's entries, so the import has to find it by name and not by
  // position. The entries are taken by value, which lets a caller reuse its own list.
  fs::path bundle(const std::string& name, const json& manifest, json entries = json::array()) {
    entries.push_back({{"name", "manifest.json"}, {"text", manifest.dump()}});
    return make_zip(name, entries);
  }
  // The two ways to run the command: import expects success and gives the new release, refused
  // expects failure and gives the error text.
  json import(const fs::path& zip) { return ok("import_shared_release", {{"zipPath", zip.string()}}); }
  std::string refused(const fs::path& zip) { return error("import_shared_release", {{"zipPath", zip.string()}}); }

  // The error_code form of the iterator gives an empty range when the folder does not exist. An
  // empty set therefore means either that imports was never created or that nothing is left in it;
  // both count as nothing left behind.
  std::set<std::string> imports_folder() {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(assets / "imports", ignored))
      names.insert(item.path().filename().string());
    return names;
  }
  // The whole database as SQL text. Comparing two dumps shows a change in any table, not just in
  // those a test thinks of.
  std::string dump() { return run_process({"/usr/bin/sqlite3", db_file.string(), ".dump"}).out; }
};

// Builds the full message of a refusal while opening: the code, the zip's file name without its
// folder, then the reason.
std::string open_error(const std::string& file, const std::string& text) {
  return "[SHARED_RELEASE_OPEN] Opening the shared release “" + file + "”: " + text;
}

TEST_F(ImportTest, StagesEachTrackIntoItsOwnReleaseFolder) {
  const json comment = {{"id", "c-sender"}, {"timeSec", 62.5}, {"text", "kick too loud"}, {"created_at_ms", 3}};
  // Five tracks over four audio entries: "Same" and "Again" share audio/a.wav, and the first asset
  // tries to climb out of the folder with "../../".
  const json tracks = {track_json("Up", "../../x.FLAC", {comment}), track_json("Same", "audio/a.wav"),
                       track_json("Again", "audio/a.wav"), track_json("Opus", "audio/b.opus"),
                       track_json("Bare", "audio/noext")};
  const json entries = {{{"name", "../../x.FLAC"}, {"text", "flac!"}},
                        {{"name", "audio/a.wav"}, {"text", "RIFFwave"}, {"deflate", true}},
                        {{"name", "audio/b.opus"}, {"text", "opus"}},
                        {{"name", "audio/noext"}, {"text", "bare"}},
                        {{"name", "cover.gif"}, {"text", "GIF89a"}}};
  const fs::path zip = bundle("b.zip", manifest_json(tracks, "cover.gif"), entries);

  const json release = import(zip);
  const std::string id = release["id"];
  EXPECT_TRUE(id.starts_with("imported-")) << id;
  // Exactly one new folder, named by the release id; the other checks on paths build on that.
  EXPECT_EQ(imports_folder(), std::set<std::string>{id});
  EXPECT_FALSE(release.contains("coverImageDataUrl")) << "a GIF cover is dropped";
  EXPECT_EQ(release["origin"], "imported");
  EXPECT_EQ(release["shareId"], "share-1");
  EXPECT_EQ(json::parse(release["originManifest"].dump())["exportedAtMs"], 1);

  // The expected extension and bytes for each track, in track order. An extension is lowercased
  // (.FLAC gives .flac), while .opus and a name with no extension both end up as .wav; the bytes
  // are copied as they are.
  const std::vector<std::pair<std::string, std::string>> staged = {
      {".flac", "flac!"}, {".wav", "RIFFwave"}, {".wav", "RIFFwave"}, {".wav", "opus"}, {".wav", "bare"}};
  std::set<std::string> paths;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    SCOPED_TRACE(i);
    const json& track = release["tracks"][i];
    const json& mix = track["bounces"][0];
    const fs::path path = mix["sourcePath"].get<std::string>();
    // The staged path is built from the release id and the mix id, never from the entry's name, so
    // "../../x.FLAC" lands in the release folder like the rest.
    EXPECT_EQ(path.parent_path(), assets / "imports" / id);
    EXPECT_EQ(path.filename().string(), "import-" + mix["id"].get<std::string>() + staged[i].first);
    EXPECT_EQ(read_file(path), staged[i].second);
    // A set, so two tracks staged to the same file would make its size smaller than the number of
    // tracks.
    paths.insert(path.string());
    EXPECT_EQ(track["finalBounceId"], mix["id"]);
    EXPECT_EQ(track["sourceTrackId"], "src-" + track["title"].get<std::string>());
    EXPECT_EQ(mix["sourceBounceId"], "src-bounce-" + track["title"].get<std::string>());
    EXPECT_EQ(mix["ownsAudioFile"], true);
    EXPECT_EQ(mix["volume"], 0.8);
  }
  EXPECT_EQ(paths.size(), staged.size()) << "one file per track, also for a shared entry";
  const json& kept = release["tracks"][0]["bounces"][0]["timedComments"][0];
  EXPECT_EQ(kept["text"], "kick too loud");
  EXPECT_EQ(kept["timeSec"], 62.5);
  EXPECT_EQ(kept["created_at_ms"], 3);
  // The sender's id "c-sender" is replaced, while text, time and creation time are kept.
  EXPECT_TRUE(kept["id"].get<std::string>().starts_with("comment-"));

  // Commented mixes get new comment identities, so the same bundle imports twice.
  const json second = import(zip);
  EXPECT_NE(second["id"], release["id"]);
  EXPECT_EQ(imports_folder().size(), 2u);
  EXPECT_EQ(ok("list_organizer_projects").size(), 2u);
  // Deleting the first import must remove its own files and leave those of the second, although
  // both came from the same bundle.
  ok("delete_organizer_project", {{"projectId", id}});
  for (const auto& path : paths) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(second["tracks"][0]["bounces"][0]["sourcePath"].get<std::string>()));
}

// The manifest is kept as the bundle has it, keys in its order (nested ones and those the import
// does not read too), in the import's reply and in the list read back from the library.
TEST_F(ImportTest, TheManifestIsStoredAsRead) {
  // The keys in reverse alphabetical order, and an object the import does not read.
  const json manifest = manifest_json({track_json("Up", "a.wav")});
  // ordered_json keeps keys in the order they were added, while plain json sorts them. An import
  // that passed the manifest through plain json would therefore change this text and fail the
  // search below.
  nlohmann::ordered_json reordered;
  for (auto item = manifest.crbegin(); item != manifest.crend(); ++item) reordered[item.key()] = *item;
  // Here the nested keys are out of order too, "zeta" before "alpha" and "y" before "b", so
  // sorting at a deeper level would also show.
  reordered["zExtra"] = {{"zeta", 1}, {"alpha", {{"y", 2}, {"b", 3}}}};
  const std::string text = reordered.dump();
  // The text goes straight to make_zip because bundle takes a plain json manifest and would sort
  // its keys.
  const fs::path zip = make_zip("ordered.zip", json::array({{{"name", "a.wav"}, {"text", "RIFF"}},
                                                            {{"name", "manifest.json"}, {"text", text}}}));

  // The raw reply is needed here: parsing it into plain json would lose the key order under test.
  auto imported = run("import_shared_release", {{"zipPath", zip.string()}});
  ASSERT_TRUE(imported) << imported.error().message;
  const std::string stored = "\"originManifest\":" + text;
  EXPECT_NE(imported->body.find(stored), std::string::npos) << imported->body;
  auto listed = run("list_organizer_projects");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->body.find(stored), std::string::npos) << listed->body;
}

TEST_F(ImportTest, RefusalsLeaveNothingBehind) {
  const json one_track = json::array({track_json("Song", "audio/s.wav")});
  const json song = {{"name", "audio/s.wav"}, {"text", "RIFF"}};
  // An entry with one real byte and any declared size. Size limits can be tested this way without
  // writing hundreds of megabytes, as the size in the zip's directory is enough to cause the
  // refusal.
  auto sized = [](const std::string& name, uint64_t declare) {
    return json{{"name", name}, {"text", "x"}, {"declare", declare}};
  };
  auto tracks_of = [](int n, const std::string& asset) {
    json tracks = json::array();
    for (int i = 0; i < n; ++i) tracks.push_back(track_json("T" + std::to_string(i), asset));
    return tracks;
  };
  // Four tracks, each with its own entry of the given declared size. With 524,288,000 each, the
  // audio limit for one track, they add up to 2,097,152,000 bytes, which is exactly the 2000 MB
  // allowed for the whole bundle.
  auto four_big = [&](uint64_t each) {
    json tracks = json::array(), entries = json::array();
    for (int i = 0; i < 4; ++i) {
      tracks.push_back(track_json("Big" + std::to_string(i), "audio/" + std::to_string(i) + ".wav"));
      entries.push_back(sized("audio/" + std::to_string(i) + ".wav", each));
    }
    return std::make_pair(tracks, entries);
  };
  // Also marks a size that passes: such a case names a cover that is not in the zip, so getting
  // this refusal and not a size refusal shows that the audio was accepted. Nothing has to be
  // imported for it.
  const std::string missing_cover = "Share bundle references a cover image that isn't in the archive.";
  const std::string totals = "This share bundle totals more than Tavrin will import (2000 MB max).";
  const auto [big_tracks, big_entries] = four_big(524'288'000);

  // make writes the bundle under the name it is given and returns its path; text is the reason
  // expected after the common prefix. An empty text stands for the JSON case, where only the start
  // of the message is compared because the parser's own words follow.
  struct Case {
    std::string label;
    std::function<fs::path(const std::string&)> make;
    std::string text;
  };
  // Limits are tested on both sides where possible: the largest value that passes, then one more.
  // The lambdas capture by reference and run in the loop below, while the lists they use still
  // exist.
  const std::vector<Case> cases = {
      {"not a zip",
       [&](const std::string& n) {
         write_file(dir / n, "no end record here");
         return dir / n;
       },
       "This file is not a valid share bundle (not a zip)."},
      {"801 entries",
       [&](const std::string& n) {
         json entries = json::array();
         // Entries with only a name become empty files, so the count alone causes the refusal.
         for (int i = 0; i < 801; ++i) entries.push_back({{"name", "f" + std::to_string(i)}});
         return make_zip(n, entries);
       },
       "This share bundle contains more files than a real release should — refusing to import."},
      {"65,535 in the end record",
       [&](const std::string& n) { return make_zip(n, json::array({song}), 65535); },
       "This share bundle contains more files than a real release should — refusing to import."},
      {"no manifest", [&](const std::string& n) { return make_zip(n, json::array({song})); },
       "Share bundle is missing the file it references: manifest.json"},
      {"manifest past 2,000,000 bytes",
       [&](const std::string& n) {
         // The declared 10 bytes look harmless, but the entry inflates to 2,000,001. The refusal
         // has to come from counting the data as it is read, not from the declared size.
         return make_zip(n, json::array({{{"name", "manifest.json"}, {"zeros", 2'000'001}, {"deflate", true},
                                          {"declare", 10}}}));
       },
       "manifest.json contains more data than the archive declared — refusing to import a bundle that may be a "
       "zip bomb."},
      {"manifest not JSON",
       [&](const std::string& n) { return make_zip(n, json::array({{{"name", "manifest.json"}, {"text", "{"}}})); },
       ""},
      {"newer format",
       [&](const std::string& n) {
         json m = manifest_json(one_track);
         m["formatVersion"] = 2;
         return bundle(n, m, json::array({song}));
       },
       "This share bundle was made by a newer version of Tavrin (manifest format 2, this app supports 1). Update "
       "Tavrin to import it."},
      {"no tracks", [&](const std::string& n) { return bundle(n, manifest_json(json::array())); },
       "This share bundle has no tracks to import."},
      {"201 tracks",
       [&](const std::string& n) { return bundle(n, manifest_json(tracks_of(201, "audio/s.wav")), {song}); },
       "This share bundle has 201 tracks, more than Tavrin will import (200 max)."},
      {"audio missing", [&](const std::string& n) { return bundle(n, manifest_json(one_track)); },
       "Share bundle is missing the audio it references for \"Song\": audio/s.wav"},
      {"audio at 524,288,000 passes",
       [&](const std::string& n) {
         // Exactly at the limit for one track. The cover it names is missing, and that is the
         // refusal expected.
         return bundle(n, manifest_json(one_track, "cover.png"), {sized("audio/s.wav", 524'288'000)});
       },
       missing_cover},
      {"audio one byte more",
       [&](const std::string& n) { return bundle(n, manifest_json(one_track), {sized("audio/s.wav", 524'288'001)}); },
       "\"Song\" is larger than Tavrin will import (500 MB max)."},
      {"cover at 20,971,520 passes, total over",
       [&](const std::string& n) {
         // A copy, because the other total cases use the same list. The cover is exactly at its
         // own limit of 20,971,520 bytes, so the refusal expected is the one for the total.
         json entries = big_entries;
         entries.push_back(sized("cover.png", 20'971'520));
         return bundle(n, manifest_json(big_tracks, "cover.png"), entries);
       },
       totals},
      {"cover one byte more",
       [&](const std::string& n) {
         return bundle(n, manifest_json(one_track, "cover.png"), {song, sized("cover.png", 20'971'521)});
       },
       "The share bundle's cover image is unexpectedly large."},
      {"total at 2,097,152,000 passes",
       [&](const std::string& n) { return bundle(n, manifest_json(big_tracks, "cover.png"), big_entries); },
       missing_cover},
      {"total one byte more",
       [&](const std::string& n) {
         json entries = big_entries;
         // The four tracks already fill the total, so a cover that declares a single byte takes it
         // to 2,097,152,001 and over the limit.
         entries.push_back(sized("cover.png", 1));
         return bundle(n, manifest_json(big_tracks, "cover.png"), entries);
       },
       totals},
      {"audio expanding past its limit",
       [&](const std::string& n) {
         // The declared 4 bytes pass every size limit, while the data inflates to one byte more
         // than a track may have. The message speaks of the declared size, not of the 500 MB
         // limit.
         return bundle(n, manifest_json(one_track),
                       {{{"name", "audio/s.wav"}, {"zeros", 524'288'001}, {"deflate", true}, {"declare", 4}}});
       },
       "audio/s.wav contains more data than the archive declared — refusing to import a bundle that may be a zip "
       "bomb."},
      {"audio failing its checksum",
       [&](const std::string& n) {
         const fs::path zip = bundle(n, manifest_json(one_track), {{{"name", "audio/s.wav"}, {"text", "RIFFDATA"}}});
         std::string bytes = read_file(zip);
         // The entry is stored uncompressed, so its text can be found in the zip as it is. The
         // replacement has the same 8 bytes in length, which keeps all sizes and offsets right and
         // leaves only the checksum wrong.
         bytes.replace(bytes.find("RIFFDATA"), 8, "RIFFdata");
         write_file(zip, bytes);
         return zip;
       },
       "audio/s.wav is damaged in this share bundle, so Tavrin can't import it. Ask the sender to save the release "
       "package again."},
  };
  // Taken once, before the first case. Each refusal is compared with this same state, so a change
  // made by one case cannot become the normal state for the next.
  const std::string before = dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case overwrites x.zip, which is why every expected message can carry the same file
    // name.
    const fs::path zip = c.make("x.zip");
    const std::string text = refused(zip);
    if (c.text.empty())
      EXPECT_TRUE(text.starts_with(open_error("x.zip", "manifest.json is not valid JSON: "))) << text;
    else
      EXPECT_EQ(text, open_error("x.zip", c.text));
    EXPECT_TRUE(imports_folder().empty());
    EXPECT_EQ(dump(), before);
  }
}

// The reasons for an entry whose data does not match the zip's directory, shared by the tests
// below: more data than declared, less than declared, and data that fails libzip's own checks.
std::string larger_than_declared(const std::string& entry) {
  return entry + " contains more data than the archive declared — refusing to import a bundle that may be a zip bomb.";
}
std::string cut_short(const std::string& entry) {
  return entry + " holds less data than the bundle says — the share bundle is cut short or damaged. Ask the sender "
                 "to save the release package again.";
}
std::string damaged(const std::string& entry) {
  return entry + " is damaged in this share bundle, so Tavrin can't import it. Ask the sender to save the release "
                 "package again.";
}

// An entry holds exactly what the zip's directory declares: one byte more or one byte fewer refuses
// the bundle, stored or compressed, audio, cover or manifest, and leaves nothing behind.
TEST_F(ImportTest, EntriesHoldExactlyTheirDeclaredSize) {
  // 1,000 bytes in all, so the declared sizes tried for it are 999 and 1,001.
  const std::string audio = "RIFF" + std::string(996, 'a');
  const json manifest = manifest_json(json::array({track_json("Song", "audio/s.wav")}), "cover.png");
  const std::string manifest_text = manifest.dump();
  // Builds the same three entries each time and gives only the one named by which a declared size,
  // wrong by off_by bytes. The others keep the size Python wrote, so a refusal must name the entry
  // under test.
  auto make = [&](const std::string& which, int64_t off_by, bool deflate) {
    json entries = json::array();
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"audio/s.wav", audio}, {"cover.png", "PNGDATA"}, {"manifest.json", manifest_text}}) {
      json entry = {{"name", name}, {"text", text}, {"deflate", deflate}};
      // The size is made signed before off_by is added, so that -1 works as a plain subtraction.
      if (name == which) entry["declare"] = static_cast<int64_t>(text.size()) + off_by;
      entries.push_back(entry);
    }
    return make_zip("x.zip", entries);
  };
  const std::string before = dump();
  for (const bool deflate : {false, true})
    for (const std::string which : {"audio/s.wav", "cover.png", "manifest.json"}) {
      SCOPED_TRACE(which + (deflate ? " compressed" : " stored"));
      // One byte too few declared gives the same refusal for stored and compressed entries; only
      // the opposite case differs between them.
      EXPECT_EQ(refused(make(which, -1, deflate)), open_error("x.zip", larger_than_declared(which)));
      // A stored entry's data is as long as it is compressed, so libzip finds the sizes disagree.
      EXPECT_EQ(refused(make(which, +1, deflate)), open_error("x.zip", deflate ? cut_short(which) : damaged(which)));
      EXPECT_TRUE(imports_folder().empty());
      EXPECT_EQ(dump(), before);
    }
  // With an offset of 0 the size is still patched in, but with its true value. That this imports
  // shows the refusals above come from the wrong number and not from the patching.
  const json release = import(make("audio/s.wav", 0, true));
  EXPECT_EQ(read_file(release["tracks"][0]["bounces"][0]["sourcePath"].get<std::string>()), audio);
}

// Eight tracks whose entries each declare 4 bytes and inflate to megabytes: refused while nothing
// past the declared bytes was written, so a small bundle cannot fill the library's disk.
TEST_F(ImportTest, EntriesInflatingPastTheirDeclaredSizeAreNeverWritten) {
  json tracks = json::array(), entries = json::array();
  for (int i = 0; i < 8; ++i) {
    const std::string name = "audio/" + std::to_string(i) + ".wav";
    tracks.push_back(track_json("T" + std::to_string(i), name));
    // Each entry is 3,145,728 zero bytes, about 24 MB for the eight, and compresses to very
    // little.
    entries.push_back({{"name", name}, {"zeros", 3 << 20}, {"deflate", true}, {"declare", 4}});
  }
  const json manifest = manifest_json(tracks);
  const fs::path zip = bundle("bomb.zip", manifest, entries);
  // Makes sure the bundle really is small: the whole zip takes less room than one of its tracks
  // would when inflated.
  EXPECT_LT(fs::file_size(zip), 3u << 20);
  // The first track's entry is the one named, so the import stopped there and did not go on to the
  // other seven.
  EXPECT_EQ(refused(zip), open_error("bomb.zip", larger_than_declared("audio/0.wav")));
  EXPECT_TRUE(imports_folder().empty());

  // Staged by hand, to see what reached the disk before the refusal.
  int zip_error = 0;
  // The command removes its folder after a refusal, so the test opens the zip itself and calls the
  // staging step with a folder that stays.
  zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &zip_error);
  ASSERT_NE(archive, nullptr) << zip_error;
  auto parsed = share_manifest::read_manifest(manifest);
  ASSERT_TRUE(parsed) << parsed.error();
  const fs::path staging = dir / "staging";
  fs::create_directories(staging);
  auto staged = share_import::stage_shared_release(releases::JsonText{manifest.dump()}, *parsed, archive, staging, "i");
  // Closes the archive without writing to it. It comes after staging, which reads from the
  // archive, and before the assertions below, which leave the test when they fail.
  zip_discard(archive);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), larger_than_declared("audio/0.wav"));
  // Adds up every file below the folder, whatever its name, so a partly written file counts too.
  // The limit is the 4 bytes declared for the first entry.
  uintmax_t written = 0;
  for (const auto& item : fs::recursive_directory_iterator(staging)) written += fs::file_size(item.path());
  EXPECT_LE(written, 4u);
}

// The declared sizes, with a margin, must fit in the free space of the library's disk before
// anything is staged; the refusal says how much is needed in units a producer reads.
TEST_F(ImportTest, TooLittleFreeSpaceIsRefusedBeforeStaging) {
  const json manifest = manifest_json(json::array({track_json("Song", "audio/s.wav")}));
  const fs::path zip = bundle("b.zip", manifest, {{{"name", "audio/s.wav"}, {"text", "RIFFDATA"}}});
  // 8 is the length of "RIFFDATA", the only audio in the bundle, and there is no cover.
  const uint64_t needed = share_import::bytes_needed(8);
  EXPECT_GE(needed, 8u + share_import::SPACE_MARGIN_BYTES);
  // For a large release the extra grows with the size: 2,000 MB needs 2,200 MB, that is
  // 2,097,152,000 bytes plus 209,715,200.
  EXPECT_EQ(share_import::bytes_needed(2'000u << 20), 2'200u << 20) << "a tenth more for a large release";

  std::vector<fs::path> asked;
  // Stands in for the disk query: it notes the folder it was asked about and answers with a fixed
  // amount, or nullopt for an unknown one. The amount is captured by value because the returned
  // lambda outlives the parameter.
  auto free_space = [&](std::optional<uint64_t> available) {
    return [&asked, available](const fs::path& folder) {
      asked.push_back(folder);
      return available;
    };
  };
  // One byte short must already be refused. With the run on exactly needed bytes further down,
  // this fixes the comparison: equal is enough.
  auto refusal = share_import::open_shared_release(assets, zip, free_space(needed - 1));
  ASSERT_FALSE(refusal);
  EXPECT_EQ(refusal.error(),
            open_error("b.zip", "This release needs " + disk_space::human_bytes(needed) +
                                    " free on your library's disk and only " + disk_space::human_bytes(needed - 1) +
                                    " is available. Free some space, then import it again."));
  // No imports folder at all, not just an empty one: the check on space comes before anything is
  // created.
  EXPECT_FALSE(fs::exists(assets / "imports"));
  EXPECT_TRUE(fs::is_directory(asked.back())) << "asked on the nearest folder that exists: " << asked.back();
  // An amount that cannot be found out refuses the import as well; it is not taken as enough
  // space.
  auto unknown = share_import::open_shared_release(assets, zip, free_space(std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("couldn't check the free space"), std::string::npos) << unknown.error();

  auto fits = share_import::open_shared_release(assets, zip, free_space(needed));
  ASSERT_TRUE(fits) << fits.error();
  // On success the staged folder stays under imports, named by the id that is returned.
  EXPECT_EQ(imports_folder(), std::set<std::string>{fits->id});
}

TEST_F(ImportTest, BundleSizeIsTestedBeforeTheZipIsOpened) {
  const fs::path sparse = dir / "big.zip";
  write_file(sparse, "");
  // Growing an empty file with resize_file writes no data, so a file of the largest allowed size
  // costs almost no time or disk space.
  fs::resize_file(sparse, share_import::MAX_BUNDLE_BYTES);
  // At exactly the maximum the size test lets the file through, and it is refused only because it
  // is no zip. One byte more gives the size message instead.
  EXPECT_EQ(refused(sparse), open_error("big.zip", "This file is not a valid share bundle (not a zip)."));
  fs::resize_file(sparse, share_import::MAX_BUNDLE_BYTES + 1);
  EXPECT_EQ(refused(sparse), open_error("big.zip", "This file is larger than a share bundle should be."));
  // A missing file has its own code, NOT_FOUND, and the system's reason in the message.
  EXPECT_EQ(refused(dir / "gone.zip"), "[SHARED_RELEASE_OPEN/NOT_FOUND] Opening the shared release “gone.zip”: Could not "
                                       "open the share bundle: No such file or directory (os error 2)");
}

TEST_F(ImportTest, TwoHundredTracksImport) {
  json tracks = json::array();
  // The largest number of tracks allowed; 201 is refused in the table of refusals. All use one
  // entry, which keeps the bundle small although each track gets its own file.
  for (int i = 0; i < 200; ++i) tracks.push_back(track_json("T" + std::to_string(i), "audio/s.wav"));
  const json release = import(bundle("many.zip", manifest_json(tracks), {{{"name", "audio/s.wav"}, {"text", "R"}}}));
  EXPECT_EQ(release["tracks"].size(), 200u);
  // Counted again in the list, so the tracks are known to be saved and not just present in the
  // import's reply.
  EXPECT_EQ(ok("list_organizer_projects")[0]["tracks"].size(), 200u);
}

// A failed save removes the release folder; the library keeps what it had.
TEST_F(ImportTest, FailedSaveRemovesTheReleaseFolder) {
  const fs::path zip =
      bundle("b.zip", manifest_json(json::array({track_json("Song", "audio/s.wav")})),
             {{{"name", "audio/s.wav"}, {"text", "RIFF"}}});
  // Breaks the save but not the staging. The track has no comments, yet the save still fails
  // without this table, and by then the release folder has been written.
  exec("DROP TABLE organizer_comments");
  const std::string text = refused(zip);
  // The closing bracket is left out on purpose, so a more detailed code after a slash, as in the
  // NOT_FOUND case, would match too.
  EXPECT_TRUE(text.starts_with("[SHARED_RELEASE_SAVE")) << text;
  EXPECT_TRUE(imports_folder().empty());
}

// Through tavrin-cli, as a producer's library would see it: a package exported from real audio
// comes back as a new release with its own copies; the date in its name is the UTC date.
struct ImportCli : ::testing::Test {
  // Must stay above env, whose initial value reads it: members are initialised in the order they
  // are declared. The time zone there is one where the local date can differ from the UTC date.
  TempDir home;
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string(),
                                   "TZ=America/New_York"};

  // The prefix goes before the program's path, so that another program can start tavrin-cli, as
  // faketime does in the last test. It is taken by value because the command is added to it.
  ProcessResult cli(const std::string& command, const json& args, std::vector<std::string> prefix = {}) {
    prefix.insert(prefix.end(), {TAVRIN_CLI_PATH, "invoke", command, args.dump()});
    return run_process(prefix, env);
  }
  // Parses the reply only when the run succeeded. After a failure it reports the output and
  // returns a null value.
  json cli_ok(const std::string& command, const json& args, std::vector<std::string> prefix = {}) {
    auto run = cli(command, args, std::move(prefix));
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    return run.exit_code == 0 ? json::parse(run.out) : json();
  }
  // Makes a package with the app's own export command. The sources are named 01.flac, 02.flac and
  // so on in their order, and the manifest has to refer to them as audio/01.flac, audio/02.flac.
  fs::path export_package(const json& manifest, const std::vector<fs::path>& sources, bool with_cover) {
    json files = json::array();
    for (std::size_t i = 0; i < sources.size(); ++i)
      files.push_back({{"sourcePath", sources[i].string()}, {"outputName", "0" + std::to_string(i + 1) + ".flac"}});
    const fs::path target = home / "Night Drive.zip";
    json cover = nullptr;
    if (with_cover) cover = {{"fileName", "cover.png"}, {"bytes", {137, 80, 78, 71, 13, 10, 26, 10, 0}}};
    cli_ok("export_organizer_preview", {{"outputPath", target.string()},
                                        {"html", "<!doctype html>"},
                                        {"comments", ""},
                                        {"manifest", manifest.dump()},
                                        {"cover", cover},
                                        {"files", files}});
    return target;
  }
};

TEST_F(ImportCli, RoundTripOfRealAudio) {
  SKIP_WITHOUT_REAL_TESTDATA();
  const fs::path samples = real_testdata() / "debian__sonic-pi-samples/usr/share/sonic-pi/samples";
  const std::vector<fs::path> sources = {samples / "bd_boom.flac", samples / "drum_snare_hard.flac"};
  const json comment = {{"id", "c1"}, {"timeSec", 0.25}, {"text", "Boom — louder"}, {"created_at_ms", 11}};
  json first = track_json("Boom", "audio/01.flac", {comment});
  json second = track_json("Snare", "audio/02.flac");
  // Different from the values in bounce_json, so the checks on the second track can only pass if
  // its own peaks and volume came through.
  second["bounce"]["peaks"] = {0.1, 0.9, 1.0};
  second["bounce"]["volume"] = 0.5;
  const fs::path zip = export_package(manifest_json({first, second}, "cover.png"), sources, true);

  const json release = cli_ok("import_shared_release", {{"zipPath", zip.string()}});
  // Compared only up to the century, because the test runs on the real date.
  EXPECT_TRUE(release["name"].get<std::string>().starts_with("Night Drive (imported 20")) << release["name"];
  // The nine cover bytes come back as a data URL; nine bytes make twelve base64 characters without
  // padding.
  EXPECT_EQ(release["coverImageDataUrl"], "data:image/png;base64,iVBORw0KGgoA");
  EXPECT_EQ(release["origin"], "imported");
  EXPECT_EQ(release["releaseType"], "ep");
  ASSERT_EQ(release["tracks"].size(), 2u);
  EXPECT_EQ(release["tracks"][0]["title"], "Boom");
  EXPECT_EQ(release["tracks"][0]["bounces"][0]["timedComments"][0]["text"], "Boom — louder");
  EXPECT_EQ(release["tracks"][1]["bounces"][0]["peaks"], json({0.1, 0.9, 1.0}));
  EXPECT_EQ(release["tracks"][1]["bounces"][0]["volume"], 0.5);
  EXPECT_EQ(release["tracks"][1]["bounces"][0]["integratedLufs"], -14.2);
  EXPECT_EQ(release["tracks"][1]["sourceTrackId"], "src-Snare");
  EXPECT_EQ(release["tracks"][1]["bounces"][0]["sourceBounceId"], "src-bounce-Snare");
  std::vector<std::string> copies;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string copy = release["tracks"][i]["bounces"][0]["sourcePath"];
    EXPECT_EQ(fs::path(copy).parent_path(),
              home / "data" / "com.vantor.tavrin-studio" / "organizer" / "imports" / release["id"].get<std::string>());
    // cmp compares the copy with the original sample byte by byte, across both export and import.
    EXPECT_EQ(run_process({"/usr/bin/cmp", sources[i].string(), copy}).exit_code, 0) << copy;
    copies.push_back(copy);
  }
  const json listed = cli_ok("list_organizer_projects", json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["tracks"][0]["bounces"][0]["timedComments"][0]["timeSec"], 0.25);

  const json again = cli_ok("import_shared_release", {{"zipPath", zip.string()}});
  EXPECT_NE(again["id"], release["id"]);
  // Removes the second import and then looks at the files of the first, which must all still be
  // there.
  cli_ok("delete_organizer_project", {{"projectId", again["id"]}});
  for (const auto& copy : copies) EXPECT_TRUE(fs::exists(copy)) << copy;
  EXPECT_EQ(cli_ok("list_organizer_projects", json::object()).size(), 1u);
}

// tavrin-cli refuses a path with a NUL inside as the commands do, instead of importing the file
// named by the part before it.
TEST_F(ImportCli, APathWithANulIsRefused) {
  const fs::path audio = home / "a.wav";
  write_file(audio, "RIFF");
  const fs::path zip = export_package(manifest_json(json::array({track_json("A", "audio/01.flac")})), {audio}, false);
  // The length 5 is needed: without it the string would end at the NUL and add nothing. The part
  // before the NUL names a real bundle, so a program that cut the path there would import it.
  const auto run = cli("import_shared_release", {{"zipPath", zip.string() + std::string("\0.txt", 5)}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "invalid args `zipPath` for command `import_shared_release`: the path holds a NUL character, "
                     "which no file name can hold\n");
  // The empty list shows that the bundle was not imported under the shortened path.
  EXPECT_EQ(cli_ok("list_organizer_projects", json::object()), json::array());
}

TEST_F(ImportCli, NameCarriesTheUtcDate) {
  if (!fs::exists("/usr/bin/faketime")) GTEST_SKIP() << "faketime is not installed (scripts/bootstrap.sh)";
  const fs::path audio = home / "a.wav";
  write_file(audio, "RIFF");
  json manifest = manifest_json(json::array({track_json("A", "audio/01.flac")}));
  // An empty name leaves just the added part, with its leading space, so the whole name can be
  // compared.
  manifest["name"] = "";
  const fs::path zip = export_package(manifest, {audio}, false);
  // 23:30 on January 31 in New York is 04:30 on February 1 in UTC, five hours ahead in winter. A
  // name made from the local date would say 2026-01-31.
  const json release =
      cli_ok("import_shared_release", {{"zipPath", zip.string()}}, {"/usr/bin/faketime", "2026-01-31 23:30:00"});
  EXPECT_EQ(release["name"], " (imported 2026-02-01)");
}

}  // namespace
}  // namespace tavrin::test
