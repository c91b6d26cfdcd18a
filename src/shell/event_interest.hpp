// Which interface events a page listens to. Events nobody listens to are neither built nor sent:
// at a high capture rate their payloads cost more than storing the events.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tavrin::shell {

// The names of a comma-separated list ("tavrin-events,tavrin-capture-activity"), empty parts
// dropped; at most MAX_NAMES names of at most MAX_NAME_BYTES each, the rest ignored.
std::set<std::string, std::less<>> parse_event_names(std::string_view list);

class EventInterest {
 public:
  static constexpr std::size_t MAX_NAMES = 256;
  static constexpr std::size_t MAX_NAME_BYTES = 128;

  void replace(std::set<std::string, std::less<>> names);
  void clear();
  bool contains(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> names_;
};

// The window's page: it says what it listens to whenever that changes, and forgets on reload.
EventInterest& window_page_interest();

}  // namespace tavrin::shell
