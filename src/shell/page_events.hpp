// The window's events on their way to the page. Senders on any thread only queue; the main thread
// hands everything queued to the page as one script, and the next one only once the page has run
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

  // Main thread: one script that hands the page every waiting event in order (the missed notice
  // first), or nothing when nothing waits, which ends the delivery. Call `delivered` once the
  // page has run a script.
  std::optional<std::string> take_script() {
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
    std::string script = "(function(emit){if(!emit)return;";
    auto call = [&script](std::string_view name, std::string_view payload) {
      script += "emit(";
      script += nlohmann::json(name).dump();
      script += ",";
      script += payload.empty() ? std::string_view("null") : payload;
      script += ");";
    };
    if (missed > 0) call(EVENTS_MISSED, "{\"missed\":" + std::to_string(missed) + "}");
    for (const auto& event : events) call(event.name, event.payload);
    script += "})(window.__tavrinEmit);";
    return script;
  }

  // Main thread: the page ran the last script (or could not). True when more waits to be taken.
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
