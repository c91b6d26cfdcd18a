#include "shell/loopback_door.hpp"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "shell/asset_table.hpp"
#include "shell/command_router.hpp"
#include "shell/event_interest.hpp"
#include "shell/freed_memory.hpp"
#include "shell/logging.hpp"
#include "shell/loopback_server.hpp"

namespace tavrin::shell {
namespace {

struct EventClient {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  std::size_t most_queued = 0;
  bool closed = false;
  // The events this stream asked for with ?listen=a,b; a stream that names none gets every event.
  std::optional<std::set<std::string, std::less<>>> listens;

  bool wants(std::string_view event) const { return !listens || listens->contains(event); }
};

// Bodies go out through a fixed-length provider: the library then sends them untouched
// instead of compressing them again.
void send_fixed(httplib::Response& res, int status, const std::string& type, std::string body) {
  res.status = status;
  if (body.empty()) {
    res.set_content("", type.c_str());
    return;
  }
  auto data = std::shared_ptr<std::string>(new std::string(std::move(body)), [](std::string* text) {
    const std::size_t size = text->size();
    delete text;
    give_back_freed_memory(size);
  });
  res.set_content_provider(data->size(), type.c_str(), [data](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(data->data() + offset, length);
  });
}

// A file body, read in pieces at the offsets the library asks for while it sends.
void send_file(httplib::Response& res, int status, const std::string& type, commands::FileBody body) {
  res.status = status;
  res.set_content_provider(body.size, type.c_str(), [body](size_t offset, size_t length, httplib::DataSink& sink) {
    char piece[64 << 10];
    ssize_t got;
    do got = ::pread(body.file->get(), piece, std::min(length, sizeof piece), static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got > 0 && sink.write(piece, static_cast<size_t>(got));  // a file cut short ends the reply
  });
}

void refuse(httplib::Response& res, std::string text, int status = 403) {
  send_fixed(res, status, "text/plain; charset=utf-8", std::move(text));
}

struct Refusal {
  int status;
  std::string text;
};

bool is_command(const httplib::Request& req) { return req.method == "POST" && req.path.starts_with("/ipc/"); }

// Everything a request is checked for before its body is read, so that no client without the
// token can make the server read (and hold) a body, and no command body exceeds the cap.
std::optional<Refusal> refusal_before_body(const httplib::Request& req, int port, std::string_view token) {
  if (req.get_header_value_count("Host") != 1)
    return Refusal{400, "Bad Request: exactly one Host header is expected"};
  if (!host_allowed(req.get_header_value("Host"), port))
    return Refusal{403, "Forbidden: this server answers only to its loopback address"};
  bool carries_body = req.has_header("Transfer-Encoding") ||
                      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                      req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (!carries_body) return std::nullopt;
  if (!is_command(req)) return Refusal{403, "Forbidden: only commands (POST /ipc/<name>) carry a body"};
  if (!token_matches(req.get_header_value(TOKEN_HEADER), token))
    return Refusal{403, "Forbidden: missing or wrong launch token"};
  if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length"))
    return Refusal{411, "Length Required: send the command's arguments with a Content-Length"};
  const std::string& length = req.get_header_value("Content-Length");
  const bool readable =
      !length.empty() && length.size() <= 19 && length.find_first_not_of("0123456789") == std::string::npos;
  const std::uint64_t size = readable ? std::stoull(length) : 0;
  // A command that takes only a path and small values is refused from its declared length: a
  // 60 MB "path" is never received just to be refused by the command.
  const std::string name = decode_command_name(std::string_view(req.path).substr(5));
  if (auto spec = commands::find_command(name); readable && spec && size > spec->max_args_bytes)
    return Refusal{413, commands::args_too_long_text(name, size, spec->max_args_bytes)};
  if (!readable || size > MAX_COMMAND_BODY_BYTES)
    return Refusal{413, fmt::format("Payload Too Large: a command's arguments may be at most {} MiB",
                                    MAX_COMMAND_BODY_BYTES >> 20)};
  return std::nullopt;
}

}  // namespace

std::string generate_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the system's random source failed");
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool token_matches(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;  // the whole length is compared, whatever differs first
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

bool host_allowed(std::string_view host_header, int port) { return host_header == fmt::format("127.0.0.1:{}", port); }

struct LoopbackDoor::Impl {
  CommandRouter& router;
  std::string token;
  LoopbackServer server;
  std::thread thread;
  int port = 0;
  std::mutex clients_mutex;
  std::set<std::shared_ptr<EventClient>> clients;

  Impl(CommandRouter& r, std::string t) : router(r), token(std::move(t)) {}

  void install() {
    // SO_REUSEADDR only: with SO_REUSEPORT another process could bind the same port beside us.
    server.set_socket_options([](socket_t socket) {
      int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(MAX_COMMAND_BODY_BYTES);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      auto refusal = refusal_before_body(req, port, token);
      if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
      logger()->warn("Refused a request for {}: {}", req.path, refusal->text);
      LoopbackServer::close_after_reply();  // its body, if any, stays unread
      refuse(res, std::move(refusal->text), refusal->status);
      // Said out loud, so a client that keeps connections alive does not send its next request
      // down this one.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });

    server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::promise<IpcReply> answered;
      auto reply = answered.get_future();
      // The launch token stands for the window "main"; a page of another origin that somehow holds
      // it is still no page of ours.
      config::Caller caller;
      if (req.has_header("Origin") && req.get_header_value("Origin") != fmt::format("http://127.0.0.1:{}", port)) {
        caller.own_page = false;
        caller.remote_url = req.get_header_value("Origin");
      }
      router.submit(Door::Loopback, caller, decode_command_name(req.matches[1].str()), req.body,
                    [&answered](IpcReply r) { answered.set_value(std::move(r)); });
      auto result = reply.get();
      LoopbackServer::let_reply_wait_for_a_busy_page();
      if (result.file) {
        send_file(res, result.status, result.content_type, std::move(*result.file));
        return;
      }
      send_fixed(res, result.status, result.content_type, std::move(result.body));
    });

    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
      if (!token_matches(req.get_param_value("token"), token)) {
        refuse(res, "Forbidden: missing or wrong launch token");
        return;
      }
      auto client = std::make_shared<EventClient>();
      if (req.has_param("listen")) client->listens = parse_event_names(req.get_param_value("listen"));
      client->queue.push_back(": connected\n\n");
      {
        std::lock_guard lock(clients_mutex);
        clients.insert(client);
      }
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [client](size_t, httplib::DataSink& sink) {
            std::unique_lock lock(client->mutex);
            client->wake.wait_for(lock, std::chrono::seconds(15),
                                  [&] { return client->closed || !client->queue.empty(); });
            if (client->closed) return false;
            if (client->queue.empty()) client->queue.push_back(": keep-alive\n\n");
            std::deque<std::string> ready;
            ready.swap(client->queue);
            client->queued_bytes = 0;
            lock.unlock();
            for (const auto& chunk : ready)
              if (!sink.write(chunk.data(), chunk.size())) return false;
            return true;
          },
          [this, client](bool) {
            {
              std::lock_guard lock(clients_mutex);
              clients.erase(client);
            }
            // A stream that queued much leaves freed pages the allocator would otherwise keep.
            std::lock_guard lock(client->mutex);
            client->queue = {};
            give_back_freed_memory(client->most_queued);
          });
    });

    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto served = serve_asset(embedded_index(), req.path, fmt::format("http://127.0.0.1:{}", port));
      if (served.policy) res.set_header("Content-Security-Policy", *served.policy);
      res.set_header("Cache-Control", "no-store");
      send_fixed(res, served.status, served.content_type, std::move(served.body));
    });

    server.Options(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { refuse(res, "Forbidden"); });
  }

  void close_clients() {
    std::lock_guard lock(clients_mutex);
    for (auto& client : clients) {
      std::lock_guard client_lock(client->mutex);
      client->closed = true;
      client->wake.notify_all();
    }
  }
};

LoopbackDoor::LoopbackDoor(CommandRouter& router, std::string token)
    : impl_(std::make_unique<Impl>(router, std::move(token))) {
  impl_->install();
}

LoopbackDoor::~LoopbackDoor() { stop(); }

std::expected<int, std::string> LoopbackDoor::start(int port) {
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                        : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return std::unexpected(fmt::format("Could not listen on 127.0.0.1:{}", port));
  impl_->port = bound;
  impl_->server.widen_backlog();
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // A stop before the server runs would be lost (it stops only a running server), and the join in
  // stop() would then wait forever: a program ended right after start-up never exited.
  for (int waited = 0; !impl_->server.is_running() && waited < 5000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

void LoopbackDoor::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->close_clients();
  impl_->server.stop();
  impl_->thread.join();
}

void LoopbackDoor::broadcast(std::string_view event, std::string_view payload_json) {
  // A line break inside the payload would end the data field: each line gets its own.
  std::string data;
  for (char c : payload_json.empty() ? std::string_view("null") : payload_json) data += c == '\n' ? std::string("\ndata: ") : std::string(1, c);
  std::string chunk = fmt::format("event: {}\ndata: {}\n\n", event, data);
  std::lock_guard lock(impl_->clients_mutex);
  for (auto& client : impl_->clients) {
    if (!client->wants(event)) continue;
    std::lock_guard client_lock(client->mutex);
    if (client->closed) continue;
    if (client->queued_bytes + chunk.size() > MAX_EVENT_STREAM_QUEUE_BYTES) {
      // A reader this far behind has stopped reading: its stream ends and its queue is freed;
      // a page that reconnects pulls current state with a command.
      logger()->warn("Closed an event stream that stopped reading ({} MiB waiting)", client->queued_bytes >> 20);
      client->queue = {};
      client->queued_bytes = 0;
      client->closed = true;
      client->wake.notify_all();
      continue;
    }
    client->queue.push_back(chunk);
    client->queued_bytes += chunk.size();
    client->most_queued = std::max(client->most_queued, client->queued_bytes);
    client->wake.notify_all();
  }
}

bool LoopbackDoor::has_listener(std::string_view event) const {
  std::lock_guard lock(impl_->clients_mutex);
  for (auto& client : impl_->clients)
    if (client->wants(event)) return true;
  return false;
}

std::string LoopbackDoor::page_url() const {
  return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->token);
}

}  // namespace tavrin::shell
