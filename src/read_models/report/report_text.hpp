// Small text and number rules the whole report shares, worded exactly as the interface words them
// (numbers printed as its script prints them, whitespace trimmed and letters lowered by its rules).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

// A map by text, looked up by a view without making a string of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// A number as the interface's script prints it (String(n)): "3", "0.1", "1e+21", "-0" as "0".
std::string number_text(double n);
// n.toFixed(digits) as the script words it: exact decimal rounding, halves away from zero, "1e+21" and
// beyond as number_text. digits up to 20.
std::string fixed_text(double n, int digits);
// Whether `c` is white space to the script (its trim() and its regular expressions' \s).
bool is_script_space(char32_t c);
// Whitespace trimmed from both ends as the script's trim() does (Unicode spaces and line ends).
std::string trim(std::string_view text);
// Letters lowered as the script's toLowerCase() does (full Unicode).
std::string to_lower(std::string_view text);

// A text read where it lives (records the report keeps alive); none when missing.
using TextView = std::optional<std::string_view>;

// A name counts only when, trimmed, it is neither empty nor "0".
bool counts(TextView text);
// The trimmed name when it counts.
Text named(TextView text);
// The same, as a view into `text`.
TextView named_view(TextView text);
inline bool finite(const Number& n) { return n.has_value() && n == n && n != 1.0 / 0.0 && n != -1.0 / 0.0; }
bool is_integer(double n);
// Integers as they are, other numbers with up to two decimals (trailing zeros dropped).
std::string short_number(double n);
std::string beat_text(double beats);
// "{n} {one}" for one, else "{n} {many}".
std::string plural(double n, std::string_view one, std::string_view many);
// A recorded display text when it counts; else the percentage; else the value with its unit; else "—".
std::string value_display(TextView display, const Number& percent, const Number& value, TextView unit);
// The text lowered; "" when none.
std::string lower(TextView text);
bool version_at_least(TextView text, std::array<int, 3> min);
// Script rounding (Math.round: halves up, towards +infinity).
double js_round(double n);

}  // namespace tavrin::report
