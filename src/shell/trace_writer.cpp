#include "shell/trace_writer.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "shell/console.hpp"

namespace tavrin::shell {
namespace {

constexpr std::chrono::milliseconds GATHER_PAUSE{10};
// What a queued value's text is counted as against the queue's byte bound (a knob turn's is ~900).
constexpr std::size_t JSON_TAIL_BYTES = 1024;

class TraceQueue {
 public:
  void push(std::string_view text, std::shared_ptr<const nlohmann::json> tail = nullptr) {
    bool was_empty;
    {
      std::lock_guard lock(mutex_);
      const std::size_t tail_bytes = tail ? JSON_TAIL_BYTES : 0;
      if (lines_ >= TRACE_QUEUE_LINES || pending_.size() + tail_bytes_ + text.size() + tail_bytes + 1 > TRACE_QUEUE_BYTES) {
        dropped_.fetch_add(1);
        unreported_ += 1;
        return;
      }
      was_empty = lines_ == 0;
      ++lines_;
      pending_ += text;
      if (tail) {
        tails_.push_back({pending_.size(), std::move(tail)});
        tail_bytes_ += tail_bytes;
      }
      pending_ += '\n';
      start_writer();
    }
    // The writer waits only for an empty queue; while it writes, lines gather for its next write.
    if (was_empty) wake_.notify_one();
  }

  uint64_t dropped() const { return dropped_.load(); }

  void flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    drained_.wait_for(lock, limit, [this] { return lines_ == 0 && !writing_; });
  }

 private:
  // Started with the first line, under the lock; lives as long as the process.
  void start_writer() {
    if (started_) return;
    started_ = true;
    try {
      std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
      started_ = false;  // tried again with the next line
    }
  }

  // Writes whatever has queued up since the last write in one go.
  void run() {
    std::string block, text;
    std::vector<Tail> tails;
    while (true) {
      block.clear();
      {
        std::unique_lock lock(mutex_);
        writing_ = false;
        drained_.notify_all();
        wake_.wait(lock, [this] { return lines_ > 0; });
        // Live sends thousands of lines a second while a producer works: a short pause lets them
        // gather, so that one wake-up and one write carry many, and pushing rarely has to wake us.
        lock.unlock();
        std::this_thread::sleep_for(GATHER_PAUSE);
        lock.lock();
        if (uint64_t unreported = std::exchange(unreported_, 0); unreported > 0)
          block = fmt::format("Tavrin Studio: {} trace line(s) dropped; the output could not keep up\n", unreported);
        text.swap(pending_);
        tails.swap(tails_);
        tail_bytes_ = 0;
        lines_ = 0;
        writing_ = true;
      }
      std::size_t copied = 0;
      for (const auto& tail : tails) {
        block.append(text, copied, tail.at - copied);
        schema_projection::json_text::append_value(block, *tail.value);
        copied = tail.at;
      }
      block.append(text, copied);
      text.clear();
      tails.clear();  // the values go here, off the threads that queued them
      print_block(block);
    }
  }

  // A value whose text ends a queued line, and where in `pending_` that text goes.
  struct Tail {
    std::size_t at;
    std::shared_ptr<const nlohmann::json> value;
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string pending_;  // the queued lines, each ending in a newline
  std::vector<Tail> tails_;
  std::size_t tail_bytes_ = 0;
  std::size_t lines_ = 0;
  uint64_t unreported_ = 0;
  std::atomic<uint64_t> dropped_{0};
  bool started_ = false;
  bool writing_ = false;
};

TraceQueue& queue() {
  // Never destroyed: the writer thread may still run while the process ends.
  static auto* instance = new TraceQueue();
  return *instance;
}

}  // namespace

void trace_line(std::string_view text) { queue().push(text); }

void trace_line_ending_in(std::string_view head, std::shared_ptr<const nlohmann::json> value) {
  queue().push(head, std::move(value));
}

uint64_t dropped_trace_lines() { return queue().dropped(); }

void flush_trace_lines(std::chrono::milliseconds limit) {
  queue().flush(limit);
  flush_console(limit);  // the lines handed on are written by the console's own thread
}

}  // namespace tavrin::shell
