/*
 * Stores a library with a wrong event count, starts the program on it and checks that the count on
 * disk is put right. The inner block closes the test's own state before the program opens the same
 * file. The program's log line then tells when the figures can be read through a new connection.
 */
#include "app/library_setup.hpp"

#include <gtest/gtest.h>

#include "capture/take_figures.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

// The program serves without counting the events first; the figures' check runs beside it and
// counts wrong figures again.
TEST(LibrarySetup, TheRunningProgramCountsTakeFiguresThatDoNotAddUpAgain) {
  test::TempDir home;
  const auto library = home.path() / "data" / "com.vantor.tavrin-studio" / DATABASE_FILE_NAME;
  {
    // The take holds one event while its figures are set to 7, so they cannot add up.
    AppState app;
    ASSERT_TRUE(open_library(app, library.parent_path()));
    auto connection = app.storage->value.open_connection();
    ASSERT_TRUE(connection) << connection.error();
    ASSERT_TRUE(connection->exec(
        "INSERT INTO sessions (id, capture_status, started_at_ms, ended_at_ms, created_at_ms) "
        "VALUES ('session-1', 'complete', 10, 90, 10);"
        "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, "
        "created_at_ms) VALUES ('session-1', 'tavrin.v2', 'control_surface', 'heartbeat', 50, 'T', 'D', 50);"
        "UPDATE take_figures SET event_count = 7;"));
  }
  test::RunningProgram program(TAVRIN_TESTHOOKS_PATH, {TAVRIN_TESTHOOKS_PATH, "--serve"}, home.path(),
                               {"TAVRIN_TEST_CAPTURE_PORT=0"});
  // Checking before this line appears would race with the recount, which runs beside the serving.
  program.wait_for([](const std::string& line) { return line.find("counted again") != std::string::npos; });
  auto connection = sqlite::Connection::open(library.string());
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(storage::take_figures_add_up(*connection), true);
}

}  // namespace
}  // namespace tavrin
