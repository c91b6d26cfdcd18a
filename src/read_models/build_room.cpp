#include "read_models/build_room.hpp"

#include <algorithm>
#include <exception>

#include "core/fresh_pages.hpp"
#include "read_models/report/activities.hpp"

namespace tavrin::storage {

BuildRoom::BuildRoom(std::size_t most, std::size_t makers) {
  if (most < LEAST) return;
  try {
    lists_.activities.reserve(most);
    lists_.items.reserve(most);
  } catch (const std::exception&) {
    // Only a guess from the takes' rows: a room the system will not give is left to the build.
    lists_ = {};
    return;
  }
  for (std::size_t k = 0; k < std::max<std::size_t>(makers, 1); ++k) makers_.emplace_back([this] { make_ready(); });
}

BuildRoom::~BuildRoom() { end_reads(); }

void BuildRoom::end_reads() {
  {
    std::lock_guard lock(lock_);
    reads_done_ = true;
  }
  counted_.notify_all();
}

void BuildRoom::add(const report::CaptureRecord& take) {
  // Counted only while the room is made: a walk of the take's events.
  if (!makers_.empty()) add(report::most_activities(take));
}

void BuildRoom::add(std::size_t activities) {
  if (makers_.empty()) return;
  {
    std::lock_guard lock(lock_);
    known_ += activities;
  }
  counted_.notify_all();
}

report::ReadyLists BuildRoom::take() {
  end_reads();
  makers_.clear();
  return std::move(lists_);
}

void BuildRoom::make_ready() {
  const std::size_t most = lists_.activities.capacity();
  while (true) {
    std::size_t from, to;
    {
      std::unique_lock lock(lock_);
      counted_.wait(lock, [&] { return std::min(known_, most) > handed_ || reads_done_; });
      // Once the reads are done the build begins, and makes the rest ready on threads of its own.
      if (reads_done_) return;
      // A step at a time: where first touches are slow the makers fall behind the reads, and the
      // build must not wait for their backlog (seconds).
      from = handed_;
      to = handed_ = std::min({known_, most, handed_ + STEP});
    }
    touch_pages(lists_.activities.data(), from * sizeof(report::Activity), to * sizeof(report::Activity));
    touch_pages(lists_.items.data(), from * sizeof(report::EvidenceItem), to * sizeof(report::EvidenceItem));
  }
}

}  // namespace tavrin::storage
