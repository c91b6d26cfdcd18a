// A trace line for a command the interface polls: written only when it differs from the last
// one, so hours of polling leave the log to what happened.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace tavrin {

class ChangedLine {
 public:
  // True (and remembered) when `line` differs from the previous one.
  bool differs(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (seen_ && last_ == line) return false;
    last_.assign(line);
    seen_ = true;
    return true;
  }

 private:
  std::mutex mutex_;
  std::string last_;
  bool seen_ = false;
};

}  // namespace tavrin
