// The capture bundle: one stored take packed into JSON lines (a header, then one line per
// captured event, heartbeats left out) under a byte budget, and read back with its checks.
// The core writes no file; the text goes to the interface, which attaches it to a report.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "capture/saved_records.hpp"

namespace tavrin::commands {
class Dispatcher;
}

namespace tavrin::capture_bundle {

inline constexpr const char* BUNDLE_KIND = "tavrin.capture_bundle";
inline constexpr uint32_t BUNDLE_VERSION = 1;
inline constexpr const char* BUNDLE_ORIGIN = "tavrin_export";
inline constexpr const char* WIRE_PROTOCOL = "tavrin.v2";
// Bytes of event lines (each with its line feed), the header not counted: 6,000,000, not 6 MiB.
inline constexpr uint64_t BUNDLE_BUDGET_BYTES = 6'000'000;
inline constexpr const char* NOTHING_CAPTURED_YET =
    "Tavrin hasn't captured a session yet, so there is nothing to attach.";

struct BundleHeader {
  std::string kind;
  uint32_t version = 0;
  std::string origin;
  std::optional<std::string> app_version;
  std::optional<uint64_t> exported_at_ms;
  std::string session_id;
  std::optional<std::string> capture_name;
  uint64_t started_at_ms = 0;
  std::optional<uint64_t> ended_at_ms;
  uint64_t event_count = 0;
  uint64_t snapshots_dropped = 0;
  uint64_t events_dropped = 0;
};

// The header's 12 keys in their fixed order.
nlohmann::ordered_json to_json(const BundleHeader& header);

// One event line: seven keys, and every object inside it, in ascending key order.
nlohmann::json wire_line(const SavedSessionEvent& event);

struct BundleLine {
  std::string text;
  bool snapshot = false;
};

struct TrimResult {
  uint64_t snapshots_dropped = 0;
  uint64_t events_dropped = 0;
};

// Drops lines until their bytes (plus one line feed each) fit the budget: middle snapshots
// first, newest first; then the oldest lines, sparing a leading snapshot while others remain.
TrimResult trim_to_budget(std::vector<BundleLine>& lines, uint64_t budget);

std::string bundle_from_session(const SavedSession& take, const std::optional<std::string>& app_version,
                                uint64_t exported_at_ms, uint64_t budget);

struct ParsedBundle {
  BundleHeader header;
  std::vector<nlohmann::json> events;
};

std::expected<ParsedBundle, std::string> parse_bundle(std::string_view text);

// "tavrin-capture-<name>.jsonl": every character but ASCII letters and digits becomes "-",
// and dashes at both ends go.
std::string bundle_file_name(const std::optional<std::string>& capture_name);

struct CaptureBundleFile {
  std::string file_name;
  std::string text;
  uint64_t event_count = 0;
  uint64_t events_dropped = 0;
};

nlohmann::ordered_json to_json(const CaptureBundleFile& file);

// export_capture_bundle
void register_capture_bundle_commands(commands::Dispatcher& dispatcher);

}  // namespace tavrin::capture_bundle
