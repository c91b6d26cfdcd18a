/*
 * Starts a real door on a free loopback port and talks to it as a page would. Most requests go
 * through httplib; raw sockets take over where a test must decide how much is sent or read, such
 * as a head without its body or a reader that stops. The fixture builds the router, then the door
 * on top of it, and both share the process with the test, so memory readings cover the door's own
 * queues and replies. Tests without the fixture check the token, host, event name and port
 * helpers, and the last one runs a separate program against a taken port.
 */
#include "shell/loopback_door.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/register_commands.hpp"
#include "commands/command_table.hpp"
#include "capture/app_state.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/command_router.hpp"
#include "shell/event_interest.hpp"
#include "shell/managed_state.hpp"
#include "shell/second_instance.hpp"
#include "support/own_memory.hpp"
#include "support/test_support.hpp"
#include "support/waits.hpp"

namespace tavrin::shell {
namespace {

// Inserting a repeated token into the set fails, so the four draws must all differ. regex_match
// covers the whole string, so extra characters fail too.
TEST(LaunchToken, IsSixtyFourHexDigitsAndNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto token = generate_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
    EXPECT_TRUE(seen.insert(token).second);
  }
}

TEST(LaunchToken, MatchesOnlyTheWholeToken) {
  std::string token(64, 'a');
  EXPECT_TRUE(token_matches(token, token));
  // Empty, one short, one long, and the right length with a different last character, which a
  // comparison of prefixes would let through.
  for (std::string given : {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "b"})
    EXPECT_FALSE(token_matches(given, token)) << given;
  EXPECT_FALSE(token_matches("", ""));  // an empty expected token never opens the door
}

TEST(HostCheck, AcceptsOnlyTheLoopbackAddressWithOurPort) {
  EXPECT_TRUE(host_allowed("127.0.0.1:4242", 4242));
  // Near misses: another port, no port, a name in place of the address, the right text as the
  // start of a longer name, nothing at all, and the IPv6 loopback.
  for (std::string_view host : {"127.0.0.1:4243", "127.0.0.1", "localhost:4242", "evil.example:4242",
                                "127.0.0.1:4242.evil.example", "", "[::1]:4242"})
    EXPECT_FALSE(host_allowed(host, 4242)) << host;
}

// Drops what commands emit; the stream tests call the door's broadcast themselves.
struct RecordingEvents : commands::EventSink {
  void emit(std::string_view, std::string) override {}
};

// Members are destroyed in reverse order, so the door goes before the router it was given, and the
// router before app and events.
struct LoopbackDoorTest : ::testing::Test {
  test::TempDir home;
  AppState app;
  RecordingEvents events;
  std::unique_ptr<CommandRouter> router;
  std::unique_ptr<LoopbackDoor> door;
  std::string token = generate_token();
  int port = 0;

  void SetUp() override {
    // Set before the router and door exist, so that settings land in the temporary folder, where
    // settings() looks for them.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    manage(std::make_shared<close_to_tray::CloseToTray>(), "CloseToTray");
    router = std::make_unique<CommandRouter>(app, events, 2, commands::register_all_commands);
    door = std::make_unique<LoopbackDoor>(*router, token);
    // Port 0 lets the system pick a free one, so the tests don't collide with a running program;
    // the port in use comes back as the result.
    auto started = door->start(0);
    ASSERT_TRUE(started) << started.error();
    port = *started;
  }
  void TearDown() override {
    // Runs even when the ASSERT in SetUp failed; the door has been made by then, so the pointer is
    // set.
    door->stop();
    unsetenv("XDG_DATA_HOME");
  }

  // A new client for each request, so no connection state carries over from one to the next. A
  // reply that stays silent for five seconds fails instead of hanging the test.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c;
  }
  // The name goes into the URL as given, so callers encode it themselves: plugin%3Aapp%7Cversion
  // stands for plugin:app|version. A failed connection gives an empty result, which must be
  // checked before it is dereferenced.
  httplib::Result post(const std::string& name, const std::string& body, httplib::Headers headers) {
    return client().Post(("/ipc/" + name).c_str(), headers, body, "application/json");
  }
  // The file set_keep_in_tray writes. Its absence after a refusal shows that the command didn't
  // run.
  std::filesystem::path settings() const {
    return home.path() / "com.vantor.tavrin-studio" / close_to_tray::SETTINGS_FILE;
  }
};

TEST_F(LoopbackDoorTest, CommandsNeedTheTokenAndRunThroughTheDispatcher) {
  auto refused = post("set_keep_in_tray", R"({"enabled":true})", {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // The right length but the wrong digits, so the refusal can't come from a length check alone.
  auto wrong = post("set_keep_in_tray", R"({"enabled":true})", {{TOKEN_HEADER, std::string(64, '0')}});
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(std::filesystem::exists(settings()));  // nothing ran

  auto saved = post("set_keep_in_tray", R"({"enabled":true})", {{TOKEN_HEADER, token}});
  EXPECT_EQ(saved->status, 200);
  EXPECT_EQ(saved->body, "true");
  EXPECT_EQ(saved->get_header_value("Content-Type"), "application/json");
  // Compares the exact text, including the two-space indent and the lack of a final newline.
  EXPECT_EQ(test::read_file(settings()), "{\n  \"keep_in_tray\": true\n}");

  // Differs from a real command by its capital G alone, so names must match by case. Dividing by
  // 100 leaves the status class: 404 gives 4, and just 2 would mean success.
  auto unknown = post("Get_keep_in_tray", "{}", {{TOKEN_HEADER, token}});
  EXPECT_NE(unknown->status / 100, 2);
  EXPECT_EQ(unknown->body, "Command Get_keep_in_tray not found");

  auto version = post("plugin%3Aapp%7Cversion", "{}", {{TOKEN_HEADER, token}});
  EXPECT_EQ(version->body, "\"1.1.1\"");
  auto dialog = post("plugin%3Adialog%7Copen", "{}", {{TOKEN_HEADER, token}});
  EXPECT_EQ(dialog->body, "Native dialogs are not available in the browser mode; use the desktop window.");
  // Without this header a browser keeps the reply from scripts of another origin.
  EXPECT_TRUE(dialog->get_header_value("Access-Control-Allow-Origin").empty());
}

TEST_F(LoopbackDoorTest, ShellServicesGoThroughTheAuthorityAndRemotePagesReachNothing) {
  struct Case {
    std::string path;
    httplib::Headers headers;
    int status;
    std::string body;
  };
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  // The token is right in each case, so the outcome depends on the name and the Origin. The last
  // case is an ordinary command, refused because the request names another site as its origin.
  const std::vector<Case> cases = {
      {"plugin%3Awindow%7Cclose", {{TOKEN_HEADER, token}}, 403, "Command plugin:window|close not allowed by ACL"},
      {"plugin%3Aopener%7Copen_path", {{TOKEN_HEADER, token}}, 403,
       "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin%3Awindow%7Ctitle", {{TOKEN_HEADER, token}}, 404, "Command plugin:window|title not found"},
      {"plugin%3Anotification%7Cis_permission_granted", {{TOKEN_HEADER, token}, {"Origin", own}}, 200, "true"},
      {"get_keep_in_tray", {{TOKEN_HEADER, token}, {"Origin", "https://elsewhere.example"}}, 403,
       "Command get_keep_in_tray not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto reply = post(c.path, "{}", c.headers);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
  }
  // Unlike open_path above, this command is let through to look at its argument, and the refusal
  // names the URL.
  auto refused = post("plugin%3Aopener%7Copen_url", R"({"url":"file:///etc/passwd"})", {{TOKEN_HEADER, token}});
  EXPECT_EQ(refused->body, "Not allowed to open url file:///etc/passwd");
}

TEST_F(LoopbackDoorTest, AForeignHostIsRefusedForEveryRequest) {
  httplib::Headers foreign = {{"Host", "rebound.example:" + std::to_string(port)}, {TOKEN_HEADER, token}};
  auto command = post("set_keep_in_tray", R"({"enabled":true})", foreign);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 403);
  EXPECT_FALSE(std::filesystem::exists(settings()));
  auto page = client().Get("/", foreign);
  EXPECT_EQ(page->status, 403);
}

TEST_F(LoopbackDoorTest, PagesCarryThePolicyWithTheServersOwnOrigin) {
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The port is known only once the door has started, so the policy has to be put together with it
  // at run time.
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("connect-src 'self' tavrin: http://127.0.0.1:" +
                                                                    std::to_string(port)),
            std::string::npos);
}

TEST_F(LoopbackDoorTest, EventsStreamToClientsWithTheToken) {
  EXPECT_EQ(client().Get(("/events?token=" + std::string(64, 'f')).c_str())->status, 403);

  std::string received;
  // Get blocks for as long as the stream lasts, so it needs a thread of its own while this one
  // broadcasts.
  std::thread reader([&] {
    auto c = client();
    c.Get(("/events?token=" + token).c_str(), [&](const char* data, size_t size) {
      received.append(data, size);
      // Returning false ends the request. Pieces can break anywhere, so the search runs over all
      // the text so far: reading goes on until an event follows a blank line and its data has
      // ended with "}" and another blank line.
      return received.find("\n\nevent: ") == std::string::npos ||
             received.find("}\n\n", received.find("event: ")) == std::string::npos;
    });
  });
  // A broadcast reaches only the streams registered by then.
  EXPECT_TRUE(test::eventually("the stream to register", [&] { return door->has_listener("tavrin://window-visibility"); }));
  door->broadcast("tavrin://window-visibility", R"({"a":1})");
  // The reader fills the string without a lock, so it may be read here only after the join.
  reader.join();
  EXPECT_NE(received.find("event: tavrin://window-visibility\ndata: {\"a\":1}\n\n"), std::string::npos) << received;
}

TEST_F(LoopbackDoorTest, AStreamThatNamesItsEventsGetsOnlyThose) {
  EXPECT_FALSE(door->has_listener("tavrin-events")) << "nobody is connected yet";
  std::string received;
  std::atomic<bool> connected = false;
  std::thread reader([&] {
    auto c = client();
    c.Get(("/events?token=" + token + "&listen=tavrin-capture-activity,tavrin%3A%2F%2Fopen-planner").c_str(),
          [&](const char* data, size_t size) {
            received.append(data, size);
            connected = true;
            return received.find("event: tavrin://open-planner") == std::string::npos;
          });
  });
  // The flag is set by the first bytes received, which arrive before anything is broadcast, so the
  // stream is known to be open.
  ASSERT_TRUE(test::eventually("the stream to connect", [&] { return connected.load(); }));
  EXPECT_TRUE(door->has_listener("tavrin-capture-activity"));
  EXPECT_FALSE(door->has_listener("tavrin-events"));
  // The unwanted event goes first. Had it been let through, it would stand before the planner
  // event that ends the reading, and the check below would find it.
  door->broadcast("tavrin-events", "[]");
  door->broadcast("tavrin://open-planner", "null");
  reader.join();
  EXPECT_EQ(received.find("tavrin-events"), std::string::npos) << received;
  EXPECT_NE(received.find("event: tavrin://open-planner\ndata: null\n\n"), std::string::npos) << received;
}

// A raw connection to the door (the caller closes it).
int open_raw(int port, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, because the receive window is settled during the handshake. A small
  // buffer makes the door's sends stall early when the test stops reading.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A sparse WAV of `bytes` in the home folder: silence that costs no disk.
std::filesystem::path sparse_mix(const std::filesystem::path& home, const std::string& name, std::uintmax_t bytes) {
  const auto mix = home / name;
  {
    // The inner block closes the stream, so the four letters are in the file before it is resized.
    std::ofstream out(mix, std::ios::binary);
    out << "RIFF";
  }
  // Growing a file this way leaves a hole that reads as zeros.
  std::filesystem::resize_file(mix, bytes);
  return mix;
}

// Asks door 2 for the mix's bytes on a raw connection (the caller reads and closes it); -1 on failure.
int request_audio(int port, const std::string& token, const std::filesystem::path& mix, int receive_buffer = 0) {
  const std::string body = nlohmann::json{{"path", mix.string()}}.dump();
  // "Connection: close" makes the end of the reply visible as the end of the connection, so
  // callers can read until recv returns 0.
  const std::string request = "POST /ipc/read_organizer_audio HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\n" + TOKEN_HEADER + ": " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  int fd = open_raw(port, receive_buffer);
  // MSG_NOSIGNAL turns a connection closed by the door into an error here; otherwise SIGPIPE would
  // end the whole test program. A partial send counts as a failure too.
  if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A command that takes only a path and small values is refused from the length its request
// declares: the client sends only the head and still gets the refusal, and the connection closes.
// At the bound the arguments run as before, and commands without such a bound keep the door's cap.
TEST_F(LoopbackDoorTest, ArgumentsPastACommandsBoundAreRefusedBeforeTheBodyIsRead) {
  // Puts spaces before the closing brace, so the JSON stays valid and has exactly the size asked
  // for: {"enabled":true} is 16 bytes, so 65537 takes 65521 spaces. The size must not be below the
  // text's own length, or the unsigned subtraction wraps.
  auto padded = [](nlohmann::json args, std::size_t size) {
    std::string text = args.dump();
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
  };
  auto at_bound =
      post("is_remote_script_installed", padded({{"targetRoot", home.path().string()}}, commands::PATH_ARGS_BYTES),
           {{TOKEN_HEADER, token}});
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->status, 200) << at_bound->body;
  EXPECT_NE(at_bound->body.find("\"installed\":false"), std::string::npos) << at_bound->body;
  // One byte past the other command's bound, to show that the bound belongs to the command and not
  // to the door.
  auto unbounded =
      post("set_keep_in_tray", padded({{"enabled", true}}, commands::PATH_ARGS_BYTES + 1), {{TOKEN_HEADER, token}});
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(unbounded->status, 200) << unbounded->body;

  struct Case {
    std::string path;
    std::uint64_t length;
    std::string refusal;
  };
  // 65537 is the smallest length that is too long. The last case writes its underscores as %5F, so
  // the bound has to be looked up by the decoded name, which the refusal also shows.
  const std::vector<Case> cases = {
      {"is_remote_script_installed", commands::PATH_ARGS_BYTES + 1,
       "invalid args for command `is_remote_script_installed`: 65537 bytes of arguments, more than the 65536 bytes "
       "it takes"},
      {"import_shared_release", 60'000'000,
       "invalid args for command `import_shared_release`: 60000000 bytes of arguments, more than the 65536 bytes "
       "it takes"},
      {"import%5Fshared%5Frelease", 60'000'000,
       "invalid args for command `import_shared_release`: 60000000 bytes of arguments, more than the 65536 bytes "
       "it takes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Unlike the other raw requests, this one doesn't ask for the connection to be closed, so the
    // closing checked below is the door's own doing.
    const std::string head = "POST /ipc/" + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                             TOKEN_HEADER + ": " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(c.length) + "\r\n\r\n";
    int fd = open_raw(port);
    ASSERT_GE(fd, 0);
    timeval limit{30, 0};  // a door that waits for the body would otherwise hold the test
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    std::string reply;
    char piece[4096];
    // Declared outside the loop so its last value can be checked: 0 means the door closed the
    // connection, -1 an error or the 30 s limit.
    ssize_t n;
    while ((n = ::recv(fd, piece, sizeof piece, 0)) > 0) reply.append(piece, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_EQ(n, 0) << "the connection stays open";
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.refusal)) << reply;
  }
}

TEST_F(LoopbackDoorTest, StreamsThatStopReadingAreClosedAtTheirCapAndFreed) {
  // Resets the peak before the starting point is read, so the peak checked below belongs to this
  // test and not to an earlier one.
  test::reset_peak_memory();
  const long before = test::own_memory_kb("VmRSS");
  std::vector<int> stalled;
  const std::string request = "GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < 4; ++i) {
    // These sockets are never read, and the small buffer leaves little room for the kernel to hide
    // that from the door.
    stalled.push_back(open_raw(port, 4096));
    ASSERT_EQ(::send(stalled.back(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  ASSERT_TRUE(test::eventually("the stalled streams to register", [&] { return door->has_listener("tavrin-events"); }));
  // 128 MiB of events for each reader that never reads.
  const std::string payload = "\"" + std::string(64 << 10, 'x') + "\"";
  // 2048 payloads of 64 KiB each; without a cap the four streams could queue up to 512 MiB
  // together.
  for (int i = 0; i < 2048; ++i) door->broadcast("tavrin-events", payload);
  // Shifting by 10 turns the cap from bytes into the kB of the memory reading. The limit is four
  // full queues plus 32 MiB for everything else.
  EXPECT_LT(test::own_memory_kb("VmHWM") - before, static_cast<long>(4 * (MAX_EVENT_STREAM_QUEUE_BYTES >> 10)) + 32 * 1024) << "kB";
  EXPECT_TRUE(test::eventually("the stalled streams to be closed", [&] { return !door->has_listener("tavrin-events"); }));
  // The peak above shows that the queues are bounded, this that their memory is given back once
  // the streams are gone.
  EXPECT_LT(test::own_memory_kb("VmRSS") - before, 32 * 1024) << "kB kept after the streams closed";
  // Closed only now, so the streams above ended because the door dropped them, not because the
  // clients hung up.
  for (int fd : stalled) ::close(fd);
}

TEST_F(LoopbackDoorTest, AMixIsStreamedWithMemoryIndependentOfItsSize) {
  const auto mix = sparse_mix(home.path(), "long mix.wav", 1ull << 30);  // a gigabyte of silence that costs no disk
  test::reset_peak_memory();
  const long before = test::own_memory_kb("VmRSS");
  int fd = request_audio(port, token, mix);
  ASSERT_GE(fd, 0);
  std::string head;
  std::uint64_t received = 0;
  char piece[1 << 16];
  for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
    // The head may arrive in parts, and its last part may already carry body bytes. With the blank
    // line at 150 in 65536 collected bytes, 65382 of them are body; later pieces count in full.
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(piece, static_cast<size_t>(n));
      auto end = head.find("\r\n\r\n");
      if (end != std::string::npos) received = head.size() - end - 4;
    } else {
      received += static_cast<std::uint64_t>(n);
    }
  }
  ::close(fd);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head.substr(0, 200);
  EXPECT_NE(head.find("Content-Length: 1073741824"), std::string::npos) << head.substr(0, 400);
  EXPECT_EQ(received, 1ull << 30);
  EXPECT_LT(test::own_memory_kb("VmHWM") - before, 32 * 1024) << "kB";  // read whole, the mix took a gigabyte
}

// A page busy building a view stops reading a large reply for a while, or reads it slowly on a loaded
// machine: either way the reply must arrive whole (a local reader gets the time it needs).
TEST_F(LoopbackDoorTest, RepliesReadSlowlyOrLeftUnreadForSecondsStillArriveWhole) {
  struct Pace {
    const char* name;
    std::uint64_t megabytes;
    std::chrono::milliseconds stall_after_first_piece;
    std::chrono::milliseconds between_pieces;  // each piece 64 KiB
  };
  // The first pace takes one piece and then nothing for seven seconds. The second reads 8 MiB as
  // 128 pieces of 64 KiB, and 128 pauses of 60 ms make about 7.7 s.
  for (const Pace pace : {Pace{"left unread for 7 s", 32, std::chrono::seconds(7), {}},
                          Pace{"read slowly, 64 KiB every 60 ms (8 s in all)", 8, {}, std::chrono::milliseconds(60)}}) {
    SCOPED_TRACE(pace.name);
    const auto mix = home.path() / "mix.wav";
    {
      // Both rounds use the same file name; truncating drops the first round's 32 MiB before the
      // file grows to its new size.
      std::ofstream out(mix, std::ios::binary | std::ios::trunc);
      out << "RIFF";
    }
    std::filesystem::resize_file(mix, pace.megabytes << 20);
    const std::string body = nlohmann::json{{"path", mix.string()}}.dump();
    const std::string request = "POST /ipc/read_organizer_audio HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\n" + TOKEN_HEADER + ": " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // With a large buffer the kernel could take in much of the reply for a reader that isn't
    // reading, and the door would hardly have to wait.
    int fd = open_raw(port, 4096);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::uint64_t received = 0;
    char piece[1 << 16];
    // Takes whatever has arrived, so the stall begins while nearly all of the reply is still to
    // come.
    ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    ASSERT_GT(n, 0);
    received += static_cast<std::uint64_t>(n);
    std::this_thread::sleep_for(pace.stall_after_first_piece);
    // MSG_WAITALL fills the whole piece before returning, so the number of pauses follows from the
    // size. Only the end of the connection or an error makes a piece short.
    while ((n = ::recv(fd, piece, sizeof piece, MSG_WAITALL)) > 0) {
      received += static_cast<std::uint64_t>(n);
      std::this_thread::sleep_for(pace.between_pieces);
    }
    ::close(fd);
    // The count includes the response head, so a whole reply comes to more than the file's size.
    EXPECT_GT(received, pace.megabytes << 20) << "the reply was cut while it was read";
  }
}

TEST(EventNames, ListsAreSplitAndBounded) {
  using Names = std::set<std::string, std::less<>>;
  // Empty entries vanish and a repeated name counts once.
  EXPECT_EQ(parse_event_names("a,,b,a,"), (Names{"a", "b"}));
  EXPECT_EQ(parse_event_names(""), Names{});
  // A name one byte over the limit is skipped without losing the one after it.
  EXPECT_EQ(parse_event_names(std::string(EventInterest::MAX_NAME_BYTES + 1, 'x') + ",ok"), Names{"ok"});
  std::string many;
  for (int i = 0; i < 300; ++i) many += "e" + std::to_string(i) + ",";
  // The 300 names all differ, so the size is set by the limit and not by duplicates.
  EXPECT_EQ(parse_event_names(many).size(), EventInterest::MAX_NAMES);
}

TEST(SecondInstance, APortHeldByAnotherListenerIsInUse) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t length = sizeof address;
  // The port was left at 0 for bind to choose, so it has to be read back from the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t port = ntohs(address.sin_port);
  EXPECT_EQ(probe_port(port), PortProbe::InUse);
  close(fd);
  EXPECT_EQ(probe_port(port), PortProbe::Free);
}

// Holds a free loopback port of its own for the test program to find taken, so a Tavrin running
// on the default capture port neither stands in for the holder nor makes the test skip.
struct CapturePortHolder {
  // Close-on-exec keeps the program started by the test from inheriting the listening socket.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  uint16_t port = 0;
  CapturePortHolder() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the port stays 0, which the test checks before going on.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) return;
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~CapturePortHolder() { close(fd); }
};

TEST(SecondInstance, QuittingEndsWithStatusZeroBeforeTouchingTheLibrary) {
  CapturePortHolder holder;
  ASSERT_NE(holder.port, 0) << "no free loopback port to hold";
  // Confirms that the port reads as taken before the program runs; if it were free, the program
  // would have no reason to ask about a second instance.
  ASSERT_EQ(probe_port(holder.port), PortProbe::InUse);
  test::TempDir home;
  // Data, state and home all point into the temporary folder, so the run leaves the user's own
  // files alone. The last two variables give the program the port held above and the answer
  // "quit".
  auto result = test::run_process({TAVRIN_TESTHOOKS_PATH, "--serve"},
                                  {"XDG_DATA_HOME=" + (home / "data").string(),
                                   "XDG_STATE_HOME=" + (home / "state").string(), "HOME=" + home.path().string(),
                                   "TAVRIN_TEST_CAPTURE_PORT=" + std::to_string(holder.port),
                                   "TAVRIN_TEST_SECOND_INSTANCE=quit"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Capture port already in use — another Tavrin is running."), std::string::npos);
  EXPECT_NE(result.out.find("Second instance declined by the user — exiting."), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("serving at"), std::string::npos);
  // Not even the folder is created, so the program ended before it opened its data. The log lives
  // under the state folder, which is why it can still be written.
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
  EXPECT_NE(test::read_file(home / "state" / "com.vantor.tavrin-studio" / "logs" / "tavrin-studio.log")
                .find("Second instance declined by the user — exiting."),
            std::string::npos);
}

}  // namespace
}  // namespace tavrin::shell
