#include "read_models/build_room.hpp"

#include <atomic>
#include <exception>

#include "core/fresh_pages.hpp"

namespace tavrin::storage {

namespace {

constexpr std::size_t PAGE = 4096;

// Pages [from, to) of the block with a write that leaves their bytes as they were.
void touch(void* block, std::size_t from, std::size_t to) {
  char* const bytes = static_cast<char*>(block);
  for (std::size_t at = from / PAGE * PAGE; at < to; at += PAGE)
    std::atomic_ref<char>(bytes[at]).fetch_or(0, std::memory_order_relaxed);
}

}  // namespace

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

BuildRoom::~BuildRoom() {
  {
    std::lock_guard lock(lock_);
    reads_done_ = true;
  }
  counted_.notify_all();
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
  {
    std::lock_guard lock(lock_);
    reads_done_ = true;
  }
  counted_.notify_all();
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
    touch(lists_.activities.data(), ready * sizeof(report::Activity), known * sizeof(report::Activity));
    touch(lists_.items.data(), ready * sizeof(report::EvidenceItem), known * sizeof(report::EvidenceItem));
    ready = known;
  }
}

}  // namespace tavrin::storage
