// The command dispatcher: matches a command name against the table, runs the registered
// function inline (immediate) or on the worker pool (task), and answers exactly once.
#pragma once

#include <expected>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/command_table.hpp"
#include "core/regular_file.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::commands {

// Raw bytes read from an open file while they are sent (a mix can be gigabytes): every door
// streams them, so memory does not grow with the file.
struct FileBody {
  std::shared_ptr<const regular_file::OpenFile> file;
  std::uint64_t size = 0;
};

// A successful reply: JSON text, or raw bytes for the few commands that answer with bytes (in
// `body`, or in `file` when set).
struct CommandReply {
  std::string body = "null";
  bool raw_bytes = false;
  std::optional<FileBody> file;
};

// A failed reply: a text (usually a coded CommandError text) or a JSON object text (ShareError).
struct CommandFailure {
  std::string message;
  bool is_json_object = false;
};

using CommandResult = std::expected<CommandReply, CommandFailure>;
using Resolver = std::function<void(CommandResult)>;

// Sends named events to the interface; the desktop shell and the CLI each provide one.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string json_payload) = 0;
  // false when no page or client listens to `event`: its payload need not be built at all.
  virtual bool has_listener(std::string_view /*event*/) const { return true; }
};

// What the shell hands to every command besides its arguments.
struct CommandEnv {
  AppState& app;
  EventSink& events;
};

using Handler = std::function<CommandResult(const nlohmann::json& args, CommandEnv& env)>;
// For the few commands whose reader must see the argument text itself: one that refuses a
// duplicated key cannot work on a parsed object, which has already dropped the first copy.
using TextHandler = std::function<CommandResult(std::string_view args_text, CommandEnv& env)>;
using TaskRunner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  // `max_tasks_per_command`: how many tasks of one command run at once; more wait their turn, so
  // one kind of slow command cannot hold every worker of the pool.
  Dispatcher(CommandEnv env, TaskRunner run_task,
             std::size_t max_tasks_per_command = std::numeric_limits<std::size_t>::max());

  // Registers a command of the table; a name outside the table is a programming error.
  void add(std::string_view name, Handler handler);
  void add_text(std::string_view name, TextHandler handler);

  // Returns false when the name is not a registered command (the caller answers
  // "Command {} not found"); otherwise answers through the resolver exactly once.
  bool dispatch(std::string_view name, std::string_view args_json, Resolver resolve);

 private:
  struct Entry {
    Mode mode;
    std::size_t max_args_bytes;
    Handler handler;
    TextHandler text_handler;
  };
  static CommandResult call(const Entry& entry, const std::string& args_text, CommandEnv& env);
  struct Lane {
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };
  void run_in_lane(const std::string& name, std::function<void()> job);
  void post_in_lane(const std::string& name, std::function<void()> job);

  CommandEnv env_;
  TaskRunner run_task_;
  std::size_t max_tasks_per_command_;
  std::map<std::string, Entry, std::less<>> handlers_;
  std::mutex lanes_mutex_;
  std::map<std::string, Lane, std::less<>> lanes_;
};

std::string not_found_text(std::string_view name);
// The refusal of argument text longer than the command takes, the same from every door.
std::string args_too_long_text(std::string_view name, std::size_t size, std::size_t most);

// A command's argument text as one JSON object ("" is {}), or the refusal naming the cause.
std::expected<nlohmann::json, std::string> parse_command_args(std::string_view args_text);

}  // namespace tavrin::commands
