// A small writer of compact JSON text that prints values byte for byte as the JSON library's
// compact dump does (invalid UTF-8 replaced by U+FFFD), for large replies that are better
// written straight to text than built as a document first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::schema_projection::json_text {

void append_string(std::string& out, std::string_view value);
void append_number(std::string& out, double value);
void append_number(std::string& out, int64_t value);
void append_number(std::string& out, uint64_t value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

inline void append(std::string& out, const std::string& value) { append_string(out, value); }
inline void append(std::string& out, std::string_view value) { append_string(out, value); }
inline void append(std::string& out, double value) { append_number(out, value); }
inline void append(std::string& out, int64_t value) { append_number(out, value); }
inline void append(std::string& out, uint64_t value) { append_number(out, value); }
inline void append(std::string& out, bool value) { append_bool(out, value); }

// The value, or null when absent.
template <class T>
void append(std::string& out, const std::optional<T>& value) {
  if (value) append(out, *value);
  else out += "null";
}

// A whole value (objects in their own key order), as its compact dump with replacement prints it.
void append_value(std::string& out, const nlohmann::json& value);

// An array of strings.
inline void append(std::string& out, const std::vector<std::string>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    append_string(out, values[i]);
  }
  out += ']';
}

}  // namespace tavrin::schema_projection::json_text
