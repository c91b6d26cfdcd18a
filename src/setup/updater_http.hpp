// The updater's two HTTPS requests through libcurl: the release manifest and the package. Both
// follow https redirects only and fail with a text; an unreachable server reads "network error: ".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tavrin::updater {

struct HttpLimits {
  long connect_timeout_s = 20;
  long total_timeout_s = 0;   // 0: none (a download is bounded by the stall rule instead)
  long stall_seconds = 30;    // under 1 byte/s for this long stops the transfer
  uint64_t max_bytes = 0;     // larger bodies (announced or counted) are refused
  std::string too_large_text;
  std::string ca_file;        // extra trust (tests); empty: the system store
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::string failed_status_prefix;  // "Download request failed with status: "
  // Called for every piece the HTTP layer delivers, with the announced length when known.
  std::function<void(size_t piece, std::optional<uint64_t> content_length)> on_piece;
};

std::expected<std::string, std::string> http_get(const HttpRequest& request, const HttpLimits& limits);

// "404 Not Found": the status with its standard reason.
std::string status_text(long status);

}  // namespace tavrin::updater
