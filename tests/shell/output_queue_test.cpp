#include "shell/output_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/trace_writer.hpp"
#include "support/long_wait.hpp"

namespace tavrin::test {
namespace {

// Holds at most three pending characters; its first write waits until the test lets it go.
class HeldQueue final : public shell::OutputQueue {
 public:
  void push(char c) {
    OutputQueue::push([&] {
      if (pending_.size() >= 3) return false;
      pending_ += c;
      return true;
    });
  }
  std::promise<void> writing, let_go;
  std::vector<std::string> written;  // each write: "<dropped>:<text>"

 private:
  bool has_pending() const override { return !pending_.empty(); }
  void take_pending() override { taken_.swap(pending_); }
  void write_taken(uint64_t dropped) override {
    if (first_) {
      first_ = false;
      writing.set_value();
      let_go.get_future().wait();
    }
    written.push_back(std::to_string(dropped) + ":" + taken_);
    taken_.clear();
  }
  std::string pending_, taken_;
  bool first_ = true;
};

// A stalled output: pushes never wait, what does not fit is dropped and counted, and the count
// reaches the writer with the next output once it moves again; flush waits for all of it.
TEST(OutputQueue, AStalledWriterDropsWhatDoesNotFitAndReportsTheCountWithItsNextWrite) {
  auto* queue = new HeldQueue();  // never destroyed: its writer thread lives as long as the process
  queue->push('a');
  ASSERT_EQ(queue->writing.get_future().wait_for(LONG_WAIT), std::future_status::ready) << "the writer never took 'a'";
  for (char c : std::string("bcdef")) queue->push(c);
  EXPECT_EQ(queue->dropped(), 2u);
  queue->let_go.set_value();
  queue->flush(LONG_WAIT);
  EXPECT_EQ(queue->written, (std::vector<std::string>{"0:a", "2:bcd"}));
  queue->push('g');
  queue->flush(LONG_WAIT);
  EXPECT_EQ(queue->written.back(), "0:g");
  EXPECT_EQ(queue->dropped(), 2u);
}

using Clock = std::chrono::steady_clock;

class CountedWrites final : public shell::OutputQueue {
 public:
  CountedWrites() : OutputQueue(std::chrono::milliseconds(10), shell::TRACE_STREAMING_GATHER) {}

  void add(int line) {
    push([&] {
      pending_.push_back(line);
      return true;
    });
  }
  std::vector<int> written() {
    std::lock_guard lock(written_mutex_);
    return written_;
  }
  std::size_t writes() {
    std::lock_guard lock(written_mutex_);
    return writes_;
  }

 private:
  bool has_pending() const override { return !pending_.empty(); }
  void take_pending() override { taken_.swap(pending_); }
  void write_taken(uint64_t) override {
    std::lock_guard lock(written_mutex_);
    written_.insert(written_.end(), taken_.begin(), taken_.end());
    taken_.clear();
    ++writes_;
  }

  std::vector<int> pending_;
  std::vector<int> taken_;
  std::mutex written_mutex_;
  std::vector<int> written_;
  std::size_t writes_ = 0;
};

TEST(OutputQueue, OutputThatKeepsComingIsTakenAtMostOnceAStreamingPause) {
  // The writer thread outlives the test, as the program's queues outlive their users.
  auto* queue = new CountedWrites();
  const auto from = Clock::now();
  int lines = 0;
  while (Clock::now() - from < 6 * shell::TRACE_STREAMING_GATHER) {
    queue->add(lines++);
    std::this_thread::yield();
  }
  queue->flush(LONG_WAIT);
  const auto lasted = Clock::now() - from;

  std::vector<int> expected(static_cast<std::size_t>(lines));
  for (int i = 0; i < lines; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(queue->written(), expected);
  // Each take comes a streaming pause after the one before, however the lines were spaced.
  EXPECT_LE(queue->writes(), static_cast<std::size_t>(lasted / shell::TRACE_STREAMING_GATHER) + 1)
      << lines << " lines in " << std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count() << " ms";
}

}  // namespace
}  // namespace tavrin::test
