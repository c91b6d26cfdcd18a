// One JSON object of the Report's replies written field by field into a text; a missing value
// leaves its key out. `Number` writes a number (the two replies print them differently).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.hpp"
#include "read_models/report/text_pool.hpp"

namespace tavrin::report {

template <void (*Number)(std::string&, double)>
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObject() { out_ += '}'; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // The key; its value is written next, by the caller.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    schema_projection::json_text::append_string(out_, name);
    out_ += ':';
    return out_;
  }
  void text(std::string_view name, std::string_view value) { schema_projection::json_text::append_string(key(name), value); }
  void text(std::string_view name, const std::string& value) { text(name, std::string_view(value)); }
  void text(std::string_view name, const std::optional<std::string>& value) {
    if (value) text(name, std::string_view(*value));
  }
  void text(std::string_view name, const std::optional<std::string_view>& value) {
    if (value) text(name, *value);
  }
  void text(std::string_view name, const StoredText& value) {
    if (value) text(name, *value);
  }
  void text(std::string_view name, const StoredString& value) { text(name, value.view()); }
  void number(std::string_view name, double value) { Number(key(name), value); }
  void number(std::string_view name, const std::optional<double>& value) {
    if (value) number(name, *value);
  }
  void flag(std::string_view name, bool value) { schema_projection::json_text::append_bool(key(name), value); }
  void flag(std::string_view name, const std::optional<bool>& value) {
    if (value) flag(name, *value);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// A list of values, each written by `write(out, value)`.
template <class List, class Write>
void write_list(std::string& out, const List& values, Write write) {
  out += '[';
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ',';
    first = false;
    write(out, v);
  }
  out += ']';
}

}  // namespace tavrin::report
