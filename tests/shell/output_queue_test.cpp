#include "shell/output_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tavrin::test
