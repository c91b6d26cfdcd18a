#include "shell/trace_writer.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "shell/console.hpp"
#include "shell/output_queue.hpp"

namespace tavrin::shell {
namespace {

constexpr std::chrono::milliseconds GATHER_PAUSE{10};
// What a queued value's text is counted as against the queue's byte bound (a knob turn's is ~900).
constexpr std::size_t JSON_TAIL_BYTES = 1024;

class TraceQueue final : public OutputQueue {
 public:
  // Live sends thousands of lines a second while a producer works: a short pause lets them
  // gather, so that one wake-up and one write carry many, and pushing rarely has to wake us.
  // Lines that keep coming slower than that (a knob turned at 75 a second) are written together
  // at most once a TRACE_STREAMING_GATHER, not one write and two wakes of threads each.
  TraceQueue() : OutputQueue(GATHER_PAUSE, TRACE_STREAMING_GATHER) {}

  void push(std::string_view text, std::shared_ptr<const nlohmann::json> tail = nullptr) {
    OutputQueue::push([&] {
      const std::size_t tail_bytes = tail ? JSON_TAIL_BYTES : 0;
      if (pending_.lines >= TRACE_QUEUE_LINES ||
          pending_.text.size() + pending_.tail_bytes + text.size() + tail_bytes + 1 > TRACE_QUEUE_BYTES)
        return false;
      ++pending_.lines;
      pending_.text += text;
      if (tail) {
        pending_.tails.push_back({pending_.text.size(), std::move(tail)});
        pending_.tail_bytes += tail_bytes;
      }
      pending_.text += '\n';
      return true;
    });
  }

 private:
  // A value whose text ends a queued line, and where in the text that value's text goes.
  struct Tail {
    std::size_t at;
    std::shared_ptr<const nlohmann::json> value;
  };
  struct Lines {
    std::string text;  // the lines, each ending in a newline
    std::vector<Tail> tails;
    std::size_t tail_bytes = 0;
    std::size_t lines = 0;
  };

  bool has_pending() const override { return pending_.lines > 0; }
  void take_pending() override {
    std::swap(taken_, pending_);
    pending_.tail_bytes = pending_.lines = 0;
  }

  // Writes whatever has queued up since the last write in one go.
  void write_taken(uint64_t dropped) override {
    std::string block;
    if (dropped > 0) block = fmt::format("Tavrin Studio: {} trace line(s) dropped; the output could not keep up\n", dropped);
    std::size_t copied = 0;
    for (const auto& tail : taken_.tails) {
      block.append(taken_.text, copied, tail.at - copied);
      schema_projection::json_text::append_value(block, *tail.value);
      copied = tail.at;
    }
    block.append(taken_.text, copied);
    taken_.text.clear();
    taken_.tails.clear();  // the values go here, off the threads that queued them
    print_block(block);
  }

  Lines pending_;
  Lines taken_;  // the writer thread's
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
