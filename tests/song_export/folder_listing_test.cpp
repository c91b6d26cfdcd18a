/*
 * Checks the folder walk behind the export and what is derived from it. list_folder collects file
 * paths and counts backups; its result then goes to choices, which orders the sets by date, and to
 * stays_out, which names what the zip leaves behind. Both recognise chosen or used files by
 * normalized key. The remaining tests cover the rules for file kinds, zip paths, sorting and files
 * outside the project.
 */
#include "song_export/folder_listing.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using namespace tavrin::song_export;
using tavrin::test::TempDir;
using tavrin::test::write_file;

namespace {

// Sets access and modification time to a whole second. The ASSERT leaves only this helper on
// failure, so the calling test carries on.
void set_mtime(const fs::path& path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Marks the newest set with "*", so one comparison checks order and flag together.
std::vector<std::string> names(const std::vector<SetChoice>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.name + (c.newest ? "*" : ""));
  return out;
}

}  // namespace

TEST(SongExportListing, WalksDepthFirstCountsBackupsAndSkipsProjectInfo) {
  TempDir dir;
  write_file(dir / "a.als", "");
  write_file(dir / "Backup" / "a [1].als", "");
  write_file(dir / "BACKUP" / "a [2].ALS", "");
  write_file(dir / "BACKUP" / "notes.txt", "");
  write_file(dir / "Backup.txt", "");
  write_file(dir / "Ableton Project Info" / "Project8_1.cfg", "");
  write_file(dir / "A" / "x.wav", "");
  write_file(dir / "B" / "y.wav", "");
  write_file(dir / "B" / "C" / "deep.wav", "");
  auto listing = list_folder(dir.path(), 1);
  std::vector<std::string> files;
  for (const auto& f : listing.files) files.push_back(fs::relative(f, dir.path()).string());
  // The last folder in name order is walked first; depth 1 leaves B/C unread.
  EXPECT_EQ(files, (std::vector<std::string>{"Backup.txt", "a.als", "B/y.wav", "A/x.wav"}));
  // One set from each of Backup and BACKUP, whatever the case of the folder or the extension.
  // notes.txt is not counted, and nothing in these folders appears among the files.
  EXPECT_EQ(listing.backups, 2u);
  EXPECT_FALSE(listing.truncated);

  // Depth 0 lists just the two files at the top, yet the backup folders are still counted.
  auto flat = list_folder(dir.path(), 0);
  EXPECT_EQ(flat.files.size(), 2u);
  EXPECT_EQ(flat.backups, 2u);
}

TEST(SongExportListing, StopsAfter5000Entries) {
  TempDir dir;
  // One file more than the limit, all at the top level, so the depth of 6 plays no part.
  for (int i = 0; i < 5001; ++i) write_file(dir / ("f" + std::to_string(10000 + i) + ".wav"), "");
  auto listing = list_folder(dir.path(), 6);
  EXPECT_TRUE(listing.truncated);
  EXPECT_EQ(listing.files.size(), 5000u);
  auto stays = stays_out(listing, dir.path(), {}, {});
  EXPECT_TRUE(stays.truncated);
  EXPECT_EQ(stays.unused_audio.size(), 5000u);
}

TEST(SongExportListing, ChoicesNewestFirstUndatedByNameAndStaysOut) {
  TempDir dir;
  for (const char* name : {"b.als", "A.als", "c.als", "Sub/d.als", "kick.wav", "doc.pdf", "dev.amxd"})
    write_file(dir / name, "");
  // b.als and c.als share a time on purpose: their order then has to come from the name.
  set_mtime(dir / "b.als", 2000);
  set_mtime(dir / "A.als", 1000);
  set_mtime(dir / "c.als", 2000);
  set_mtime(dir / "Sub" / "d.als", 3000);
  auto listing = list_folder(dir.path(), 6);
  KeySet chosen{normalized_key(dir / "A.als")};
  KeySet used{normalized_key(dir / "dev.amxd")};
  auto list = choices(listing.files, dir.path(), chosen);
  EXPECT_EQ(names(list), (std::vector<std::string>{"Sub/d.als*", "b.als", "c.als", "A.als"}));
  // The file time of 2000 seconds comes back in milliseconds.
  EXPECT_EQ(list[1].saved_at_ms, 2'000'000u);
  EXPECT_TRUE(list[3].chosen);
  EXPECT_FALSE(list[0].chosen);
  auto stays = stays_out(listing, dir.path(), chosen, used);
  // Here the order is by name ignoring case, not by date. The chosen A.als is absent, and doc.pdf
  // turns up in neither list.
  EXPECT_EQ(stays.other_sets, (std::vector<std::string>{"b.als", "c.als", "Sub/d.als"}));
  EXPECT_EQ(stays.unused_audio, (std::vector<std::string>{"kick.wav"}));

  // Undated choices sort after dated ones, by name; with none dated the first by name is newest.
  auto undated = choices({dir / "zz.als", dir / "Yy.als"}, dir.path(), {});
  // Neither file was created, so there is no time to read.
  EXPECT_EQ(names(undated), (std::vector<std::string>{"Yy.als*", "zz.als"}));
}

TEST(SongExportListing, KindsAndZipPaths) {
  // The last extension decides, in any letter case. A missing or empty one gives "other", and so
  // does a set itself.
  for (auto [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"Kick.WAV", "sample"}, {"x.wave", "sample"}, {"loop.Mp3", "sample"}, {"dev.amxd", "device"},
           {"a.aifc", "other"}, {"README", "other"}, {"trailing.", "other"}, {"song.als", "other"}})
    EXPECT_EQ(file_kind(name), kind) << name;

  struct Zip {
    fs::path path;
    std::optional<std::string> out;
  };
  // Doubled and trailing slashes collapse and a backslash becomes "_". Absolute, empty or
  // non-UTF-8 paths and those with "." or ".." parts give no zip path at all.
  for (const auto& c : std::vector<Zip>{{"Samples/Imported/a.wav", "Samples/Imported/a.wav"},
                                        {"Samples//a.wav/", "Samples/a.wav"},
                                        {"a/../b.wav", std::nullopt},
                                        {"/abs/b.wav", std::nullopt},
                                        {"./b.wav", std::nullopt},
                                        {"", std::nullopt},
                                        {std::string("bad\xFF.wav"), std::nullopt},
                                        {"back\\slash.wav", "back_slash.wav"}})
    EXPECT_EQ(relative_zip_path(c.path), c.out) << c.path;

  // Below the root the name is the relative path, elsewhere just the file name, and "Set.als" when
  // that is not valid UTF-8.
  EXPECT_EQ(relative_name("/p/Sets/A.als", "/p"), "Sets/A.als");
  EXPECT_EQ(relative_name("/q/A.als", "/p"), "A.als");
  EXPECT_EQ(relative_name(std::string("/q/\xFF.als"), "/p"), "Set.als");
  EXPECT_EQ(relative_name("/p/./Sets/A.als", "/p"), "Sets/A.als");

  std::vector<std::string> texts{"b", "Äpfel", "a", "B", "ab", "äpfel"};
  sorted(texts);
  // Letter case is ignored, for Ä as well. Texts equal but for case keep their input order, hence
  // "b" before "B".
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "ab", "b", "B", "Äpfel", "äpfel"}));
}

TEST(SongExportListing, OutsideFilesStayOutUnlessASetCanUseThem) {
  struct Case {
    std::string path;
    bool packed;
  };
  const std::vector<Case> cases = {
      {"/home/u/Sounds/kick.WAV", true},  {"/home/u/Sounds/riff.mid", true},   {"/home/u/Racks/Bass.adg", true},
      {"/home/u/Max/Delay.amxd", true},   {"/home/u/Clips/Loop.alc", true},    {"/etc/passwd", false},
      {"/home/u/notes.txt", false},       {"/home/u/.ssh/id_rsa", false},      {"/home/u/.cache/kick.wav", false},
      {"/home/u/Sounds/kick", false},
  };
  // No refusal means the file is packed. A usable extension is required and no folder on the way
  // may be hidden, so .cache/kick.wav fails despite its extension.
  for (const auto& c : cases) EXPECT_EQ(!outside_file_refusal(c.path), c.packed) << c.path;
  EXPECT_EQ(outside_file_refusal("/home/u/.secret/a.wav"), HIDDEN_FOLDER_REASON);
  EXPECT_EQ(outside_file_refusal("/etc/passwd"), NOT_USABLE_REASON);
}
