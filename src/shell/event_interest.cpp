/*
 * Splits a comma-separated list into a bounded set of event names, and holds such a set behind a
 * mutex. The set is replaced whole, so a lookup sees either the old names or the new ones.
 */
#include "shell/event_interest.hpp"

namespace tavrin::shell {

std::set<std::string, std::less<>> parse_event_names(std::string_view list) {
  std::set<std::string, std::less<>> names;
  while (!list.empty() && names.size() < EventInterest::MAX_NAMES) {
    auto comma = list.find(',');
    auto name = list.substr(0, comma);
    // The limit counts kept names, not parts: "a,,a,b" gives two, since the set drops the
    // duplicate.
    if (!name.empty() && name.size() <= EventInterest::MAX_NAME_BYTES) names.emplace(name);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

void EventInterest::replace(std::set<std::string, std::less<>> names) {
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
}

void EventInterest::clear() { replace({}); }

bool EventInterest::contains(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return names_.contains(event);
}

EventInterest& window_page_interest() {
  static EventInterest interest;
  return interest;
}

}  // namespace tavrin::shell
