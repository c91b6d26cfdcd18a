// Hostile input through the real program: what a local process, a page of another origin or a
// shared set can send. The capture port is exercised through `tavrin-cli capture` (the same
// listener on an ephemeral port), door 2 through the program with `--serve`.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "song_export/export_fixture.hpp"
#include "support/running_core.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gives balanced brackets, so depth 3 is "[[[]]]". The text is valid JSON and only its depth can
// be objected to. Callers put it inside an object, which is one level more: nested(255) as a value
// makes 256 levels.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A figure from /proc/PID/status ("Threads", "VmRSS" in kB).
long proc_status(pid_t pid, const std::string& key) {
  // With "Threads:\t12" the substr drops the key and its colon, and stol skips the tab and stops
  // at the first character that is no digit, such as the blank before "kB". A process that is gone
  // or a key that is not found gives -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// The first line of the reply on a raw connection (empty when the server only closed it).
std::string status_line(int fd) {
  std::string got;
  char buffer[4096];
  // One recv may bring only part of the line, so reading goes on until a line end has arrived or
  // the connection ends or fails.
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  // Without a line end find gives npos, and substr then returns whatever had arrived.
  return got.substr(0, got.find("\r\n"));
}

// Each test gets its own directory and program, so the counters start at zero. The directory is
// declared first and therefore outlives the program that uses it.
class HostileCapture : public ::testing::Test {
 protected:
  TempDir home;
  RunningCore core{home.path()};

  // Every line has a connection of its own, so a case also shows that the listener still accepts
  // clients after the line before it.
  void send_line(const std::string& line) {
    int fd = connect_to(core.port);
    send_text(fd, line + "\n");
    ::close(fd);
  }
};

TEST_F(HostileCapture, HostileLinesAreCountedAsMalformedAndCaptureGoesOn) {
  struct Case {
    std::string line;
    std::string reason;
  };
  // The second payload is a string that holds brackets: the line itself is only one level deep, so
  // the 300 levels inside the text must be noticed separately. 1e400 is valid JSON grammar but
  // larger than a double can hold, about 1.8e308.
  const std::vector<Case> cases = {
      {R"({"event_type":"heartbeat","payload":)" + nested(100'000) + "}", "nested deeper than 256 levels"},
      {R"({"event_type":"heartbeat","payload":")" + nested(300) + R"("})", "payload nested deeper than 256 levels"},
      {R"({"event_type":"x","value":1e400})", "out of range"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    send_line(cases[i].line);
    // Waiting for exactly i + 1 ties last_error to this case, as the next line is not sent before
    // the count is reached: 1 after the first line, 2 after the second.
    auto metrics = core.metrics_when([&](const json& m) { return m["malformed_packets"] == i + 1; });
    EXPECT_NE(metrics["last_error"].get<std::string>().find(cases[i].reason), std::string::npos) << metrics.dump();
  }
  // 256 levels are still an event.
  send_line(R"({"event_type":"bridge_started","source":"control_surface","payload":)" + nested(255) + "}");
  // A count of exactly 1 also shows that none of the three malformed lines was queued as an event.
  core.metrics_when([](const json& m) { return m["events_queued"] == 1; });
}

TEST_F(HostileCapture, DeepCommandArgumentsAreRefusedWithTheReason) {
  auto reply = core.command("save_session_change_counts", R"({"counts":)" + nested(100'000) + "}");
  // A refused command answers with a JSON string and a successful one here with an object or
  // array, so the type tells them apart. The dump is cut to 200 characters to keep a failure
  // message readable.
  ASSERT_TRUE(reply.is_string()) << reply.dump().substr(0, 200);
  EXPECT_NE(reply.get<std::string>().find("nested deeper than 256 levels"), std::string::npos);
  auto number = core.command("list_saved_sessions", R"({"x":1e999999})");
  EXPECT_NE(number.get<std::string>().find("out of range"), std::string::npos) << number;
  EXPECT_TRUE(core.command("get_bridge_metrics").is_object());  // still serving
}

// Opening a FIFO for reading normally blocks until somebody opens it for writing, which nobody
// does here. A thread that simply opened the path would be stuck, and one such thread per save
// would pile up.
TEST_F(HostileCapture, AFifoAsTheSetPathAnswersAtOnceAndLinkingThreadsStayBounded) {
  const fs::path fifo = home / "trap.als";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The second argument only shifts the timestamp, which gives every event a time of its own while
  // the project path stays the FIFO.
  auto event = [&](const std::string& type, int i) {
    return json{{"protocol", "tavrin.v2"},
                {"source", "control_surface"},
                {"event_type", type},
                {"timestamp_ms", 1'700'000'000'000 + i},
                {"project_path", fifo.string()},
                {"project_name", "trap"},
                {"payload", json::object()}}
        .dump();
  };
  int fd = connect_to(core.port);
  send_text(fd, event("bridge_started", 0) + "\n" + event("project_saved", 1) + "\n");
  core.metrics_when([](const json& m) { return m["events_queued"] == 2; });
  // The pause lets work set off by the first save start its threads, so that they are part of the
  // baseline and not taken for growth.
  std::this_thread::sleep_for(500ms);
  const long threads_before = proc_status(core.pid(), "Threads");

  std::string saves;
  // The times run on from 2 to 301, after the two events already sent. Together that makes the 302
  // queued events awaited below.
  for (int i = 0; i < 300; ++i) saves += event("project_saved", 2 + i) + "\n";
  send_text(fd, saves);
  core.metrics_when([](const json& m) { return m["events_queued"] == 302; });
  std::this_thread::sleep_for(1s);
  // A thread per save would add up to 300. The margin of 2 allows for small changes that have
  // nothing to do with the number of saves.
  EXPECT_LE(proc_status(core.pid(), "Threads"), threads_before + 2);
  ::close(fd);

  for (int i = 0; i < 12; ++i) {  // more than the task pool has threads
    // A FIFO once hung it for good: the command's own wait for its reply fails then.
    auto reply = core.command("get_als_presets", json{{"paths", {fifo.string()}}}.dump());
    // An unreadable path is no error of the whole command: the reply still has one entry for the
    // one path asked for, marked as not readable.
    ASSERT_TRUE(reply.is_array()) << reply;
    ASSERT_EQ(reply.size(), 1u) << reply;
    EXPECT_EQ(reply[0]["readable"], false);
  }
  auto opened = core.command("open_set_in_live", json{{"alsPath", fifo.string()}}.dump());
  EXPECT_NE(opened.get<std::string>().find("special file"), std::string::npos) << opened;
}

// The program serving door 2 (with test hooks: dialogs answered from the environment, and the
// second-instance question answered "Open anyway" when another program holds the capture port).
class AnsweringProgram : public RunningProgram {
 public:
  // The constructor returns only after the program has printed its serving line, so port and token
  // are known and the door is open before a test sends anything.
  AnsweringProgram(const fs::path& home, const fs::path& dialog_answer)
      : RunningProgram(TAVRIN_TESTHOOKS_PATH, {TAVRIN_TESTHOOKS_PATH, "--serve"}, home,
                       {"TAVRIN_TEST_SECOND_INSTANCE=open", "TAVRIN_TEST_DIALOG=" + dialog_answer.string()}) {
    auto line = wait_for([](const std::string& l) { return l.find("serving at http://127.0.0.1:") != std::string::npos; });
    auto at = line.find("127.0.0.1:") + 10;
    port = std::stoi(line.substr(at));
    token = line.substr(line.find("#token=") + 7);
  }

  // The command goes into the path as it is, so a name with special characters must come
  // percent-encoded. The result converts to false when no response arrived at all, which is
  // different from a refusal with a status.
  httplib::Result post(const std::string& command, const std::string& body) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    return client.Post(("/ipc/" + command).c_str(), {{"X-Tavrin-Token", token}}, body, "application/json");
  }
  // `method` holds the path too, as in "GET /". Each extra header must bring its own line end,
  // because the one added last is the blank line that ends the head. A Host passed as an extra
  // header becomes the second one.
  std::string head(const std::string& method, const std::string& extra_headers) const {
    return method + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers + "\r\n";
  }

  int port = 0;
  std::string token;
};

// Raises this process's soft limit of open files towards `wanted` (at most to the hard limit);
// says why when the hard limit is lower. A normal user starts with 1,024.
std::string open_files_for(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("getrlimit: ") + std::strerror(errno);
  if (limit.rlim_cur >= wanted) return "";
  // A process may raise its soft limit up to the hard one without privileges. With 3,756 wanted
  // and a hard limit of 2,048 the soft limit becomes 2,048, and the check after the call returns
  // the reason.
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
  if (limit.rlim_cur < wanted)
    return "needs " + std::to_string(wanted) + " open files, and the hard limit is " + std::to_string(limit.rlim_max) +
           " (raise it with `ulimit -Hn` as root, or in /etc/security/limits.conf)";
  return "";
}

constexpr size_t IDLE_CLIENTS = 500, SLOW_CLIENTS = 3000;

// The members are initialised in the order they are declared, and that order matters: first the
// file limit, then the directory and the dialog's answer, and last the program that is given both.
// Nothing exists yet at `chosen`; it is only the path the save dialog will return.
class HostileDoor : public ::testing::Test {
 protected:
  // Before the program starts, which inherits it: both ends of every slow client are open at once.
  const std::string too_few_files = open_files_for(IDLE_CLIENTS + SLOW_CLIENTS + 256);
  TempDir home;
  fs::path chosen = home / "chosen.zip";
  AnsweringProgram program{home.path(), chosen};
};

TEST_F(HostileDoor, BodiesAreRefusedBeforeTheyAreRead) {
  // Taken before the first request, so the comparison at the end covers the memory kept from all
  // four cases together.
  const long rss_before = proc_status(program.pid(), "VmRSS");
  struct Case {
    std::string head;
    std::string status;
  };
  // 419,430,400 bytes are 400 MiB, the same amount each sender below offers in 400 pieces of 1
  // MiB.
  const std::string big = "Content-Length: 419430400\r\n";
  const std::vector<Case> cases = {
      {program.head("POST /ipc/list_projects", "Content-Type: text/plain\r\n" + big), "HTTP/1.1 403"},
      {program.head("POST /ipc/list_projects", "X-Tavrin-Token: " + program.token + "\r\n" + big), "HTTP/1.1 413"},
      {program.head("POST /ipc/list_projects",
                    "X-Tavrin-Token: " + program.token + "\r\nTransfer-Encoding: chunked\r\n"),
       "HTTP/1.1 411"},
      {program.head("GET /", "Host: evil.example\r\n"), "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    std::vector<std::thread> senders;
    // Eight senders of up to 400 MiB offer 3,200 MiB per case, so buffering even a small part of
    // the bodies would show in the memory figure.
    for (int i = 0; i < 8; ++i)
      senders.emplace_back([&] {
        int fd = connect_to(static_cast<uint16_t>(program.port));
        send_text(fd, c.head);
        // The body keeps coming until the server has answered and closed.
        std::string chunk(1 << 20, 'x');
        // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the loop.
        // Without it SIGPIPE would end the whole test process.
        for (int mb = 0; mb < 400; ++mb)
          if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
        ::close(fd);
      });
    // The probe sends the head and no byte of a body, so a status can only come from the head. A
    // server that waited for the body first would not answer it.
    int probe = connect_to(static_cast<uint16_t>(program.port));
    send_text(probe, c.head);
    // Twelve characters cover "HTTP/1.1 403", so the wording after the code may change freely.
    EXPECT_EQ(status_line(probe).substr(0, 12), c.status) << c.head;
    ::close(probe);
    for (auto& sender : senders) sender.join();
  }
  // VmRSS is in kB, so 64 * 1024 allows a growth of 64 MiB.
  EXPECT_LT(proc_status(program.pid(), "VmRSS") - rss_before, 64 * 1024) << "kB";
  EXPECT_TRUE(program.alive());
}

TEST_F(HostileDoor, RefusalsNameTheirCause) {
  struct Case {
    std::string body;
    std::string reason;
  };
  // The byte 0xff occurs nowhere in valid UTF-8. "[1]" is sound JSON and is refused only because
  // arguments must be an object.
  const std::vector<Case> cases = {
      {R"({"x":)" + nested(100'000) + "}", "nested deeper than 256 levels"},
      {"{\"x\":\"\xff\"}", "UTF-8"},
      {R"({"x":1e999999})", "out of range"},
      {"[1]", "command arguments must be one JSON object"},
  };
  for (const auto& c : cases) {
    auto reply = program.post("save_session_change_counts", c.body);
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->status, 200);
    EXPECT_NE(reply->body.find(c.reason), std::string::npos) << reply->body;
  }
  EXPECT_TRUE(program.alive());
}

TEST_F(HostileDoor, SlowAndIdleClientsDoNotHoldBackAValidRequest) {
  if (!too_few_files.empty()) GTEST_SKIP() << too_few_files;
  // 3,000 clients without the token, each sending its head a byte a second and connecting
  // again whenever the door closes it; 500 more that send nothing at all.
  std::vector<int> held;
  std::atomic<bool> done = false;
  std::atomic<int> rounds = 0;
  std::thread slow;
  // Ends the clients also when an assertion leaves the test early.
  struct EndClients {
    std::vector<int>& held;
    std::atomic<bool>& done;
    std::thread& slow;
    ~EndClients() {
      done = true;
      if (slow.joinable()) slow.join();
      for (int fd : held) ::close(fd);
    }
  } end_clients{held, done, slow};
  for (size_t i = 0; i < IDLE_CLIENTS; ++i) held.push_back(connect_to(static_cast<uint16_t>(program.port)));
  const std::string head = program.head("GET /index.html", "");
  slow = std::thread([&] {
    // -1 marks a client without a connection. `sent` counts the bytes since its last connect and
    // so picks the next character of the head.
    std::vector<int> fds(SLOW_CLIENTS, -1);
    std::vector<size_t> sent(SLOW_CLIENTS, 0);
    while (!done) {
      for (size_t i = 0; i < SLOW_CLIENTS && !done; ++i) {
        if (fds[i] < 0) {
          // An exception that left the thread function would end the test process. After the catch
          // the slot stays at -1.
          try {
            fds[i] = connect_to(static_cast<uint16_t>(program.port));
          } catch (const std::runtime_error&) {
            continue;  // tried again on the next round
          }
          sent[i] = 0;
        }
        // One byte per client and round; the modulo starts the head again after its last byte.
        // MSG_DONTWAIT keeps one full send buffer from stopping the other clients, and a
        // would-block result counts as a failure that leads to a new connection.
        if (::send(fds[i], &head[sent[i] % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT) <= 0) {
          ::close(fds[i]);
          fds[i] = -1;
        }
        ++sent[i];
      }
      ++rounds;
      // The second is slept in ten steps so that a finished test waits about 100 ms for this
      // thread and not a whole second.
      for (int pause = 0; pause < 10 && !done; ++pause) std::this_thread::sleep_for(100ms);
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  // How long the answers take beside them is measured by bench/door2_slow_clients.py.
  ASSERT_TRUE(eventually("three rounds of every slow client sending", [&] { return rounds >= 3; }));
  // The pauses spread the five requests over more than a second, so they meet the slow clients at
  // different points of their rounds.
  for (int i = 0; i < 5; ++i) {
    auto reply = program.post("get_keep_in_tray", "{}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(program.alive());
}

TEST_F(HostileDoor, SongExportWritesOnlyWhereTheDialogAnsweredAndLeavesPrivateFilesOut) {
  using namespace song;
  const fs::path project = home / "Shared Song";
  write_bytes(project / "Samples" / "kick.wav", 100);
  write_file(home / ".ssh" / "id_rsa", "PRIVATE KEY");
  write_bytes(home / "outside" / "snare.wav", 50);
  fs::create_directories(project / "Ableton Project Info");
  // Four references: one to a sample inside the project, and three that are known only by an
  // absolute path, namely a file in a hidden folder, a system file and an ordinary sample outside
  // the project.
  write_set(project / "Song.als",
            clips_track("T", {ref("3", "Samples/kick.wav", (project / "Samples/kick.wav").string()),
                              ref("0", "", (home / ".ssh" / "id_rsa").string()), ref("0", "", "/etc/passwd"),
                              ref("0", "", (home / "outside" / "snare.wav").string())}));
  const json sets = {(project / "Song.als").string()};

  auto preview = program.post("preview_song_export", json{{"alsPaths", sets}}.dump());
  ASSERT_EQ(preview->status, 200) << preview->body;
  auto out = json::parse(preview->body)["staysOut"]["outsideFiles"];
  // Only two files are reported, since snare.wav also lies outside but can be collected. The reply
  // does not follow the set's order: the set names id_rsa before /etc/passwd.
  ASSERT_EQ(out.size(), 2u) << out;
  EXPECT_EQ(out[0]["path"], "/etc/passwd");
  EXPECT_NE(out[0]["reason"].get<std::string>().find("a set cannot use it"), std::string::npos);
  EXPECT_EQ(out[1]["path"], (home / ".ssh" / "id_rsa").string());
  EXPECT_NE(out[1]["reason"].get<std::string>().find("hidden folder"), std::string::npos);

  // No dialog has been answered yet, so a path taken from the request alone must be refused, and
  // the file already there must keep its content.
  const fs::path unrelated = home / "unrelated.zip";
  write_file(unrelated, "keep me");
  auto refused = program.post("export_song",
                              json{{"alsPaths", sets}, {"outputPath", unrelated.string()}, {"allowMissing", true}}.dump());
  EXPECT_NE(refused->status, 200);
  EXPECT_NE(refused->body.find("save dialog"), std::string::npos) << refused->body;
  EXPECT_EQ(read_file(unrelated), "keep me");

  // The encoded name reads plugin:dialog|save. This call has to come before the export, which may
  // only write to the path the dialog returned.
  ASSERT_EQ(program.post("plugin%3Adialog%7Csave", "{}")->body, json(chosen.string()).dump());
  auto exported = program.post("export_song",
                               json{{"alsPaths", sets}, {"outputPath", chosen.string()}, {"allowMissing", true}}.dump());
  ASSERT_EQ(exported->status, 200) << exported->body;
  std::string names;
  int error = 0;
  zip_t* zip = zip_open(chosen.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  // All names go into one string, so a search for "id_rsa" finds the file under whatever folder it
  // might have been packed.
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names += std::string(zip_get_name(zip, i, 0)) + "\n";
  zip_discard(zip);
  EXPECT_NE(names.find("Samples/Imported/snare.wav"), std::string::npos) << names;
  EXPECT_EQ(names.find("id_rsa"), std::string::npos) << names;
  EXPECT_EQ(names.find("passwd"), std::string::npos) << names;
}

TEST_F(HostileDoor, InstallNeverWritesThroughALinkedRemoteScriptsFolder) {
  const fs::path library = home / "User Library";
  fs::create_directories(library / "Presets");
  write_file(home / "elsewhere" / "Tavrin" / "user-file.py", "mine");
  // From here on "Remote Scripts/Tavrin" inside the library is really elsewhere/Tavrin, where a
  // file of the user already lies.
  fs::create_directory_symlink(home / "elsewhere", library / "Remote Scripts");
  auto reply = program.post("install_bridge", json{{"targetRoot", library.string()}}.dump());
  EXPECT_NE(reply->status, 200);
  EXPECT_NE(reply->body.find("INSTALL_FOLDER_GUARD"), std::string::npos) << reply->body;
  EXPECT_EQ(read_file(home / "elsewhere" / "Tavrin" / "user-file.py"), "mine");
  // The unchanged content alone would not reveal files added beside it, so the entries are counted
  // as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(home / "elsewhere" / "Tavrin"), fs::directory_iterator()), 1);
}

TEST_F(HostileDoor, TheLibraryAndLogsArePrivate) {
  auto mode = [](const fs::path& path) {
    // The mask keeps the permission bits and drops the file type. `info` starts zeroed, so after a
    // failed stat the mode is 0 and the comparison fails too.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  };
  const fs::path data = home / "data" / "com.vantor.tavrin-studio";
  const fs::path logs = home / "state" / "com.vantor.tavrin-studio" / "logs";
  EXPECT_EQ(mode(home / "data"), 0700u);
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(data / "tavrin-studio.sqlite"), 0600u);
  EXPECT_EQ(mode(logs), 0700u);
  EXPECT_EQ(mode(logs / "tavrin-studio.log"), 0600u);
}

}  // namespace
}  // namespace tavrin::test
