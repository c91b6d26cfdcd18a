// `tavrin-cli capture [--port N] [--seconds S] [--events] [--watchdog-ms P --watchdog-ahead-ms A]`:
// runs live capture without a window
// against the app data folder's library, as start-up would (resume the open take, start the
// listener). Standard input takes commands, one per line: NAME or NAME {JSON}; each answer is
// written to standard output as "REPLY <json>" or "ERROR <text>". Ends at the end of standard
// input or after S seconds. With --events, interface events are printed to standard error.
// For tests, the silence watchdog can check every P ms with its clock A ms ahead, so that a
// silence of minutes is seen at once.
#include "app/current_take.hpp"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "app/derived_data.hpp"
#include "capture/app_state.hpp"
#include "capture/capture_listener.hpp"
#include "capture/persistence_worker.hpp"
#include "capture/take_lifecycle.hpp"
#include "cli_subcommands.hpp"
#include "shell/console.hpp"
#include "shell/logging.hpp"
#include "shell/platform_paths.hpp"
#include "shell/trace_writer.hpp"

namespace tavrin::cli {
namespace {

class CaptureEvents : public commands::EventSink {
 public:
  explicit CaptureEvents(bool print) : print_(print) {}
  void emit(std::string_view event, std::string json_payload) override {
    if (!print_) return;
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "{\"event\":\"%.*s\",\"payload\":%s}\n", static_cast<int>(event.size()), event.data(),
                 json_payload.c_str());
  }

 private:
  bool print_;
  std::mutex mutex_;
};

void say(const std::string& text) { shell::print_line(text); }

[[noreturn]] void finish(const BridgeMetrics& metrics) {
  // What capture took in is stored first; a kill is the only way to end sooner.
  capture_listener::finish_capture(metrics, {}, {});
  stop_derived_worker(std::chrono::milliseconds(500));
  // Capture threads are never joined: leave without unwinding under them.
  shell::flush_trace_lines();
  shell::flush_logs();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int capture(int argc, char** argv) {
  long port = capture_listener::CAPTURE_PORT;
  long seconds = 0;
  bool print_events = false;
  long watchdog_ms = 0, ahead_ms = 0;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--events") {
      print_events = true;
    } else if (arg == "--watchdog-ms" && i + 1 < argc) {
      watchdog_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--watchdog-ahead-ms" && i + 1 < argc) {
      ahead_ms = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::cerr << "usage: tavrin-cli capture [--port N] [--seconds S] [--events] [--watchdog-ms P] "
                   "[--watchdog-ahead-ms A]\n";
      return 2;
    }
  }
  if (port < 0 || port > 65535 || seconds < 0 || watchdog_ms < 0 || ahead_ms < 0) {
    std::cerr << "The port must be 0 to 65535 and the seconds and watchdog times 0 or more.\n";
    return 2;
  }

  static AppState app;
  if (auto library = open_library(app, shell::app_data_dir()); !library) {
    std::cerr << "Failed to initialize Tavrin Studio database: " << library.error() << '\n';
    return 1;
  }
  auto take = tavrin::resume_current_take(app);
  if (!take) {
    std::cerr << "Failed to resume or create active Tavrin Studio session: " << take.error() << '\n';
    return 1;
  }
  say("Active session ready -> session_id: " + capture_listener::optional_id(*take));

  static CaptureEvents events(print_events);
  capture_listener::WatchdogTiming watchdog;
  if (watchdog_ms > 0) watchdog.period = std::chrono::milliseconds(watchdog_ms);
  watchdog.ahead_ms = static_cast<uint64_t>(ahead_ms);
  // Derived data is kept as the program keeps it: by its background worker, never by a read.
  start_derived_worker(app);
  auto bound = capture_listener::start_capture_listener(app.connection, app.recent_events, app.session, app.storage,
                                                        events, app.metrics, static_cast<uint16_t>(port), watchdog,
                                                        app.derived);
  if (!bound) {
    std::cerr << bound.error() << '\n';
    return 1;
  }

  static commands::Dispatcher dispatcher({app, events}, [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  commands::register_all_commands(dispatcher);

  if (seconds > 0) {
    std::thread([seconds] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      finish(*app.metrics);
    }).detach();
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto space = line.find(' ');
    std::string name = line.substr(0, space);
    std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
    std::promise<commands::CommandResult> reply;
    auto answered = reply.get_future();
    if (!dispatcher.dispatch(name, args, [&reply](commands::CommandResult result) { reply.set_value(std::move(result)); })) {
      say("ERROR " + commands::not_found_text(name));
      continue;
    }
    auto result = answered.get();
    say(result ? "REPLY " + result->body : "ERROR " + result.error().message);
  }
  finish(*app.metrics);
}

}  // namespace tavrin::cli
