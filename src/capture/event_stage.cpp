/*
 * Passes events from one thread to another as packed records in a queue of chunks. put packs into
 * its own buffer and then copies the records in under the mutex; take copies records out under it
 * and unpacks once it is released, so the lock covers byte copies and not the conversion of
 * events. records_ and bytes_ change along with the chunks, and both waits test them. The putting
 * side calls wait_for_room before each put, and close after the last.
 */
#include "capture/event_stage.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "capture/recent_events.hpp"

namespace tavrin::capture_listener {
namespace {

// A record in a chunk: its length (4 bytes), then the packed event.
using RecordLength = uint32_t;
constexpr std::size_t LENGTH_BYTES = sizeof(RecordLength);
// Emptied chunks kept for the next burst: enough that a steady stream reuses them.
constexpr std::size_t SPARE_CHUNKS = 2;
// A side's buffer grown past this by an unusual put or take (large snapshots) is let go after it.
constexpr std::size_t KEPT_BUFFER_BYTES = 4 * EventStage::CHUNK_BYTES;

// The whole record's size, its length prefix included: a 260-byte event gives 264. The prefix is
// copied out with memcpy because records lie end to end and may start at an unaligned address.
std::size_t record_at(const char* at) {
  RecordLength length;
  std::memcpy(&length, at, LENGTH_BYTES);
  return LENGTH_BYTES + length;
}

void let_go_if_large(std::string& buffer) {
  if (buffer.capacity() > KEPT_BUFFER_BYTES) std::string().swap(buffer);
}

}  // namespace

std::size_t EventStage::wait_for_room() {
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [&] { return has_room(); });
  return max_events_ - records_;
}

EventStage::Chunk& EventStage::chunk_for(std::size_t size) {
  // A record never spans two chunks, so a tail too short for it stays unused; a 300 KB record gets
  // a chunk of exactly its size.
  if (!chunks_.empty() && chunks_.back().capacity - chunks_.back().end >= size) return chunks_.back();
  if (size <= CHUNK_BYTES && !spare_.empty()) {
    chunks_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  } else {
    const std::size_t capacity = std::max(size, CHUNK_BYTES);
    chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(capacity), capacity});
  }
  return chunks_.back();
}

void EventStage::drop_taken_chunks() {
  while (!chunks_.empty() && chunks_.front().begin == chunks_.front().end) {
    if (chunks_.size() == 1) {
      // The last chunk stays in the queue and is rewound, so the next put fills it again from the
      // start.
      chunks_.front().begin = chunks_.front().end = 0;
      return;
    }
    Chunk emptied = std::move(chunks_.front());
    chunks_.pop_front();
    if (emptied.capacity == CHUNK_BYTES && spare_.size() < SPARE_CHUNKS) {
      emptied.begin = emptied.end = 0;
      spare_.push_back(std::move(emptied));
    }
  }
}

void EventStage::put(std::vector<TavrinEvent>& events) {
  if (events.empty()) return;
  // Packed before the lock is taken: the writer takes events meanwhile.
  packing_.clear();
  for (const auto& event : events) {
    const std::size_t at = packing_.size();
    packing_.append(LENGTH_BYTES, '\0');
    append_packed_event(event, packing_);
    const auto length = static_cast<RecordLength>(packing_.size() - at - LENGTH_BYTES);
    std::memcpy(packing_.data() + at, &length, LENGTH_BYTES);
  }
  events.clear();
  {
    std::lock_guard lock(mutex_);
    for (std::size_t at = 0; at < packing_.size();) {
      const std::size_t size = record_at(packing_.data() + at);
      Chunk& chunk = chunk_for(size);
      std::memcpy(chunk.bytes.get() + chunk.end, packing_.data() + at, size);
      chunk.end += size;
      bytes_ += size;
      ++records_;
      at += size;
    }
  }
  filled_.notify_one();
  let_go_if_large(packing_);
}

void EventStage::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  filled_.notify_all();
}

bool EventStage::take(std::vector<TavrinEvent>& out, std::size_t max, bool wait) {
  taking_.clear();
  {
    std::unique_lock lock(mutex_);
    if (wait) filled_.wait(lock, [&] { return records_ > 0 || closed_; });
    if (records_ == 0) return false;
    // Read before the counts fall: the putting side sleeps while the stage is full, so a take that
    // began with room has nobody to wake. If the stage is still full afterwards, the next take
    // signals again.
    const bool was_full = !has_room();
    for (std::size_t n = 0; n < max && records_ > 0; ++n) {
      // records_ > 0 means some chunk still holds a record; once the emptied ones are gone,
      // front() is that chunk.
      drop_taken_chunks();
      Chunk& chunk = chunks_.front();
      const std::size_t size = record_at(chunk.bytes.get() + chunk.begin);
      taking_.append(chunk.bytes.get() + chunk.begin, size);
      chunk.begin += size;
      bytes_ -= size;
      --records_;
    }
    drop_taken_chunks();
    if (was_full) emptied_.notify_one();
  }
  for (std::size_t at = 0; at < taking_.size();) {
    const std::size_t size = record_at(taking_.data() + at);
    out.push_back(unpack_event(std::string_view(taking_).substr(at + LENGTH_BYTES, size - LENGTH_BYTES)));
    at += size;
  }
  let_go_if_large(taking_);
  return true;
}

std::size_t EventStage::size() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::size_t EventStage::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tavrin::capture_listener
