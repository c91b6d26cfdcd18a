#include "read_models/report/control_bursts.hpp"

#include <algorithm>

#include "read_models/report/decisions.hpp"

namespace tavrin::report {

void ControlBursts::add(std::string_view key, double at_ms) {
  auto found = by_key_.find(std::string(key));
  if (found == by_key_.end()) found = by_key_.emplace(std::string(key), std::vector<Burst>{}).first;
  std::vector<Burst>& bursts = found->second;
  // The first burst that begins after the move, and the one before it.
  auto next = std::upper_bound(bursts.begin(), bursts.end(), at_ms,
                               [](double at, const Burst& b) { return at < b.first; });
  Burst* before = next == bursts.begin() ? nullptr : &*(next - 1);
  if (before && at_ms <= before->last) return;  // within a burst: its gaps only get shorter
  // The same differences decisions_of takes between a move and the one before it.
  const bool joins_before = before && at_ms - before->last <= BURST_MS;
  const bool joins_next = next != bursts.end() && next->first - at_ms <= BURST_MS;
  if (joins_before && joins_next) {
    before->last = next->last;
    bursts.erase(next);
    --count_;
  } else if (joins_before) {
    before->last = at_ms;
  } else if (joins_next) {
    next->first = at_ms;
  } else {
    bursts.insert(next, Burst{at_ms, at_ms});
    ++count_;
  }
}

}  // namespace tavrin::report
