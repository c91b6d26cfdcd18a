// Writing read-model records as compact JSON. Included by sources only (it pulls in json.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::read_models {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Text that is not UTF-8 (names stored from the control surface) becomes U+FFFD instead of failing.
inline std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

template <class Record>
std::string list_text(const std::vector<Record>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    out += compact(to_json(records[i]));
  }
  out += ']';
  return out;
}

}  // namespace tavrin::read_models
