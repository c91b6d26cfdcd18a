// Which tracks Tavrin had in view (focus changes) and which devices showed only part of their controls.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

struct TruncatedDevice {
  std::string name;
  double watched = 0;
  double available = 0;
  double shortfall = 0;
};

struct Coverage {
  bool observed = false;
  std::set<std::string> watched_track_names;  // lowered
  std::vector<TruncatedDevice> truncated_devices;
  double unwatched_parameter_count = 0;
  bool partial = false;
  Text limit_sentence;
};

// The takes' events read as one list, in the order given (none is copied).
Coverage coverage_of(const std::vector<const std::vector<StoredEvent>*>& takes);

}  // namespace tavrin::report
