// The command layer's error value: a step code, a recognised cause, an action phrase, the file
// concerned and the cleaned detail, rendered as one line of text for the interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrin {

struct CommandError {
  std::string code;
  std::optional<std::string> kind;
  std::string action;
  std::string detail;
  std::optional<std::string> path;

  static CommandError make(std::string_view code, std::string_view action, std::string_view detail);
  static CommandError about_file(std::string_view code, std::string_view action, std::string_view detail,
                                 std::string_view path);
  static CommandError build(std::string_view code, std::string_view action, std::string_view detail,
                            std::optional<std::string_view> path);

  // "[CODE/KIND] action “name”: detail"
  std::string text() const;
};

// The OS error number quoted as "os error N" in an already lower-cased text.
std::optional<int32_t> os_error(std::string_view lower);
// The recognised cause of a lower-cased detail, if any.
std::optional<std::string> classify(std::string_view lower, std::optional<int32_t> os_number);
// True when the text already starts with a step code such as "[STEP]" or "[A/B_2]".
bool is_coded(std::string_view text);
// The display name of a path: its last non-empty component ("/" when it has none).
std::string path_display_name(std::string_view path);
// Replaces every absolute path in a detail by its last component.
std::string shorten_paths(std::string_view detail);

// The system's message for an error number in the form "<strerror> (os error N)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// Wraps a failed result with a step code: an already coded text passes unchanged.
std::string ctx(std::string_view error, std::string_view code, std::string_view action);
std::string ctx_file(std::string_view error, std::string_view code, std::string_view action,
                     std::string_view path);

template <class T>
std::expected<T, std::string> ctx(std::expected<T, std::string> result, std::string_view code,
                                   std::string_view action) {
  if (result) return result;
  return std::unexpected(ctx(result.error(), code, action));
}

template <class T>
std::expected<T, std::string> ctx_file(std::expected<T, std::string> result, std::string_view code,
                                        std::string_view action, std::string_view path) {
  if (result) return result;
  return std::unexpected(ctx_file(result.error(), code, action, path));
}

}  // namespace tavrin
