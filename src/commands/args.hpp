// Taking typed arguments out of a command's JSON object, with the dispatcher's error texts,
// and turning values into replies. Included only by sources that define commands.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace tavrin::commands {

using json = nlohmann::json;

namespace detail {

inline std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", value.get<std::string>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

inline std::unexpected<std::string> wrong(const json& value, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

template <class T>
struct Decode;

template <>
struct Decode<bool> {
  static std::expected<bool, std::string> from(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return wrong(v, "a boolean");
  }
};
template <>
struct Decode<std::string> {
  static std::expected<std::string, std::string> from(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return wrong(v, "a string");
  }
};
template <>
struct Decode<int64_t> {
  static std::expected<int64_t, std::string> from(const json& v) {
    if (v.is_number_integer() && (v.is_number_unsigned() ? v.get<uint64_t>() <= INT64_MAX : true))
      return v.get<int64_t>();
    return wrong(v, "i64");
  }
};
template <>
struct Decode<uint64_t> {
  static std::expected<uint64_t, std::string> from(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return wrong(v, "u64");
  }
};
template <>
struct Decode<double> {
  static std::expected<double, std::string> from(const json& v) {
    if (v.is_number()) return v.get<double>();
    return wrong(v, "f64");
  }
};
template <>
struct Decode<json> {
  static std::expected<json, std::string> from(const json& v) { return v; }
};
template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const json& v) {
    if (!v.is_array()) return wrong(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto decoded = Decode<T>::from(item);
      if (!decoded) return std::unexpected(decoded.error());
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

inline CommandFailure invalid(std::string_view command, std::string_view key, std::string_view detail) {
  return {fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail)};
}

}  // namespace detail

// A required argument: missing keys and wrong types give the dispatcher's "invalid args" text.
template <class T>
std::expected<T, CommandFailure> arg(const json& args, std::string_view command, std::string_view key) {
  auto found = args.find(key);
  if (found == args.end())
    return std::unexpected(
        detail::invalid(command, key, fmt::format("command {} missing required key {}", command, key)));
  auto decoded = detail::Decode<T>::from(*found);
  if (!decoded) return std::unexpected(detail::invalid(command, key, decoded.error()));
  return std::move(*decoded);
}

// The longest path the system takes, its terminating NUL included (PATH_MAX).
inline constexpr std::size_t MAX_PATH_BYTES = 4096;

// A required argument naming a file or folder: as `arg<std::string>`, and refused when it is too
// long for the system to open or holds a NUL character (which the system would read as its end, so
// a shorter path would be used in its place).
inline std::expected<std::string, CommandFailure> path_arg(const json& args, std::string_view command,
                                                           std::string_view key) {
  auto found = args.find(key);
  if (found != args.end() && found->is_string()) {
    const auto& text = found->get_ref<const std::string&>();
    if (text.size() >= MAX_PATH_BYTES)
      return std::unexpected(detail::invalid(
          command, key, fmt::format("the path is {} bytes long, longer than the system allows ({} bytes)",
                                    text.size(), MAX_PATH_BYTES - 1)));
    if (text.find('\0') != std::string::npos)
      return std::unexpected(
          detail::invalid(command, key, "the path holds a NUL character, which no file name can hold"));
  }
  return arg<std::string>(args, command, key);
}

// An optional argument: a missing key or null is none.
template <class T>
std::expected<std::optional<T>, CommandFailure> optional_arg(const json& args, std::string_view command,
                                                             std::string_view key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::optional<T>{};
  auto decoded = detail::Decode<T>::from(*found);
  if (!decoded) return std::unexpected(detail::invalid(command, key, decoded.error()));
  return std::optional<T>(std::move(*decoded));
}

template <class J>
CommandResult ok(const J& value) {
  return CommandReply{value.dump()};
}
inline CommandResult ok_null() { return CommandReply{"null"}; }
inline CommandResult fail(std::string text) { return std::unexpected(CommandFailure{std::move(text)}); }

}  // namespace tavrin::commands
