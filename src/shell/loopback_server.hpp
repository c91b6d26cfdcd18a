// The HTTP server under door 2, hardened against clients that hold connections: every request's
// head and body must arrive within one deadline, and connections get their own threads (up to a
// thousand), so slow or idle clients cannot keep a valid request waiting.
#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace tavrin::shell {

inline constexpr std::chrono::seconds REQUEST_READ_DEADLINE{10};  // head and body of one request
inline constexpr std::chrono::seconds IDLE_CONNECTION_WAIT{5};    // for the next request on a connection
inline constexpr std::size_t MAX_CONNECTION_THREADS = 1024;
inline constexpr int LISTEN_BACKLOG = 512;

class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer();
  // Raises the library's small listen backlog once the port is bound.
  void widen_backlog();
  // Called from a handler: the connection closes after this reply, so that a body left unread is
  // never taken for the next request.
  static void close_after_reply();

 private:
  bool next_request_arrives(int sock) const;
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tavrin::shell
