#include "core/outside_json.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::outside_json {

bool nested_too_deep(std::string_view text) {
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
  if (nested_too_deep(text)) return std::unexpected(std::string(TOO_DEEP));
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
