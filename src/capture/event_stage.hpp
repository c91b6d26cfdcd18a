// Where the persistence worker keeps the events it took off the capture channel until they are
// stored. The channel holds 4,096 events, well under a second at full speed; while a batch is
// written (a slow disk, a busy machine) the worker goes on draining the channel into the stage, so
// the channel fills, and refuses events, only once the stage is full. Events wait packed (a knob
// turn ~260 bytes against ~1.5 KB as a `TavrinEvent`), so a full minute at 10,000 events/s holds
// ~170 MiB, and a stream of large snapshots is held under the byte bound.
//
// The records lie end to end in chunks of CHUNK_BYTES, and the putting and taking sides pack and
// unpack in buffers of their own that keep their room: moving events in and out allocates once per
// chunk, never per event. An allocation per event put the drain behind the allocator's lock, against
// the writer freeing a stored turn, while the channel filled.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/telemetry_event.hpp"

namespace tavrin::capture_listener {

inline constexpr std::size_t STAGE_EVENTS = 655'360;  // over a minute at 10,000 events/s
inline constexpr std::size_t STAGE_BYTES = 512ull * 1024 * 1024;

// One thread puts and one thread takes (the drain and the writer).
class EventStage {
 public:
  static constexpr std::size_t CHUNK_BYTES = 256 * 1024;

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
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t begin = 0;  // the oldest record not yet taken
    std::size_t end = 0;    // where the next record goes
  };

  bool has_room() const { return records_ < max_events_ && bytes_ < max_bytes_; }
  // The chunk the next record of `size` bytes goes at the end of.
  Chunk& chunk_for(std::size_t size);
  // Drops the emptied chunks at the front, keeping a few for reuse.
  void drop_taken_chunks();

  mutable std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable emptied_;
  std::deque<Chunk> chunks_;
  std::vector<Chunk> spare_;
  std::size_t records_ = 0;
  std::size_t bytes_ = 0;
  const std::size_t max_events_;
  const std::size_t max_bytes_;
  bool closed_ = false;
  std::string packing_;  // the putting side's
  std::string taking_;   // the taking side's
};

}  // namespace tavrin::capture_listener
