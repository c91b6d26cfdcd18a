// Handing work to the main thread, the only thread that may touch GTK, the window or the web view;
// the request that ends its loop.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace tavrin::shell {

// Set by the program while its main loop runs. Without a loop (command-line runner, tests)
// posted work runs at once on the calling thread.
void set_main_loop_running(bool running);
bool main_loop_running();
bool on_main_thread();
void mark_main_thread();

// Ends the main loop; `run` then ends the process with this status.
void request_exit(int status);
int requested_exit_status();
void set_exit_handler(std::function<void(int)> handler);

// Runs `work` on the main thread soon; never waits.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result (directly when already there).
// Never call it from a task that the main thread itself waits for.
template <class F>
auto call_on_main(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread() || !main_loop_running()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_main([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  return future.get();
}

}  // namespace tavrin::shell
