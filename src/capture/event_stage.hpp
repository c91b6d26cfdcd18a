// Where the persistence worker keeps the events it took off the capture channel until they are
// stored. The channel holds 4,096 events, well under a second at full speed; while a batch is
// written (a slow disk, a busy machine) the worker goes on draining the channel into the stage, so
// the channel fills, and refuses events, only once the stage is full. Events wait packed (a knob
// turn ~260 bytes against ~1.5 KB as a `TavrinEvent`), so a full minute at 10,000 events/s holds
// ~170 MiB, and a stream of large snapshots is held under the byte bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "capture/telemetry_event.hpp"

namespace tavrin::capture_listener {

inline constexpr std::size_t STAGE_EVENTS = 655'360;  // over a minute at 10,000 events/s
inline constexpr std::size_t STAGE_BYTES = 512ull * 1024 * 1024;

class EventStage {
 public:
  explicit EventStage(std::size_t max_events = STAGE_EVENTS, std::size_t max_bytes = STAGE_BYTES)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // Waits until the stage has room, and says for how many more events (at least one).
  std::size_t wait_for_room();
  // Adds the events, oldest first, and empties `events`. Room is not checked: whoever puts asks
  // wait_for_room first (a put may pass the byte bound by the events of that one put).
  void put(std::vector<TavrinEvent>& events);
  // Nothing more will be put: take hands out what is left, then reports the end.
  void close();
  // Waits for events and moves up to `max` of them onto `out`, oldest first; false once the stage
  // is closed and empty. With `wait` false, takes only what is there now (false when nothing is).
  bool take(std::vector<TavrinEvent>& out, std::size_t max, bool wait = true);

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  bool has_room() const { return records_.size() < max_events_ && bytes_ < max_bytes_; }

  mutable std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable emptied_;
  std::deque<std::string> records_;
  std::size_t bytes_ = 0;
  const std::size_t max_events_;
  const std::size_t max_bytes_;
  bool closed_ = false;
};

}  // namespace tavrin::capture_listener
