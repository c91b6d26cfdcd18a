// Release packages: the builder's checks, the stored-only zip (compared byte for byte with an
// image built here field by field, and read by unzip, Python's zipfile and libzip), and the export
// that replaces a chosen package only with a complete one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "releases/package_zip.hpp"
#include "releases/preview_export.hpp"
#include "releases/release_package.hpp"
#include "support/test_support.hpp"

namespace tavrin::release_package {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_process;
using test::TempDir;
using test::write_file;

// Keeps the package's order and any repeated names, both of which the tests compare.
std::vector<std::string> entry_names(const ReleasePackage& package) {
  std::vector<std::string> names;
  for (const auto& entry : package.entries) names.push_back(entry.name);
  return names;
}

// Finds leftovers such as ".Release.zip.tmp": a leading dot and a last extension of ".tmp".
// Directory order is unspecified, so callers should compare against one name at most or sort the
// result first.
std::vector<std::string> tmp_files(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(folder))
    if (item.path().filename().string().starts_with('.') && item.path().extension() == ".tmp")
      found.push_back(item.path().filename().string());
  return found;
}

// Every entry of an archive as Python's zipfile reads it (name, size, data CRC checked by testzip).
std::string python_listing(const fs::path& zip) {
  // The first line gives the verdict and entry count, then each entry gives its method, date,
  // flags, size and name length. testzip returns the first damaged name, or None when every
  // checksum matches. The name length is counted in UTF-8 bytes, so "é" adds two.
  const char* script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "print('bad' if bad else 'ok', len(z.infolist()))\n"
      "for i in z.infolist(): print(i.compress_type, i.date_time, i.flag_bits, i.file_size, len(i.filename.encode()))\n";
  auto run = run_process({"/usr/bin/python3", "-c", script, zip.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out;
}

// Names and contents through libzip.
std::vector<std::pair<std::string, std::string>> libzip_entries(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(zip, nullptr) << "libzip error " << error;
  // The failed expectation above does not stop the function, and the libzip calls below need an
  // open archive.
  if (!zip) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, i, 0, &stat);
    std::string data(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    EXPECT_NE(file, nullptr);
    if (file) {
      // The buffer has the size the directory states, so a short read or a read error fails here.
      EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
      zip_fclose(file);
    }
    // Entries are fetched by index. A lookup by name would return one of two equally named entries
    // twice.
    out.emplace_back(zip_get_name(zip, i, 0), data);
  }
  // Closes the archive without writing anything back.
  zip_discard(zip);
  return out;
}

// An audio entry whose source is opened now, as the builder opens it.
PackageEntry audio_entry(std::string name, const fs::path& source) {
  auto opened = releases::open_audio_source(source.string());
  EXPECT_TRUE(opened.has_value()) << source;
  // The entry shares ownership of the open file, so the descriptor lives as long as any copy of
  // the entry. After a failed open an empty file object takes its place, and the expectation above
  // has already failed the test.
  auto file = std::make_shared<const regular_file::OpenFile>(opened ? std::move(*opened) : regular_file::OpenFile());
  return {std::move(name), releases::OpenedSource{source, std::move(file)}, EntryKind::Audio};
}

// Numbered names and empty contents keep a package with tens of thousands of entries cheap to
// build.
ReleasePackage bytes_package(size_t count) {
  ReleasePackage package;
  for (size_t i = 0; i < count; ++i) package.entries.push_back({std::to_string(i), std::string(), EntryKind::Audio});
  return package;
}

// ---------------------------------------------------------------------------------------------
// The builder

struct Builder : ::testing::Test {
  TempDir dir;
  fs::path mix = dir / "Mix 1.wav";
  void SetUp() override { write_file(mix, "RIFF....WAVE"); }
};

TEST_F(Builder, OrdersPageCommentsManifestCoverThenAudio) {
  // The upper-case extension must be accepted too. Both sources ask for the same output name, and
  // the builder is expected to keep both entries in the order given, neither renaming nor merging
  // them.
  write_file(dir / "alt.FLAC", "fLaC");
  auto package = build("<html>", "notes", R"({"v":1})", OrganizerPreviewAsset{"cover.PNG", "\x89PNG"},
                       {{mix.string(), "01 Song.wav"}, {(dir / "alt.FLAC").string(), "01 Song.wav"}});
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(entry_names(*package), (std::vector<std::string>{"index.html", "comments.txt", "manifest.json",
                                                             "cover.PNG", "audio/01 Song.wav", "audio/01 Song.wav"}));
  std::vector<EntryKind> kinds;
  for (const auto& entry : package->entries) kinds.push_back(entry.kind);
  EXPECT_EQ(kinds, (std::vector<EntryKind>{EntryKind::Page, EntryKind::Comments, EntryKind::Manifest,
                                           EntryKind::Cover, EntryKind::Audio, EntryKind::Audio}));
  EXPECT_EQ(std::get<std::string>(package->entries[3].content), "\x89PNG");
  EXPECT_EQ(std::get<releases::OpenedSource>(package->entries[4].content).path, mix);
  EXPECT_EQ(std::get<releases::OpenedSource>(package->entries[5].content).path, dir / "alt.FLAC");

  // The share preparation's call: empty page and comments, no manifest.
  auto checked = build("", "", std::nullopt, OrganizerPreviewAsset{"cover.webp", "RIFF"}, {{mix.string(), "a.wav"}});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(entry_names(*checked), (std::vector<std::string>{"index.html", "comments.txt", "cover.webp", "audio/a.wav"}));
  EXPECT_EQ(std::get<std::string>(checked->entries[0].content), "");
}

TEST_F(Builder, SizeLimitsHoldAtTheExactByte) {
  // The two quotes count towards the size, so this is a valid JSON string of exactly
  // MAX_MANIFEST_BYTES. The case one over adds a trailing space, which is still valid JSON, so
  // only the size can cause the refusal.
  const std::string quoted_manifest = '"' + std::string(MAX_MANIFEST_BYTES - 2, 'm') + '"';
  struct Case {
    std::string name;
    std::string comments;
    std::optional<std::string> manifest;
    size_t cover_bytes;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"comments at the limit", std::string(MAX_COMMENTS_BYTES, 'c'), std::nullopt, 0, ""},
      {"comments one over", std::string(MAX_COMMENTS_BYTES + 1, 'c'), std::nullopt, 0,
       "The comments document is unexpectedly large."},
      {"manifest at the limit", "", quoted_manifest, 0, ""},
      {"manifest one over", "", quoted_manifest + " ", 0, "The share manifest is unexpectedly large."},
      {"cover at the limit", "", std::nullopt, MAX_COVER_BYTES, ""},
      {"cover one over", "", std::nullopt, MAX_COVER_BYTES + 1, "The cover image is unexpectedly large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<OrganizerPreviewAsset> cover;
    // Zero bytes stands for no cover at all, so the comment and manifest cases cannot fail because
    // of a cover.
    if (c.cover_bytes) cover = OrganizerPreviewAsset{"cover.jpg", std::string(c.cover_bytes, 'x')};
    auto package = build("", c.comments, c.manifest, cover, {});
    if (c.error.empty()) {
      EXPECT_TRUE(package) << package.error();
    } else {
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error(), c.error);
    }
  }
}

TEST_F(Builder, ManifestMustBeOneJsonValue) {
  // In order: no value, an unclosed object, two values, a trailing comma, and a string holding a
  // byte that is not UTF-8.
  for (const std::string manifest : {"", "{", "{} {}", "[1,]", "\"\xff\""}) {
    SCOPED_TRACE(manifest);
    auto package = build("", "", manifest, std::nullopt, {});
    ASSERT_FALSE(package);
    EXPECT_TRUE(package.error().starts_with("Share manifest is not valid JSON: ")) << package.error();
  }
  // Deep nesting is only checked, never built into a value.
  auto deep = build("", "", std::string(100000, '[') + std::string(100000, ']'), std::nullopt, {});
  EXPECT_TRUE(deep) << deep.error();
  // No manifest is different from an empty one: it is accepted and adds no entry, while the empty
  // string above is refused.
  auto absent = build("", "", std::nullopt, std::nullopt, {});
  ASSERT_TRUE(absent);
  EXPECT_EQ(entry_names(*absent), (std::vector<std::string>{"index.html", "comments.txt"}));
}

TEST_F(Builder, RefusesUnsafeOrUnsupportedNamesAndSources) {
  // The extension takes four bytes, so this name is exactly MAX_LEAF_BYTES long and the same name
  // with one more letter is refused.
  const std::string at_limit = std::string(MAX_LEAF_BYTES - 4, 'c') + ".png";
  struct CoverCase {
    std::string name;
    bool accepted;
  };
  for (const auto& [name, accepted] : std::vector<CoverCase>{{"cover.PNG", true},
                                                             {"cover.jpeg", true},
                                                             {at_limit, true},
                                                             {"c" + at_limit, false},
                                                             {"cover.gif", false},
                                                             {"../cover.png", false},
                                                             {"art/cover.png", false},
                                                             {"art\\cover.png", false},
                                                             {".png", false},
                                                             {"cover", false}}) {
    SCOPED_TRACE(name);
    auto package = build("", "", std::nullopt, OrganizerPreviewAsset{name, "x"}, {});
    if (accepted) {
      ASSERT_TRUE(package) << package.error();
      // Without audio files the cover is the last entry, and its name is kept as given, including
      // the case of its extension.
      EXPECT_EQ(package->entries.back().name, name);
    } else {
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error(), "The cover filename is not safe or supported.");
    }
  }

  // Any two dots in a row are refused, even inside "a..b.wav", where they do not lead to a parent
  // folder. Both kinds of slash are refused as well, whatever the platform's own separator is.
  for (const std::string& name : std::vector<std::string>{"a..b.wav", "..", ".", "", "x/y.wav", "x\\y.wav", std::string(121, 'n')}) {
    SCOPED_TRACE(name);
    auto package = build("", "", std::nullopt, std::nullopt, {{mix.string(), name}});
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "Unsafe preview audio filename: " + name);
  }

  write_file(dir / "notes.txt", "text");
  // Only notes.txt exists, so that one is refused for its type. std::filesystem sees ".wav" as a
  // name without an extension.
  for (const fs::path& source : {dir / "missing.wav", dir / "notes.txt", dir / ".wav"}) {
    SCOPED_TRACE(source);
    auto package = build("", "", std::nullopt, std::nullopt, {{source.string(), "song.wav"}});
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "Audio source is missing or unsupported: " + source.string());
  }
  // The output name's extension plays no part.
  EXPECT_TRUE(build("", "", std::nullopt, std::nullopt, {{mix.string(), "song.bin"}}));

  // Only the mix file itself: a link named like a mix (even to a real mix) could point at any
  // file, and a folder or a pipe is no mix; the pipe never holds the check.
  write_file(dir / "private.txt", "secret");
  fs::create_symlink(dir / "private.txt", dir / "linked.wav");
  fs::create_symlink(mix, dir / "linked mix.wav");
  fs::create_directories(dir / "folder.wav");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a builder
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // All four names end in ".wav", so the extension check lets them through and the kind of file
  // decides. Each kind has its own reason.
  const std::vector<std::pair<fs::path, std::string>> refused = {
      {dir / "linked.wav", "is a link to another file. Put the audio file itself there, then try again."},
      {dir / "linked mix.wav", "is a link to another file. Put the audio file itself there, then try again."},
      {dir / "folder.wav", "is a folder, not an audio file. Choose the exported audio file itself."},
      {dir / "pipe.wav", "is not an ordinary file (a pipe or a device). Choose the exported audio file itself."},
  };
  for (const auto& [source, reason] : refused) {
    SCOPED_TRACE(source);
    auto package = build("", "", std::nullopt, std::nullopt, {{source.string(), "song.wav"}});
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "The mix file " + source.string() + " " + reason);
  }
}

// ---------------------------------------------------------------------------------------------
// The stored-only zip

void le16(std::string& out, uint16_t v) { out += {char(v & 0xFF), char(v >> 8)}; }
// Converting to char keeps the low eight bits of each part, lowest byte first: 0x04034b50 becomes
// 50 4b 03 04, the "PK" mark of a local header.
void le32(std::string& out, uint32_t v) { out += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

uint32_t zlib_crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The archive as the layout describes it, written independently of the writer.
std::string expected_image(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Each entry is added to both strings in the same pass: its header and data to the archive, and
  // its directory record to a second string that is appended at the end.
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    // Taken before the header is written, because the directory must point at the start of the
    // header and not at the data.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // Signature, version needed, flags, method, time and date. Flag 0x0800 marks the name as UTF-8
    // and method 0 means stored. The date packs the years since 1980, the month and the day as 0 *
    // 512 + 1 * 32 + 1 = 0x0021, which is 1 January 1980.
    le32(out, 0x04034b50), le16(out, 20), le16(out, 0x0800), le16(out, 0), le16(out, 0), le16(out, 0x0021);
    // The checksum and sizes stand in front of the data, so a writer must know them before it
    // copies the contents. Stored data is not compressed, so both sizes are equal.
    le32(out, zlib_crc(data)), le32(out, uint32_t(data.size())), le32(out, uint32_t(data.size()));
    le16(out, uint16_t(name.size())), le16(out, 0);
    out += name + data;
    // The directory record starts with two versions, the maker's and the one needed, and repeats
    // the local header's values. After the name length come empty fields for extra data, comment,
    // disk and attributes, then the entry's offset.
    le32(directory, 0x02014b50), le16(directory, 20), le16(directory, 20), le16(directory, 0x0800);
    le16(directory, 0), le16(directory, 0), le16(directory, 0x0021), le32(directory, zlib_crc(data));
    le32(directory, uint32_t(data.size())), le32(directory, uint32_t(data.size()));
    le16(directory, uint16_t(name.size())), le16(directory, 0), le16(directory, 0), le16(directory, 0);
    le16(directory, 0), le32(directory, 0), le32(directory, offset);
    directory += name;
  }
  // Must be read before the directory is appended, since the end record needs the position where
  // the directory begins.
  const uint32_t start = static_cast<uint32_t>(out.size());
  out += directory;
  // The entry count appears twice, for this disk and for the whole archive. Each is 16 bits wide,
  // so 65535 is the most this layout can state.
  le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, uint16_t(entries.size()));
  le16(out, uint16_t(entries.size())), le32(out, uint32_t(directory.size())), le32(out, start), le16(out, 0);
  return out;
}

struct Zip : ::testing::Test {
  TempDir dir;
};

TEST_F(Zip, MatchesTheLayoutByteForByteAndEveryReaderAgrees) {
  std::string audio;
  // The pattern repeats every 251 bytes, which does not divide 65536, so a chunk that was
  // repeated, dropped or swapped with another would change the bytes. 200,000 bytes make three
  // full chunks and a part of 3,392.
  for (int i = 0; i < 200'000; ++i) audio += static_cast<char>(i * 7 % 251);  // spans several 64 KiB chunks
  write_file(dir / "mix.wav", audio);
  ReleasePackage package;
  package.entries.push_back({"index.html", std::string("<html>é</html>"), EntryKind::Page});
  package.entries.push_back({"comments.txt", std::string(), EntryKind::Comments});
  package.entries.push_back(audio_entry("audio/Café Nöel.wav", dir / "mix.wav"));
  package.entries.push_back(audio_entry("audio/Café Nöel.wav", dir / "mix.wav"));
  ASSERT_TRUE(write_zip(dir / "a.zip", package));
  const std::string image = expected_image({{"index.html", "<html>é</html>"},
                                            {"comments.txt", ""},
                                            {"audio/Café Nöel.wav", audio},
                                            {"audio/Café Nöel.wav", audio}});
  // Compared with == inside EXPECT_TRUE, so a mismatch does not print hundreds of kilobytes.
  EXPECT_TRUE(read_file(dir / "a.zip") == image) << "the archive differs from the layout";

  // A second write over the first gives the same bytes.
  write_file(dir / "b.zip", std::string(image.size() * 2, 'x'));
  // The file already there is twice as long as the archive, so any bytes left behind its end would
  // show.
  ASSERT_TRUE(write_zip(dir / "b.zip", package));
  EXPECT_TRUE(read_file(dir / "b.zip") == image);

  auto unzip = run_process({"/usr/bin/unzip", "-t", (dir / "a.zip").string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
  EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
  // Flag value 2048 is 0x0800. The page is 15 bytes because "é" takes two, and the audio name is
  // 21 bytes for 19 characters.
  EXPECT_EQ(python_listing(dir / "a.zip"),
            "ok 4\n0 (1980, 1, 1, 0, 0, 0) 2048 15 10\n0 (1980, 1, 1, 0, 0, 0) 2048 0 12\n"
            "0 (1980, 1, 1, 0, 0, 0) 2048 200000 21\n0 (1980, 1, 1, 0, 0, 0) 2048 200000 21\n");
  auto entries = libzip_entries(dir / "a.zip");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].first, "audio/Café Nöel.wav");
  EXPECT_TRUE(entries[3].second == audio);
}

TEST_F(Zip, EntryCountAndNameLengthLimits) {
  // The limit itself must still work: 65535 entries, the largest value of the 16-bit count.
  ASSERT_TRUE(write_zip(dir / "full.zip", bytes_package(MAX_ZIP_ENTRIES)));
  EXPECT_EQ(python_listing(dir / "full.zip").substr(0, 9), "ok 65535\n");
  auto unzip = run_process({"/usr/bin/unzip", "-tq", (dir / "full.zip").string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out;

  auto refused = write_zip(dir / "over.zip", bytes_package(MAX_ZIP_ENTRIES + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The release contains too many files for a portable ZIP.");
  // The count is refused before anything is created, so no empty or partial file appears.
  EXPECT_FALSE(fs::exists(dir / "over.zip"));

  ReleasePackage longest;
  // The name length is also a 16-bit field, so 65535 bytes is the longest name a header can
  // describe, and the byte added below must be refused.
  longest.entries.push_back({std::string(MAX_ZIP_NAME_BYTES, 'n'), std::string("data"), EntryKind::Page});
  ASSERT_TRUE(write_zip(dir / "long.zip", longest));
  EXPECT_EQ(python_listing(dir / "long.zip"), "ok 1\n0 (1980, 1, 1, 0, 0, 0) 2048 4 65535\n");
  longest.entries[0].name += 'n';
  auto too_long = write_zip(dir / "long.zip", longest);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "A packaged filename is too long.");
}

TEST_F(Zip, ASourceThatChangesBetweenThePassesFailsTheWrite) {
  const fs::path source = dir / "mix.wav";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string error;
  };
  const std::string shown = source.string();
  const std::vector<Case> cases = {
      {"grows", [&] { std::ofstream(source, std::ios::app) << "more"; },
       "Failed to package " + shown + ": the file changed while it was being packaged"},
      {"shrinks", [&] { fs::resize_file(source, 10); },
       "Failed to package " + shown + ": the file changed while it was being packaged"},
      {"same size, other bytes", [&] { write_file(source, std::string(100'000, 'b')); },
       "Failed to package " + shown + ": the file changed while it was being packaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has altered the file, so each one starts again from the same 100,000 bytes,
    // written before the entry opens it.
    write_file(source, std::string(100'000, 'a'));
    ReleasePackage package;
    package.entries.push_back(audio_entry("audio/mix.wav", source));
    // The callback runs after the first pass has read the source and before the second copies it.
    // A different length gives away the first two cases, while the third keeps the length and can
    // be noticed only from the contents.
    auto written = write_zip(dir / "out.zip", package, [&](const fs::path&) { c.change(); });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }

  // Both passes read the file first opened: a path removed or swapped for a link in between
  // changes nothing in the package.
  for (const bool swap_for_link : {false, true}) {
    write_file(source, std::string(100'000, 'a'));
    write_file(dir / "private.key", std::string(100'000, 'k'));
    ReleasePackage package;
    package.entries.push_back(audio_entry("audio/mix.wav", source));
    auto written = write_zip(dir / "out.zip", package, [&](const fs::path&) {
      // Removing a path on a POSIX system takes away only the name. The contents stay readable
      // through the descriptor the entry already holds.
      fs::remove(source);
      if (swap_for_link) fs::create_symlink(dir / "private.key", source);
    });
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(libzip_entries(dir / "out.zip")[0].second == std::string(100'000, 'a'));
  }

  // The parent folder is missing, and the writer reports that instead of creating it.
  EXPECT_EQ(write_zip(dir / "no folder" / "out.zip", bytes_package(1)).error(),
            "Failed to create release package: No such file or directory (os error 2)");
}

// A mix swapped for a link to a private file, back and forth while an earlier large mix is
// packed: whatever the timing, the key never reaches a package.
TEST_F(Zip, AMixSwappedForALinkWhilePackingNeverPacksTheLinkedFile) {
  // As long as the ordinary contents of k.wav, so a mix-up could not be noticed by size and only
  // the bytes tell the two apart.
  const std::string key(4096, 'K');
  write_file(dir / "private.key", key);
  // Eight megabytes take long enough to pack that many swaps can fall between opening k.wav and
  // copying it.
  write_file(dir / "big.wav", std::string(8 << 20, 'b'));
  const fs::path swapped = dir / "k.wav";
  write_file(swapped, std::string(4096, 'w'));
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    for (bool link = true; !done; link = !link) {
      const fs::path next = dir / "k.next";
      if (link) fs::create_symlink(dir / "private.key", next);
      else write_file(next, std::string(4096, 'w'));
      // The replacement is prepared under another name and renamed over k.wav in one step, so that
      // path always exists, either as the ordinary file or as the link. Renaming replaces a link
      // itself, not the file it points to.
      fs::rename(next, swapped);
    }
  });
  int leaked = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto package = build("", "", std::nullopt, std::nullopt, {{(dir / "big.wav").string(), "big.wav"}, {swapped.string(), "k.wav"}});
    // A refused build or a failed write is an acceptable outcome here; only a package holding the
    // key counts. Index 3 is k.wav, after the page, the comments and big.wav.
    if (package && write_zip(dir / "race.zip", *package) && libzip_entries(dir / "race.zip")[3].second == key) ++leaked;
  }
  // The thread loops until this is set, so it has to come before the join. Avoid fatal assertions
  // while the thread runs: returning early would destroy a joinable std::thread, which ends the
  // program.
  done = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
}

// A folder on a mix's path swapped for a link to a folder holding a file of the same name: a path
// through a link is refused when the package is built, and once built, every mix is read through
// the descriptor opened then, so the other file never reaches the package, once or racing.
TEST_F(Zip, AMixFolderSwappedForALinkNeverPacksTheOtherFolder) {
  const std::string key(4096, 'K');
  fs::create_directories(dir / "other");
  write_file(dir / "other" / "k.wav", key);
  fs::create_directories(dir / "album");
  write_file(dir / "album" / "k.wav", std::string(4096, 'w'));
  write_file(dir / "big.wav", std::string(8 << 20, 'b'));
  const auto files = std::vector<OrganizerPreviewFile>{{(dir / "big.wav").string(), "big.wav"},
                                                       {(dir / "album" / "k.wav").string(), "k.wav"}};
  // Puts either a link to the other folder or a new ordinary folder in place of the album. Between
  // the two renames the album path does not exist, so a racing build may fail for that reason as
  // well.
  auto swap_folder = [&](bool link) {
    const fs::path next = dir / "album.next";
    if (link) {
      fs::create_directory_symlink(dir / "other", next);
    } else {
      fs::create_directories(next);
      write_file(next / "k.wav", std::string(4096, 'w'));
    }
    // The folder being replaced is moved aside first: rename cannot put a link over a folder.
    fs::rename(dir / "album", dir / "album.old");
    fs::rename(next, dir / "album");
    // When the old album is a link, remove_all deletes the link only, so the other folder and its
    // file stay for the next round.
    fs::remove_all(dir / "album.old");
  };

  auto package = build("", "", std::nullopt, std::nullopt, files);
  ASSERT_TRUE(package) << package.error();
  // The swap comes after the build, and it also deletes the original k.wav. The package must still
  // hold 'w' bytes, which can come only from the descriptor opened during the build.
  swap_folder(true);
  ASSERT_TRUE(write_zip(dir / "once.zip", *package));
  EXPECT_EQ(libzip_entries(dir / "once.zip")[3].second, std::string(4096, 'w'));
  // The same list that was accepted before the swap is refused now, because the album folder has
  // become a link.
  auto refused = build("", "", std::nullopt, std::nullopt, files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The mix file " + files[1].source_path +
                                 " is in a folder reached through a link. Move the audio file into an ordinary "
                                 "folder, then try again.");

  std::atomic<bool> done = false;
  std::thread swapper([&] {
    // The album is a link at this point, so the first swap puts an ordinary folder back and gives
    // early builds a chance to be accepted.
    for (bool link = false; !done; link = !link) swap_folder(link);
  });
  int leaked = 0, packed = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto racing = build("", "", std::nullopt, std::nullopt, files);
    // Rounds that are refused prove nothing about the contents and are skipped. The number of
    // packages written is shown on failure, to put the leaks in proportion.
    if (!racing || !write_zip(dir / "race.zip", *racing)) continue;
    ++packed;
    if (libzip_entries(dir / "race.zip")[3].second == key) ++leaked;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leaked, 0) << "of " << packed << " packages written";
}

// ---------------------------------------------------------------------------------------------
// The export

struct Export : ::testing::Test {
  TempDir dir;
  fs::path mix = dir / "mix.wav";
  void SetUp() override { write_file(mix, std::string(300'000, 'w')); }
  PreviewRequest request(const fs::path& target) {
    // No cover and no manifest, so an exported archive holds three entries: the page, the comments
    // and the audio at index 2.
    return PreviewRequest{target.string(), "<html>", "notes", std::nullopt, std::nullopt, {{mix.string(), "a.wav"}}};
  }
};

TEST_F(Export, TargetMustBeAZipInAnExistingFolder) {
  struct Case {
    std::string target;
    std::string error;  // empty: written
  };
  // The last extension decides, in any letter case, so "Release.ZIP" is written and
  // "Release.zip.bak" is not. A bare ".zip" has no name in front and is refused. A relative
  // "Release.zip" names no folder and is refused instead of landing in the working directory,
  // which is checked after the loop.
  const std::vector<Case> cases = {
      {(dir / "Release.ZIP").string(), ""},
      {(dir / "Release.zip.bak").string(), NOT_A_ZIP},
      {(dir / "Release").string(), NOT_A_ZIP},
      {(dir / "out.rar").string(), NOT_A_ZIP},
      {(dir / ".zip").string(), NOT_A_ZIP},
      {(dir / "missing" / "Release.zip").string(), NO_EXISTING_LOCATION},
      {"Release.zip", NO_EXISTING_LOCATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto exported = export_preview(request(c.target));
    if (c.error.empty()) {
      ASSERT_TRUE(exported) << exported.error();
      // The result is the target path exactly as requested, with its upper-case extension.
      EXPECT_EQ(*exported, c.target);
      EXPECT_EQ(libzip_entries(c.target).size(), 3u);
    } else {
      ASSERT_FALSE(exported);
      EXPECT_EQ(exported.error(), c.error);
    }
  }
  EXPECT_TRUE(tmp_files(dir.path()).empty());
  EXPECT_FALSE(fs::exists("Release.zip"));

  auto unsafe = request(dir / "x.zip");
  unsafe.files[0].source_path = (dir / "missing.wav").string();
  // The export names only the file, while the builder's own message for a missing source carries
  // the full path.
  EXPECT_EQ(export_preview(unsafe).error(),
            "[PREVIEW_PACKAGE_BUILD] Building the release package: Audio source is missing or unsupported: "
            "missing.wav");
}

TEST_F(Export, AFailedExportKeepsTheOldPackageAndLeavesNoTemporaryFile) {
  const fs::path target = dir / "Release.zip";
  ASSERT_TRUE(export_preview(request(target)));
  const std::string old_package = read_file(target);

  bool temporary_seen = false;
  // The callback first notes whether the temporary file exists next to the target, then shortens
  // the mix to 10 bytes so that the second pass fails.
  auto failed = export_preview(request(target), [&](const fs::path& source) {
    temporary_seen = fs::exists(dir / ".Release.zip.tmp");
    fs::resize_file(source, 10);
  });
  ASSERT_FALSE(failed);
  // Without this, the check for leftovers below would also pass if no temporary file had ever been
  // made.
  EXPECT_TRUE(temporary_seen);
  // Named by the package the producer chose, never by our temporary file.
  EXPECT_TRUE(failed.error().starts_with("[PREVIEW_PACKAGE_WRITE] Writing the release package "
                                         "“Release.zip”: Failed to package"))
      << failed.error();
  EXPECT_TRUE(read_file(target) == old_package);
  EXPECT_TRUE(tmp_files(dir.path()).empty());

  // A successful export replaces the old package whole.
  write_file(mix, "new audio");
  // The failed export left the mix cut to 10 bytes, so it has been rewritten, and the archive must
  // now hold the new contents in place of the old.
  ASSERT_TRUE(export_preview(request(target)));
  EXPECT_EQ(libzip_entries(target)[2].second, "new audio");
}

TEST_F(Export, NeverTouchesFilesItDidNotMakeAndLeavesAFolderAtTheTarget) {
  // A file already named like our temporary one is someone else's: it stays, another name is used.
  write_file(dir / ".Release.zip.tmp", "not ours");
  ASSERT_TRUE(export_preview(request(dir / "Release.zip")));
  EXPECT_EQ(read_file(dir / ".Release.zip.tmp"), "not ours");
  // Exactly one hidden file remains, the one that was there before, so the export removed its own
  // temporary file under whatever other name it used.
  EXPECT_EQ(tmp_files(dir.path()), std::vector<std::string>{".Release.zip.tmp"});

  // The subfolder keeps the target from being empty and shows that its contents survive. The
  // refusal comes from the finishing step, when the package has already been written, so the
  // temporary file has to be cleaned up there too.
  fs::create_directories(dir / "Folder.zip" / "inside");
  auto refused = export_preview(request(dir / "Folder.zip"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("[PREVIEW_PACKAGE_FINISH] Finishing the release package “Folder.zip”: "))
      << refused.error();
  EXPECT_TRUE(fs::is_directory(dir / "Folder.zip" / "inside"));
  EXPECT_EQ(tmp_files(dir.path()), std::vector<std::string>{".Release.zip.tmp"});

  auto too_many = request(dir / "Many.zip");
  // The audio files alone reach the limit, and the page and comments raise the total to 65537, so
  // the archive must be refused.
  too_many.files.assign(MAX_ZIP_ENTRIES, {mix.string(), "a.wav"});
  auto many = export_preview(too_many);
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().ends_with("The release contains too many files for a portable ZIP.")) << many.error();
  EXPECT_FALSE(fs::exists(dir / "Many.zip"));
  EXPECT_EQ(tmp_files(dir.path()), std::vector<std::string>{".Release.zip.tmp"});
}

}  // namespace
}  // namespace tavrin::release_package
