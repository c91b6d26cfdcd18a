// `tavrin-cli invoke NAME 'JSON'`: runs one command through the dispatcher against the app
// data folder, printing the reply (or the error text, exit 1) alone on standard output; trace
// lines and events (as JSON lines) go to standard error.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "capture/app_state.hpp"
#include "cli_subcommands.hpp"
#include "setup/updates_restart.hpp"
#include "shell/app_context.hpp"
#include "sharing/share_state.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/managed_state.hpp"
#include "shell/platform_paths.hpp"

namespace tavrin::cli {
namespace {

class StderrEvents : public commands::EventSink {
 public:
  void emit(std::string_view event, std::string json_payload) override {
    nlohmann::ordered_json line = {{"event", event}, {"payload", nlohmann::json::parse(json_payload, nullptr, false)}};
    std::lock_guard lock(mutex_);
    std::cerr << line.dump() << '\n';
  }

 private:
  std::mutex mutex_;
};

// Task commands run on threads of their own, every one joined before the invocation returns. A
// detached one could still be tearing down after its reply (its HTTP client's per-thread TLS state)
// while exit ran the TLS library's cleanup: both freed the same memory and the process aborted.
class TaskThreads {
 public:
  void start(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void join_all() {
    for (;;) {  // a task may start another one
      std::vector<std::thread> started;
      {
        std::lock_guard lock(mutex_);
        started.swap(threads_);
      }
      if (started.empty()) return;
      for (auto& thread : started) thread.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// A file reply copied to standard output in pieces; exit 1 when it cannot be read whole.
int copy_to_output(const commands::FileBody& body) {
  std::cout.flush();
  char piece[64 << 10];
  std::uint64_t offset = 0;
  while (offset < body.size) {
    ssize_t got = ::pread(body.file->get(), piece, sizeof piece, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 1;
    std::cout.write(piece, got);
    offset += static_cast<std::uint64_t>(got);
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace

int invoke(const std::string& name, const std::string& args_json) {
  AppState app;
  if (auto library = open_library(app, shell::app_data_dir()); !library) {
    std::cout << library.error() << '\n';
    return 1;
  }
  // The same managed state the program registers, so every command runs here too.
  auto keep_in_tray = std::make_shared<close_to_tray::CloseToTray>();
  close_to_tray::CloseToTray::load(*keep_in_tray, shell::app_data_dir());
  // The build's update settings; a finished install is not restarted from here.
  auto context = config::build_app_context({});
  auto updater_state = updates::program_updater_state(context ? context->config.updater : config::UpdaterSettings{}, {});
  updater_state->restart = [](const std::filesystem::path&) { return std::string("start Tavrin again to use it"); };
  shell::manage(updater_state, "UpdaterState");
  shell::manage(keep_in_tray, "CloseToTray");
  shell::manage(std::make_shared<share_commands::ShareState>(), "ShareState");
  StderrEvents events;
  TaskThreads tasks;
  commands::Dispatcher dispatcher({app, events}, [&tasks](std::function<void()> task) { tasks.start(std::move(task)); });
  commands::register_all_commands(dispatcher);
  // Every return below joins the tasks first, while the dispatcher and the state they use still live.
  struct JoinAtReturn {
    TaskThreads& tasks;
    ~JoinAtReturn() { tasks.join_all(); }
  } join_at_return{tasks};

  std::promise<commands::CommandResult> reply;
  auto answered = reply.get_future();
  bool handled = dispatcher.dispatch(name, args_json, [&reply](commands::CommandResult result) {
    reply.set_value(std::move(result));
  });
  if (!handled) {
    std::cout << commands::not_found_text(name) << '\n';
    return 1;
  }
  auto result = answered.get();
  if (!result) {
    std::cout << result.error().message << '\n';
    return 1;
  }
  if (result->file) return copy_to_output(*result->file);
  std::cout << result->body;
  if (!result->raw_bytes) std::cout << '\n';
  return 0;
}

}  // namespace tavrin::cli
