// The hand-off between those who change or read takes and the one background worker that keeps
// their derived data (projections, edit counts, further per-take parts): the capture writer marks
// the takes a stored batch touched, a reader asks for its take and waits, and the worker takes the
// takes due one at a time (asked ones first) and says when it has finished one. Nothing here
// touches the library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavrin {

class DerivedWork {
 public:
  // Priorities of a take that is due: an asked take goes before a changed one, and those before
  // takes swept at start-up.
  enum class Due { Swept, Changed, Asked };

  // A stored batch, snapshot or command changed the take: its derived data is due.
  void changed(std::string_view session_id, Due due = Due::Changed);
  // Capture stored into the take: due as a changed take, but no sooner than `pace` after its last
  // pass ended (or the one under way), so a stream's forty batches a second make one pass a `pace`
  // rather than forty, each of them a look at every take.
  void stored(std::string_view session_id, std::chrono::milliseconds pace);
  // The take is due again once `delay` has passed (a part that keeps its pace, as an open take's
  // count does while capture runs).
  void changed_later(std::string_view session_id, std::chrono::milliseconds delay);

  // Asks the worker for the take before every other and waits until it has finished a pass over
  // it that began after this call. The wait lasts while the worker moves (a long pass over another
  // take first) and ends once it has shown no step for `most`, or after `longest` in all. The
  // pass's failure, if any, is answered; a wait that ran out answers a sentence saying so.
  std::expected<void, std::string> await(std::string_view session_id, std::chrono::milliseconds most,
                                         std::chrono::milliseconds longest = std::chrono::minutes(20));

  // The worker's side. The next take due (waiting for one, or for the next delayed one), or
  // nothing once stopped or after `most`. Its pass covers every ask made before this returns.
  // Swept takes only when `swept_too`; `due`, if given, is told why the take handed out was due.
  std::optional<std::string> next(bool swept_too = true,
                                  std::optional<std::chrono::milliseconds> most = std::nullopt, Due* due = nullptr);
  // The worker is about to take a step of its pass: readers waiting behind it keep waiting.
  void stepping();
  // The pass over the take that `next` handed out is over, with the error of the part that failed.
  void finished(std::string_view session_id, std::expected<void, std::string> outcome);
  // Ends `next` and every wait; the worker stops after its current step.
  void stop();
  bool stopped() const;

  // Takes due now or later (for tests and the idle check).
  std::size_t pending() const;
  // How often the worker was woken for a take due (for tests).
  uint64_t wakes() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pass {
    uint64_t covers = 0;  // asks up to this one are covered once it ends
    std::optional<std::string> error;
    Clock::time_point ended;
  };

  void enqueue(const std::string& id, Due due);
  void due_at(const std::string& id, Clock::time_point at);
  void wake();

  // When the worker last stepped or ended a pass (steady clock ticks).
  std::atomic<Clock::rep> moved_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopped_ = false;
  uint64_t asks_ = 0;
  uint64_t wakes_ = 0;
  std::deque<std::string> queues_[3];
  std::unordered_map<std::string, Due> queued_;
  std::unordered_map<std::string, Clock::time_point> later_;
  std::unordered_map<std::string, uint64_t> running_;  // a take being passed over, and the asks it covers
  std::unordered_map<std::string, Pass> last_pass_;
};

}  // namespace tavrin
