#include "shell/console.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "shell/output_queue.hpp"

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

class ConsoleQueue final : public OutputQueue {
 public:
  void push(std::string_view text, bool newline) {
    OutputQueue::push([&] {
      if (pending_.size() + text.size() + (newline ? 1 : 0) > CONSOLE_QUEUE_BYTES) return false;
      pending_ += text;
      if (newline) pending_ += '\n';
      return true;
    });
  }

 private:
  bool has_pending() const override { return !pending_.empty(); }
  void take_pending() override { block_.swap(pending_); }

  void write_taken(uint64_t dropped) override {
    const int fd = lines_to_stderr.load(std::memory_order_relaxed) ? STDERR_FILENO : STDOUT_FILENO;
    if (dropped > 0)
      write_all(fd, fmt::format("Tavrin Studio: {} write(s) to the output dropped; nobody read it in time\n", dropped));
    write_all(fd, block_);
    block_.clear();
    // A stalled output filled the queue once; its room is not kept for good.
    if (block_.capacity() > CONSOLE_QUEUE_BYTES / 8) block_.shrink_to_fit();
  }

  // A program that returns from main (the command-line tool) still writes what it queued.
  void writer_started() override { std::atexit([] { flush_console(std::chrono::milliseconds(2'000)); }); }

  std::string pending_;
  std::string block_;  // the writer thread's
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
