// How many decisions a control's moves make, kept as moves come in: a control's moves are one
// decision while each comes at most BURST_MS after the one before it in time, so the count rests
// on each control's move times alone, whatever order they are added in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin::report {

class ControlBursts {
 public:
  // A move of the control whose decision key is `key`, at `at_ms` (finite).
  void add(std::string_view key, double at_ms);
  // The decisions of all moves added.
  std::size_t count() const { return count_; }

 private:
  // A burst's first and last move; a control's bursts by time, more than BURST_MS apart.
  struct Burst {
    double first;
    double last;
  };
  std::unordered_map<std::string, std::vector<Burst>> by_key_;
  std::size_t count_ = 0;
};

}  // namespace tavrin::report
