/*
 * Saves releases through fixture helpers into a SQLite database and an assets folder, then checks
 * what comes back. Most tests build a release from small builders, save it, and compare the
 * listing with the value that went in. Where a listing alone would hide a detail, they query
 * columns, dump the database or look at the files on disk. Failure cases take a dump first and
 * expect an identical one afterwards, so a refused save must leave no trace in the database.
 */
#include <gtest/gtest.h>

#include "releases/release_fixture.hpp"
#include "releases/release_store.hpp"
#include "store/storage_state.hpp"

namespace tavrin::releases {
namespace {

namespace fs = std::filesystem;
using namespace test_builders;

using ReleaseStore = ReleaseLibrary;

TEST_F(ReleaseStore, AFullReleaseListsBackAsSaved) {
  // The space in this id is deliberate: rows keep "b 1" as it is, while the waveform file name
  // checked below turns it into "wave-b_1.json".
  auto first = mix("b 1", 10);
  first.file_name = "one.wav";
  first.source_path = "/m/one.wav";
  first.peaks = std::vector{0.0, 0.25, 1.0};
  first.waveform_channels = std::vector<std::string>{"AAEC", "AwQF"};
  first.waveform_points = 1;
  // Every analysis fact distinct, so no two can trade columns unnoticed.
  first.integrated_lufs = -14.5;
  // These fractions are exact in binary, so they can be compared with plain equality after a trip
  // through the database.
  first.dynamic_range_lu = 6.5;
  first.max_momentary_lufs = -9.25;
  first.max_momentary_time_sec = 3.5;
  first.max_short_term_lufs = -11.75;
  first.max_short_term_time_sec = 4.25;
  first.peak_db = -0.375;
  first.sample_peak_db = -0.625;
  first.clipped_sample_count = 3;
  first.dc_offset_db = -90.5;
  first.stereo_correlation = 0.875;
  first.stereo_balance_db = 0.125;
  first.bit_depth = 24;
  first.leading_silence_sec = 0.0625;
  first.trailing_silence_sec = 1.5;
  first.peak_kind = "true";
  first.analysis_version = 5;
  first.volume = 0.5;
  // Saved out of order on purpose. "c2" comes first and also has the smaller last number (5
  // against 9), so neither insertion order nor that number gives the expected c1, c2; the
  // positions 1.0 and 2.0 do.
  first.timed_comments = {{"c2", 2.0, "late", 5}, {"c1", 1.0, "early", 9}};
  // Carries no waveform, so the same save also covers a mix whose waveform columns stay NULL.
  auto second = mix("b2", 11);
  second.source_bounce_id = "sb";
  auto one = track("t1", {first, second});
  one.als_file = OrganizerAls{"a1", "/m/One.als", "One.als"};
  one.final_bounce_id = "b2";
  one.share_alternate_bounce_id = "b 1";
  one.include_in_export = false;
  auto project = release("r1", {one, track("t2")});
  project.cover_image_data_url = "data:image/png;base64,AAA=";
  project.origin = "imported";
  project.source_producer = "Bo";
  project.share_id = "s1";
  project.origin_manifest = JsonText{R"({"a":[1,2.5]})"};
  project.share_show_time = true;
  save(project);

  // The cover file holds the data URL text itself, not the decoded image bytes.
  EXPECT_EQ(test::read_file(assets / "covers" / "cover-r1.dataurl"), "data:image/png;base64,AAA=");
  EXPECT_EQ(test::read_file(assets / "waveforms" / "wave-b_1.json"), R"(["AAEC","AwQF"])");
  // The row stores only the file name, without the folder, followed here by cache version 1.
  EXPECT_EQ(test::value(db,
                        "SELECT waveform_path || '/' || waveform_cache_version FROM organizer_bounces "
                        "WHERE id = 'b 1'"),
            "wave-b_1.json/1");
  EXPECT_EQ(test::value(db, "SELECT waveform_cache_version IS NULL FROM organizer_bounces WHERE id = 'b2'"), "1");

  // Comments list by position in the mix.
  std::swap(project.tracks[0].bounces[0].timed_comments[0], project.tracks[0].bounces[0].timed_comments[1]);
  // Compares whole releases, with the swap above applied only to the expected side.
  EXPECT_EQ(list(), std::vector{project});
}

TEST_F(ReleaseStore, LaterSavesReplaceContentButKeepTheFirstOrigin) {
  auto first = release("r", {track("t1", {mix("b1")}), track("t2")});
  first.origin = "imported";
  first.share_id = "s1";
  first.source_producer = "Bo";
  first.origin_manifest = JsonText{"[1]"};
  save(first);

  // Mix "b1" moves from track t1 to t3 under the same id, so the old rows must not collide with
  // the new ones.
  auto second = release("r", {track("t3", {mix("b1")})}, 7);
  second.created_at_ms = 5;
  second.name = "Renamed";
  second.share_id = "s2";
  save(second);

  auto listed = list();
  ASSERT_EQ(listed.size(), 1u);
  // Content comes from the second save, while creation time, origin, share id, producer and
  // manifest come from the first. The second save's created_at_ms of 5 and share id "s2" are
  // therefore both ignored, and the time stays at 1.
  auto expected = second;
  expected.created_at_ms = 1;
  expected.origin = "imported";
  expected.share_id = "s1";
  expected.source_producer = "Bo";
  expected.origin_manifest = JsonText{"[1]"};
  EXPECT_EQ(listed[0], expected);
  // Tracks t1 and t2 are gone and only t3 is left, since a save replaces the track list instead of
  // adding to it.
  EXPECT_EQ(test::value(db, "SELECT count(*) FROM organizer_tracks"), "1");
}

TEST_F(ReleaseStore, ABlankIdChangesNothing) {
  save(release("kept"));
  const auto before = test::dump(db_path);
  // Blank covers more than the empty string: spaces, a tab and the non-breaking space U+00A0 count
  // too.
  for (const char* id : {"", "  ", "\u00a0\t"}) {
    auto project = release(id, {track("t", {mix("b")})});
    // The cover and waveform are there so that a save which wrote files before checking the id
    // would be caught by the folder check at the end.
    project.cover_image_data_url = "data:image/png;base64,AAA=";
    project.tracks[0].bounces[0].waveform_channels = std::vector<std::string>{"AA"};
    auto saved = save_project(db, project, assets);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Organizer project id cannot be empty.");
  }
  EXPECT_EQ(test::dump(db_path), before);
  // The "kept" release has no cover or waveform, so even its successful save creates no assets
  // folder.
  EXPECT_FALSE(fs::exists(assets));
}

TEST_F(ReleaseStore, WaveformsAndCoversFollowWhatEachSaveCarries) {
  auto with_data = release("r", {track("t", {mix("b")})});
  with_data.cover_image_data_url = "data:image/png;base64,AAA=";
  with_data.tracks[0].bounces[0].waveform_channels = std::vector<std::string>{"AA", "BB"};
  save(with_data);

  // A save without waveform data keeps the stored one; a cover that is not a data URL is dropped.
  auto without = release("r", {track("t", {mix("b")})});
  without.cover_image_data_url = "/home/me/cover.png";
  save(without);
  auto listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].cover_image_data_url);
  // The row for "b" was saved again without channels, yet its stored waveform is still found,
  // unlike the cover, which follows the latest save.
  EXPECT_EQ(listed[0].tracks[0].bounces[0].waveform_channels, (std::vector<std::string>{"AA", "BB"}));
  EXPECT_TRUE(fs::exists(assets / "covers" / "cover-r.dataurl"));  // the old file stays on disk

  // A cover file or waveform file removed or spoiled by hand only empties its field.
  save(with_data);
  fs::remove(assets / "covers" / "cover-r.dataurl");
  // Valid JSON, but numbers instead of strings, so the channels list as absent.
  test::write_file(assets / "waveforms" / "wave-b.json", "[1,2]");
  listed = list();
  EXPECT_FALSE(listed[0].cover_image_data_url);
  EXPECT_FALSE(listed[0].tracks[0].bounces[0].waveform_channels);
  // Listing does not repair the row: the column still names the cover file that was removed.
  EXPECT_EQ(test::value(db, "SELECT cover_path FROM organizer_projects"), "cover-r.dataurl");

  // Waveform files written by others still list when they are valid JSON arrays of strings.
  const std::pair<const char*, std::optional<std::vector<std::string>>> waveform_files[] = {
      {R"([ "x" , "y" ])", std::vector<std::string>{"x", "y"}},
      {R"(["a\"b","\u00e9"])", std::vector<std::string>{"a\"b", "\u00e9"}},
      {R"([])", std::vector<std::string>{}},
      {R"(["a",1])", std::nullopt},
      {R"(["a",])", std::nullopt},
      {R"(["a""b"])", std::nullopt},
  };
  for (const auto& [content, channels] : waveform_files) {
    test::write_file(assets / "waveforms" / "wave-b.json", content);
    EXPECT_EQ(list()[0].tracks[0].bounces[0].waveform_channels, channels) << content;
  }

  // Stored JSON columns that do not parse list as empty.
  ASSERT_TRUE(
      db.exec("UPDATE organizer_bounces SET peaks = 'not json'; "
              "UPDATE organizer_projects SET origin_manifest_json = '{broken'"));
  listed = list();
  // The two fallbacks differ: peaks become an empty vector, the manifest becomes no value.
  EXPECT_EQ(listed[0].tracks[0].bounces[0].peaks, std::vector<double>{});
  EXPECT_FALSE(listed[0].origin_manifest);
}

TEST_F(ReleaseStore, AFailedSaveKeepsTheEarlierTracks) {
  save(release("r", {track("t1", {mix("b1")})}));
  const auto before = test::dump(db_path);
  // Both cases fail partway. In the first, track "t" with mix "b2" comes before the duplicate "t",
  // so the save has to undo work already done and bring back t1 and b1.
  const std::pair<OrganizerProject, const char*> failures[] = {
      {release("r", {track("t", {mix("b2")}), track("t")}),
       "Failed to save organizer track: UNIQUE constraint failed: organizer_tracks.id"},
      {release("r", {track("t", {mix("b2"), mix("b2")})}),
       "Failed to save organizer bounce: UNIQUE constraint failed: organizer_bounces.id"},
  };
  for (const auto& [project, text] : failures) {
    auto saved = save_project(db, project, assets);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), text);
  }
  EXPECT_EQ(test::dump(db_path), before);
  // A track id that another release uses is refused as well.
  auto other = save_project(db, release("other", {track("t1")}), assets);
  // The clash also depends on the failed saves above having left t1 in place under release "r".
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Failed to save organizer track: UNIQUE constraint failed: organizer_tracks.id");
}

TEST_F(ReleaseStore, ReleasesListNewestFirst) {
  // The last argument sorts first: "c" has 9 and leads. "a" and "b" tie at 5, so creation time
  // decides, 3 for "b" against the builder's 1 for "a".
  auto older_created = release("a", {}, 5);
  auto newer_created = release("b", {}, 5);
  newer_created.created_at_ms = 3;
  save(older_created);
  save(release("c", {}, 9));
  save(newer_created);
  std::vector<std::string> ids;
  for (const auto& project : list()) ids.push_back(project.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(ReleaseStore, ADroppedMixRemovesOnlyAudioTheImportsFolderHolds) {
  const auto imports = assets / "imports";
  fs::create_directories(imports / "staged");
  test::write_file(imports / "staged" / "owned.wav", "a");
  test::write_file(imports / "not-owned.wav", "b");
  test::write_file(dir / "outside.wav", "c");
  test::write_file(dir / "target.wav", "d");
  fs::create_symlink(dir / "target.wav", imports / "link.wav");

  auto owned = [](std::string id, const fs::path& path, bool owns) {
    auto bounce = mix(std::move(id));
    bounce.source_path = path.string();
    bounce.owns_audio_file = owns;
    return bounce;
  };
  // Only b1 may lose its file. b2 lies in the imports folder but is not marked as owned; b3 is
  // owned but lies outside. b4 is a link inside the folder to a file outside it, and b5 starts
  // with the imports path but climbs out through "..", so comparing path prefixes would not be
  // enough.
  save(release("r", {track("t", {owned("b1", imports / "staged" / "owned.wav", true),
                                 owned("b2", imports / "not-owned.wav", false), owned("b3", dir / "outside.wav", true),
                                 owned("b4", imports / "link.wav", true),
                                 owned("b5", imports / ".." / ".." / "target.wav", true)})}));
  // Keeps track "t" but drops all five mixes, which is what triggers the file removal.
  save(release("r", {track("t")}));

  EXPECT_FALSE(fs::exists(imports / "staged" / "owned.wav"));
  EXPECT_TRUE(fs::exists(imports / "not-owned.wav"));
  EXPECT_TRUE(fs::exists(dir / "outside.wav"));
  EXPECT_TRUE(fs::is_symlink(imports / "link.wav"));
  // Guards b4 and b5 together, as both lead to this file.
  EXPECT_EQ(test::read_file(dir / "target.wav"), "d");
}

TEST_F(ReleaseStore, StorageHandleReportsAnUnconfiguredLibrary) {
  StorageState storage;
  // A default StorageState has no database path, and both calls return that as an error value.
  EXPECT_EQ(save_staged_import(storage, release("r")).error(), "Database path has not been configured");
  EXPECT_EQ(list_organizer_projects(storage).error(), "Database path has not been configured");
}

}  // namespace
}  // namespace tavrin::releases
