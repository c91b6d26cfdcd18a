// Sending a problem report to the makers' inbox: the chat message made from the summary, the
// report text, the session capture and the held screenshot, posted as one multipart request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::report_send {

inline constexpr size_t CAPTURE_MAX_BYTES = 6'000'000;
inline constexpr std::string_view SCREENSHOT_NAME = "tavrin-screen.jpg";
inline constexpr std::string_view FALLBACK_FILE_NAME = "tavrin-studio-report.txt";
inline constexpr std::string_view NO_INBOX_TEXT =
    "This copy of Tavrin has no report inbox set up. Use Copy report or Save as file instead.";

struct SummaryField {
  std::string name;
  std::string value;
  bool is_inline = false;
};

struct ReportSummary {
  std::string author;
  std::string title;
  std::string description;
  std::vector<SummaryField> fields;
  std::string timestamp;
};

struct CaptureAttachment {
  std::string file_name;
  std::string text;
};

struct ProblemReport {
  ReportSummary summary;
  std::string report;
  std::string file_name;
  bool include_screenshot = false;
  std::optional<CaptureAttachment> capture;
};

// Where reports go. The address carries the inbox's secret: it never appears in a log or a reply.
struct Inbox {
  std::string url;
  std::string trust_file;  // certificates to trust instead of the system's (test inboxes only)
  std::chrono::milliseconds timeout{20'000};
};

// The inbox built into this program (empty unless the build was given one).
Inbox built_in_inbox();
// The inbox the commands send to: the built-in one unless a test program replaced it.
Inbox current_inbox();
void replace_inbox(Inbox inbox);

// Whether the trimmed address is an https address.
bool sending_available(std::string_view url);

// The text trimmed, "—" when empty, else at most `limit` characters ending in "…" when cut.
std::string clamp(std::string_view text, size_t limit);
// Only ASCII letters, digits, "-", "." and "_", at most 120, ending ".txt"; else the fallback name.
std::string safe_file_name(std::string_view requested);
// The chat message as compact JSON text with sorted keys; `image_name` adds the embed's image.
std::string discord_payload(const ReportSummary& summary, std::optional<std::string_view> image_name);
// The producer's sentence for an inbox status outside 200 to 299.
std::string describe_rejection(uint16_t status);

// Sends one report; nothing is posted when a check before the request fails.
std::expected<void, std::string> send_problem_report(const Inbox& inbox, const ProblemReport& report);

}  // namespace tavrin::report_send
