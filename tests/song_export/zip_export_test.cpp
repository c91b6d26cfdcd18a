/*
 * Tests the zip export from the chosen sets to the finished file. Most of the work runs on a
 * generated project: export_song writes a zip, and the tests read it with zipinfo, unzip and their
 * own walk over its headers. A second path builds the same zip step by step, keeping the packed
 * sets and file digests, so that verify can be run against altered bytes or altered expectations.
 * Failing exports are checked for their exact message and for leaving existing files alone. The
 * last test runs over real projects when they are present.
 */
#include "song_export/zip_export.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "song_export/export_fixture.hpp"
#include "song_export/song_export_commands.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace tavrin::song_export;
using namespace tavrin::test;
using namespace tavrin::test::song;

namespace {

// A project with two sets, an in-project sample, an outside mp3 and an outside MIDI file.
struct Generated {
  TempDir dir;
  fs::path root = dir / "Beat Project";
  fs::path out = dir / "out";
  Generated() {
    fs::create_directories(root / "Ableton Project Info");
    fs::create_directories(out);
    // A run of one byte packs very well, so finding the mp3 stored later shows that the method
    // doesn't follow from how well the data would shrink.
    write_bytes(root / "Samples" / "Imported" / "Kick.WAV", 70'000, 'k');
    write_bytes(dir / "ext" / "Loop.MP3", 50'000, 'm');
    // The length is given because the text holds zero bytes; without it the string would end after
    // "MThd".
    write_file(dir / "ext" / "Riff.mid", std::string("MThd\0\0\0\6", 8));
    const std::string kick = (root / "Samples/Imported/Kick.WAV").string();
    // Both sets use the kick, which must be packed once. The mp3 and the MIDI file lie outside the
    // project and have to be gathered into it.
    write_set(root / "A.als", clips_track("Drums", {ref("3", "Samples/Imported/Kick.WAV", kick),
                                                    ref("1", "../ext/Loop.MP3", (dir / "ext/Loop.MP3").string())}));
    write_set(root / "B.als", clips_track("Keys", {ref("3", "Samples/Imported/Kick.WAV", kick),
                                                   ref("3", "", (dir / "ext/Riff.mid").string())}));
  }
  std::vector<std::string> sets() const { return {(root / "A.als").string(), (root / "B.als").string()}; }
};

std::string read_all(const fs::path& path) { return read_file(path); }

// Looks at one folder without going into its subfolders, so a caller names each folder an export
// may have written to.
std::vector<std::string> tmp_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(".tmp")) out.push_back(entry.path().string());
  return out;
}

// Files this process writes stop growing at `bytes` (the write fails with EFBIG) until the object goes.
struct FileSizeLimit {
  // The limit and the signal handler belong to the whole process, so both old values are kept and
  // put back.
  rlimit before{};
  void (*signal_before)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before);
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error
    // that the export can report.
    signal_before = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit drops. The hard limit stays as it was, which lets an ordinary process
    // raise the soft one again.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // The limit goes back before the handler, so the signal can't end the process while the low
  // limit still holds.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signal_before);
  }
};

// What verify compares a zip with: the packed sets and the digest of each copied file. The plan
// supplies the project's name, which is the top folder in the zip.
struct Built {
  Plan plan;
  std::vector<PackedSet> packed;
  std::vector<CopiedFile> copied;
};

// The export's own steps up to the zip, for checking verification against tampered copies.
Built build(const std::vector<std::string>& sets, const fs::path& zip) {
  Built b;
  b.plan = *plan(std::vector<fs::path>(sets.begin(), sets.end()));
  // The targets are the places the files will have once the zip is unpacked beside itself: for
  // out/beat.zip, below "out/Beat Project". Every set is packed against this same table.
  auto targets = relink_targets(b.plan.preview.files, zip.parent_path() / b.plan.preview.project_name);
  for (const auto& set : b.plan.sets) b.packed.push_back(*pack_set(set, targets));
  for (const auto& file : b.plan.preview.files) {
    std::ifstream in(file.source, std::ios::binary);
    // The digest is all that's wanted, so the writer drops the data. A short last read puts the
    // stream in a failed state, but gcount still gives the bytes that came, and the read after it
    // gives 0.
    auto digest = copy_hashing(
        [&in](char* data, size_t size) -> std::expected<size_t, std::string> {
          in.read(data, std::streamsize(size));
          return size_t(in.gcount());
        },
        [](const char*, size_t) -> std::expected<void, std::string> { return {}; });
    b.copied.push_back(CopiedFile{file.zip_path, *digest});
  }
  write_file(zip, "");
  // write_and_verify isn't handed the digests worked out above, so the ones in b.copied are an
  // independent reading of the source files.
  auto written = write_and_verify(zip, b.plan, b.packed);
  // An ASSERT would return without a value, which a function that returns Built can't do, so this
  // is an EXPECT.
  EXPECT_TRUE(written) << written.error();
  return b;
}

// Offset of an entry's local header and data, read from the central directory (no ZIP64 here).
struct EntryAt {
  // compressed is a length and the other four are offsets into the zip. The two crc offsets point
  // at the stored checksum fields, so a test can overwrite them.
  size_t header, data, compressed, crc_at_local, crc_at_central;
};
// Starts at the end record, takes the central directory's offset from it and steps through the
// records until the name matches. The numbers are read in the machine's byte order, which must be
// little-endian like the zip's.
EntryAt find_entry(const std::string& zip, const std::string& name) {
  size_t at = zip.rfind("PK\x05\x06");
  size_t cd = *reinterpret_cast<const uint32_t*>(&zip[at + 16]);
  // The walk stops at the first bytes that aren't a central record. Each record is 46 fixed bytes,
  // then the name and the extra field; a record comment isn't counted, so entries must have none.
  while (zip.compare(cd, 4, "PK\x01\x02") == 0) {
    uint16_t n = *reinterpret_cast<const uint16_t*>(&zip[cd + 28]);
    uint16_t e = *reinterpret_cast<const uint16_t*>(&zip[cd + 30]);
    if (zip.compare(cd + 46, n, name) == 0) {
      size_t local = *reinterpret_cast<const uint32_t*>(&zip[cd + 42]);
      // The local header has its own name and extra lengths, and its extra field can differ from
      // the central one. For "Beat Project/Samples/Imported/Loop.MP3", 38 characters, and a
      // 20-byte extra field, the data starts 30 + 38 + 20 = 88 bytes after the header.
      uint16_t ln = *reinterpret_cast<const uint16_t*>(&zip[local + 26]);
      uint16_t le = *reinterpret_cast<const uint16_t*>(&zip[local + 28]);
      return {local, local + 30 + ln + le, *reinterpret_cast<const uint32_t*>(&zip[cd + 20]), local + 14, cd + 16};
    }
    cd += 46 + n + e;
  }
  // Throwing fails the test at once; a made-up offset would let it alter the wrong bytes.
  throw std::runtime_error("no entry " + name);
}

}  // namespace

TEST(SongExportZip, ExportWritesTheFixedLayoutAndUnpacksToTheOriginals) {
  Generated g;
  const fs::path zip = g.out / "beat.zip";
  auto result = export_song(g.sets(), zip.string(), false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->set_count, 2u);
  // The sets hold four references, but the kick is shared: three files, 70,000 + 50,000 + 8 =
  // 120,008 bytes. The packed sets and Plugins.txt aren't in either figure.
  EXPECT_EQ(result->file_count, 3u);
  EXPECT_EQ(result->total_bytes, 70'000u + 50'000u + 8u);
  EXPECT_TRUE(tmp_files(g.out).empty());

  // -T prints times as sortable digits. Lines about the whole archive are dropped below by keeping
  // those that begin with a file or folder mode.
  auto info = run_process({"/usr/bin/zipinfo", "-T", zip.string()});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  std::vector<std::string> lines;
  std::istringstream stream(info.out);
  for (std::string line; std::getline(stream, line);)
    if (line.starts_with("-") || line.starts_with("d")) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u) << info.out;
  // The name is looked for right behind the time, so one search checks both. Every entry must
  // carry the start of 1980, whatever the date of the source file.
  auto expect_line = [&](size_t i, const std::string& mode, const std::string& method, const std::string& name) {
    EXPECT_TRUE(lines[i].starts_with(mode)) << lines[i];
    EXPECT_NE(lines[i].find(" " + method + " "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("19800101.000000 " + name), std::string::npos) << lines[i];
  };
  // The position is checked as well as the content: the info folder, the sets, the plugin list,
  // then the samples.
  expect_line(0, "drwxr-xr-x", "stor", "Beat Project/Ableton Project Info/");
  expect_line(1, "-rw-r--r--", "defN", "Beat Project/A.als");
  expect_line(2, "-rw-r--r--", "defN", "Beat Project/B.als");
  expect_line(3, "-rw-r--r--", "defN", "Beat Project/Plugins.txt");
  expect_line(4, "-rw-r--r--", "defN", "Beat Project/Samples/Imported/Kick.WAV");
  expect_line(5, "-rw-r--r--", "stor", "Beat Project/Samples/Imported/Loop.MP3");
  expect_line(6, "-rw-r--r--", "defN", "Beat Project/Samples/Imported/Riff.mid");

  // Every local header carries the ZIP64 extra field.
  const std::string bytes = read_all(zip);
  size_t at = 0, headers = 0;
  // Goes from one local header straight to the next, which works only if nothing lies between an
  // entry's data and the next header. The count of 7 at the end shows that the walk missed none.
  while (bytes.compare(at, 4, "PK\x03\x04") == 0) {
    uint16_t n = *reinterpret_cast<const uint16_t*>(&bytes[at + 26]);
    uint16_t e = *reinterpret_cast<const uint16_t*>(&bytes[at + 28]);
    // Two bytes of id, two of length and two 8-byte sizes make the 20. The id 0x0001 is stored low
    // byte first, and the compressed size sits 4 + 8 = 12 bytes into the field.
    ASSERT_GE(e, 20);
    EXPECT_EQ(bytes[at + 30 + n], 0x01);
    EXPECT_EQ(bytes[at + 31 + n], 0x00);
    uint64_t compressed = *reinterpret_cast<const uint64_t*>(&bytes[at + 30 + n + 12]);
    at += 30 + n + e + compressed;
    ++headers;
  }
  EXPECT_EQ(headers, 7u);

  auto tested = run_process({"/usr/bin/unzip", "-t", zip.string()});
  EXPECT_NE(tested.out.find("No errors detected in compressed data of"), std::string::npos) << tested.out;

  // Unpacks into the zip's own folder, because the relinked references are expected to lead to
  // files below that place.
  auto unpacked = run_process({"/usr/bin/unzip", "-q", zip.string(), "-d", g.out.string()});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  const fs::path top = g.out / "Beat Project";
  EXPECT_EQ(read_all(top / "Samples/Imported/Kick.WAV"), read_all(g.root / "Samples/Imported/Kick.WAV"));
  EXPECT_EQ(read_all(top / "Samples/Imported/Loop.MP3"), read_all(g.dir / "ext/Loop.MP3"));
  EXPECT_EQ(read_all(top / "Plugins.txt"), "Plugins used in A.als, B.als\n\nNone. Only Ableton's own devices are used.\n");
  for (const char* set : {"A.als", "B.als"}) {
    std::string gz = read_all(top / set);
    // The gzip header holds no file name and a zero time, so it is the same on every run. The
    // length 10 keeps the zero bytes in the expected string.
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
    auto refs = tavrin::organize_projects::read_refs_from_file(top / set);
    ASSERT_TRUE(refs) << refs.error();
    for (const auto& r : *refs) {
      // A.als gave the mp3 type 1 and a path out of the project. After the export each reference
      // must have type 3 and lead to an unpacked copy.
      EXPECT_EQ(r.relative_path_type, 3);
      EXPECT_TRUE(fs::exists(r.path)) << r.path;
      EXPECT_TRUE(r.path.starts_with(top.string() + "/Samples/Imported/")) << r.path;
    }
  }
  // The originals were never touched.
  EXPECT_NE(read_all(g.root / "A.als"), read_all(top / "A.als"));
}

TEST(SongExportZip, FailuresLeaveEverythingAsItWas) {
  Generated g;
  // Two obstacles in the output folder: a file that failed exports must not replace, and a folder
  // whose name looks like a zip.
  write_file(g.out / "keep.zip", "old zip");
  fs::create_directories(g.out / "folder.zip");
  const std::string set_before = read_all(g.root / "A.als");
  struct Case {
    std::vector<std::string> sets;
    std::string output;
    bool allow_missing;
    std::string expected;
    rlim_t file_size_limit = 0;  // 0: none
  };
  std::vector<std::string> with_missing = g.sets();
  write_set(g.root / "C.als", clips_track("T", {ref("3", "Samples/gone.wav", "/gone/gone.wav")}));
  with_missing.push_back((g.root / "C.als").string());
  // D.als uses a zip as one of its own files, so exporting to that path would overwrite a source
  // of the export.
  write_bytes(g.root / "Samples" / "Stems.zip", 10);
  write_set(g.root / "D.als", clips_track("T", {ref("3", "Samples/Stems.zip", (g.root / "Samples/Stems.zip").string())}));
  // The failures come from different stages: the output name, the folder, the choice of sets,
  // missing files, copying under a size limit, and giving the finished zip its name.
  const std::vector<Case> cases = {
      {g.sets(), (g.out / "out.7z").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “out.7z”: Save the export as a .zip file."},
      {g.sets(), (g.root / "A.als").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “A.als”: Save the export as a .zip file."},
      {g.sets(), (g.dir / "nowhere" / "x.zip").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “x.zip”: Choose an existing folder for the export."},
      {with_missing, (g.out / "keep.zip").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “keep.zip”: 1 file(s) these sets use are missing, so the export "
       "stopped."},
      {{(g.root / "D.als").string()}, (g.root / "Samples" / "Stems.zip").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “Stems.zip”: Save the export somewhere other than one of the set's own "
       "files."},
      {g.sets(), (g.out / "folder.zip").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “folder.zip”: Couldn't finish folder.zip: a folder already has that "
       "name."},
      {{}, (g.out / "keep.zip").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “keep.zip”: Choose at least one set to export."},
      {g.sets(), (g.out / "full.zip").string(), false,
       "[SONG_EXPORT_WRITE] Exporting the song “full.zip”: Couldn't copy Loop.MP3: File too large (os error 27)",
       20'000},
  };
  for (const auto& c : cases) {
    std::optional<FileSizeLimit> limit;
    // With 20,000 bytes allowed, the 70,000-byte kick still fits because it is deflated to far
    // less. The mp3 is stored at its full 50,000 bytes and is the file that fails. emplace builds
    // the guard in place, so no temporary lifts the limit early.
    if (c.file_size_limit) limit.emplace(c.file_size_limit);
    auto result = export_song(c.sets, c.output, c.allow_missing);
    // The limit must go before the checks, or a failure message written to a file could hit it
    // too.
    limit.reset();
    ASSERT_FALSE(result) << c.expected;
    EXPECT_EQ(result.error(), c.expected);
  }
  // Two of the cases aimed at keep.zip, one with a missing file and one with no sets, and neither
  // may have replaced it.
  EXPECT_EQ(read_all(g.out / "keep.zip"), "old zip");
  EXPECT_EQ(read_all(g.root / "A.als"), set_before);
  EXPECT_TRUE(tmp_files(g.out).empty());
  // The D.als case aimed at this folder, so it is searched for leftovers as well.
  EXPECT_TRUE(tmp_files(g.root / "Samples").empty());

  // Going on without the missing file replaces the old zip; the reference stays as written.
  auto allowed = export_song(with_missing, (g.out / "keep.zip").string(), true);
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_NE(read_all(g.out / "keep.zip"), "old zip");
  // Replacing a zip must not leave a file ending in .old beside the new one.
  for (const auto& entry : fs::directory_iterator(g.out)) EXPECT_FALSE(entry.path().filename().string().ends_with(".old"));

  // The extension is read without regard to letter case.
  auto upper = export_song(g.sets(), (g.out / "BEAT.ZIP").string(), false);
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_TRUE(fs::is_regular_file(g.out / "BEAT.ZIP"));
}

TEST(SongExportZip, VerifyCatchesTamperedZips) {
  Generated g;
  const fs::path zip = g.out / "beat.zip";
  Built b = build(g.sets(), zip);
  const std::string good = read_all(zip);
  const std::string top = b.plan.preview.project_name;
  // The untouched zip has to pass first; only then can the failures below be put down to the
  // changes.
  ASSERT_TRUE(verify(zip, top, b.packed, b.copied));
  const std::string check = "The export failed its check: ";

  // Each call writes over the same zip. Callers start from a copy of the good bytes, so one change
  // doesn't carry into the next block.
  auto with_bytes = [&](const std::string& bytes) {
    write_file(zip, bytes);
    return verify(zip, top, b.packed, b.copied);
  };
  {  // a flipped byte in the stored mp3: its CRC no longer matches
    std::string bytes = good;
    auto mp3 = find_entry(bytes, top + "/Samples/Imported/Loop.MP3");
    // The mp3 is stored, not deflated, so the flipped bit changes one byte of the content and
    // nothing else. Offset 100 lies well within its 50,000 bytes.
    bytes[mp3.data + 100] ^= 0x01;
    EXPECT_EQ(with_bytes(bytes).error(), check + "Samples/Imported/Loop.MP3 didn't read back. Nothing was saved.");
    // the same byte with a CRC forged to match: only the digest sees it
    uint32_t crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(&bytes[mp3.data]), mp3.compressed));
    // The checksum is kept in the local header and in the central directory. Both are overwritten,
    // so the two still agree with each other and with the data.
    std::memcpy(&bytes[mp3.crc_at_local], &crc, 4);
    std::memcpy(&bytes[mp3.crc_at_central], &crc, 4);
    EXPECT_EQ(with_bytes(bytes).error(),
              check + "Samples/Imported/Loop.MP3 in the zip isn't identical to the original. Nothing was saved.");
  }
  {  // a removed entry (its name no longer matches)
    std::string bytes = good;
    auto kick = find_entry(bytes, top + "/Samples/Imported/Kick.WAV");
    // The search starts at the entry's data, past the name in the local header, so the next match
    // is the name in the central directory.
    size_t central = bytes.find(top + "/Samples/Imported/Kick.WAV", kick.data);
    // "/Samples/Imported/" is 18 characters, so this index is the K of Kick.WAV. The name becomes
    // Xick.WAV in both places and keeps its length, which leaves all offsets valid.
    bytes[central + top.size() + 18] = 'X';
    bytes[kick.header + 30 + top.size() + 18] = 'X';
    EXPECT_EQ(with_bytes(bytes).error(),
              check + "Samples/Imported/Kick.WAV is missing from the zip. Nothing was saved.");
  }
  {  // a changed set entry, and a set whose relinked count is more than it holds
    // The last block left a renamed entry in the zip. From here the zip is good and the expected
    // values are altered.
    write_file(zip, good);
    auto changed = b.packed;
    changed[0].gzip = *gzip_text("<other/>");
    EXPECT_EQ(verify(zip, top, changed, b.copied).error(),
              check + "A.als in the zip isn't the one Tavrin wrote. Nothing was saved.");
    auto over = b.packed;
    // verify holds the count of relinked references against those that lead into the zip; one too
    // many is reported as a reference with no file.
    over[1].relinked += 1;
    EXPECT_EQ(verify(zip, top, over, b.copied).error(),
              check + "B.als points at a file that isn't in the zip. Nothing was saved.");
  }
  {  // a cut central directory
    // The end record takes at least 22 bytes, so losing 30 removes it. The failure is then one of
    // reading the zip, with a different opening than the content checks.
    auto cut = with_bytes(good.substr(0, good.size() - 30));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("The zip didn't read back: ")) << cut.error();
  }
  fs::remove(zip);
  EXPECT_TRUE(verify(zip, top, b.packed, b.copied).error().starts_with("Couldn't reopen the zip to check it: "));
}

TEST(SongExportZip, PluginsTextAndSmallPieces) {
  ExportPreview one;
  one.sets = {"A.als"};
  EXPECT_EQ(plugins_text(one), "Plugins used in A.als\n\nNone. Only Ableton's own devices are used.\n");
  ExportPreview two;
  two.sets = {"A.als", "B.als"};
  // Valhalla has no tracks or presets, and its entry must leave those lines out rather than print
  // them blank.
  two.plugins = {{"Serum", "VST3", {"Lead"}, {"Pluck"}, {"A.als", "B.als"}}, {"Valhalla", "AU", {}, {}, {"B.als"}}};
  // What a rack holds is listed by name alone; "native" and "plugin" don't appear in the text.
  two.racks = {{"Bus FX", {"Bus"}, {{"Reverb", "native"}, {"Pro-Q 3", "plugin"}}, {"A.als"}}, {"Empty", {}, {}, {"B.als"}}};
  EXPECT_EQ(plugins_text(two),
            "Plugins used in A.als, B.als\n\n"
            "Serum (VST3)\n  Sets: A.als, B.als\n  Tracks: Lead\n  Presets: Pluck\n\n"
            "Valhalla (AU)\n  Sets: B.als\n\n"
            "Racks, saved in full inside the set\n\n"
            "Bus FX\n  Sets: A.als\n  Tracks: Bus\n  Inside: Reverb, Pro-Q 3\n\n"
            "Empty\n  Sets: B.als\n\n");

  std::string input = "abc";
  size_t at = 0;
  std::string copy;
  auto digest = copy_hashing(
      [&](char* data, size_t size) -> std::expected<size_t, std::string> {
        size_t n = std::min(size, input.size() - at);
        std::memcpy(data, input.data() + at, n);
        at += n;
        return n;
      },
      [&](const char* data, size_t size) -> std::expected<void, std::string> {
        copy.append(data, size);
        return {};
      });
  // The digest comes back as 64 lower-case hex digits, and the writer must have received the same
  // bytes that were hashed.
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(copy, "abc");
  // An error from the reader comes back word for word, with nothing put before it.
  auto failing = copy_hashing([](char*, size_t) -> std::expected<size_t, std::string> { return std::unexpected("boom"); },
                              [](const char*, size_t) -> std::expected<void, std::string> { return {}; });
  EXPECT_EQ(failing.error(), "boom");
}

// Real projects: every set that plans exports (missing samples allowed) to a zip unzip accepts.
TEST(SongExportZip, RealSetsExportToZipsThatTest) {
  SKIP_WITHOUT_REAL_TESTDATA();
  TempDir out;
  size_t exported = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tavrin::test::real_testdata())) {
    if (!entry.is_regular_file() || entry.path().extension() != ".als") continue;
    if (entry.path().string().find("/Backup/") != std::string::npos) continue;
    // A set that can't be planned is passed over, not counted as a failure; once a set has a plan,
    // its export must succeed.
    if (!plan({entry.path()})) continue;
    // The running number gives each zip its own name, as sets in different projects may share one.
    const fs::path zip = out / ("real" + std::to_string(exported) + ".zip");
    auto result = export_song({entry.path().string()}, zip.string(), true);
    ASSERT_TRUE(result) << entry.path() << ": " << result.error();
    auto tested = run_process({"/usr/bin/unzip", "-t", zip.string()});
    EXPECT_NE(tested.out.find("No errors detected in compressed data of"), std::string::npos) << tested.out;
    ++exported;
  }
  // Without this the test would pass even if every set had been passed over.
  EXPECT_GT(exported, 0u);
}
