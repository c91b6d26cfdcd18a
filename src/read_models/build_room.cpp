#include "read_models/build_room.hpp"

#include <exception>

#include "core/fresh_pages.hpp"
#include "read_models/report/activities.hpp"

namespace tavrin::storage {

BuildRoom::BuildRoom(std::size_t most) {
  if (most < LEAST) return;
  try {
    lists_.activities.reserve(most);
    lists_.items.reserve(most);
  } catch (const std::exception&) {
    // Only a guess from the takes' rows: a room the system will not give is left to the build.
    lists_ = {};
    return;
  }
  advise_huge_pages(lists_.activities.data(), most * sizeof(report::Activity));
  advise_huge_pages(lists_.items.data(), most * sizeof(report::EvidenceItem));
  maker_ = std::jthread([this] { make_ready(); });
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
  if (maker_.joinable()) add(report::most_activities(take));
}

void BuildRoom::add(std::size_t activities) {
  if (!maker_.joinable()) return;
  {
    std::lock_guard lock(lock_);
    known_ += activities;
  }
  counted_.notify_all();
}

report::ReadyLists BuildRoom::take() {
  end_reads();
  if (maker_.joinable()) maker_.join();
  return std::move(lists_);
}

void BuildRoom::make_ready() {
  const std::size_t most = lists_.activities.capacity();
  std::size_t ready = 0;
  while (true) {
    std::size_t known;
    {
      std::unique_lock lock(lock_);
      counted_.wait(lock, [&] { return std::min(known_, most) > ready || reads_done_; });
      // Once the reads are done the build begins, and makes the rest ready on threads of its own.
      if (reads_done_) return;
      known = std::min(known_, most);
    }
    touch_pages(lists_.activities.data(), ready * sizeof(report::Activity), known * sizeof(report::Activity));
    touch_pages(lists_.items.data(), ready * sizeof(report::EvidenceItem), known * sizeof(report::EvidenceItem));
    ready = known;
  }
}

}  // namespace tavrin::storage
