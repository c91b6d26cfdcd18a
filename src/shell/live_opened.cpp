/*
 * Holds one callback behind a mutex; the first registration stays until a reset.
 */
#include "shell/live_opened.hpp"

#include <memory>
#include <mutex>

namespace tavrin::shell {
namespace {

std::mutex slot_mutex;
std::shared_ptr<std::function<void()>> ABLETON_OPENED;

}  // namespace

void set_ableton_opened(std::function<void()> callback) {
  std::lock_guard lock(slot_mutex);
  if (!ABLETON_OPENED) ABLETON_OPENED = std::make_shared<std::function<void()>>(std::move(callback));
}

void reset_ableton_opened() {
  std::lock_guard lock(slot_mutex);
  ABLETON_OPENED.reset();
}

void notify_ableton_opened() {
  std::shared_ptr<std::function<void()>> callback;
  {
    std::lock_guard lock(slot_mutex);
    // The copied pointer keeps the callback alive if a reset empties the slot meanwhile, and
    // calling it after the lock ends lets it use this slot without deadlock.
    callback = ABLETON_OPENED;
  }
  if (callback && *callback) (*callback)();
}

}  // namespace tavrin::shell
