// One road from both doors to the core: a command arrives with its name and JSON body, runs off
// the caller's thread (immediate commands in order on the command thread, task commands on the
// worker pool, shell services here), and its reply goes back through the door's callback.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/dispatcher.hpp"
#include "shell/command_authority.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::shell {

enum class Door { Window, Loopback };

// What a door sends back: an HTTP-like status, a content type and the body.
struct IpcReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body = "null";
  std::optional<commands::FileBody> file;  // sent in place of `body` when set
};

using ReplyFn = std::function<void(IpcReply)>;

IpcReply reply_from(commands::CommandResult result);
IpcReply error_reply(int status, std::string text);

// Fills the dispatcher with every command; start-up passes the one list that knows them all.
using RegisterCommands = std::function<void(commands::Dispatcher&)>;

class CommandRouter {
 public:
  // Without an authority the program's own (built from the same constants as the context's).
  CommandRouter(AppState& app, commands::EventSink& events, size_t workers, const RegisterCommands& register_commands,
                std::shared_ptr<const config::CommandAuthority> authority = nullptr);
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  // Returns at once; `reply` is called exactly once, on whichever thread finished the work. The
  // call is checked against the command authority before anything runs.
  void submit(Door door, const config::Caller& caller, std::string name, std::string body, ReplyFn reply);

  commands::Dispatcher& dispatcher();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes a command name taken from a request path ("plugin%3Aapp%7Cversion").
std::string decode_command_name(std::string_view raw);

}  // namespace tavrin::shell
