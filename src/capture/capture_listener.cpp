/*
 * Turns bytes from local connections into take events. start_capture_listener makes one event
 * channel and three detached threads: the persistence worker holds the receiver, the watchdog
 * closes takes on silence, and the listener holds the sender. The listener gives each accepted
 * connection its own thread, where serve_capture_client cuts lines and process_packet decodes,
 * parses, normalises and gates them before run_take_lifecycle. The threads share the handles and
 * metrics, and the client threads also share one owner record behind its own mutex. A bad line
 * costs only that line, and a read error only that connection.
 */
#include "capture/capture_listener.hpp"

#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "capture/capture_log.hpp"
#include "shell/trace_writer.hpp"

#include "capture/event_catalog.hpp"
#include "capture/event_normalizer.hpp"
#include "capture/persistence_worker.hpp"
#include "capture/take_lifecycle.hpp"
#include "commands/dispatcher.hpp"
#include "core/outside_json.hpp"
#include "core/utf8.hpp"

namespace tavrin::capture_listener {
namespace {

std::shared_ptr<spdlog::logger> logger() { return capture_listener::target_logger(LOG_TARGET); }

uint64_t clock_ms() { return storage::now_ms(); }

// Takes the code as a parameter because later calls, close() among them, may overwrite errno
// before the text is built.
std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// An empty line counts as blank, and so does the lone "\r" that a CRLF blank line leaves once its
// newline is cut.
bool is_blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

PeerAddress peer_of(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return {"127.0.0.1", 0};
  return {text, ntohs(address.sin_port)};
}

}  // namespace

// `memory` is left to its default initialiser, so every call starts a fresh CaptureMemory. Threads
// that must share it need copies of one CaptureHandles, not a second call.
CaptureHandles handles_of(const AppState& app) {
  CaptureHandles handles{app.connection, app.recent_events, app.session, app.storage, app.metrics};
  handles.derived = app.derived;
  return handles;
}

std::string PeerAddress::text() const { return fmt::format("{}:{}", ip, port); }

// Takes the first "{" and the last "}" without matching braces: `x{"a":1}y` gives `{"a":1}`, while
// `{"a":1} {"b":2}` stays whole and is left to the parser. The result is a view into `line`, which
// must outlive it.
std::expected<std::string_view, std::string> cut_json_object(std::string_view line) {
  auto first = line.find('{');
  if (first == std::string_view::npos)
    return std::unexpected(fmt::format("No JSON object start found in event: {:?}", line));
  auto last = line.rfind('}');
  // npos is the largest size_t, so the bounds check below would not catch a missing "}"; it has to
  // be ruled out first.
  if (last == std::string_view::npos) return std::unexpected(fmt::format("No JSON object end found in event: {:?}", line));
  if (last < first) return std::unexpected(fmt::format("Invalid JSON object bounds in event: {:?}", line));
  return line.substr(first, last - first + 1);
}

// Matching is case-sensitive and includes the space after the method, so a line that merely begins
// with a longer word such as "GETTING" does not count.
bool looks_like_http(std::string_view line) {
  static constexpr std::array<std::string_view, 9> METHODS = {"GET ",    "POST ",   "OPTIONS ", "PUT ",  "HEAD ",
                                                              "DELETE ", "PATCH ",  "CONNECT ", "TRACE "};
  for (auto method : METHODS)
    if (line.starts_with(method)) return true;
  return false;
}

// Passing also claims or refreshes ownership, all under one lock, so two connections cannot both
// claim a free slot. A refused peer changes nothing and so cannot prolong or shorten the owner's
// hold. Peers are compared by IP and port, which makes a reconnect from a new port a different
// peer.
bool owner_gate(Guarded<CaptureOwner>& owner, const PeerAddress& peer, bool from_control_surface, uint64_t now_ms) {
  if (!from_control_surface) return true;
  std::lock_guard lock(owner.mutex);
  auto& record = owner.value;
  // With a hold of 15,000 ms, a gap of 14,999 refuses another peer and a gap of 15,000 lets it in.
  // A clock that stepped back counts as a gap of 0 instead of wrapping to a huge one.
  bool passes = !record.peer || *record.peer == peer ||
                (now_ms > record.last_seen_ms ? now_ms - record.last_seen_ms : 0) > OWNER_HOLD_MS - 1;
  if (!passes) return false;
  record.peer = peer;
  record.last_seen_ms = now_ms;
  return true;
}

// Compares the peer first, because another connection may have taken over since; the old one
// closing must not free the new owner's slot.
void release_owner(Guarded<CaptureOwner>& owner, const PeerAddress& peer) {
  std::lock_guard lock(owner.mutex);
  if (owner.value.peer && *owner.value.peer == peer) owner.value.peer.reset();
}

void enqueue_event(const EventSender& sender, TavrinEvent event, BridgeMetrics& metrics) {
  // Priority and type are read before the switch because try_send is given the event by move, and
  // the error text below still needs them.
  auto priority = event_catalog::priority_for_event_type(event.event_type);
  std::string type = event.event_type;
  switch (sender.try_send(std::move(event))) {
    case SendOutcome::Sent:
      metrics.events_queued.fetch_add(1);
      metrics.queue_depth.fetch_add(1);
      break;
    case SendOutcome::Full:
      metrics.dropped_packets.fetch_add(1);
      // A lost coalescible event shows only in dropped_packets; any other priority is also counted
      // as protected and becomes the last error.
      if (priority != EventPriority::Coalescible) {
        metrics.protected_dropped.fetch_add(1);
        metrics.set_last_error(fmt::format(
            "queue full — dropped protected event {} ({}). The persistence worker is not draining fast enough.", type,
            to_string(priority)));
      }
      break;
    case SendOutcome::Disconnected:
      metrics.dropped_packets.fetch_add(1);
      metrics.set_last_error("persistence worker channel disconnected");
      break;
  }
}

// Each stage that fails counts the packet as malformed, keeps the reason and returns. The gate
// comes last, so a line that does not normalise can neither claim capture nor refresh the owner's
// time.
void process_packet(std::string_view line, const PeerAddress& peer, const CaptureHandles& handles,
                    const EventSender& sender, Guarded<CaptureOwner>& owner) {
  auto& metrics = *handles.metrics;
  // `cut` is a view into this string, so it must stay alive until the parse is done.
  std::string decoded = utf8::lossy(line);
  auto cut = cut_json_object(decoded);
  if (!cut) {
    metrics.malformed_packets.fetch_add(1);
    metrics.set_last_error(cut.error());
    logger()->warn("FAILED TO EXTRACT JSON FROM EVENT -> {}", cut.error());
    return;
  }
  auto parsed = outside_json::parse(*cut);
  if (!parsed) {
    metrics.malformed_packets.fetch_add(1);
    metrics.set_last_error("json parse: " + parsed.error());
    logger()->warn("FAILED TO PARSE EVENT AS JSON -> {}", parsed.error());
    return;
  }
  auto normalized = normalize_event_json(std::move(*parsed));
  if (!normalized) {
    metrics.malformed_packets.fetch_add(1);
    metrics.set_last_error(normalized.error());
    logger()->warn("FAILED TO NORMALIZE EVENT JSON -> {}", normalized.error());
    return;
  }
  auto source = normalized->find("source");
  // A missing or non-text source counts as not being the control surface, and such an event passes
  // the gate without touching the owner.
  bool from_control_surface = source != normalized->end() && source->is_string() && *source == "control_surface";
  // A refused event ends here without an error; only packets_received, raised by the caller, shows
  // it arrived.
  if (!owner_gate(owner, peer, from_control_surface, clock_ms())) return;
  run_take_lifecycle(std::move(*normalized), handles, sender);
}

// Owns `socket_fd` and closes it on the way out. `start` and `end` bound the unread bytes of
// `buffer`; `line` holds the beginning of a line whose newline has not been read yet.
void serve_capture_client(int socket_fd, const PeerAddress& peer, const CaptureHandles& handles,
                          const EventSender& sender, const std::shared_ptr<Guarded<CaptureOwner>>& owner) {
  auto& metrics = *handles.metrics;
  std::vector<char> buffer(READ_BUFFER_BYTES);
  size_t start = 0, end = 0;
  std::string line;
  bool overflow = false;
  bool first_line = true;

  auto handle_line = [&](std::string_view text) -> bool {
    if (first_line) {
      first_line = false;
      if (looks_like_http(text)) {
        logger()->warn("Closed a capture connection from {} that spoke HTTP; only the control surface may send here",
                       peer.text());
        // False ends the read loop, which leads to the release and close at the bottom.
        return false;
      }
    }
    if (is_blank(text)) return true;
    metrics.packets_received.fetch_add(1);
    // This runs on a detached thread, where an escaping exception would end the whole process.
    try {
      process_packet(text, peer, handles, sender, *owner);
    } catch (...) {
      metrics.panics_recovered.fetch_add(1);
      metrics.set_last_error("panicked while processing a TCP event — skipped it and kept capturing");
    }
    return true;
  };

  bool open = true;
  while (open) {
    // Reads only once the buffer is used up, so several lines from one recv are handled in order
    // before the next call.
    if (start == end) {
      ssize_t n = ::recv(socket_fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        shell::trace_line(fmt::format("Tavrin Studio: capture client read ended ({})", errno_text(errno)));
        break;
      }
      if (n == 0) break;  // end of stream: an unfinished line is dropped uncounted
      start = 0;
      end = static_cast<size_t>(n);
    }
    std::string_view unread(buffer.data() + start, end - start);
    auto newline = unread.find('\n');
    if (newline == std::string_view::npos) {
      // Checked before appending, so `line` never grows past the limit: 4,190,000 bytes held plus
      // 8,192 unread make 4,198,192, over 4,194,304. From then on bytes are thrown away until a
      // newline turns up.
      if (overflow || line.size() + unread.size() > MAX_LINE_BYTES) {
        overflow = true;
        line.clear();
        // clear() keeps the capacity, so up to 4 MiB would otherwise stay with the connection.
        line.shrink_to_fit();
      } else {
        line.append(unread);
      }
      start = end;
      continue;
    }
    start += newline + 1;
    // `newline` is an offset and therefore also the number of bytes before it; a line of exactly
    // MAX_LINE_BYTES is accepted. The oversized line is counted here, once, when its end is found,
    // and not in packets_received.
    if (overflow || line.size() + newline > MAX_LINE_BYTES) {
      line.clear();
      line.shrink_to_fit();
      overflow = false;
      first_line = false;
      metrics.oversized_packets.fetch_add(1);
      metrics.set_last_error(fmt::format(
          "Dropped a TCP line over {} bytes with no newline in range — capture kept running", MAX_LINE_BYTES));
      continue;
    }
    if (line.empty()) {
      // The view points into `buffer`, which is not refilled until the handler has returned.
      open = handle_line(unread.substr(0, newline));  // the common case: no copy
    } else {
      line.append(unread.substr(0, newline));
      open = handle_line(line);
      line.clear();
      // Up to 65,536 bytes of capacity are kept for the next split line; more is given back after
      // a rare large one.
      if (line.capacity() > READ_BUFFER_BYTES * 8) line.shrink_to_fit();
    }
  }
  // Released before the line is printed: whoever reads it may connect and capture at once.
  release_owner(*owner, peer);
  shell::trace_line(fmt::format("Tavrin Studio: capture client disconnected ({})", peer.text()));
  ::close(socket_fd);
}

// Calls `on_bound` exactly once, on this thread, whether binding works or not;
// start_capture_listener blocks until it does.
void run_tcp_listener(const CaptureHandles& handles, EventSender sender, uint16_t port,
                      const std::function<void(uint16_t)>& on_bound) {
  auto& metrics = *handles.metrics;
  std::string address = fmt::format("{}:{}", CAPTURE_HOST, port);
  auto bind_failed = [&](int error) {
    auto text = errno_text(error);
    logger()->error("Tavrin Studio TCP listener FAILED TO START on {} -> {}", address, text);
    if (error == EADDRINUSE) metrics.capture_port_conflict.store(true);
    metrics.set_last_error("TCP listener failed to bind: " + text);
    on_bound(0);
  };

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return bind_failed(errno);
  // Restarting quickly must not be refused because of connections still in TIME_WAIT; a port
  // another process listens on stays refused.
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  // The bind address is set here, not taken from CAPTURE_HOST, which only feeds the messages;
  // changing one means changing both.
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener, 128) != 0) {
    // Saved before close(), which may set errno itself.
    int error = errno;
    ::close(listener);
    return bind_failed(error);
  }
  // With port 0 the system picks the port, so the real one has to be read back.
  socklen_t length = sizeof local;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
  uint16_t bound = ntohs(local.sin_port);
  shell::trace_line(fmt::format("Tavrin Studio TCP listener running on {}:{}", CAPTURE_HOST, bound));
  auto owner = std::make_shared<Guarded<CaptureOwner>>();
  // listen() has already succeeded, so a client told of the port can connect at once, even before
  // the first accept.
  on_bound(bound);

  while (true) {
    sockaddr_in remote{};
    socklen_t remote_length = sizeof remote;
    int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&remote), &remote_length, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      metrics.set_last_error("TCP accept failed: " + errno_text(errno));
      // When descriptors run out, the waiting connection stays in the queue and accept fails again
      // immediately; the pause keeps this loop from spinning.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    PeerAddress peer = remote_length >= sizeof(sockaddr_in) ? peer_of(remote) : PeerAddress{"127.0.0.1", 0};
    shell::trace_line("Tavrin Studio: capture client connected from " + peer.text());
    try {
      // Everything is captured by value because the thread outlives this iteration. Once it has
      // started, the descriptor belongs to it; the close below runs only if it could not start.
      std::thread([client, peer, handles, sender, owner] {
        ::pthread_setname_np(::pthread_self(), "capture-recv");
        serve_capture_client(client, peer, handles, sender, owner);
      }).detach();
    } catch (const std::system_error&) {
      // Keep listening; only this connection is lost.
      metrics.set_last_error(SPAWN_FAILED);
      ::close(client);
    }
  }
}

std::expected<uint16_t, std::string> start_capture_listener(Shared<ConnectionState> connection,
                                                            Shared<RecentEvents> recent_events,
                                                            Shared<SessionState> session,
                                                            Shared<StorageState> storage, commands::EventSink& events,
                                                            std::shared_ptr<BridgeMetrics> metrics, uint16_t port,
                                                            WatchdogTiming watchdog,
                                                            std::shared_ptr<DerivedWork> derived) {
  // Each thread below copies this one set, so all of them see the same CaptureMemory.
  CaptureHandles handles{std::move(connection), std::move(recent_events), std::move(session), std::move(storage),
                         std::move(metrics)};
  handles.derived = std::move(derived);
  auto channel = make_event_channel(EVENT_CHANNEL_CAPACITY);
  // Shared between this call and the listener thread, so the promise lives until both have
  // finished with it.
  auto bound = std::make_shared<std::promise<uint16_t>>();
  auto bound_port = bound->get_future();
  try {
    // Named for per-thread profiles (top -H, perf): capture's threads are the ones that must keep up.
    std::thread([receiver = std::move(channel.receiver), handles, &events]() mutable {
      ::pthread_setname_np(::pthread_self(), "capture-writer");
      run_persistence_worker(std::move(receiver), handles, events);
    }).detach();
    std::thread([handles, watchdog] {
      ::pthread_setname_np(::pthread_self(), "capture-watch");
      const uint64_t started = clock_ms();
      while (true) {
        // Sleeps first, so the first check comes one full period after the start, 10 s by default.
        std::this_thread::sleep_for(watchdog.period);
        close_take_if_ableton_gone(handles, clock_ms() + watchdog.ahead_ms, started);
      }
    }).detach();
    std::thread([handles, sender = std::move(channel.sender), port, bound]() mutable {
      ::pthread_setname_np(::pthread_self(), "capture-listen");
      run_tcp_listener(handles, std::move(sender), port, [&](uint16_t p) { bound->set_value(p); });
    }).detach();
  } catch (const std::system_error&) {
    // Threads already started are detached and keep running after this return.
    return std::unexpected(std::string(SPAWN_FAILED));
  }
  // Blocks until on_bound has been called. A failed bind arrives as the value 0, not as an error.
  return bound_port.get();
}

}  // namespace tavrin::capture_listener
