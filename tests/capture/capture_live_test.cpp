// Live capture against a running core: `tavrin-cli capture` on an ephemeral port, fed by
// live-sim and raw sockets, asked through its command input, checked in its library.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/library_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class CaptureLive : public ::testing::Test {
 protected:
  explicit CaptureLive(std::vector<std::string> options = {}) : core(home.path(), std::move(options)) {}
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    // Each query opens its own connection beside the running core, and the timeout lets it wait up
    // to 5 s for a lock instead of failing at once.
    auto db = open_db(home.path() / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite");
    (void)db.exec("PRAGMA busy_timeout = 5000");
    return test::rows(db, sql);
  }
  // Returns when the simulator has exited, which says that the lines were sent, not that the core
  // has stored them. Callers therefore wait on printed lines or metrics before they query the
  // library.
  ProcessResult live_sim(const std::string& scenario, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {TAVRIN_LIVE_SIM_PATH, scenario, "--port", std::to_string(core.port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_process(argv);
  }
  // Must stay declared before core: members are built in this order and core's initialiser uses
  // home.path(). Destruction runs the other way round, so the core goes before its directory is
  // removed.
  TempDir home;
  RunningCore core;
};

// The silence watchdog checks every 100 ms with its clock a minute ahead: a bridge stop is
// followed by a minute of silence at the next check.
class CaptureLiveSilence : public CaptureLive {
 protected:
  CaptureLiveSilence() : CaptureLive({"--watchdog-ms", "100", "--watchdog-ahead-ms", "60000"}) {}
};

using Rows = std::vector<std::vector<std::string>>;

TEST_F(CaptureLive, OpeningASetFilesTheTakeAndBadLinesNeverStopCapture) {
  auto scenario = home / "song.jsonl";
  write_file(scenario,
             R"({"event_type":"heartbeat","source":"control_surface","project_path":"/tmp/fx/Song.als","timestamp_ms":1,"payload":{"bridge_version":"3.1.4"}})"
             "\n"
             R"({"event_type":"track_created","source":"control_surface","project_path":"/tmp/fx/Song.als","track_name":"Bass","timestamp_ms":2})"
             "\n");
  auto sim = live_sim(scenario.string());
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  auto rotated = core.wait_for([](const std::string& l) { return l.starts_with("AUTO-ROTATE: switched capture to take session-"); });
  EXPECT_TRUE(std::regex_match(rotated, std::regex("AUTO-ROTATE: switched capture to take session-[0-9]+ for /tmp/fx/Song.als")))
      << rotated;
  // One of the two lines: the heartbeat opens the take but is not stored as an event, as the COUNT
  // below confirms.
  core.metrics_when([](const json& m) { return m["events_persisted"] == 1; });

  // A single row, so the take that was open at start-up is gone. The name is the set's file name
  // without its extension.
  EXPECT_EQ(rows("SELECT capture_name, capture_status, als_path, take_origin FROM sessions"),
            (Rows{{"Song", "active", "/tmp/fx/Song.als", "recorded"}}));
  EXPECT_EQ(rows("SELECT display_name FROM projects"), (Rows{{"Song"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM events WHERE event_type = 'heartbeat'"), (Rows{{"0"}}));
  auto status = core.command("get_connection_status");
  EXPECT_EQ(status["connected"], true) << status.dump();
  // The version comes from the heartbeat's payload, the one place in the scenario that carries it.
  EXPECT_EQ(status["bridge_version"], "3.1.4");

  int fd = connect_to(core.port);
  send_text(fd, "not json\n");
  auto m = core.metrics_when([](const json& m) { return m["malformed_packets"] == 1; });
  EXPECT_EQ(m["last_error"], R"(No JSON object start found in event: "not json")");

  // One byte over the 4,194,304 cap, with a good event right behind it in the same send. Its
  // arrival shows that the connection survived both the malformed and the oversized line.
  send_text(fd, std::string(4'194'305, 'x') + "\n" +
                    R"({"event_type":"device_added","source":"control_surface","device_name":"Eq8"})" "\n");
  m = core.metrics_when([](const json& m) { return m["events_persisted"] == 2; });
  EXPECT_EQ(m["oversized_packets"], 1);
  EXPECT_EQ(rows("SELECT device_name FROM events ORDER BY id DESC LIMIT 1"), (Rows{{"Eq8"}}));
  ::close(fd);
}

TEST_F(CaptureLive, ASecondConnectionWaitsForTheFirstAndABurstAllArrives) {
  int first = connect_to(core.port);
  int second = connect_to(core.port);
  send_text(first, R"({"event_type":"track_created","source":"control_surface","track_name":"owner"})" "\n");
  // The first connection owns capture once its line has been accepted. Without this wait the
  // second could be read first and become the owner.
  core.metrics_when([](const json& m) { return m["events_persisted"] == 1; });
  send_text(second, R"({"event_type":"track_created","source":"control_surface","track_name":"waiting"})" "\n");
  send_text(first, R"({"event_type":"track_created","source":"control_surface","track_name":"owner again"})" "\n");
  // The waiting line is judged while the first still owns capture: read and refused before it closes
  // (a busy machine may read the second connection last).
  core.metrics_when([](const json& m) { return m["events_persisted"] == 2 && m["packets_received"] == 3; });
  EXPECT_EQ(rows("SELECT COUNT(*) FROM events WHERE track_name = 'waiting'"), (Rows{{"0"}}));
  ::close(first);
  // Ownership is freed when the core notices the close. A burst sent before that would lose its
  // first lines to the owner gate.
  core.wait_for([](const std::string& l) { return l.starts_with("Tavrin Studio: capture client disconnected"); });

  std::string burst;
  for (int i = 0; i < 300; ++i)
    burst += R"({"event_type":"parameter_changed","source":"control_surface","parameter_value":)" + std::to_string(i) + "}\n";
  send_text(second, burst);
  // The owner's two events plus the 300 of the burst; the refused line is not made up for later.
  auto m = core.metrics_when([](const json& m) { return m["events_persisted"] == 302; });
  EXPECT_EQ(m["queue_depth"], 0);
  EXPECT_EQ(m["dropped_packets"], 0);
  ::close(second);
}

TEST_F(CaptureLive, AProducersEveningRotatesTakesAsSetsChange) {
  auto sim = live_sim(std::string(TAVRIN_FIXTURES_DIR) + "/scenarios/evening.jsonl", {"--timed"});
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  // Rotation to the last set of the evening. The spaces in the path must come through whole.
  core.wait_for([](const std::string& l) { return l.find("for /home/producer/Music/Sketches Project/Sketch 12.als") != std::string::npos; });
  // Every event but the heartbeats is queued: the bridge start (in the start-up take), 16 in
  // Night Drive and 7 in Sketch 12. The start-up take goes as empty when Night Drive opens; the
  // bridge start goes on with capture into Night Drive, whether it was written before that or
  // still waited in the queue. The listener counts an event as queued just after handing it over, so
  // on a busy machine the writer can store it first: the three counts are waited for together.
  auto m = core.metrics_when([](const json& m) {
    return m["events_queued"] == 24 && m["events_persisted"] == 24 && m["queue_depth"] == 0;
  });
  EXPECT_EQ(m["malformed_packets"], 0);
  EXPECT_EQ(m["dropped_packets"], 0);
  const std::string per_take = "SELECT s.capture_name, COUNT(*) FROM events e JOIN sessions s ON s.id = e.session_id "
                               "GROUP BY s.capture_name ORDER BY s.capture_name";
  // A total of 24 does not tell which take holds the events, so the split is polled as well. The
  // 17 are Night Drive's own 16 plus the bridge start.
  EXPECT_TRUE(eventually("the events counted per take", [&] { return rows(per_take) == Rows{{"Night Drive", "17"}, {"Sketch 12", "7"}}; }));
  // Opening the second set completes the first take and leaves the new one active. The start-up
  // take has no row left.
  EXPECT_EQ(rows("SELECT capture_name, capture_status FROM sessions ORDER BY started_at_ms"),
            (Rows{{"Night Drive", "complete"}, {"Sketch 12", "active"}}))
      << core.output();
  EXPECT_EQ(rows("SELECT display_name FROM projects ORDER BY display_name"),
            (Rows{{"Night Drive"}, {"Sketch 12"}}));
  EXPECT_EQ(rows(per_take), (Rows{{"Night Drive", "17"}, {"Sketch 12", "7"}}));
  // This event came before either set was open, so its take shows that it was carried over and not
  // deleted with the start-up take.
  EXPECT_EQ(rows("SELECT s.capture_name FROM events e JOIN sessions s ON s.id = e.session_id "
                 "WHERE e.event_type = 'bridge_started'"),
            (Rows{{"Night Drive"}}));
}

// Another program holding the library's write lock (a backup, a second copy) while Live sends
// 100 events/s: capture waits it out and loses nothing.
TEST_F(CaptureLive, ALibraryHeldByAnotherProgramLosesNoEvent) {
  struct Hold {
    std::chrono::milliseconds hold;
    int events;
  };
  int sent = 0;
  // At 100 events/s the first round lasts about 5 s with the lock held from 1 s to 3.5 s, the
  // second about 15 s with the lock held from 1 s to 13 s. Both locks start and end while events
  // are still arriving, and the longer one makes some 1,200 events wait.
  for (auto [hold, events] : {Hold{2'500ms, 500}, Hold{12'000ms, 1'500}}) {
    auto scenario = home / "knob.jsonl";
    std::string lines;
    for (int i = 0; i < events; ++i)
      lines += R"({"event_type":"parameter_changed","source":"control_surface","track_name":"Lead","device_name":"Op",)"
               R"("parameter_name":"Freq","parameter_value":)" + std::to_string(sent + i) + "}\n";
    write_file(scenario, lines);
    // A failed ASSERT in here leaves just this lambda. The failure is recorded, but the test body
    // carries on and still joins the thread.
    std::thread holder([&, hold = hold] {
      std::this_thread::sleep_for(1s);
      auto db = open_db(home.path() / "data" / "com.vantor.tavrin-studio" / "tavrin-studio.sqlite");
      (void)db.exec("PRAGMA busy_timeout = 5000");
      // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until its first
      // write, and there is no write here, so it would hold nobody up.
      ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
      std::this_thread::sleep_for(hold);
      ASSERT_TRUE(db.exec("COMMIT"));
    });
    auto sim = live_sim(scenario.string(), {"--rate", "100"});
    // Joined before the next ASSERT, which may return early: destroying a std::thread that is
    // still joinable terminates the whole test program.
    holder.join();
    ASSERT_EQ(sim.exit_code, 0) << sim.err;
    sent += events;
    // Both counts run across the rounds, so this waits for 500 events the first time and 2,000 the
    // second.
    auto m = core.metrics_when([&](const json& m) { return m["events_persisted"] == sent && m["queue_depth"] == 0; });
    EXPECT_EQ(m["dropped_packets"], 0) << hold.count();
  }
  auto stored = rows("SELECT parameter_value FROM events ORDER BY id");
  ASSERT_EQ(stored.size(), static_cast<size_t>(sent));
  // The values continue from round to round, so row i must hold i. A lost, doubled or swapped
  // event would shift the sequence, which a bare count could miss. Whole numbers of this size are
  // exact as doubles, so comparing with == is sound.
  for (int i = 0; i < sent; ++i) ASSERT_EQ(std::stod(stored[i][0]), i) << "stored in the order sent";
}

TEST_F(CaptureLiveSilence, ABridgeStopAndSilenceCloseTheTakeAndTheNextHeartbeatReconnects) {
  auto playing = home / "playing.jsonl";
  // The stop names no project, yet it belongs to the take that the heartbeat opened for Song.als.
  write_file(playing,
             R"({"event_type":"heartbeat","source":"control_surface","project_path":"/tmp/fx/Song.als","timestamp_ms":1})"
             "\n"
             R"({"event_type":"track_created","source":"control_surface","project_path":"/tmp/fx/Song.als","track_name":"Bass","timestamp_ms":2})"
             "\n"
             R"({"event_type":"bridge_stopped","source":"control_surface","timestamp_ms":3})"
             "\n");
  auto sim = live_sim(playing.string());
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  auto rotated = core.wait_for([](const std::string& l) { return l.starts_with("AUTO-ROTATE: switched capture to take "); });
  // Cuts the id out of the line: "... to take session-12 for /tmp/fx/Song.als" first loses the
  // prefix, then everything from the next space on, which leaves "session-12".
  std::string take = rotated.substr(std::string("AUTO-ROTATE: switched capture to take ").size());
  take = take.substr(0, take.find(' '));
  auto closed = core.wait_for([](const std::string& l) { return l.starts_with("DISCONNECT: "); });
  EXPECT_EQ(closed, "DISCONNECT: closed take Some(\"" + take + "\") after Ableton went silent");
  // The track and the bridge stop are stored, the heartbeat is not. The closing line may be
  // printed while the writer is still busy, so the counters are waited for too.
  core.metrics_when([](const json& m) { return m["events_persisted"] == 2 && m["queue_depth"] == 0; });
  // Still one row with the same id: going silent completes the take in place and keeps its set's
  // path.
  EXPECT_EQ(rows("SELECT id, capture_status, als_path FROM sessions"), (Rows{{take, "complete", "/tmp/fx/Song.als"}}));

  auto back = home / "back.jsonl";
  // The same set again, and nothing but a heartbeat: that alone is enough to start a take.
  write_file(back, R"({"event_type":"heartbeat","source":"control_surface","project_path":"/tmp/fx/Song.als","timestamp_ms":4})"
                   "\n");
  sim = live_sim(back.string());
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  auto reconnected = core.wait_for([](const std::string& l) { return l.starts_with("RECONNECT: "); });
  EXPECT_TRUE(std::regex_match(reconnected, std::regex(R"(RECONNECT: started take Some\("session-[0-9]+"\))"))) << reconnected;
  EXPECT_EQ(reconnected.find(take), std::string::npos) << "a new take, not the closed one";
  auto status = core.command("get_connection_status");
  EXPECT_EQ(status["connected"], true) << status.dump();
  // Coming back to the same set does not reopen the finished take. The older row stays complete
  // and a second one, with the same path, becomes active.
  EXPECT_EQ(rows("SELECT capture_status, als_path FROM sessions ORDER BY started_at_ms"),
            (Rows{{"complete", "/tmp/fx/Song.als"}, {"active", "/tmp/fx/Song.als"}}))
      << core.output();
}

}  // namespace
}  // namespace tavrin::test
