#include "commands/dispatcher.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"

namespace tavrin::commands {

Dispatcher::Dispatcher(CommandEnv env, TaskRunner run_task, std::size_t max_tasks_per_command)
    : env_(env), run_task_(std::move(run_task)), max_tasks_per_command_(std::max<std::size_t>(1, max_tasks_per_command)) {}

void Dispatcher::add(std::string_view name, Handler handler) {
  auto spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  handlers_[std::string(name)] = Entry{spec->mode, spec->max_args_bytes, std::move(handler), {}};
}

void Dispatcher::add_text(std::string_view name, TextHandler handler) {
  auto spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  handlers_[std::string(name)] = Entry{spec->mode, spec->max_args_bytes, {}, std::move(handler)};
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string args_too_long_text(std::string_view name, std::size_t size, std::size_t most) {
  return fmt::format("invalid args for command `{}`: {} bytes of arguments, more than the {} bytes it takes", name,
                     size, most);
}

std::expected<nlohmann::json, std::string> parse_command_args(std::string_view args_text) {
  if (args_text.empty()) return nlohmann::json::object();
  auto parsed = outside_json::parse(args_text);
  if (!parsed) return std::unexpected("command arguments are not readable JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("command arguments must be one JSON object"));
  return parsed;
}

CommandResult Dispatcher::call(const Entry& entry, const std::string& args_text, CommandEnv& env) {
  try {
    // Commands that read their arguments strictly (repeated keys refused) parse the text themselves.
    if (entry.text_handler) return entry.text_handler(args_text, env);
    auto args = parse_command_args(args_text);
    if (!args) return std::unexpected(CommandFailure{args.error()});
    return entry.handler(*args, env);
  } catch (const std::exception& error) {
    // A failing command never ends the process: its error goes back to the interface.
    return std::unexpected(CommandFailure{error.what()});
  }
}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Resolver resolve) {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) return false;
  const Entry& entry = found->second;
  // Refused before the text is copied or parsed: a huge path would otherwise be copied many times
  // over before the command could tell it is no path.
  if (args_json.size() > entry.max_args_bytes) {
    resolve(std::unexpected(CommandFailure{args_too_long_text(name, args_json.size(), entry.max_args_bytes)}));
    return true;
  }
  std::string args_text(args_json);
  if (entry.mode == Mode::Immediate) {
    resolve(call(entry, args_text, env_));
  } else {
    const std::string& lane_name = found->first;
    run_in_lane(lane_name, [this, &entry, &lane_name, args_text = std::move(args_text),
                            resolve = std::move(resolve)]() mutable {
      CommandResult result = call(entry, args_text, env_);
      std::function<void()> next;
      {
        std::lock_guard lock(lanes_mutex_);
        auto& lane = lanes_[lane_name];
        if (lane.waiting.empty()) {
          --lane.running;
        } else {
          next = std::move(lane.waiting.front());
          lane.waiting.pop_front();
        }
      }
      if (next) post_in_lane(lane_name, std::move(next));  // the lane keeps its place in the pool
      // Last: once the reply is out, the dispatcher may be gone (tavrin-cli ends with its reply).
      resolve(std::move(result));
    });
  }
  return true;
}

void Dispatcher::run_in_lane(const std::string& name, std::function<void()> job) {
  {
    std::lock_guard lock(lanes_mutex_);
    auto& lane = lanes_[name];
    if (lane.running >= max_tasks_per_command_) {
      lane.waiting.push_back(std::move(job));
      return;
    }
    ++lane.running;
  }
  post_in_lane(name, std::move(job));
}

void Dispatcher::post_in_lane(const std::string&, std::function<void()> job) { run_task_(std::move(job)); }

}  // namespace tavrin::commands
