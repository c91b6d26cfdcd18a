// A library with one take, and writers for events with any columns, for the projection suites.
#pragma once

#include <map>
#include <string>

#include "capture/take_fixture.hpp"

namespace tavrin::test {

class ProjectionTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    add_take(TAKE, 1000);
  }

  // Columns as SQL literals, e.g. {{"track_id", "'7'"}, {"parameter_value", "0.5"}}.
  void event(const std::string& type, int64_t timestamp, const std::map<std::string, std::string>& columns = {},
             const std::string& session = TAKE) {
    std::string names = "session_id, protocol, source, event_type, timestamp_ms, title, description, created_at_ms";
    std::string values = "'" + session + "', 'tavrin.v2', 'control_surface', '" + type + "', " +
                         std::to_string(timestamp) + ", 'T', 'D', " + std::to_string(timestamp);
    for (const auto& [name, value] : columns) {
      names += ", " + name;
      values += ", " + value;
    }
    exec("INSERT INTO events (" + names + ") VALUES (" + values + ")");
  }

  // A JSON text as an SQL literal.
  static std::string lit(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  void snapshot(int64_t timestamp, const std::string& payload, const std::string& session = TAKE) {
    event("live_set_snapshot", timestamp, {{"payload", lit(payload)}}, session);
  }

  static constexpr const char* TAKE = "session-1000";
};

}  // namespace tavrin::test
