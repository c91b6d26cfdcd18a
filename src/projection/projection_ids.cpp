#include "projection/projection_ids.hpp"

#include <charconv>

#include <fmt/format.h>

#include "capture/payload_readers.hpp"

namespace tavrin::storage {

std::string make_child_id(std::string_view parent_id, std::string_view kind, const std::optional<std::string>& live_id,
                          std::size_t index) {
  if (live_id && !is_blank(*live_id)) return fmt::format("{}::{}::{}", parent_id, kind, *live_id);
  return fmt::format("{}::{}::idx{}", parent_id, kind, index);
}

std::string make_id(std::string_view session_id, const std::optional<std::string>& live_id, std::size_t index) {
  return make_child_id(session_id, "t", live_id, index);
}

std::string make_nested_id(std::string_view parameter_id, std::size_t index) {
  return fmt::format("{}::c::{}", parameter_id, index);
}

std::optional<int64_t> source_event_id(std::string_view change_id) {
  constexpr std::string_view PREFIX = "pc::";
  if (!change_id.starts_with(PREFIX)) return std::nullopt;
  std::string_view rest = change_id.substr(PREFIX.size());
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c < '0' || c > '9') return std::nullopt;
  // Read with the sign so that the most negative value stays in range: a minus is read with the
  // digits where it stands (every move's id is parsed, so without a copy).
  const char* begin = negative ? rest.data() - 1 : rest.data();
  const char* stop = rest.data() + rest.size();
  int64_t value = 0;
  auto [end, error] = std::from_chars(begin, stop, value);
  if (error != std::errc() || end != stop) return std::nullopt;
  return value;
}

}  // namespace tavrin::storage
