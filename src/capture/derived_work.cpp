/*
 * Decides which take a background worker brings up to date next, and lets callers wait for the
 * result. Requests enter through changed, stored, changed_later or await and land either in a
 * queue for their Due level or in `later_` with a time. A worker loops over next and must report
 * each take it was handed through finished, which records the pass and wakes the waiters.
 * Everything is guarded by `mutex_` except `moved_`, the atomic time of the last progress.
 */
#include "capture/derived_work.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavrin {

// The caller holds `mutex_`. An id sits in at most one queue, and `queued_` names which; both must
// change together or the erase below would look for an id that is not there. A higher level moves
// the id to the back of that queue, while an equal or lower one changes nothing.
void DerivedWork::enqueue(const std::string& id, Due due) {
  auto queued = queued_.find(id);
  if (queued != queued_.end()) {
    if (queued->second >= due) return;
    auto& from = queues_[static_cast<int>(queued->second)];
    from.erase(std::find(from.begin(), from.end(), id));
    queued->second = due;
  } else {
    queued_.emplace(id, due);
  }
  queues_[static_cast<int>(due)].push_back(id);
  // The pass now queued makes a delayed one needless.
  later_.erase(id);
  wake();
}

void DerivedWork::wake() {
  ++wakes_;
  wake_.notify_one();
}

void DerivedWork::changed(std::string_view session_id, Due due) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  enqueue(std::string(session_id), due);
}

// The caller holds `mutex_`. The earliest time wins: with 5 s set, a request for 8 s is ignored
// and one for 2 s replaces it.
void DerivedWork::due_at(const std::string& id, Clock::time_point at) {
  auto [it, added] = later_.emplace(id, at);
  // The worker knows of a time already set: only a sooner one must wake it. Capture stores into
  // its take many times a pace, and a wake for each was a switch of threads for nothing.
  if (!added && it->second <= at) return;
  it->second = at;
  wake();
}

// Spaces out passes over a take that is stored into often. With a pace of 2,000 ms and a pass that
// ended at 10,000, a store at 10,500 is booked for 12,000, and one at 12,000 is queued at once.
void DerivedWork::stored(std::string_view session_id, std::chrono::milliseconds pace) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  std::string id(session_id);
  // A pass that has not started yet will follow this store, so nothing more is needed.
  if (auto queued = queued_.find(id); queued != queued_.end() && queued->second >= Due::Changed) return;
  const auto now = Clock::now();
  // The running pass may already have read past the new data, so another one is booked.
  if (running_.contains(id)) return due_at(id, now + pace);
  if (auto pass = last_pass_.find(id); pass != last_pass_.end() && now < pass->second.ended + pace)
    return due_at(id, pass->second.ended + pace);
  enqueue(id, Due::Changed);
}

// Does nothing for a take queued at any level, since its pass is already on the way.
void DerivedWork::changed_later(std::string_view session_id, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  std::string id(session_id);
  if (queued_.contains(id)) return;
  due_at(id, Clock::now() + delay);
}

std::expected<void, std::string> DerivedWork::await(std::string_view session_id, std::chrono::milliseconds most,
                                                    std::chrono::milliseconds longest) {
  std::unique_lock lock(mutex_);
  if (stopped_) return std::unexpected(std::string("The program is ending; the take was not read"));
  std::string id(session_id);
  // Numbers the request so that an older pass cannot answer it. If a pass was handed out at 4 and
  // this request is 5, its finish covers 4 and the wait goes on; the take, queued again here, is
  // next handed out with 5 or more.
  const uint64_t ask = ++asks_;
  enqueue(id, Due::Asked);
  const auto asked = Clock::now();
  while (true) {
    // Looked at before `stopped_`, so a result that is already there is still returned during
    // shutdown.
    if (auto pass = last_pass_.find(id); pass != last_pass_.end() && pass->second.covers >= ask) {
      if (pass->second.error) return std::unexpected(*pass->second.error);
      return {};
    }
    if (stopped_) return std::unexpected(std::string("The program is ending; the take was not read"));
    // A worker busy with a long pass before this one is waited for as long as it steps.
    const auto moved = std::max(asked, Clock::time_point(Clock::duration(moved_.load())));
    // Progress extends the wait, but never beyond `longest`. With `most` 30 s and `longest` 120 s,
    // a step 100 s after asking gives 120, not 130.
    const auto until = std::min(moved + most, asked + longest);
    if (Clock::now() >= until)
      return std::unexpected(fmt::format(
          "The take's record is still being brought up to date in the background, which has not moved for {} s: {}. "
          "Try again once Tavrin Studio is less busy",
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - moved).count(), session_id));
    // Steps do not signal `done_`, so a wait that times out loops to work out the deadline again
    // from `moved_`.
    done_.wait_until(lock, until);
  }
}

// Called during a long pass to keep waiters patient. It takes no lock, and relaxed order is enough
// because the time guards no other data.
void DerivedWork::stepping() { moved_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

// Returns nothing once stopped or when `most` runs out; without `most` it waits indefinitely. The
// queues are looked at before the deadline, so even a zero wait hands out a take that is ready.
std::optional<std::string> DerivedWork::next(bool swept_too, std::optional<std::chrono::milliseconds> most,
                                             Due* handed) {
  std::unique_lock lock(mutex_);
  const auto until = most ? std::optional(Clock::now() + *most) : std::nullopt;
  while (!stopped_) {
    // Delayed takes whose time has come join the changed ones.
    const auto now = Clock::now();
    std::optional<Clock::time_point> soonest;
    for (auto it = later_.begin(); it != later_.end();) {
      if (it->second <= now) {
        std::string id = it->first;
        // Erased before enqueue, which erases the same id from `later_` and would otherwise
        // invalidate `it`.
        it = later_.erase(it);
        enqueue(id, Due::Changed);  // a swept one is raised
      } else {
        soonest = soonest ? std::min(*soonest, it->second) : it->second;
        ++it;
      }
    }
    // Highest level first, and first come first served within one; the lowest is offered only with
    // `swept_too`.
    for (int due = 2; due >= (swept_too ? 0 : 1); --due) {
      if (queues_[due].empty()) continue;
      std::string id = std::move(queues_[due].front());
      queues_[due].pop_front();
      // Leaving `queued_` now lets a change made during the pass queue the take again.
      queued_.erase(id);
      // The pass answers every request numbered up to this point, and none made later.
      running_[id] = asks_;
      if (handed) *handed = static_cast<Due>(due);
      moved_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      return id;
    }
    if (until && Clock::now() >= *until) return std::nullopt;
    // Sleeps no longer than the nearer of the next delayed take and the caller's deadline.
    if (until) soonest = soonest ? std::min(*soonest, *until) : *until;
    if (soonest)
      wake_.wait_until(lock, *soonest);
    else
      wake_.wait(lock);
  }
  return std::nullopt;
}

// A take that was not handed out covers 0, and the maximum keeps what earlier passes covered. The
// error is that of the latest pass, so a success clears an older failure.
void DerivedWork::finished(std::string_view session_id, std::expected<void, std::string> outcome) {
  {
    std::lock_guard lock(mutex_);
    std::string id(session_id);
    auto running = running_.find(id);
    const uint64_t covers = running == running_.end() ? 0 : running->second;
    if (running != running_.end()) running_.erase(running);
    auto& pass = last_pass_[id];
    pass.covers = std::max(pass.covers, covers);
    pass.error = outcome ? std::nullopt : std::optional<std::string>(outcome.error());
    pass.ended = Clock::now();
    moved_.store(pass.ended.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Waiters for different takes share `done_`, so all must wake and check their own.
  done_.notify_all();
}

void DerivedWork::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a thread between its check and its wait cannot miss the signal.
    stopped_ = true;
  }
  wake_.notify_all();
  done_.notify_all();
}

bool DerivedWork::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

uint64_t DerivedWork::wakes() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}

std::size_t DerivedWork::pending() const {
  std::lock_guard lock(mutex_);
  // Takes being worked on are not counted, and one that is both queued at the lowest level and
  // delayed counts twice.
  return queued_.size() + later_.size();
}

}  // namespace tavrin
