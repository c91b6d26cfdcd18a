// The library against live capture: `tavrin-cli capture` runs the listener and takes commands
// on standard input while live-sim plays an evening in Live; and a window whose capture port
// is held by another process refuses every take start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/capture_bundle.hpp"
#include "capture/take_lifecycle.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

// A listening socket on 127.0.0.1:`port` (0 picks one); closed when the object goes.
struct HeldPort {
  int fd = -1;
  uint16_t port = 0;
  explicit HeldPort(uint16_t wanted) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~HeldPort() { release(); }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct LiveLibrary : ::testing::Test {
  test::TempDir home;
  std::vector<std::string> env() const {
    return {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.path().string(),
            "XDG_STATE_HOME=" + (home / "state").string()};
  }
  // Runs `tavrin-cli capture` with the given shell text feeding its standard input.
  test::ProcessResult capture(uint16_t port, const std::string& feed) {
    return test::run_process({"/bin/sh", "-c", "(" + feed + ") | exec \"$0\" capture --port " + std::to_string(port),
                              TAVRIN_CLI_PATH},
                             env());
  }
  // The REPLY and ERROR lines of a capture run, in order.
  static std::vector<std::string> answers(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      if (line.starts_with("REPLY ") || line.starts_with("ERROR ")) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
};

TEST_F(LiveLibrary, AWindowWithoutTheCapturePortOnlyViewsHistory) {
  HeldPort held(9001);
  if (held.fd < 0) GTEST_SKIP() << "127.0.0.1:9001 is busy on this machine already; the conflict cannot be staged";
  auto run = capture(9001,
                     "echo start_new_session; echo 'new_take_for_project {\"projectId\":null}'; "
                     "echo 'open_take_for_open_file {\"projectId\":null}'; echo list_saved_sessions");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto lines = answers(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], std::string("ERROR ") + capture_listener::HISTORY_ONLY_TEXT);
  // Only the take that start-up resumed exists: nothing was started by the refused commands.
  EXPECT_EQ(json::parse(lines[3].substr(6)).size(), 1u);
}

#ifdef TAVRIN_LIVE_SIM_PATH
// An evening in Live: a set is opened, edited and saved, then another set is opened and edited.
std::string evening_scenario() {
  const std::string song = "/home/producer/Music/Evening Project/Evening.als";
  const std::string beat = "/home/producer/Music/Beat Project/Beat.als";
  std::vector<json> lines = {
      {{"event_type", "bridge_started"}, {"timestamp_ms", 1000}, {"project_path", song},
       {"payload", {{"script_version", "1.2.0"}}}},
      {{"event_type", "heartbeat"}, {"timestamp_ms", 1100}, {"project_path", song}},
      {{"event_type", "live_set_snapshot"}, {"timestamp_ms", 1200}, {"project_path", song},
       {"payload", {{"tracks", json::array({"Drums", "Bass"})}}}},
      {{"event_type", "track_created"}, {"timestamp_ms", 1300}, {"project_path", song},
       {"payload", {{"track_name", "Pads"}, {"track_type", "midi"}}}},
      {{"event_type", "tempo_changed"}, {"timestamp_ms", 1400}, {"project_path", song}, {"payload", {{"bpm", 124}}}},
      {{"event_type", "project_saved"}, {"timestamp_ms", 1500}, {"project_path", song}},
      {{"event_type", "heartbeat"}, {"timestamp_ms", 1600}, {"project_path", beat}},
      {{"event_type", "track_created"}, {"timestamp_ms", 1700}, {"project_path", beat},
       {"payload", {{"track_name", "Kick"}, {"track_type", "audio"}}}},
      {{"event_type", "device_added"}, {"timestamp_ms", 1800}, {"project_path", beat},
       {"payload", {{"track_name", "Kick"}, {"device_name", "Saturator"}}}},
      {{"event_type", "heartbeat"}, {"timestamp_ms", 1900}, {"project_path", beat}},
  };
  std::string text;
  for (auto& line : lines) {
    line["protocol"] = "tavrin.protocol.v1";
    text += line.dump() + "\n";
  }
  return text;
}

TEST_F(LiveLibrary, AnEveningFillsTheLibraryWithItsTakesAndProjectsAndPacksTheLastTake) {
  test::write_file(home / "evening.jsonl", evening_scenario());
  test::RunningCore core(home.path());
  auto sim = test::run_process({TAVRIN_LIVE_SIM_PATH, (home / "evening.jsonl").string(), "--port", std::to_string(core.port)});
  ASSERT_EQ(sim.exit_code, 0) << sim.out << sim.err;
  // The questions wait until the worker is done with every line but the three heartbeats: they are
  // counted as stored before the worker files each batch's set under its project (which moves the
  // project up the list), and as passed on only after that.
  core.metrics_when([](const json& m) { return m["events_persisted"] == 7 && m["events_emitted"] == 7; });

  auto takes = core.command("list_saved_sessions");
  ASSERT_TRUE(takes.is_array()) << takes;
  ASSERT_EQ(takes.size(), 2u) << takes.dump(1);
  EXPECT_EQ(takes[0]["als_path"], "/home/producer/Music/Beat Project/Beat.als");
  EXPECT_EQ(takes[0]["capture_status"], "active");
  EXPECT_EQ(takes[0]["event_count"], 2);
  EXPECT_EQ(takes[1]["als_path"], "/home/producer/Music/Evening Project/Evening.als");
  EXPECT_EQ(takes[1]["capture_status"], "complete");
  EXPECT_EQ(takes[1]["heartbeat_count"], 0);  // heartbeats are never stored
  for (const auto& take : takes) {
    EXPECT_EQ(take.size(), 16u);
    EXPECT_TRUE(take["project_id"].is_string());
  }

  auto projects = core.command("list_projects");
  ASSERT_TRUE(projects.is_array()) << projects;
  ASSERT_EQ(projects.size(), 2u) << projects.dump(1);
  EXPECT_EQ(projects[0]["display_name"], "Beat");
  EXPECT_EQ(projects[0]["active_capture_count"], 1);
  EXPECT_EQ(projects[0]["captures"][0]["id"], takes[0]["id"]);
  EXPECT_EQ(projects[1]["display_name"], "Evening");
  EXPECT_EQ(projects[1]["capture_count"], 1);
  EXPECT_EQ(projects[1]["captures"][0]["id"], takes[1]["id"]);
  EXPECT_EQ(projects[1].size(), 12u);

  // The bundle of the current take reads back to the events stored for it.
  auto file = core.command("export_capture_bundle", R"({"sessionId":null})");
  ASSERT_TRUE(file.is_object()) << file;
  EXPECT_EQ(file["event_count"], 2);
  EXPECT_EQ(file["events_dropped"], 0);
  EXPECT_EQ(file["file_name"], "tavrin-capture-Beat.jsonl");
  auto bundle = capture_bundle::parse_bundle(file["text"].get<std::string>());
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->header.session_id, takes[0]["id"]);
  ASSERT_EQ(bundle->events.size(), 2u);
  EXPECT_EQ(bundle->events[0]["event_type"], "track_created");
  EXPECT_EQ(bundle->events[1]["event_type"], "device_added");
  EXPECT_EQ(bundle->events[1]["protocol"], "tavrin.v2");

  // The same export from a separate run picks the latest take and gives the same events.
  auto again = test::run_process({TAVRIN_CLI_PATH, "invoke", "export_capture_bundle", R"({"sessionId":null})"}, env());
  ASSERT_EQ(again.exit_code, 0) << again.out;
  auto reread = capture_bundle::parse_bundle(json::parse(again.out)["text"].get<std::string>());
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->events, bundle->events);
}
#endif

}  // namespace
}  // namespace tavrin
