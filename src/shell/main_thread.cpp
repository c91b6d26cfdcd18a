/*
 * Closures cross to the main thread through GLib's default main context, while the recorded thread
 * id and the running flag let call_on_main in the header choose between a direct call and a wait.
 */
#include "shell/main_thread.hpp"

#include <atomic>
#include <thread>

#include <glib.h>

namespace tavrin::shell {
namespace {

std::atomic<bool> loop_running{false};
std::thread::id main_id;
std::atomic<int> exit_status{0};
std::function<void(int)> exit_handler;

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
  // Must stay one-shot: the closure is already deleted, so a second run would use freed memory.
  return G_SOURCE_REMOVE;
}

}  // namespace

void set_main_loop_running(bool running) { loop_running = running; }
bool main_loop_running() { return loop_running; }
void mark_main_thread() { main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void request_exit(int status) {
  exit_status = status;
  if (exit_handler) exit_handler(status);
}

int requested_exit_status() { return exit_status; }
void set_exit_handler(std::function<void(int)> handler) { exit_handler = std::move(handler); }

void post_to_main(std::function<void()> work) {
  if (!loop_running) {
    work();
    return;
  }
  // GLib carries only a pointer, so the closure moves to the heap and run_posted frees it. A
  // caller that already owns the default context gets it run before this returns.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                             nullptr);
}

}  // namespace tavrin::shell
