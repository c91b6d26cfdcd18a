/*
 * Moves events from many senders to one receiver through a deque guarded by one mutex. The sender
 * count and the receiver flag in the shared core tell each side when the other is gone. try_send
 * then answers Disconnected, while the waiting receive calls first drain what is left and then
 * report the end.
 */
#include "capture/event_channel.hpp"

namespace tavrin::capture_listener {

EventSender::EventSender(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

EventSender::EventSender(const EventSender& other) : core_(other.core_) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

// The sender count stays as it is: the moved-from sender's core_ becomes null, so its destructor
// does not count down.
EventSender::EventSender(EventSender&& other) noexcept : core_(std::move(other.core_)) {}

EventSender::~EventSender() {
  if (!core_) return;
  bool last = false;
  {
    std::lock_guard lock(core_->mutex);
    last = --core_->senders == 0;
  }
  // Wakes a receiver waiting on an empty queue, which would otherwise sleep on with no sender left
  // to notify it.
  if (last) core_->ready.notify_all();
}

SendOutcome EventSender::try_send(TavrinEvent event) const {
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return SendOutcome::Disconnected;
    if (core_->queue.size() >= core_->capacity) return SendOutcome::Full;
    core_->queue.push_back(std::move(event));
  }
  core_->ready.notify_one();
  return SendOutcome::Sent;
}

EventReceiver::~EventReceiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  core_->queue.clear();
}

std::optional<TavrinEvent> EventReceiver::recv() {
  std::unique_lock lock(core_->mutex);
  core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
  if (core_->queue.empty()) return std::nullopt;
  auto event = std::move(core_->queue.front());
  core_->queue.pop_front();
  return event;
}

std::optional<TavrinEvent> EventReceiver::try_recv() {
  std::lock_guard lock(core_->mutex);
  if (core_->queue.empty()) return std::nullopt;
  auto event = std::move(core_->queue.front());
  core_->queue.pop_front();
  return event;
}

bool EventReceiver::recv_some(std::vector<TavrinEvent>& out, std::size_t max) {
  std::unique_lock lock(core_->mutex);
  core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
  if (core_->queue.empty()) return false;
  // Takes only what is queued now: with 3 events and a max of 10 it hands over 3 without waiting
  // for more.
  for (std::size_t n = 0; n < max && !core_->queue.empty(); ++n) {
    out.push_back(std::move(core_->queue.front()));
    core_->queue.pop_front();
  }
  return true;
}

EventChannel make_event_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore>(capacity);
  return EventChannel{EventSender(core), EventReceiver(core)};
}

}  // namespace tavrin::capture_listener
