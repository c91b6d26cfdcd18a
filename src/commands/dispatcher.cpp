#include "commands/dispatcher.hpp"

#include <fmt/format.h>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace tavrin::commands {

Dispatcher::Dispatcher(CommandEnv env, TaskRunner run_task) : env_(env), run_task_(std::move(run_task)) {}

void Dispatcher::add(std::string_view name, Handler handler) {
  auto spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  handlers_[std::string(name)] = Entry{spec->mode, std::move(handler), {}};
}

void Dispatcher::add_text(std::string_view name, TextHandler handler) {
  auto spec = find_command(name);
  if (!spec) throw std::logic_error(fmt::format("command {} is not in the command table", name));
  handlers_[std::string(name)] = Entry{spec->mode, {}, std::move(handler)};
}

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

CommandResult Dispatcher::call(const Entry& entry, const std::string& args_text, CommandEnv& env) {
  try {
    if (entry.text_handler) return entry.text_handler(args_text, env);
    nlohmann::json args = nlohmann::json::object();
    if (!args_text.empty()) {
      args = nlohmann::json::parse(args_text, nullptr, false);
      if (args.is_discarded() || !args.is_object())
        return std::unexpected(CommandFailure{"command arguments must be one JSON object"});
    }
    return entry.handler(args, env);
  } catch (const std::exception& error) {
    // A failing command never ends the process: its error goes back to the interface.
    return std::unexpected(CommandFailure{error.what()});
  }
}

bool Dispatcher::dispatch(std::string_view name, std::string_view args_json, Resolver resolve) {
  auto found = handlers_.find(name);
  if (found == handlers_.end()) return false;
  const Entry& entry = found->second;
  std::string args_text(args_json);
  if (entry.mode == Mode::Immediate) {
    resolve(call(entry, args_text, env_));
  } else {
    run_task_([this, &entry, args_text = std::move(args_text), resolve = std::move(resolve)]() mutable {
      resolve(call(entry, args_text, env_));
    });
  }
  return true;
}

}  // namespace tavrin::commands
