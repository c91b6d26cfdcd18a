// A capture record's values read as the interface reads them, for the program's record reader and
// the tests' reply-text reader alike.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "read_models/report/capture_records.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report::record_values {

inline constexpr double MISSING_NUMBER = std::numeric_limits<double>::quiet_NaN();

// A value of the wrong type reads as a missing one: the interface's checks ask for a string or a
// finite number and pass over anything else.
inline Text capture_text(simdjson::dom::element v) {
  std::string_view s;
  if (v.get(s) != simdjson::SUCCESS) return std::nullopt;
  return std::string(s);
}

inline std::string capture_string(simdjson::dom::element v) { return capture_text(v).value_or(std::string()); }

inline Number capture_number(simdjson::dom::element v) {
  double n;
  if (v.get_double().get(n) != simdjson::SUCCESS) return std::nullopt;
  return n;
}

// A number every record has: where it is missing the script computes with undefined, which
// behaves as NaN in its arithmetic and comparisons.
inline double capture_required_number(simdjson::dom::element v) {
  return capture_number(v).value_or(MISSING_NUMBER);
}

// An id the script turns into text: a number reads as the script prints it.
inline std::string capture_id(simdjson::dom::element v) {
  if (auto s = capture_text(v)) return *s;
  if (auto n = capture_number(v)) return number_text(*n);
  return {};
}

}  // namespace tavrin::report::record_values
