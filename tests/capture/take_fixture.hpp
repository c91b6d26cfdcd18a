// A fresh library in a temporary folder with a configured storage handle, and small writers
// that put takes, projects and events straight into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/storage_state.hpp"
#include "support/library_fixture.hpp"
#include "support/test_support.hpp"

namespace tavrin::test {

// The helpers open a connection of their own for each call, so a test's SQL takes effect beside
// the storage handle rather than through it.
class LibraryTest : public ::testing::Test {
 protected:
  // The library has to exist before the handle is pointed at it. A fixture that overrides this
  // must call it first; a failed assertion here keeps the test body from running.
  void SetUp() override {
    db_path = dir / "tavrin-studio.sqlite";
    auto created = storage::initialize_database(db_path);
    ASSERT_TRUE(created) << created.error();
    state.configure(db_path);
  }

  sqlite::Connection db() { return open_db(db_path); }

  // A failed statement marks the test as failed but returns only from this helper, so the caller's
  // next lines still run.
  void exec(const std::string& sql) {
    auto connection = db();
    auto done = connection.exec(sql);
    ASSERT_TRUE(done) << done.error() << " in " << sql;
  }

  std::string value(const std::string& sql) {
    auto connection = db();
    return test::value(connection, sql);
  }

  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto connection = db();
    return test::rows(connection, sql);
  }

  // A take row with the given id, start and end ("NULL" for an open take).
  void add_take(const std::string& id, int64_t started, const std::string& ended = "NULL",
                const std::string& extra_columns = "", const std::string& extra_values = "") {
    // The status follows from the end time: "NULL" makes an active take, anything else a complete
    // one. Extra columns and values are appended as written, so each begins with its own comma.
    exec("INSERT INTO sessions (id, capture_status, started_at_ms, ended_at_ms, created_at_ms" + extra_columns +
         ") VALUES ('" + id + "', " + (ended == "NULL" ? "'active'" : "'complete'") + ", " + std::to_string(started) +
         ", " + ended + ", " + std::to_string(started) + extra_values + ")");
  }

  // The payload goes in as raw SQL, so text needs its own quotes. The creation time equals the
  // event time.
  void add_event(const std::string& session_id, const std::string& type, int64_t timestamp,
                 const std::string& payload = "NULL", int unreadable = 0) {
    exec("INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
         "created_at_ms, value_unreadable) VALUES ('" + session_id + "', 'tavrin.v2', 'control_surface', '" + type +
         "', " + std::to_string(timestamp) + ", 'T', 'D', " + payload + ", " + std::to_string(timestamp) + ", " +
         std::to_string(unreadable) + ")");
  }

  // Declared first and so destroyed last, after the handle that works inside the folder.
  TempDir dir;
  std::filesystem::path db_path;
  StorageState state;
};

}  // namespace tavrin::test
