/*
 * Takes commands from the doors, checks them and runs them away from the caller's thread. An
 * admitted call goes into a queue under a mutex, and a single command thread takes the calls out
 * in order of arrival. That thread hands shell services to their handler and the rest to the
 * dispatcher, which can post work to the thread pool. Results are turned into HTTP-like replies
 * and passed to the callback that came with the call.
 */
#include "shell/command_router.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "capture/app_state.hpp"
#include "shell/logging.hpp"
#include "shell/shell_services.hpp"

namespace tavrin::shell {

IpcReply reply_from(commands::CommandResult result) {
  IpcReply reply;
  if (result) {
    reply.content_type = result->raw_bytes ? "application/octet-stream" : "application/json";
    reply.body = std::move(result->body);
    reply.file = std::move(result->file);
    return reply;
  }
  reply.status = 500;
  reply.content_type = result.error().is_json_object ? "application/json" : "text/plain; charset=utf-8";
  reply.body = std::move(result.error().message);
  return reply;
}

IpcReply error_reply(int status, std::string text) {
  return IpcReply{status, "text/plain; charset=utf-8", std::move(text)};
}

std::string decode_command_name(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // A % without two hex digits after it is kept as it stands, so decoding cannot fail: %7C gives
    // 7 * 16 + 12 = 124, the character |, while a trailing %7 stays %7.
    if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

struct CommandRouter::Impl {
  asio::thread_pool pool;
  commands::Dispatcher dispatcher;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread command_thread;
  std::shared_ptr<const config::CommandAuthority> authority;

  // The pool is declared before the dispatcher, whose tasks are posted to it. The thread starts
  // last, once the commands and the authority are in place, so it can read them without the lock.
  // The dispatcher's last argument is half the workers but at least 1: 8 gives 4, and 1 gives 0,
  // raised to 1.
  Impl(AppState& app, commands::EventSink& events, size_t workers, const RegisterCommands& register_commands,
       std::shared_ptr<const config::CommandAuthority> given)
      : pool(workers),
        dispatcher({app, events}, [this](std::function<void()> task) { asio::post(pool, std::move(task)); },
                   std::max<size_t>(1, workers / 2)) {
    register_commands(dispatcher);
    authority = given ? std::move(given)
                      : std::make_shared<const config::CommandAuthority>(config::build_command_permissions());
    command_thread = std::thread([this] { loop(); });
  }

  void loop() {
    while (true) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        // The wait ends with an empty queue only when stopping is set.
        if (queue.empty()) return;
        next = std::move(queue.front());
        queue.pop_front();
      }
      // Runs outside the lock, so other threads can enqueue meanwhile.
      next();
    }
  }

  void enqueue(std::function<void()> work) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(work));
    }
    wake.notify_one();
  }
};

CommandRouter::CommandRouter(AppState& app, commands::EventSink& events, size_t workers,
                             const RegisterCommands& register_commands,
                             std::shared_ptr<const config::CommandAuthority> authority)
    : impl_(std::make_unique<Impl>(app, events, workers, register_commands, std::move(authority))) {}

CommandRouter::~CommandRouter() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // With the waiting work gone, the loop ends after the task it may be running.
    impl_->queue.clear();
  }
  impl_->wake.notify_one();
  // The command thread is joined before the pool stops, since its current task may still post to
  // the pool.
  if (impl_->command_thread.joinable()) impl_->command_thread.join();
  impl_->pool.stop();
  impl_->pool.join();
}

commands::Dispatcher& CommandRouter::dispatcher() { return impl_->dispatcher; }

void CommandRouter::submit(Door door, const config::Caller& caller, std::string name, std::string body,
                           ReplyFn reply) {
  // A refusal is answered on the caller's thread, before submit returns, so `reply` must not need
  // a lock that the caller holds.
  if (auto allowed = impl_->authority->check(name, caller); !allowed) {
    reply(error_reply(403, allowed.error()));
    return;
  }
  impl_->enqueue([this, door, name = std::move(name), body = std::move(body), reply = std::move(reply)]() mutable {
    // This call runs on the command thread, so the time it takes holds up the work queued behind
    // it.
    if (name.starts_with(config::SHELL_COMMAND_PREFIX)) {
      handle_shell_service(door, *impl_->authority, name, body, std::move(reply));
      return;
    }
    // The one reply may come from a worker thread; the shared copy keeps `reply` alive there.
    auto shared = std::make_shared<ReplyFn>(std::move(reply));
    bool handled = impl_->dispatcher.dispatch(name, body, [shared](commands::CommandResult result) {
      (*shared)(reply_from(std::move(result)));
    });
    // A false from dispatch is taken to mean an unknown name, and the shared callback then carries
    // the 404.
    if (!handled) (*shared)(error_reply(404, commands::not_found_text(name)));
  });
}

}  // namespace tavrin::shell
