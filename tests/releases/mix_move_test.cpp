/*
 * Drives move_bounce against a real database and checks the rows it leaves behind. Before each
 * test the fixture saves a source release and a target release, then widens the stored positions
 * with SQL so that a position and a count of rows no longer agree. A small builder fills in the
 * request, and a test changes only the parts it is about. Results are read straight from the
 * tables, and refusals are checked by comparing a dump of the whole database taken before and
 * after.
 */
#include <gtest/gtest.h>

#include "releases/mix_move.hpp"
#include "releases/release_fixture.hpp"

namespace tavrin::releases {
namespace {

using namespace test_builders;

// Without a target track the request asks for a new track, "new-track", on release dst. The
// default time of 2000 lies after the 1000 stored on both releases; a test passes 500 to ask for a
// time before it.
MoveBounceRequest move_of(std::string bounce, std::string source_track, std::optional<std::string> target_track,
                          int64_t updated_at_ms = 2000) {
  return {"src",        std::move(source_track), std::move(bounce), "dst", std::move(target_track), "new-track", "New",
          updated_at_ms};
}

struct MixMove : ReleaseLibrary {
  void SetUp() override {
    ReleaseLibrary::SetUp();
    auto source = release("src", {track("s1", {mix("m0"), mix("m1"), mix("m2")}), track("s2", {mix("n0")})}, 1000);
    // m0 is the final mix of s1 with two others behind it, while n0 is the only mix of s2, so
    // moving each one leaves a different source track.
    source.tracks[0].final_bounce_id = "m0";
    source.tracks[1].final_bounce_id = "n0";
    // The comment and the waveform give m0 data that has to travel with it.
    source.tracks[0].bounces[0].timed_comments = {{"c1", 1.0, "note", 5}};
    source.tracks[0].bounces[0].waveform_channels = std::vector<std::string>{"AA"};
    save(source);
    auto target = release("dst", {track("d0"), track("d1", {mix("x0")}), track("d4")}, 1000);
    target.tracks[1].final_bounce_id = "x0";
    save(target);
    // Positions 0, 2, 3 on the source track and 0, 1, 4 on the target release.
    ASSERT_TRUE(
        db.exec("UPDATE organizer_bounces SET position = position + 1 WHERE id IN ('m1', 'm2');"
                "UPDATE organizer_tracks SET position = 4 WHERE id = 'd4';"));
  }
  // quote() puts text in single quotes and turns SQL NULL into the bare word NULL, so a cleared
  // final mix cannot be mistaken for an empty id.
  std::string final_of(const std::string& track_id) {
    return test::value(db, "SELECT quote(final_bounce_id) FROM organizer_tracks WHERE id = '" + track_id + "'");
  }
};

TEST_F(MixMove, ToANewTrackRepairsTheSourceAndRaisesBothReleases) {
  ASSERT_TRUE(move_bounce(db, move_of("m0", "s1", std::nullopt)));
  // The final mix has left s1, so the first mix still there by position takes its place.
  EXPECT_EQ(final_of("s1"), "'m1'");
  // The highest position on dst is 4, so the new track gets 4 + 1 = 5; counting the three tracks
  // would give 3.
  EXPECT_EQ(test::value(db,
                        "SELECT position || ' ' || title || ' ' || final_bounce_id FROM organizer_tracks "
                        "WHERE id = 'new-track' AND project_id = 'dst'"),
            "5 New m0");
  EXPECT_EQ(test::value(db,
                        "SELECT track_id || ' ' || position || ' ' || waveform_path FROM organizer_bounces "
                        "WHERE id = 'm0'"),
            "new-track 0 wave-m0.json");
  EXPECT_EQ(test::value(db, "SELECT bounce_id FROM organizer_comments WHERE id = 'c1'"), "m0");
  EXPECT_EQ(test::value(db, "SELECT group_concat(updated_at_ms) FROM organizer_projects"), "2000,2000");
}

TEST_F(MixMove, FinalMixesChangeOnlyWhereTheyMust) {
  // Onto a track that has a final mix: it stays; the source keeps its other final mix.
  ASSERT_TRUE(move_bounce(db, move_of("m2", "s1", "d1", 500)));
  EXPECT_EQ(final_of("d1"), "'x0'");
  EXPECT_EQ(final_of("s1"), "'m0'");
  // x0 holds position 0 on d1, so m2 is appended at 1 and its old position 3 is dropped.
  EXPECT_EQ(test::value(db, "SELECT position FROM organizer_bounces WHERE id = 'm2'"), "1");
  // The requested 500 is older than the stored 1000, so both releases go to 1000 + 1 = 1001: a
  // move raises the time even when the request carries an earlier one.
  EXPECT_EQ(test::value(db, "SELECT group_concat(updated_at_ms) FROM organizer_projects"), "1001,1001");

  // A track's only mix leaves it without a final mix; an empty target gets the moved one.
  ASSERT_TRUE(move_bounce(db, move_of("n0", "s2", "d0", 500)));
  EXPECT_EQ(final_of("s2"), "NULL");
  EXPECT_EQ(final_of("d0"), "'n0'");
}

TEST_F(MixMove, RefusalsChangeNothing) {
  const auto before = test::dump(db_path);
  auto same = move_of("m0", "s1", std::nullopt);
  same.target_project_id = "src";
  // m0 exists but sits on s1, so naming s2 as its track counts as a mix that is gone.
  auto moved_away = move_of("m0", "s2", std::nullopt);
  auto gone_target = move_of("m0", "s1", std::nullopt);
  gone_target.target_project_id = "nope";
  auto blank = move_of("m0", "s1", std::nullopt);
  blank.new_track_id = " \t";
  auto taken = move_of("m0", "s1", std::nullopt);
  // Track ids are unique across releases, so s2 on src blocks a new s2 on dst. This refusal comes
  // from the database itself.
  taken.new_track_id = "s2";
  const std::pair<MoveBounceRequest, const char*> cases[] = {
      {same, "Choose a different destination project."},
      {moved_away, "The source version or destination project is no longer available."},
      {gone_target, "The source version or destination project is no longer available."},
      {blank, "The new track identity is unavailable."},
      {taken, "UNIQUE constraint failed: organizer_tracks.id"},
      {move_of("m0", "s1", "s1"), "The destination track is no longer available."},
  };
  for (const auto& [request, text] : cases) {
    auto moved = move_bounce(db, request);
    ASSERT_FALSE(moved) << text;
    EXPECT_EQ(moved.error(), text);
  }
  // One dump after the whole loop covers every case, as a change made by any of them would still
  // show here.
  EXPECT_EQ(test::dump(db_path), before);
}

}  // namespace
}  // namespace tavrin::releases
