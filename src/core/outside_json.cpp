#include "core/outside_json.hpp"

#include <simdjson.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::outside_json {
namespace {

using nlohmann::json;
using simdjson::dom::element;
using simdjson::dom::element_type;

// The fast parser's value as the JSON library's own parser gives it. False for a value the two
// could read differently (a zero that may be written "-0", which the library keeps as a signed
// integer): the text is then left to the library.
bool convert(element from, json& to, bool& signed_zero) {
  switch (from.type()) {
    case element_type::OBJECT: {
      to = json::object();
      auto& members = to.get_ref<json::object_t&>();
      simdjson::dom::object object;
      if (from.get(object)) return false;
      for (auto [key, value] : object) {
        json member;
        if (!convert(value, member, signed_zero)) return false;
        // A key given twice keeps its last value, as the library's parser keeps it.
        members.insert_or_assign(std::string(key), std::move(member));
      }
      return true;
    }
    case element_type::ARRAY: {
      to = json::array();
      auto& values = to.get_ref<json::array_t&>();
      simdjson::dom::array array;
      if (from.get(array)) return false;
      for (element value : array) {
        values.emplace_back();
        if (!convert(value, values.back(), signed_zero)) return false;
      }
      return true;
    }
    case element_type::STRING: to = std::string(from.get_string().value_unsafe()); return true;
    case element_type::INT64: {
      int64_t n = from.get_int64().value_unsafe();
      signed_zero = signed_zero || n == 0;
      if (n >= 0) to = static_cast<uint64_t>(n);
      else to = n;
      return true;
    }
    case element_type::UINT64: to = from.get_uint64().value_unsafe(); return true;
    case element_type::DOUBLE: {
      double d = from.get_double().value_unsafe();
      signed_zero = signed_zero || (d == 0 && std::signbit(d));
      to = d;
      return true;
    }
    case element_type::BOOL: to = from.get_bool().value_unsafe(); return true;
    case element_type::NULL_VALUE: to = nullptr; return true;
  }
  return false;
}

// Capture reads thousands of lines a second: a fast parser reads each into the library's value.
// Whatever it refuses (or could read differently) goes to the library's parser, whose verdict and
// error text stand.
std::optional<json> fast_parse(std::string_view text) {
  thread_local simdjson::dom::parser parser;
  thread_local std::vector<char> padded;
  padded.assign(text.begin(), text.end());
  padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  auto document = parser.parse(padded.data(), text.size(), false);
  std::optional<json> out;
  if (!document.error()) {
    json value;
    bool signed_zero = false;
    if (convert(document.value_unsafe(), value, signed_zero) &&
        !(signed_zero && text.find("-0") != std::string_view::npos))
      out = std::move(value);
  }
  // A huge text grows the parser for good: let it go rather than keep it for every thread's life.
  if (text.size() > PARSER_KEPT_BYTES) {
    parser = simdjson::dom::parser();
    padded = {};
  }
  return out;
}

}  // namespace

bool nested_too_deep(std::string_view text) {
  // A text that opens no more than the limit in all cannot be nested deeper (a quick count first).
  std::size_t opened = 0;
  for (char open : {'{', '['})
    for (const char* at = text.data(); opened <= MAX_JSON_DEPTH;) {
      at = static_cast<const char*>(std::memchr(at, open, static_cast<std::size_t>(text.data() + text.size() - at)));
      if (!at) break;
      ++at, ++opened;
    }
  if (opened <= MAX_JSON_DEPTH) return false;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[':
        if (++depth > MAX_JSON_DEPTH) return true;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  // Most events carry no payload, which becomes the text "{}".
  if (text == "{}") return nlohmann::json::object();
  if (nested_too_deep(text)) return std::unexpected(std::string(TOO_DEEP));
  if (auto fast = fast_parse(text)) return std::move(*fast);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range& error) {
    // nlohmann reports a number beyond the double range (1e400) this way, not as a parse error.
    return std::unexpected(std::string("a number is out of range: ") + error.what());
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

nlohmann::json parse_or_discarded(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*parsed);
}

}  // namespace tavrin::outside_json
