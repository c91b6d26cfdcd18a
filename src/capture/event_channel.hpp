// The bounded channel between the capture client threads (many senders) and the persistence
// worker (one receiver). Sending never waits: a full channel refuses the event.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/telemetry_event.hpp"

namespace tavrin::capture_listener {

inline constexpr std::size_t EVENT_CHANNEL_CAPACITY = 4'096;

enum class SendOutcome { Sent, Full, Disconnected };

namespace detail {

struct ChannelCore {
  explicit ChannelCore(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<TavrinEvent> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

// A sending side; copies share the channel. The channel closes when the last one goes.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::ChannelCore> core);
  EventSender(const EventSender& other);
  EventSender(EventSender&& other) noexcept;
  EventSender& operator=(const EventSender&) = delete;
  EventSender& operator=(EventSender&&) = delete;
  ~EventSender();

  SendOutcome try_send(TavrinEvent event) const;

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

// The one receiving side.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::ChannelCore> core) : core_(std::move(core)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver(const EventReceiver&) = delete;
  ~EventReceiver();

  // Waits for the next event; none once the channel is empty and every sender is gone.
  std::optional<TavrinEvent> recv();
  // The next event if one is waiting right now.
  std::optional<TavrinEvent> try_recv();
  // Waits for events and moves up to `max` of them, oldest first, onto `out`; false once the
  // channel is empty and every sender is gone.
  bool recv_some(std::vector<TavrinEvent>& out, std::size_t max);

 private:
  std::shared_ptr<detail::ChannelCore> core_;
};

struct EventChannel {
  EventSender sender;
  EventReceiver receiver;
};

EventChannel make_event_channel(std::size_t capacity = EVENT_CHANNEL_CAPACITY);

}  // namespace tavrin::capture_listener
