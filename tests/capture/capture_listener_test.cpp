/*
 * Exercises the TCP capture listener, partly over real loopback sockets and partly by calling its
 * pieces directly. The socket tests write newline-terminated JSON to a running listener, wait on
 * the shared metrics counters until a line has been judged or stored, and then compare the last
 * error or query the library. That order matters, because the reader and the writer work on
 * threads of their own and a send returns long before its effect shows. The remaining tests start
 * no worker threads, so they can choose the port, the clock times and the queue size themselves.
 */
#include "app/current_take.hpp"
#include "capture/capture_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "capture/capture_fixture.hpp"
#include "support/running_core.hpp"
#include "support/waits.hpp"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

// The extra text is spliced in before the closing brace, so it must be empty or start with a
// comma, as in ,"track_name":"first". The newline is part of the result because it ends the
// packet.
std::string cs(const std::string& type, const std::string& extra = "") {
  return R"({"event_type":")" + type + R"(","source":"control_surface")" + extra + "}\n";
}

// A running listener on an ephemeral port over a fresh library. Its threads are never joined
// (as in the program), so the sink outlives the test.
class ListenerTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    ASSERT_TRUE(tavrin::resume_current_take(app));
    // Port 0 lets the system pick a free port, and the number really bound comes back for the
    // clients to connect to.
    auto bound = capture_listener::start_capture_listener(app.connection, app.recent_events, app.session, app.storage,
                                                          *sink, app.metrics, 0);
    ASSERT_TRUE(bound);
    ASSERT_NE(*bound, 0);
    port = *bound;
  }
  void TearDown() override {
    for (int fd : open_fds) ::close(fd);
  }
  // TearDown closes what is listed here. A test that closes a descriptor itself must also take it
  // off the list, or the same number, perhaps reused by then, would be closed again.
  int client() {
    open_fds.push_back(connect_to(port));
    return open_fds.back();
  }
  // Polls the counters, not the library: a reader closing its connection mid-write would
  // disturb the very writes under test.
  uint64_t stored() { return app.metrics->events_persisted.load(); }

  RecordingSink* sink = new RecordingSink;
  uint16_t port = 0;
  std::vector<int> open_fds;
};

TEST_F(ListenerTest, BadLinesAreCountedAndCaptureGoesOn) {
  int fd = client();
  struct Case {
    std::string line;
    std::string last_error;
  };
  // The third line has both braces, but the closing one comes first, so its bounds are invalid
  // rather than missing.
  std::vector<Case> cases = {
      {"not json", R"(No JSON object start found in event: "not json")"},
      {"{ \"a\": 1", R"(No JSON object end found in event: "{ \"a\": 1")"},
      {"}{", R"(Invalid JSON object bounds in event: "}{")"},
      {R"({"protocol":"tavrin.v3"})", "Unsupported protocol: tavrin.v3"},
  };
  uint64_t malformed = 0;
  for (const auto& c : cases) {
    // One line at a time: last_error keeps just the latest failure, so the next bad line has to
    // wait until this one is counted.
    send_text(fd, c.line + "\n");
    ++malformed;
    ASSERT_TRUE(eventually("the malformed count to rise", [&] { return app.metrics->malformed_packets.load() == malformed; })) << c.line;
    EXPECT_EQ(app.metrics->last_error().value_or(""), c.last_error);
  }
  // The braces match here, so the line gets as far as the JSON parser. The rest of the message is
  // the parser's own wording, hence the prefix check.
  send_text(fd, "{\"a\":}\n");
  ASSERT_TRUE(eventually("the malformed count to rise", [&] { return app.metrics->malformed_packets.load() == malformed + 1; }));
  EXPECT_TRUE(app.metrics->last_error().value_or("").starts_with("json parse: "));

  send_text(fd, " \t\r\n\n");  // blank lines are not packets
  // The substr drops the newline that cs() adds, which keeps " trailing" on the same line. The
  // object is taken from between the noise on both sides.
  send_text(fd, "noise " + cs("track_created").substr(0, cs("track_created").size() - 1) + " trailing\n");
  ASSERT_TRUE(eventually("one event stored", [&] { return stored() == 1; }));
  // Four cases, the parse failure and the noisy line make six; the blank lines add nothing.
  EXPECT_EQ(app.metrics->packets_received.load(), 6u);
}

TEST_F(ListenerTest, LinesOverTheCapAreDroppedWholeAndTheNextLineIsStored) {
  int fd = client();
  std::string head = R"({"event_type":"track_created","source":"control_surface","pad":")";
  // The 2 stands for the closing quote and brace, so the line is exactly at the cap. Its newline
  // comes on top and does not count towards the length.
  std::string exact = head + std::string(capture_listener::MAX_LINE_BYTES - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), capture_listener::MAX_LINE_BYTES);
  send_text(fd, exact + "\n");
  ASSERT_TRUE(eventually("one event stored", [&] { return stored() == 1; }));

  // One byte over the cap, with a good line in the same send: the reader must skip to the newline
  // and pick up again right behind it.
  send_text(fd, std::string(capture_listener::MAX_LINE_BYTES + 1, 'y') + "\n" + cs("device_added"));
  ASSERT_TRUE(eventually("two events stored", [&] { return stored() == 2; }));
  EXPECT_EQ(app.metrics->oversized_packets.load(), 1u);
  EXPECT_EQ(app.metrics->last_error().value_or(""),
            "Dropped a TCP line over 4194304 bytes with no newline in range — capture kept running");
  EXPECT_EQ(value("SELECT event_type FROM events ORDER BY id DESC LIMIT 1"), "device_added");
}

TEST_F(ListenerTest, AConnectionThatSpeaksHttpIsClosedUnread) {
  int fd = client();
  // The last line would be a valid event by itself, so nothing stored shows that reading stopped
  // at the request line.
  send_text(fd, "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + cs("track_created"));
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the listener closed the connection";
  EXPECT_EQ(app.metrics->packets_received.load(), 0u);
  EXPECT_EQ(stored(), 0u);
}

TEST_F(ListenerTest, OneControlSurfaceConnectionOwnsCaptureUntilItCloses) {
  int first = client();
  int second = client();
  // Ownership goes to the first control-surface line, not to the first connection, so this event
  // must be stored before the second client sends.
  send_text(first, cs("track_created", R"(,"track_name":"first")"));
  ASSERT_TRUE(eventually("one event stored", [&] { return stored() == 1; }));
  send_text(second, cs("track_created", R"(,"track_name":"second-dropped")"));
  // Another source passes the owner gate. One connection is read in order, so once this line is
  // stored the refused one before it has been judged as well.
  send_text(second, R"({"event_type":"track_created","source":"other_tool","track_name":"other-source"})" "\n");
  ASSERT_TRUE(eventually("two events stored", [&] { return stored() == 2; }));
  ::close(first);
  open_fds.erase(open_fds.begin());
  // The moment the listener notices the close is unknown, so the line is sent again at each poll.
  // Several copies may get through, hence the >= 3 here and the LIMIT 3 below.
  ASSERT_TRUE(eventually("the second connection's event stored once the first closed", [&] {
    send_text(second, cs("track_created", R"(,"track_name":"second")"));
    return stored() >= 3;
  }));
  EXPECT_EQ(value("SELECT group_concat(track_name, ',') FROM (SELECT track_name FROM events ORDER BY id LIMIT 3)"),
            "first,other-source,second");
  EXPECT_EQ(value("SELECT COUNT(*) FROM events WHERE track_name = 'second-dropped'"), "0");
}

TEST_F(ListenerTest, ABurstOfThreeHundredEventsAllArrive) {
  int fd = client();
  std::string burst;
  for (int i = 0; i < 300; ++i) burst += cs("parameter_changed", R"(,"parameter_value":)" + std::to_string(i));
  send_text(fd, burst);
  ASSERT_TRUE(eventually("300 events stored", [&] { return app.metrics->events_persisted.load() == 300; }))
      << to_json(app.metrics->snapshot()).dump();
  auto snapshot = app.metrics->snapshot();
  EXPECT_EQ(snapshot.queue_depth, 0u);
  EXPECT_EQ(snapshot.events_queued, 300u);
  EXPECT_EQ(snapshot.dropped_packets, 0u);
  EXPECT_EQ(stored(), 300u);
  // Emitting has a counter of its own that may trail the stored count, so it is waited for
  // separately.
  EXPECT_TRUE(eventually("300 events emitted", [&] { return app.metrics->events_emitted.load() == 300; }));
}

TEST_F(CaptureTest, APortHeldElsewhereMeansHistoryOnly) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // sin_port was left at zero, so bind took a free port. This reads back which one, in network
  // byte order, hence the ntohs below.
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

  // The listener alone (no worker threads to outlive the test): it returns when the bind fails.
  std::optional<uint16_t> bound;
  capture_listener::run_tcp_listener(handles, channel.sender, ntohs(address.sin_port),
                                     [&](uint16_t port) { bound = port; });
  // The callback reports a failed bind as port 0. The optional keeps that apart from a callback
  // that never ran.
  EXPECT_EQ(bound, 0);
  EXPECT_TRUE(app.metrics->capture_port_conflict.load());
  EXPECT_TRUE(app.metrics->last_error().value_or("").starts_with("TCP listener failed to bind: Address already in use"));
  EXPECT_FALSE(capture_listener::ensure_capture_owner(*app.metrics));
  ::close(holder);
}

TEST(ListenerPieces, OwnerGateHoldsFifteenSeconds) {
  Guarded<capture_listener::CaptureOwner> owner;
  capture_listener::PeerAddress a{"127.0.0.1", 1000}, b{"127.0.0.1", 1001};
  // Times are in milliseconds. A claims at 100,000, so B is still refused 14,999 later. A's pass
  // at 105,000 renews the hold: B is refused at 119,999 and let in at 120,000, exactly 15,000
  // after the renewal.
  EXPECT_TRUE(capture_listener::owner_gate(owner, a, true, 100'000));
  EXPECT_FALSE(capture_listener::owner_gate(owner, b, true, 114'999));
  EXPECT_TRUE(capture_listener::owner_gate(owner, b, false, 114'999)) << "other sources always pass";
  EXPECT_TRUE(capture_listener::owner_gate(owner, a, true, 105'000));
  EXPECT_FALSE(capture_listener::owner_gate(owner, b, true, 119'999));
  EXPECT_TRUE(capture_listener::owner_gate(owner, b, true, 120'000));
  EXPECT_EQ(owner.value.peer, b);
  capture_listener::release_owner(owner, a);
  EXPECT_EQ(owner.value.peer, b) << "only the owner's own end frees capture";
  capture_listener::release_owner(owner, b);
  // One millisecond after B's claim, so it is the release that lets A in, not the timeout.
  EXPECT_TRUE(capture_listener::owner_gate(owner, a, true, 120'001));
}

TEST(ListenerPieces, AFullQueueDropsAndNamesProtectedEvents) {
  BridgeMetrics metrics;
  // Room for one event and nobody receiving: the first knob fills the queue, and what follows
  // meets it full.
  auto channel = capture_listener::make_event_channel(1);
  TavrinEvent knob, stop;
  knob.event_type = "some_future_type";  // unknown types are Coalescible
  stop.event_type = "bridge_stopped";
  capture_listener::enqueue_event(channel.sender, knob, metrics);
  capture_listener::enqueue_event(channel.sender, knob, metrics);
  EXPECT_EQ(metrics.dropped_packets.load(), 1u);
  EXPECT_EQ(metrics.protected_dropped.load(), 0u);
  EXPECT_FALSE(metrics.last_error());
  capture_listener::enqueue_event(channel.sender, stop, metrics);
  EXPECT_EQ(metrics.protected_dropped.load(), 1u);
  EXPECT_EQ(metrics.last_error().value_or(""),
            "queue full — dropped protected event bridge_stopped (Critical). The persistence worker is not draining "
            "fast enough.");
  EXPECT_EQ(metrics.events_queued.load(), 1u);
  EXPECT_EQ(metrics.queue_depth.load(), 1);

  { auto gone = std::move(channel.receiver); }
  // The receiver was moved into the block above and destroyed there, so this send meets a closed
  // channel instead of a full queue. It still counts as a drop: second knob, stop, and this one
  // make three.
  capture_listener::enqueue_event(channel.sender, knob, metrics);
  EXPECT_EQ(metrics.dropped_packets.load(), 3u);
  EXPECT_EQ(metrics.last_error().value_or(""), "persistence worker channel disconnected");
}

}  // namespace
}  // namespace tavrin::test
