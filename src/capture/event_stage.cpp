#include "capture/event_stage.hpp"

#include "capture/recent_events.hpp"

namespace tavrin::capture_listener {
namespace {

std::size_t record_bytes(const std::string& record) { return sizeof(std::string) + record.capacity(); }

}  // namespace

std::size_t EventStage::wait_for_room() {
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [&] { return has_room(); });
  return max_events_ - records_.size();
}

void EventStage::put(std::vector<TavrinEvent>& events) {
  if (events.empty()) return;
  // Packed before the lock is taken: the writer takes events meanwhile.
  std::vector<std::string> packed;
  packed.reserve(events.size());
  for (const auto& event : events) packed.push_back(pack_event(event));
  events.clear();
  {
    std::lock_guard lock(mutex_);
    for (auto& record : packed) {
      bytes_ += record_bytes(record);
      records_.push_back(std::move(record));
    }
  }
  filled_.notify_one();
}

void EventStage::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  filled_.notify_all();
}

bool EventStage::take(std::vector<TavrinEvent>& out, std::size_t max, bool wait) {
  std::vector<std::string> taken;
  {
    std::unique_lock lock(mutex_);
    if (wait) filled_.wait(lock, [&] { return !records_.empty() || closed_; });
    if (records_.empty()) return false;
    bool was_full = !has_room();
    while (taken.size() < max && !records_.empty()) {
      bytes_ -= record_bytes(records_.front());
      taken.push_back(std::move(records_.front()));
      records_.pop_front();
    }
    if (was_full) emptied_.notify_one();
  }
  for (const auto& record : taken) out.push_back(unpack_event(record));
  return true;
}

std::size_t EventStage::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::size_t EventStage::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tavrin::capture_listener
