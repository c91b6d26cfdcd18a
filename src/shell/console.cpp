#include "shell/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace tavrin::shell {
namespace {

std::atomic<bool> lines_to_stderr{false};

// Writes all of `text` to `fd`; gives up on an output that is gone (closed pipe, bad descriptor).
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

class ConsoleQueue {
 public:
  void push(std::string_view text, bool newline) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      const std::size_t size = text.size() + (newline ? 1 : 0);
      if (pending_.size() + size > CONSOLE_QUEUE_BYTES) {
        dropped_.fetch_add(1);
        ++unreported_;
        return;
      }
      was_empty = pending_.empty();
      pending_ += text;
      if (newline) pending_ += '\n';
      start_writer();
    }
    if (was_empty) wake_.notify_one();
  }

  void flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return pending_.empty() && !writing_; });
  }

  uint64_t dropped() const { return dropped_.load(); }

 private:
  // Started with the first line, under the lock; lives as long as the process.
  void start_writer() {
    if (started_) return;
    started_ = true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      started_ = false;  // tried again with the next line
      return;
    }
    // A program that returns from main (the command-line tool) still writes what it queued.
    std::atexit([] { flush_console(std::chrono::milliseconds(2'000)); });
  }

  void run() {
    std::string block;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        writing_ = false;
        drained_.notify_all();
        wake_.wait(lock, [this] { return !pending_.empty(); });
        if (uint64_t unreported = std::exchange(unreported_, 0); unreported > 0)
          pending_.insert(0, fmt::format("Tavrin Studio: {} write(s) to the output dropped; nobody read it in time\n",
                                         unreported));
        block.swap(pending_);
        writing_ = true;
      }
      write_all(lines_to_stderr.load(std::memory_order_relaxed) ? STDERR_FILENO : STDOUT_FILENO, block);
      block.clear();
      // A stalled output filled the queue once; its room is not kept for good.
      if (block.capacity() > CONSOLE_QUEUE_BYTES / 8) block.shrink_to_fit();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;
  uint64_t unreported_ = 0;
  std::atomic<uint64_t> dropped_{0};
  bool started_ = false;
  bool writing_ = false;
};

ConsoleQueue& queue() {
  // Never destroyed: the writer thread may still be inside a write while the process ends.
  static auto* instance = new ConsoleQueue();
  return *instance;
}

}  // namespace

void print_line(std::string_view text) { queue().push(text, true); }

void print_block(std::string_view text) { queue().push(text, false); }

void print_lines_to_standard_error() { lines_to_stderr.store(true, std::memory_order_relaxed); }

void flush_console(std::chrono::milliseconds limit) { queue().flush(limit); }

uint64_t dropped_console_writes() { return queue().dropped(); }

}  // namespace tavrin::shell
