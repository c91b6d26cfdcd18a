/*
 * Reads single typed values out of an event's payload. The readers share one look-up that gives
 * null for a missing payload, a non-object or an absent key, then check the JSON type before
 * converting, so a wrong type ends as "nothing" instead of an exception. Nothing is kept between
 * calls.
 */
#include "capture/payload_readers.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"

namespace tavrin::storage {
namespace {

const nlohmann::json* member(const nlohmann::json* payload, std::string_view key) {
  if (!payload || !payload->is_object()) return nullptr;
  auto found = payload->find(key);
  return found == payload->end() ? nullptr : &*found;
}

}  // namespace

std::optional<double> read_payload_f64(const nlohmann::json* payload, std::string_view key) {
  const auto* value = member(payload, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<bool> read_payload_bool(const nlohmann::json* payload, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const auto* value = member(payload, key);
    if (!value) continue;
    if (value->is_boolean()) return value->get<bool>();
    // Any integer in range settles the answer, so 2 under the first key gives false and later keys
    // are not read. Fractions, strings, null and integers above INT64_MAX fall through to the next
    // key.
    if (value->is_number_unsigned()) {
      auto number = value->get<uint64_t>();
      if (number > static_cast<uint64_t>(INT64_MAX)) continue;
      return number == 1;
    }
    if (value->is_number_integer()) return value->get<int64_t>() == 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_payload_string(const nlohmann::json* payload, std::string_view key) {
  const auto* value = member(payload, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (is_blank(text)) return std::nullopt;
  // Blankness is tested on a trimmed view, but the text keeps its outer spaces.
  return text;
}

bool is_blank(std::string_view text) { return unicode_text::trim(text).empty(); }

}  // namespace tavrin::storage
