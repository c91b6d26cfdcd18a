// The one error value of the share-service client and of every share command: a machine code the
// interface acts on, the HTTP status it came with, a sentence for the producer and, for two of the
// service's refusals, what the caller needs to recover.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::share_client {

// How a request failed before a reply arrived.
enum class TransportFailure { TimedOut, Unreachable, Dropped };

struct ShareError {
  uint16_t status = 0;
  std::string code;
  std::string message;
  std::vector<std::string> missing;  // digests the service lacks
  std::optional<int64_t> current_version;
  std::optional<uint64_t> retry_after_seconds;

  static ShareError local(std::string message);
  static ShareError with_code(uint16_t status, std::string code, std::string message);
  static ShareError network(TransportFailure failure);
  // The producer stopped the preparation.
  static ShareError cancelled();

  bool operator==(const ShareError&) const = default;
};

inline constexpr std::size_t MAX_CODE_BYTES = 64;
inline constexpr std::size_t MAX_MESSAGE_BYTES = 500;
// More files than a shared release can hold (a share bundle holds at most 800 entries); a longer
// `missing` list is cut here.
inline constexpr std::size_t MAX_MISSING_DIGESTS = 1024;

// The error of a reply whose status lies outside 200 to 299: the service's own error object when
// the body holds one whose code is an identifier of at most MAX_CODE_BYTES (letters, digits, "_",
// "-", "."), its message made one line of at most MAX_MESSAGE_BYTES; else code "http" with a
// sentence chosen by the status. Of its `missing` list only SHA-256 digests are kept, at most
// MAX_MISSING_DIGESTS.
ShareError parse_error(uint16_t status, std::string_view body);

// The JSON object the interface receives: "missing" only when not empty, null optional numbers.
std::string to_json_text(const ShareError& error);

}  // namespace tavrin::share_client
