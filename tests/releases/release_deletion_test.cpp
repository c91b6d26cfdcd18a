/*
 * Saves releases and share links in a temporary library, deletes them again, and compares database
 * dumps, row counts and files on disk around each step. Deleting a release is refused while its
 * link is stored, so the first test tries once with the link, removes the link, and then deletes.
 * The second test covers the link row by itself: saving again replaces it, and removing it twice
 * succeeds.
 */
#include <gtest/gtest.h>

#include "releases/release_deletion.hpp"
#include "releases/release_fixture.hpp"
#include "releases/share_links.hpp"

namespace tavrin::releases {
namespace {

namespace fs = std::filesystem;
using namespace test_builders;

using ReleaseDeletion = ReleaseLibrary;

TEST_F(ReleaseDeletion, RemovesRowsCacheFilesAndOnlyOwnedImportsOnceNotShared) {
  fs::create_directories(assets / "imports");
  test::write_file(assets / "imports" / "owned.wav", "a");
  test::write_file(dir / "kept.wav", "b");
  test::write_file(dir / "outside-owned.wav", "c");
  // Only b1 is both marked as owned and stored under the imports folder. b2 lacks both, and b3 is
  // marked as owned but lies outside, so the files of b2 and b3 must survive the deletion.
  auto owned = mix("b1");
  owned.source_path = (assets / "imports" / "owned.wav").string();
  owned.owns_audio_file = true;
  owned.waveform_channels = std::vector<std::string>{"AA"};
  owned.timed_comments = {{"c", 1.0, "x", 1}};
  auto kept = mix("b2");
  kept.source_path = (dir / "kept.wav").string();
  auto outside = mix("b3");
  outside.source_path = (dir / "outside-owned.wav").string();
  outside.owns_audio_file = true;
  auto project = release("r", {track("t", {owned, kept, outside})});
  project.cover_image_data_url = "data:image/png;base64,AAA=";
  save(project);
  save(release("other", {track("t2", {mix("b4")})}));
  ASSERT_TRUE(save_share_link(db, {"r", "s", "https://x/s", 1, 2, "f"}));

  // Shared: refused with the reason, and nothing changes until the link is off.
  const auto shared = test::dump(db_path);
  EXPECT_EQ(delete_project(db, "r", assets), std::unexpected(std::string(SHARED_RELEASE_TEXT)));
  EXPECT_EQ(test::dump(db_path), shared);
  EXPECT_TRUE(fs::exists(assets / "imports" / "owned.wav"));
  ASSERT_TRUE(delete_share_link(db, "r"));

  ASSERT_TRUE(delete_project(db, "r", assets));
  // The five counts are joined as text. "11100" is what release "other" leaves: one project, one
  // track and one mix, with no comments and no links.
  EXPECT_EQ(test::value(db,
                        "SELECT (SELECT count(*) FROM organizer_projects) || (SELECT count(*) FROM "
                        "organizer_tracks) || (SELECT count(*) FROM organizer_bounces) || (SELECT count(*) FROM "
                        "organizer_comments) || (SELECT count(*) FROM share_links)"),
            "11100");
  EXPECT_FALSE(get_share_link(db, "r").value());
  EXPECT_FALSE(fs::exists(assets / "waveforms" / "wave-b1.json"));
  EXPECT_FALSE(fs::exists(assets / "covers" / "cover-r.dataurl"));
  EXPECT_FALSE(fs::exists(assets / "imports" / "owned.wav"));
  EXPECT_TRUE(fs::exists(dir / "kept.wav"));
  EXPECT_TRUE(fs::exists(dir / "outside-owned.wav"));

  // Deleting an unknown id counts as success and must leave the database unchanged.
  const auto before = test::dump(db_path);
  ASSERT_TRUE(delete_project(db, "nope", assets));
  EXPECT_EQ(test::dump(db_path), before);
}

TEST_F(ReleaseDeletion, ShareLinksKeepTheLastSavedWhole) {
  save(release("r"));
  EXPECT_FALSE(get_share_link(db, "r").value());
  ASSERT_TRUE(save_share_link(db, {"r", "s1", "https://x/1", 1, 10, "aaaa"}));
  // Both optional values are empty here, so a save that merged into the old row would keep 10 and
  // "aaaa" and fail the comparison.
  const ShareLink second{"r", "s2", "https://x/2", 2, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_share_link(db, second));
  EXPECT_EQ(get_share_link(db, "r").value(), second);
  EXPECT_EQ(test::value(db, "SELECT count(*) FROM share_links"), "1");

  // No project "ghost" exists, so the foreign key refuses the row.
  EXPECT_EQ(save_share_link(db, {"ghost", "s", "u", {}, {}, {}}).error(),
            "Failed to save the share link: FOREIGN KEY constraint failed");
  ASSERT_TRUE(delete_share_link(db, "r"));
  ASSERT_TRUE(delete_share_link(db, "r"));
  EXPECT_FALSE(get_share_link(db, "r").value());
}

}  // namespace
}  // namespace tavrin::releases
