// Texts for records a test builds by hand: copied into one pool that lasts the whole run, so a
// record never views a string that is gone (literals are viewed in place without it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read_models/report/activities.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/text_pool.hpp"

namespace tavrin::report {

inline TextPool& test_text_pool() {
  static TextPool pool;
  return pool;
}
inline StoredText test_text(std::string_view text) { return test_text_pool().unique(text); }
inline StoredText test_text(const std::optional<std::string>& text) { return text ? test_text(std::string_view(*text)) : StoredText(); }
inline StoredText test_text(const std::string& text) { return test_text(std::string_view(text)); }
inline StoredText test_text(const char* text) { return text ? test_text(std::string_view(text)) : StoredText(); }
inline StoredString test_string(std::string_view text) { return StoredString::viewing(*test_text(text)); }
// An event's content as `change` leaves it (an event's content is kept in a pool, not changed in place).
template <class Change>
void test_content(StoredEvent& e, Change change) {
  EventContent c = e.content();
  change(c);
  e.set_content(c, test_text_pool());
}
// A move's control names and extras, the same way.
template <class Change>
void test_control(ParameterChange& m, Change change) {
  ControlNames names = m.control();
  change(names);
  m.set_control(names, test_text_pool());
}
template <class Change>
void test_extras(ParameterChange& m, Change change) {
  MoveExtras extras = m.extras();
  change(extras);
  m.set_extras(extras, test_text_pool());
}

// One take's activities on their own, as a report of that take alone appends them.
struct TakeActivities : TakeDropped {
  std::vector<Activity> activities;
};
inline TakeActivities take_activities(const CaptureRecord& record, bool several) {
  TakeActivities out;
  static_cast<TakeDropped&>(out) = append_take_activities(out.activities, record, several);
  return out;
}

}  // namespace tavrin::report
