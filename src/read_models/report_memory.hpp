// The Report's memory given back once nobody looks at it. A year's built report and the records it
// was built from are GiBs; held for the rest of the program's life beside Live they were a cost the
// producer paid long after leaving the screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin::storage {

class ReportMemory {
 public:
  // `let_go` drops what the Report keeps, on a thread of this object's, once no use runs: when the
  // screen closes, or once `idle` has passed since the last use ended. The freed memory is then
  // returned to the system. What a use holds stays whole (the Report's caches hand out shared
  // holds); a use begun meanwhile is let go at the next close or idle.
  ReportMemory(std::function<void()> let_go, std::chrono::milliseconds idle);
  ~ReportMemory();
  ReportMemory(const ReportMemory&) = delete;
  ReportMemory& operator=(const ReportMemory&) = delete;

  // Held by each of the Report's reads for its length: what it builds is never let go under it.
  class Use {
   public:
    explicit Use(ReportMemory& memory);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ReportMemory& memory_;
  };

  // The screen closed: let go as soon as no use runs.
  void closed();
  // How many times it has let go.
  std::size_t times_let_go() const;

 private:
  void watch(std::stop_token stop);

  using Clock = std::chrono::steady_clock;
  std::function<void()> let_go_;
  std::chrono::milliseconds idle_;
  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  std::size_t uses_ = 0;
  bool held_ = false;    // used since it last let go
  bool closed_ = false;  // the screen closed since the last use began
  Clock::time_point last_end_{};
  std::size_t times_ = 0;
  std::jthread watcher_;  // last: started once the rest is made
};

}  // namespace tavrin::storage
