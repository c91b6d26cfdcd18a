// Door 2: the same core served over HTTP on 127.0.0.1 for tests and machines without a display.
// Static files need no token; commands need the per-launch token in X-Tavrin-Token, checked with
// the Host before any body is read (bodies are capped at MAX_COMMAND_BODY_BYTES, or the
// command's own smaller bound, from their Content-Length); events stream
// from /events?token=...&listen=<names> as Server-Sent Events (without listen=, every event). The Host header must name the loopback address
// and port (a foreign name means a rebinding page), and no CORS header is ever sent.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin::shell {

class CommandRouter;

inline constexpr const char* TOKEN_HEADER = "X-Tavrin-Token";
// The largest legitimate argument is a release page with its cover and files listed
// (`export_organizer_preview`) or an exported text (`write_text_file`): a few MiB; 64 MiB leaves margin.
inline constexpr std::size_t MAX_COMMAND_BODY_BYTES = 64u << 20;
// Events waiting for one event-stream reader; a reader that falls this far behind is closed.
inline constexpr std::size_t MAX_EVENT_STREAM_QUEUE_BYTES = 8u << 20;

// 64 lowercase hex digits from the system's random source.
std::string generate_token();
bool token_matches(std::string_view given, std::string_view expected);
bool host_allowed(std::string_view host_header, int port);

class LoopbackDoor {
 public:
  LoopbackDoor(CommandRouter& router, std::string token);
  ~LoopbackDoor();

  // Binds 127.0.0.1 (port 0: an ephemeral one) and serves on a thread of its own.
  std::expected<int, std::string> start(int port);
  void stop();

  // Sends one event to every connected event stream that listens to it (any thread).
  void broadcast(std::string_view event, std::string_view payload_json);
  // Whether a connected event stream listens to `event` (any thread).
  bool has_listener(std::string_view event) const;

  // "http://127.0.0.1:<port>/#token=<token>"
  std::string page_url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::shell
