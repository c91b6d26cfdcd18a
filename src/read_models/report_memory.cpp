#include "read_models/report_memory.hpp"

#include <malloc.h>

#include <utility>

namespace tavrin::storage {

ReportMemory::ReportMemory(std::function<void()> let_go, std::chrono::milliseconds idle)
    : let_go_(std::move(let_go)), idle_(idle), watcher_([this](std::stop_token stop) { watch(stop); }) {}

ReportMemory::~ReportMemory() {
  watcher_.request_stop();
  watcher_.join();
}

ReportMemory::Use::Use(ReportMemory& memory) : memory_(memory) {
  std::lock_guard lock(memory_.lock_);
  ++memory_.uses_;
  memory_.held_ = true;
  // A read after the close is the screen open again: kept until its next close or idle.
  memory_.closed_ = false;
}

ReportMemory::Use::~Use() {
  {
    std::lock_guard lock(memory_.lock_);
    --memory_.uses_;
    memory_.last_end_ = Clock::now();
  }
  memory_.changed_.notify_all();
}

void ReportMemory::closed() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::size_t ReportMemory::times_let_go() const {
  std::lock_guard lock(lock_);
  return times_;
}

void ReportMemory::watch(std::stop_token stop) {
  std::unique_lock lock(lock_);
  while (!stop.stop_requested()) {
    if (!held_ || uses_ > 0) {
      changed_.wait(lock, stop, [&] { return held_ && uses_ == 0; });
      continue;
    }
    const auto due = last_end_ + idle_;
    if (!closed_ && Clock::now() < due) {
      changed_.wait_until(lock, stop, due, [&] { return closed_ || uses_ > 0; });
      continue;
    }
    held_ = false;
    closed_ = false;
    lock.unlock();
    let_go_();
    // The report's lists were many blocks across the readers' heaps: glibc keeps such free pages
    // unless asked.
    ::malloc_trim(0);
    lock.lock();
    ++times_;
  }
}

}  // namespace tavrin::storage
