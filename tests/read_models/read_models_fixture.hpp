// A library with two takes and writers for moments, targets and events of any columns, for
// the read-model suites. Moments only ever arrive in a library filled elsewhere, so they are
// written with SQL here.
#pragma once

#include <map>
#include <string>

#include "projection/projection_fixture.hpp"

namespace tavrin::test {

class ReadModelTest : public ProjectionTest {
 protected:
  void SetUp() override {
    ProjectionTest::SetUp();
    add_take(OTHER, 2000);
  }

  // start: SQL literal ("NULL" or a number); tags: SQL literal.
  void moment(const std::string& id, const std::string& start, int64_t created, const std::string& tags = "NULL",
              const std::string& session = TAKE, const std::string& type = "arrangement",
              const std::string& confidence = "rough") {
    exec("INSERT INTO creative_moments (id, session_id, title, type, timeline_start_ms, timeline_end_ms, note, tags, "
         "confidence, created_at_ms, updated_at_ms) VALUES ('" + id + "', '" + session + "', 'Title " + id + "', '" +
         type + "', " + start + ", NULL, NULL, " + tags + ", '" + confidence + "', " + std::to_string(created) +
         ", " + std::to_string(created + 1) + ")");
  }

  void target(const std::string& moment_id, const std::string& type, const std::string& id) {
    exec("INSERT INTO creative_moment_targets (moment_id, target_type, target_id) VALUES ('" + moment_id + "', '" +
         type + "', '" + id + "')");
  }

  static constexpr const char* OTHER = "session-2000";
};

}  // namespace tavrin::test
