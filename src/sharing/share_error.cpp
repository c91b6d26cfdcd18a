#include "sharing/share_error.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"

namespace tavrin::share_client {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

ShareError ShareError::local(std::string message) { return with_code(0, "local", std::move(message)); }

ShareError ShareError::with_code(uint16_t status, std::string code, std::string message) {
  ShareError error;
  error.status = status;
  error.code = std::move(code);
  error.message = std::move(message);
  return error;
}

ShareError ShareError::network(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::TimedOut:
      return with_code(0, "network", "The upload took too long and was stopped. Check your connection, then try again.");
    case TransportFailure::Unreachable:
      return with_code(0, "network",
                       "Couldn't reach Tavrin's share service. Check your internet connection, then try again.");
    case TransportFailure::Dropped: break;
  }
  return with_code(0, "network", "The connection to Tavrin's share service dropped. Try again.");
}

ShareError ShareError::cancelled() { return with_code(0, "cancelled", "Sharing was cancelled."); }

namespace {

std::optional<int64_t> signed_integer(const json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

ShareError http_error(uint16_t status) {
  if (status >= 500 && status <= 599)
    return ShareError::with_code(
        status, "http",
        fmt::format("Tavrin's share service is having trouble (HTTP {}). Try again in a few minutes.", status));
  if (status == 403)
    return ShareError::with_code(status, "http", "The upload was refused because its signature expired. Try again.");
  return ShareError::with_code(status, "http",
                               fmt::format("Tavrin's share service refused the request (HTTP {}).", status));
}

}  // namespace

ShareError parse_error(uint16_t status, std::string_view body) {
  json parsed = outside_json::parse_or_discarded(body);
  if (!parsed.is_object()) return http_error(status);
  auto code = parsed.find("error");
  auto message = parsed.find("message");
  if (code == parsed.end() || message == parsed.end() || !code->is_string() || !message->is_string())
    return http_error(status);

  ShareError error = ShareError::with_code(status, code->get<std::string>(), message->get<std::string>());
  if (auto missing = parsed.find("missing"); missing != parsed.end() && missing->is_array())
    for (const auto& digest : *missing)
      if (digest.is_string()) error.missing.push_back(digest.get<std::string>());
  if (auto version = parsed.find("currentVersion"); version != parsed.end())
    error.current_version = signed_integer(*version);
  if (auto retry = parsed.find("retryAfterSeconds"); retry != parsed.end())
    error.retry_after_seconds = unsigned_integer(*retry);
  return error;
}

std::string to_json_text(const ShareError& error) {
  ordered_json out;
  out["status"] = error.status;
  out["code"] = error.code;
  out["message"] = error.message;
  if (!error.missing.empty()) out["missing"] = error.missing;
  out["currentVersion"] = error.current_version ? ordered_json(*error.current_version) : ordered_json(nullptr);
  out["retryAfterSeconds"] =
      error.retry_after_seconds ? ordered_json(*error.retry_after_seconds) : ordered_json(nullptr);
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tavrin::share_client
