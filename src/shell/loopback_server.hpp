// The HTTP server under door 2, hardened against clients that hold connections. A connection
// waits for its request head in one waiting room (one thread polling every such connection), not
// on a thread of its own: only a complete head reaches a worker thread, the room holds at most
// MAX_WAITING_CONNECTIONS (the oldest gives way to a newcomer) and each gets a short time for its
// head, so thousands of slow clients without the token cannot keep a valid request waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <httplib.h>

namespace tavrin::shell {

// A new connection's whole request head must arrive within this.
inline constexpr std::chrono::seconds REQUEST_HEAD_WAIT{2};
// A kept-alive connection's next request head must arrive within this after the last reply.
inline constexpr std::chrono::seconds IDLE_CONNECTION_WAIT{5};
// A request head larger than this closes the connection.
inline constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 16u << 10;
// Connections waiting for a request head (none of them has shown the token yet).
inline constexpr std::size_t MAX_WAITING_CONNECTIONS = 512;
// A request's body, once its head passed the token check, must arrive within this.
inline constexpr std::chrono::seconds REQUEST_BODY_WAIT{10};
// A reply left unread this long drops the connection (an event stream's reader has stopped).
inline constexpr std::chrono::seconds WRITE_WAIT{5};
// A command's reply, which only a token holder gets, may sit unread longer: a page busy building a
// view leaves a large reply unread for many seconds.
inline constexpr std::chrono::seconds COMMAND_REPLY_WRITE_WAIT{60};
inline constexpr std::size_t MAX_CONNECTION_THREADS = 1024;
inline constexpr int LISTEN_BACKLOG = 4096;

class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();
  ~LoopbackServer();
  // Raises the library's small listen backlog once the port is bound.
  void widen_backlog();
  // Called from a handler: the connection closes after this reply, so that a body left unread is
  // never taken for the next request.
  static void close_after_reply();
  // Called from a handler: this reply may sit unread for COMMAND_REPLY_WRITE_WAIT.
  static void let_reply_wait_for_a_busy_page();

  struct Rooms;

 private:
  // Called inline on the accepting thread: the new connection enters the waiting room.
  bool process_and_close_socket(socket_t sock) override;
  // On a worker thread: one request whose head (and maybe more) is in `received`.
  void serve(int sock, std::string received, std::size_t requests_left);

  std::shared_ptr<Rooms> rooms_;
};

}  // namespace tavrin::shell
