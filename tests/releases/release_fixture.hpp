// Small release builders and a library with the organizer tables in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "releases/organizer_schema.hpp"
#include "releases/release_records.hpp"
#include "releases/release_store.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::releases::test_builders {

inline OrganizerBounce mix(std::string id, int64_t added_at_ms = 1) {
  OrganizerBounce bounce;
  bounce.id = std::move(id);
  bounce.peaks = std::vector<double>{};
  bounce.added_at_ms = added_at_ms;
  return bounce;
}

inline OrganizerTrack track(std::string id, std::vector<OrganizerBounce> bounces = {}) {
  OrganizerTrack track;
  track.id = std::move(id);
  track.bounces = std::move(bounces);
  return track;
}

inline OrganizerProject release(std::string id, std::vector<OrganizerTrack> tracks = {}, int64_t updated_at_ms = 2) {
  OrganizerProject project;
  project.id = std::move(id);
  project.tracks = std::move(tracks);
  project.created_at_ms = 1;
  project.updated_at_ms = updated_at_ms;
  return project;
}

// Members are built in the order declared: both paths need the folder, and the connection needs
// its path. They are destroyed in reverse, so the connection goes before the folder does.
struct ReleaseLibrary : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path db_path = dir / "tavrin-studio.sqlite";
  std::filesystem::path assets = dir / "organizer";
  sqlite::Connection db = test::open_db(db_path);

  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a library without
  // tables.
  void SetUp() override { ASSERT_TRUE(initialize_schema(db)); }

  // A failed save ends only this helper. The calling test carries on, though it is already marked
  // as failed.
  void save(const OrganizerProject& project) {
    auto saved = save_project(db, project, assets);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::vector<OrganizerProject> list() {
    auto listed = list_projects(db, assets);
    // Fatal assertions need a void function, so this records a plain failure and the caller gets
    // an empty list.
    if (!listed) ADD_FAILURE() << listed.error();
    return listed.value_or(std::vector<OrganizerProject>{});
  }
};

}  // namespace tavrin::releases::test_builders
