// The update feed's release manifest: {"version", "notes"?, "pub_date"? (RFC 3339),
// "platforms": {"linux-x86_64": {"url", "signature"}}}, and which version counts as newer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::updater {

inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";

// What the feed offers for this platform.
struct UpdateRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;  // "2025-03-01 9:30:00.0 +00:00:00", the feed's offset kept
  std::string url;
  std::string signature;  // base64 of the .minisig file
};

// The offered record when its version is strictly greater than `current_version`; none otherwise.
std::expected<std::optional<UpdateRecord>, std::string> read_manifest(std::string_view text,
                                                                       std::string_view current_version);

// -1, 0 or 1 by semantic-version precedence (build metadata ignored); nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view left, std::string_view right);

// An RFC 3339 date-time as "YYYY-MM-DD H:MM:SS.f +HH:MM:SS"; nullopt when it is not one.
std::optional<std::string> format_release_date(std::string_view rfc3339);

}  // namespace tavrin::updater
