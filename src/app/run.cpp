/*
 * Takes the program from its arguments to the end of the process, with a window or, under --serve,
 * a loopback door for a browser. run() builds the long-lived state first; run_setup_hook then
 * opens the library, resumes the take, and starts the derived worker and the capture listener,
 * each step relying on the ones before. Only then does a door open and the GLib main loop run. On
 * the way out share requests are cancelled, the door is stopped, capture is drained and the
 * derived worker stopped, before finish() ends the process.
 */
#include "app/run.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/current_take.hpp"
#include "app/derived_data.hpp"
#include "app/library_setup.hpp"
#include "app/register_commands.hpp"
#include "app/serum_preset_observer.hpp"
#include "capture/app_state.hpp"
#include "capture/capture_listener.hpp"
#include "capture/persistence_worker.hpp"
#include "core/command_error.hpp"
#include "organize/organize_date_repair.hpp"
#include "setup/launch_with_ableton.hpp"
#include "setup/script_install.hpp"
#include "setup/updates_restart.hpp"
#include "shell/app_context.hpp"
#include "shell/close_to_tray.hpp"
#include "shell/console.hpp"
#include "shell/command_router.hpp"
#include "shell/desktop.hpp"
#include "shell/event_interest.hpp"
#include "shell/freed_memory.hpp"
#include "shell/live_opened.hpp"
#include "shell/logging.hpp"
#include "shell/loopback_door.hpp"
#include "shell/main_thread.hpp"
#include "shell/managed_state.hpp"
#include "shell/platform_paths.hpp"
#include "shell/resource_dir.hpp"
#include "sharing/share_http.hpp"
#include "sharing/share_state.hpp"
#include "shell/second_instance.hpp"
#include "core/private_paths.hpp"
#include "shell/trace_writer.hpp"
#include "store/sqlite.hpp"

namespace tavrin {
namespace {

constexpr size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct Options {
  bool serve = false;
  int port = 0;
  bool from_ableton = false;
  uint16_t capture_port = shell::CAPTURE_PORT;
  std::optional<std::string> bad_argument;
};

// Collects the options without acting on them: a malformed port is only remembered, and run()
// reports it. Arguments it does not know are ignored, and a plain --serve leaves the port as it
// is, 0 by default.
Options parse_options(int argc, char** argv) {
  Options options;
  options.from_ableton = launch_with_ableton::launched_from_ableton(std::vector<std::string>(argv, argv + argc));
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg.starts_with("--serve=")) {
      options.serve = true;
      auto digits = arg.substr(8);
      int port = 0;
      // At most five digits keeps std::stoi far from overflow. "--serve=8080" yields 8080;
      // "--serve=70000" passes this check and is refused by the range test below, as is
      // "--serve=0".
      bool valid = !digits.empty() && digits.size() <= 5;
      for (char c : digits) valid = valid && c >= '0' && c <= '9';
      if (valid) port = std::stoi(std::string(digits));
      if (!valid || port < 1 || port > 65535) options.bad_argument = std::string(arg);
      options.port = port;
    }
  }
  return options;
}

// Ends a start that cannot go on, with status 1. _Exit skips destructors and exit handlers, so
// logs and streams are flushed by hand first. The precision in the format is needed because a
// string_view need not end in a null byte.
[[noreturn]] void stop(std::string_view message, std::string_view error = {}) {
  if (error.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(error.size()), error.data());
  }
  shell::flush_logs();
  std::fflush(nullptr);
  std::_Exit(1);
}

// Events reach the page through whichever door is open, and only where something listens.
class ShellEvents : public commands::EventSink {
 public:
  // Each door is checked separately. Until run() opens one of them, window_open is false and
  // loopback is null, so events raised during set-up go to no page.
  void emit(std::string_view event, std::string json_payload) override {
    if (window_listens(event)) shell::desktop()->emit_to_page(std::string(event), json_payload);
    if (loopback) loopback->broadcast(event, json_payload);
  }
  bool has_listener(std::string_view event) const override {
    return window_listens(event) || (loopback && loopback->has_listener(event));
  }
  bool window_listens(std::string_view event) const {
    return window_open && shell::window_page_interest().contains(event);
  }
  bool window_open = false;
  shell::LoopbackDoor* loopback = nullptr;
};

// Built on a thread of its own with an 8 MiB stack, off the main thread's stack.
config::AppContext build_context_on_big_stack() {
  // Lives on the caller's stack and is filled by the other thread; the join below must come before
  // the result is read or this function returns. It starts as an error, so a result that was never
  // written cannot pass for a context.
  struct Job {
    std::expected<config::AppContext, std::string> result = std::unexpected(std::string("not built"));
  } job;
  // Plain pthreads, because std::thread offers no way to choose the stack size.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_STACK_BYTES);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = config::build_app_context(shell::embedded_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.result.error().c_str());
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return *job.result;
}

// Exit is a normal end, for which run() finishes with status 0. Failures travel separately, as the
// error text or through stop().
enum class SetupOutcome { Continue, Exit };

// The set-up hook, in start-up order. Returns Exit when the user declined a second copy.
std::expected<SetupOutcome, std::string> run_setup_hook(AppState& app, const Options& options, bool windowed,
                                                        const config::AppContext& context,
                                                        close_to_tray::CloseToTray& keep_in_tray,
                                                        commands::EventSink& events) {
  auto log = shell::logger();
  log->info("Starting Tavrin Studio backend... (PID {})", getpid());

  // Asked before this hook touches the data folder, the library or the capture port, so a declined
  // copy leaves them alone.
  if (!shell::confirm_second_instance(windowed, options.capture_port)) {
    log->info("Second instance declined by the user — exiting.");
    return SetupOutcome::Exit;
  }

  auto app_data = shell::app_data_dir();
  {
    auto journal = app_data / "organize";
    try {
      // The journal path is captured by value because the detached thread can outlive this hook.
      // If the thread cannot be started, the program stops.
      std::thread([journal] {
        if (uint64_t changed = organize_execute::repair_dates(journal); changed > 0)
          shell::logger()->info("Organize: gave {} set(s) their original dates back", changed);
      }).detach();
    } catch (const std::system_error& error) {
      stop("failed to spawn thread", error.what());
    }
  }

  // Under --serve no desktop was loaded, so the icon and tray steps apply to the window only.
  if (windowed) {
    auto resources = shell::resource_dir();
    if (!resources) stop("Tavrin Studio requires a default window icon for the system tray", resources.error());
    auto icon = *resources / "icons" / "128x128.png";
    std::error_code missing;
    if (!std::filesystem::is_regular_file(icon, missing))
      stop("Tavrin Studio requires a default window icon for the system tray", icon.string());
    if (auto set = shell::desktop()->set_default_icon(context.default_window_icon); !set)
      stop("Tavrin Studio requires a default window icon for the system tray", set.error());
    if (auto tray = shell::desktop()->build_tray(icon); !tray) return std::unexpected(tray.error());
  }

  std::error_code error = private_paths::create_private_directories(app_data);
  if (error) stop("Failed to create app data directory", os_error_text(error));

  std::error_code exe_error;
  // On Linux this link names the running executable. Failing to read or record it costs only a
  // warning, and start-up goes on.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", exe_error);
  if (exe_error) {
    log->warn("Tavrin Studio: could not find its own executable: {}", os_error_text(exe_error));
  } else if (auto recorded = launch_with_ableton::refresh_exe(app_data, exe.native()); !recorded) {
    log->warn("Tavrin Studio: could not record the launch path: {}", recorded.error());
  }
  if (options.from_ableton) log->info("Tavrin Studio: opened by Ableton.");

  // Read afresh each time: the switch in Settings may have changed since start-up.
  shell::set_ableton_opened([app_data] {
    if (!launch_with_ableton::read(app_data).open_with_ableton) return;
    shell::logger()->info("Tavrin Studio: Ableton started; showing the window.");
    // Window work is posted to the main thread. The null check covers --serve, where
    // load_desktop() was not called.
    shell::post_to_main([] {
      if (auto* window = shell::desktop()) window->show_main_window();
    });
  });

  // Loads into the object that run() has already passed to shell::manage, so the settings reach
  // its other holders without replacing it.
  close_to_tray::CloseToTray::load(keep_in_tray, app_data);

  auto library = open_library(app, app_data);
  if (!library) stop(library.error());
  log->info("SQLite database initialized at \"{}\"", library->string());

  setup::check_and_repair_installed_script(app);

  // Needs the storage handle that open_library configured, and comes before the listener so that
  // capture finds a current take in memory.
  auto take = resume_current_take(app);
  if (!take) stop("Failed to resume or create active Tavrin Studio session", take.error());
  if (*take) {
    log->info("Active session ready -> session_id: Some(\"{}\")", **take);
  } else {
    log->info("Active session ready -> session_id: None");
  }

  // Must precede the listener: this call sets app.derived, which is passed to
  // start_capture_listener below.
  start_derived_worker(app);

  log->info("Starting capture listener on 127.0.0.1:{}", options.capture_port);
  auto listener = capture_listener::start_capture_listener(app.connection, app.recent_events, app.session, app.storage,
                                                          events, app.metrics, options.capture_port, {}, app.derived);
  if (!listener) return std::unexpected(listener.error());

  serum_preset_observer::start_serum_preset_observer();
  return SetupOutcome::Continue;
}

// How long an ending program waits for door 2's connections to finish (SIGTERM must end the
// program within 2 s).
constexpr std::chrono::milliseconds LOOPBACK_STOP_WAIT{1'000};
// And for the worker of derived data to end its step.
constexpr std::chrono::milliseconds DERIVED_STOP_WAIT{500};

// Stops the door on a helper thread and waits at most `wait`. After a timeout that thread still
// uses both the door and the promise, so the door must outlive this call; run() keeps it in a
// static, and the promise is shared.
void stop_within(shell::LoopbackDoor& door, std::chrono::milliseconds wait) {
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([&door, stopped] {
    door.stop();
    stopped->set_value();
  }).detach();
  if (done.wait_for(wait) == std::future_status::timeout)
    shell::logger()->warn("Tavrin Studio: ending while door 2 still answers a request");
}

[[noreturn]] void finish(int status) {
  // Capture threads are never joined: the process ends without unwinding under them.
  shell::flush_trace_lines();
  shell::flush_logs();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

// Ends in finish() or stop(), so control does not come back to the caller. Objects that threads
// may still use at that point are static or shared.
int run(int argc, char** argv, uint16_t capture_port) {
  // Writing to a closed pipe or socket then returns an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  shell::map_large_blocks_apart();
  sqlite::leave_memory_uncounted();
  shell::mark_main_thread();
  // Copied before open_display(), which receives pointers to argc and argv and could change them.
  std::vector<std::string> original_arguments(argv, argv + argc);  // a restart after an update reuses them
  Options options = parse_options(argc, argv);
  options.capture_port = capture_port;
  if (options.bad_argument) stop("Invalid port in " + *options.bad_argument, "use --serve or --serve=PORT (1-65535)");

  // The shared handles; the set-up hook and the commands reach the very same values.
  static AppState app;

  if (auto logging = shell::init_logging(shell::log_dir()); !logging)
    std::fprintf(stderr, "Tavrin Studio: logging to standard output only: %s\n", logging.error().c_str());

  bool windowed = !options.serve;
  if (windowed) {
    auto window = shell::load_desktop();
    if (!window) stop("Tavrin Studio could not load its window", window.error());
    if (!(*window)->open_display(&argc, &argv))
      stop("Tavrin Studio could not open a window (no display). Start it with --serve to use a browser instead");
  }

  auto keep_in_tray = std::make_shared<close_to_tray::CloseToTray>();
  static config::AppContext context = build_context_on_big_stack();
  context.assets->setup();

  shell::manage(updates::program_updater_state(context.config.updater, original_arguments), "UpdaterState");
  shell::manage(keep_in_tray, "CloseToTray");
  shell::manage(std::make_shared<share_commands::ShareState>(), "ShareState");

  static ShellEvents events;
  // hardware_concurrency() may return 0 when the count is unknown. The router gets at least 4: 0
  // or 2 cores give 4, 16 cores give 16.
  unsigned cores = std::thread::hardware_concurrency();
  // The authority is part of the static context, so the shared_ptr gets a deleter that does
  // nothing; a default one would delete memory that was not allocated on its own.
  static shell::CommandRouter router(app, events, cores ? std::max(4u, cores) : 4u, commands::register_all_commands,
                                     std::shared_ptr<const config::CommandAuthority>(&context.authority, [](auto*) {}));

  auto outcome = run_setup_hook(app, options, windowed, context, *keep_in_tray, events);
  if (!outcome) stop("error while running Tavrin Studio", "error encountered during setup hook: " + outcome.error());
  if (*outcome == SetupOutcome::Exit) finish(0);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The status is ignored here and read back at the very end through requested_exit_status().
  shell::set_exit_handler([loop](int) { g_main_loop_quit(loop); });
  // GLib calls this from the main loop, not inside the signal handler, so ordinary functions are
  // allowed. G_SOURCE_CONTINUE keeps it installed, which lets a second Ctrl+C cut short the wait
  // for capture.
  auto on_signal = [](gpointer) -> gboolean {
    shell::request_exit(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);

  static std::unique_ptr<shell::LoopbackDoor> loopback;
  if (windowed) {
    shell::desktop()->create_main_window(context.config.window, router);
    events.window_open = true;
  } else {
    loopback = std::make_unique<shell::LoopbackDoor>(router, shell::generate_token());
    auto port = loopback->start(options.port);
    if (!port) stop("Tavrin Studio could not serve the interface", port.error());
    // Set only after start() succeeded, so events are not broadcast through a door that failed to
    // open.
    events.loopback = loopback.get();
    shell::print_line("Tavrin Studio serving at " + loopback->page_url());
  }

  updates::forget_replaced_versions();  // this start succeeded: no going back is needed
  check_take_figures_in_background(app);
  shell::set_main_loop_running(true);
  g_main_loop_run(loop);
  shell::set_main_loop_running(false);
  // Share requests in flight end now instead of at their deadlines, so their commands answer;
  // whatever else door 2 still runs gets a moment, then the program ends all the same.
  share_client::cancel_all_requests();
  if (loopback) stop_within(*loopback, LOOPBACK_STOP_WAIT);
  // What capture took in is stored before the program ends, however long a backlog takes. The main
  // loop keeps turning meanwhile (the window, the tray and signals still answer); quitting again
  // ends the wait, and the log says what that lost.
  std::atomic<bool> quit_again = false;
  // Replaces the handler that quits the main loop, which has already ended. Capturing a local by
  // reference holds because run() does not return after this.
  shell::set_exit_handler([&quit_again](int) { quit_again = true; });
  // The last callback handles pending main-loop work without blocking, then answers whether to
  // give up; a quit handled in that pass counts in the same answer.
  capture_listener::finish_capture(
      *app.metrics, capture_listener::tell_quit_progress(events),
      [&quit_again] {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        return quit_again.load();
      });
  // Comes after capture has finished, so the worker is still there while the backlog is stored.
  stop_derived_worker(DERIVED_STOP_WAIT);
  if (uint64_t dropped = app.metrics->dropped_packets.load(); dropped > 0)
    shell::logger()->warn("Capture dropped {} event(s) in this run: its queue was full", dropped);
#ifdef TAVRIN_MEASURE_LOCK_HOLDS
  shell::logger()->info("Storage lock: longest hold {:.1f} ms (held at exit {:.1f} ms); the capture writer's longest wait {:.1f} ms",
                        app.storage->mutex.longest_hold_ms(), app.storage->mutex.current_hold_ms(),
                        app.storage->mutex.longest_writer_wait_ms());
#endif
  finish(shell::requested_exit_status());
}

}  // namespace tavrin
