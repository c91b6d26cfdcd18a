/*
 * Link state and capture counters are set in a shared AppState and read back as the JSON that
 * named commands return. Most tests dispatch in process through the fixture, whose task runner
 * runs work inline, so a reply is complete when dispatch returns. Connection fields are written
 * under their mutex, while the metrics are changed directly. The last test runs the command-line
 * program as a process of its own, on an empty data directory.
 */
#include "capture/connection_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "shell/logging.hpp"
#include "support/test_support.hpp"

namespace tavrin::capture_listener {
namespace {

using json = nlohmann::json;

struct NullEvents : commands::EventSink {
  void emit(std::string_view, std::string) override {}
};

struct ConnectionCommands : ::testing::Test {
  AppState app;
  NullEvents events;
  // Declared after app and events because its initialiser uses both, and members are built in
  // declaration order. The second argument runs a task on the calling thread instead of handing it
  // to another.
  commands::Dispatcher dispatcher{{app, events}, [](std::function<void()> task) { task(); }};

  ConnectionCommands() { commands::register_all_commands(dispatcher); }

  // The callback writes to a local by reference, which works because tasks run inline; a runner on
  // another thread could leave reply empty here. A failed command is recorded as a test failure
  // and yields an empty string, which json::parse then rejects by throwing.
  std::string call(std::string_view name) {
    std::optional<commands::CommandResult> reply;
    EXPECT_TRUE(dispatcher.dispatch(name, "{}", [&](commands::CommandResult r) { reply = std::move(r); }));
    EXPECT_TRUE(reply && reply->has_value()) << name;
    return reply && *reply ? (*reply)->body : "";
  }
};

// The last case guards against wrap-around: as a plain unsigned subtraction, 10,000 - 12,000 would
// be a huge age and read as disconnected.
TEST(ConnectionState, ConnectedMeansAHeartbeatUnder5000Ms) {
  EXPECT_FALSE(is_connected(std::nullopt, 10'000));
  EXPECT_TRUE(is_connected(5'001, 10'000));   // 4,999 ms old
  EXPECT_FALSE(is_connected(5'000, 10'000));  // exactly 5,000 ms
  EXPECT_TRUE(is_connected(12'000, 10'000));  // stamped ahead of the clock: 0 ms old
}

TEST_F(ConnectionCommands, FreshStartReportsNothing) {
  // Compared as text, so key order and the nulls for unset values are part of what is checked; a
  // new counter in the reply means a change here.
  EXPECT_EQ(call("get_bridge_metrics"),
            R"({"packets_received":0,"malformed_packets":0,"dropped_packets":0,"events_queued":0,)"
            R"("events_persisted":0,"events_emitted":0,"queue_depth":0,"last_event_ms":null,"last_error":null,)"
            R"("protected_dropped":0,"session_discarded":0,"panics_recovered":0,"oversized_packets":0,)"
            R"("capture_port_conflict":false})");
  EXPECT_EQ(call("get_connection_status"),
            R"({"connected":false,"last_heartbeat_ms":null,"last_message":null,"bridge_version":null,)"
            R"("open_als_path":null})");
  EXPECT_EQ(json::parse(call("get_open_set_music"))["connected"], false);
}

TEST_F(ConnectionCommands, HoursOfPollingLeaveTheStartUpLinesInTheLogFile) {
  test::TempDir dir;
  ASSERT_TRUE(shell::init_logging(dir.path()));
  shell::logger()->info("start-up line that must survive");
  // Two commands a round make 32,000 calls, which would be as many log lines if each call were
  // traced.
  for (int i = 0; i < 16'000; ++i) {
    call("get_connection_status");
    call("get_bridge_metrics");
  }
  {
    std::lock_guard lock(app.connection->mutex);
    // Changes the answer, so at least one trace line is certain even when the first poll repeated
    // an answer an earlier test had already logged.
    app.connection->value.last_message = "Heartbeat Received";
  }
  call("get_connection_status");
  shell::flush_logs();
  auto log = test::read_file(dir.path() / shell::LOG_FILE_NAME);
  EXPECT_NE(log.find("start-up line that must survive"), std::string::npos);
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  // One line per change of the answer (the first may match what an earlier test polled).
  EXPECT_GE(count("COMMAND get_connection_status called"), 1u);
  EXPECT_LE(count("COMMAND get_connection_status called"), 2u);
}

TEST_F(ConnectionCommands, ReportsTheLinkAndCounters) {
  // The real clock is used, so the calls that expect a live link must come within 5,000 ms of this
  // read.
  const uint64_t now = *session::system_time_ms();
  {
    std::lock_guard lock(app.connection->mutex);
    auto& c = app.connection->value;
    c.last_heartbeat_ms = now;
    c.last_message = "Heartbeat Received";
    c.bridge_version = "1.4.2";
    c.open_als_path = "/music/Song.als";
    c.music.set_path = "/music/Song.als";
    c.music.tempo = 124.0;
  }
  auto status = json::parse(call("get_connection_status"));
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["last_heartbeat_ms"], now);
  EXPECT_EQ(status["bridge_version"], "1.4.2");
  EXPECT_EQ(status["open_als_path"], "/music/Song.als");
  auto music = json::parse(call("get_open_set_music"));
  EXPECT_EQ(music["connected"], true);
  EXPECT_EQ(music["tempo"], 124.0);

  {
    std::lock_guard lock(app.connection->mutex);
    // Only the stamp is aged, to 60 seconds; both commands must work out the link from it anew on
    // each call.
    app.connection->value.last_heartbeat_ms = now - 60'000;
  }
  EXPECT_EQ(json::parse(call("get_connection_status"))["connected"], false);
  EXPECT_EQ(json::parse(call("get_open_set_music"))["connected"], false);

  app.metrics->packets_received += 3;
  // Takes the depth two below its starting 0; the reply must show 0, not a negative or wrapped
  // number.
  app.metrics->queue_depth -= 2;  // the worker took events before the sender counted them
  app.metrics->last_event_ms = 77;
  app.metrics->capture_port_conflict = true;
  app.metrics->set_last_error("TCP listener failed to bind: Address already in use (os error 98)");
  // Replaces the error set just before. The byte 0xFF is never valid UTF-8, and nlohmann's dump
  // throws on such text by default, so the reply must carry U+FFFD (EF BF BD) in its place.
  app.metrics->set_last_error("bad byte \xff kept readable");
  auto metrics = json::parse(call("get_bridge_metrics"));
  EXPECT_EQ(metrics["packets_received"], 3);
  EXPECT_EQ(metrics["queue_depth"], 0);
  EXPECT_EQ(metrics["last_event_ms"], 77);
  EXPECT_EQ(metrics["capture_port_conflict"], true);
  EXPECT_EQ(metrics["last_error"], "bad byte \xEF\xBF\xBD kept readable");
}

TEST(ConnectionCli, FreshLibraryReportsNotConnectedAndZeroCounters) {
  test::TempDir home;
  // Both variables point into the temporary directory, so the process finds no library of the user
  // running the tests.
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string()};
  auto status = test::run_process({TAVRIN_CLI_PATH, "invoke", "get_connection_status"}, env);
  ASSERT_EQ(status.exit_code, 0) << status.out << status.err;
  EXPECT_EQ(json::parse(status.out)["connected"], false);
  EXPECT_EQ(status.out.find("COMMAND"), std::string::npos);  // the trace goes to the log, not stdout
  auto metrics = test::run_process({TAVRIN_CLI_PATH, "invoke", "get_bridge_metrics"}, env);
  ASSERT_EQ(metrics.exit_code, 0) << metrics.out << metrics.err;
  auto snapshot = json::parse(metrics.out);
  EXPECT_EQ(snapshot["events_queued"], 0);
  EXPECT_TRUE(snapshot["last_error"].is_null());
  EXPECT_EQ(snapshot["capture_port_conflict"], false);
}

}  // namespace
}  // namespace tavrin::capture_listener
