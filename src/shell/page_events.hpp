// The window's events on their way to the page. Senders on any thread only queue; the main thread
// hands everything queued to the page as one batch, and the next one only once the page has run
// the last, so a page busy drawing is never sent more than it can take and a fast capture costs
// one evaluation per batch instead of one per event. The queue is bounded: when the page falls
// further behind, what waits is dropped and the page is told to read its state again instead.
// Header-only: the window library compiles it where it delivers, the tests where they check it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavrin::shell {

// What a page is sent in place of the events it missed: {"missed": N}.
inline constexpr std::string_view EVENTS_MISSED = "tavrin://events-missed";

// The body of the one function that hands the page a batch (its argument `batch`, from take_batch).
// Its text never changes: a script text per batch is compiled and kept by the page's engine for
// each new text, so a fast capture's confirmations grew the web process steadily.
inline constexpr std::string_view DELIVER_BATCH_FUNCTION =
    "const emit = window.__tavrinEmit;"
    "if (emit) for (const [name, payload] of JSON.parse(batch)) emit(name, payload);";

// As much as door 2 lets one event stream fall behind.
inline constexpr std::size_t PAGE_EVENT_QUEUE_BYTES = 8 * 1024 * 1024;

class PageEventQueue {
 public:
  explicit PageEventQueue(std::size_t max_bytes = PAGE_EVENT_QUEUE_BYTES) : max_bytes_(max_bytes) {}

  // Any thread; never waits on the page. True when the caller must arrange a delivery (none is
  // scheduled or running); otherwise the running one picks this event up.
  bool push(std::string name, std::string payload_json) {
    std::lock_guard lock(mutex_);
    const std::size_t size = name.size() + payload_json.size();
    if (bytes_ + size > max_bytes_) {
      // Everything waiting goes at once, so the page learns of the gap before anything after it.
      missed_ += queued_.size() + 1;
      queued_.clear();
      bytes_ = 0;
    } else {
      queued_.push_back({std::move(name), std::move(payload_json)});
      bytes_ += size;
    }
    return !std::exchange(delivering_, true);
  }

  // Main thread: every waiting event in order (the missed notice first) as one JSON text,
  // [[name, payload], ...], for DELIVER_BATCH_FUNCTION; or nothing when nothing waits, which ends
  // the delivery. Call `delivered` once the page has run a batch.
  std::optional<std::string> take_batch() {
    std::deque<Event> events;
    std::size_t missed = 0;
    {
      std::lock_guard lock(mutex_);
      if (queued_.empty() && missed_ == 0) {
        delivering_ = false;
        return std::nullopt;
      }
      events.swap(queued_);
      bytes_ = 0;
      missed = std::exchange(missed_, 0);
    }
    std::string batch = "[";
    auto add = [&batch](std::string_view name, std::string_view payload) {
      if (batch.size() > 1) batch += ',';
      batch += '[';
      batch += nlohmann::json(name).dump();
      batch += ',';
      batch += payload.empty() ? std::string_view("null") : payload;
      batch += ']';
    };
    if (missed > 0) add(EVENTS_MISSED, "{\"missed\":" + std::to_string(missed) + "}");
    for (const auto& event : events) add(event.name, event.payload);
    batch += ']';
    return batch;
  }

  // Main thread: the page ran the last batch (or could not). True when more waits to be taken.
  bool delivered() {
    std::lock_guard lock(mutex_);
    if (!queued_.empty() || missed_ > 0) return true;
    delivering_ = false;
    return false;
  }

 private:
  struct Event {
    std::string name;
    std::string payload;
  };

  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::deque<Event> queued_;
  std::size_t bytes_ = 0;
  std::size_t missed_ = 0;
  bool delivering_ = false;
};

}  // namespace tavrin::shell
