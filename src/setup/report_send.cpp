/*
 * Sends a problem report as one multipart HTTPS form to the configured inbox. send_problem_report
 * checks the address, screenshot and capture size first, then builds the JSON message with
 * discord_payload, adds the files and performs a blocking transfer. Failures come back as text for
 * the user, and libcurl's own messages pass through scrubbed so that the inbox address isn't
 * shown. The inbox can be swapped at run time; that replacement is the only state shared between
 * calls and is guarded by a mutex.
 */
#include "setup/report_send.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/libcurl.hpp"
#include "core/unicode_text.hpp"
#include "setup/report_snapshot.hpp"
#include "shell/logging.hpp"

#ifndef TAVRIN_REPORT_INBOX_URL
#define TAVRIN_REPORT_INBOX_URL ""
#endif

namespace tavrin::report_send {
namespace {

constexpr const char* LOG_TARGET = "tavrin_studio_lib::report_send";
// Set by the build from an uncommitted variable; empty in the repository, so sending is off.
constexpr std::string_view REPORT_INBOX_URL = TAVRIN_REPORT_INBOX_URL;
constexpr size_t MESSAGE_BUDGET = 5'800;
constexpr size_t MAX_FIELDS = 25;
constexpr std::string_view FOOTER = "Full report attached";
constexpr size_t KEPT_NAME_CHARS = 120;

// Guards `replaced_inbox`; both are used only through current_inbox and replace_inbox.
std::mutex inbox_mutex;
std::optional<Inbox> replaced_inbox;

// Counts code points by skipping UTF-8 continuation bytes, so "é" stored as two bytes counts once.
// The limits below are in these characters, not in bytes.
size_t char_count(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// The byte offset where character number `chars` starts.
size_t byte_offset(std::string_view text, size_t chars) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return i;
    ++seen;
  }
  // Reached when the text has no more than `chars` characters, so the offset is then the end of
  // the text.
  return text.size();
}

// Used for the log line alone. An unlisted status gives an empty phrase, and the caller then
// leaves out the space before it.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// A transport error text with the inbox address (and its secret path) taken out.
std::string scrubbed(std::string text, std::string_view url) {
  auto remove_all = [&text](std::string_view secret) {
    // An empty search text would match at every position and never finish.
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "(inbox address)");
  };
  // The full address goes first. The path is then removed on its own, for messages that quote it
  // without the host. A bare "/" is left alone, since replacing it would garble every slash in the
  // message.
  remove_all(url);
  auto host_start = url.find("://");
  auto path_start = host_start == std::string_view::npos ? std::string_view::npos : url.find('/', host_start + 3);
  if (path_start != std::string_view::npos && url.size() - path_start > 1) remove_all(url.substr(path_start));
  return text;
}

// The response body isn't needed, but the full size must be returned: libcurl treats a smaller
// number as a write error and aborts the transfer.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// One deleter serves both handle types; the overload is chosen by the pointer that unique_ptr
// holds.
struct CurlDeleter {
  void operator()(CURL* curl) const { libcurl::easy_cleanup(curl); }
  void operator()(curl_mime* mime) const { libcurl::mime_free(mime); }
};

// One file part of the form; the error names what libcurl refused.
std::expected<void, std::string> add_file_part(curl_mime* form, const char* name, std::string_view data,
                                               const std::string& file_name, const char* type) {
  curl_mimepart* part = libcurl::mime_addpart(form);
  if (!part) return std::unexpected(std::string(libcurl::easy_strerror(CURLE_OUT_OF_MEMORY)));
  // All four calls run, in this order, before the loop looks at the first result; the first
  // failure in the list is the one reported. The data is passed with its size, so zero bytes
  // inside it are kept.
  for (CURLcode code : {libcurl::mime_name(part, name), libcurl::mime_data(part, data.data(), data.size()),
                        libcurl::mime_filename(part, file_name.c_str()), libcurl::mime_type(part, type)})
    if (code != CURLE_OK) return std::unexpected(std::string(libcurl::easy_strerror(code)));
  return {};
}

}  // namespace

Inbox built_in_inbox() { return Inbox{.url = std::string(REPORT_INBOX_URL)}; }

// Returns a copy made under the lock, so a send already under way keeps its inbox when another
// thread replaces it.
Inbox current_inbox() {
  std::lock_guard lock(inbox_mutex);
  return replaced_inbox ? *replaced_inbox : built_in_inbox();
}

// Passing std::nullopt isn't possible here; to return to the default, pass the result of
// built_in_inbox.
void replace_inbox(Inbox inbox) {
  std::lock_guard lock(inbox_mutex);
  replaced_inbox = std::move(inbox);
}

// The scheme is matched in lower case only. send_problem_report applies the same test, so a caller
// can use it beforehand to decide whether to offer sending.
bool sending_available(std::string_view url) { return unicode_text::trim(url).starts_with("https://"); }

// The result has at most `limit` characters, the ellipsis included: 300 characters with a limit of
// 256 become 255 plus "…". Blank text becomes a dash, so a field is never empty. `limit` must be
// at least 1, because `limit - 1` would wrap at zero.
std::string clamp(std::string_view text, size_t limit) {
  auto trimmed = unicode_text::trim(text);
  if (trimmed.empty()) return "—";
  if (char_count(trimmed) <= limit) return std::string(trimmed);
  return std::string(trimmed.substr(0, byte_offset(trimmed, limit - 1))) + "…";
}

// Drops characters instead of replacing them: "my report.txt" becomes "myreport.txt". Slashes and
// quotes disappear this way too. The length test refuses a bare ".txt", which has no name before
// the ending.
std::string safe_file_name(std::string_view requested) {
  std::string kept;
  for (char c : requested) {
    if (kept.size() == KEPT_NAME_CHARS) break;
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (allowed) kept += c;
  }
  if (kept.size() > 4 && kept.ends_with(".txt")) return kept;
  return std::string(FALLBACK_FILE_NAME);
}

std::string discord_payload(const ReportSummary& summary, std::optional<std::string_view> image_name) {
  using nlohmann::json;
  auto author = clamp(summary.author, 256);
  auto title = clamp(summary.title, 256);
  auto description = clamp(summary.description, 2000);
  // Counts the texts after clamping, since those are what is sent. At their limits they take 256 +
  // 256 + 2000 + 20 = 2532 characters, which leaves 3268 for fields. Two fields of full size (1280
  // each) fit; a third would bring the total to 6372.
  size_t budget = char_count(author) + char_count(title) + char_count(description) + char_count(FOOTER);
  json fields = json::array();
  for (const auto& field : summary.fields) {
    auto name = clamp(field.name, 256);
    auto value = clamp(field.value, 1024);
    budget += char_count(name) + char_count(value);
    // Stops at the first field that doesn't fit, even if a later one is shorter, so what is shown
    // is an unbroken beginning of the list.
    if (budget > MESSAGE_BUDGET) break;
    fields.push_back({{"name", name}, {"value", value}, {"inline", field.is_inline}});
    if (fields.size() == MAX_FIELDS) break;
  }
  json embed = {{"author", {{"name", author}}},
                {"title", title},
                {"description", description},
                {"fields", fields},
                {"footer", {{"text", FOOTER}}},
                {"timestamp", summary.timestamp}};
  // The name must equal the file name of the screenshot part, or the message can't find its image;
  // both come from SCREENSHOT_NAME.
  if (image_name) embed["image"] = {{"url", "attachment://" + std::string(*image_name)}};
  // The empty `parse` list keeps names typed into a report from notifying people as mentions.
  json message = {{"embeds", json::array({embed})}, {"allowed_mentions", {{"parse", json::array()}}}, {"flags", 4096}};
  // Invalid UTF-8 is replaced here; the default handler would throw and lose the report.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe_rejection(uint16_t status) {
  if (status == 401 || status == 403 || status == 404)
    return fmt::format("The report inbox isn't accepting reports (HTTP {}). Use Copy report or Save as file instead.", status);
  if (status == 413) return "The report is too large to send. Use Save as file and send it another way.";
  if (status == 429) return "Too many reports were sent just now. Wait a minute, then send again.";
  if (status >= 500 && status <= 599)
    return fmt::format("The report inbox is having trouble (HTTP {}). Try again in a few minutes.", status);
  // Also covers redirect statuses, because redirects aren't followed.
  return fmt::format("The report wasn't accepted (HTTP {}). Use Copy report or Save as file instead.", status);
}

std::expected<void, std::string> send_problem_report(const Inbox& inbox, const ProblemReport& report) {
  const std::string url(unicode_text::trim(inbox.url));
  if (!sending_available(url)) return std::unexpected(std::string(NO_INBOX_TEXT));

  std::optional<std::string> screenshot;
  // The picture is fetched at the time of sending. If it's gone the send stops, so a report the
  // user expects to carry a screenshot isn't sent without one.
  if (report.include_screenshot) {
    screenshot = report_snapshot::shown();
    if (!screenshot)
      return std::unexpected(std::string(
          "The screenshot is no longer available. Remove it and send again, or close and reopen Report a problem."));
  }
  const std::string payload =
      discord_payload(report.summary, screenshot ? std::optional(SCREENSHOT_NAME) : std::nullopt);
  // Counted in bytes, and a capture of exactly the limit passes. The check comes before any
  // libcurl handle is made.
  if (report.capture && report.capture->text.size() > CAPTURE_MAX_BYTES)
    return std::unexpected(std::string(
        "The session capture is too large to send. Remove it and send again, or save it as a file."));

  std::unique_ptr<CURL, CurlDeleter> client(libcurl::easy_init());
  if (!client) return std::unexpected(std::string("Couldn't start sending the report: the HTTP client could not be made"));
  // Declared after `client` so that it's destroyed first, and it outlives the transfer that reads
  // from it.
  std::unique_ptr<curl_mime, CurlDeleter> form(libcurl::mime_init(client.get()));
  curl_mimepart* message = form ? libcurl::mime_addpart(form.get()) : nullptr;
  if (!message || libcurl::mime_name(message, "payload_json") != CURLE_OK ||
      libcurl::mime_data(message, payload.data(), payload.size()) != CURLE_OK)
    return std::unexpected(std::string("Couldn't prepare the report file: ") + libcurl::easy_strerror(CURLE_OUT_OF_MEMORY));
  if (auto added = add_file_part(form.get(), "files[0]", report.report, safe_file_name(report.file_name),
                                 "text/plain; charset=utf-8");
      !added)
    return std::unexpected("Couldn't prepare the report file: " + added.error());
  if (report.capture) {
    // The part numbers are fixed by kind: 0 report, 1 screenshot, 2 capture. They stay the same
    // when an optional part is left out.
    if (auto added = add_file_part(form.get(), "files[2]", report.capture->text, safe_file_name(report.capture->file_name),
                                   "application/x-ndjson");
        !added)
      return std::unexpected("Couldn't prepare the session capture: " + added.error());
  }
  if (screenshot) {
    if (auto added = add_file_part(form.get(), "files[1]", *screenshot, std::string(SCREENSHOT_NAME), "image/jpeg"); !added)
      return std::unexpected("Couldn't prepare the screenshot: " + added.error());
  }

  // Zeroed so that an error without a detailed message can be recognised below and described by
  // its code instead.
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* curl = client.get();
  // https only and no redirects: the form goes to the inbox and nowhere else; certificates are checked.
  for (CURLcode code : {libcurl::easy_setopt(curl, CURLOPT_URL, url.c_str()),
                        libcurl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"),
                        libcurl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L),
                        libcurl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
                        libcurl::easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(inbox.timeout.count())),
                        libcurl::easy_setopt(curl, CURLOPT_MIMEPOST, form.get()),
                        libcurl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body),
                        libcurl::easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer),
                        inbox.trust_file.empty() ? CURLE_OK : libcurl::easy_setopt(curl, CURLOPT_CAINFO, inbox.trust_file.c_str())})
    if (code != CURLE_OK)
      return std::unexpected("Couldn't start sending the report: " + scrubbed(libcurl::easy_strerror(code), url));

  // Blocks until the transfer ends or the inbox's timeout, which covers connecting as well, runs
  // out.
  CURLcode sent = libcurl::easy_perform(curl);
  if (sent == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(
        std::string("Sending took too long and was stopped. Check your internet connection, then send again."));
  if (sent == CURLE_COULDNT_CONNECT || sent == CURLE_COULDNT_RESOLVE_HOST || sent == CURLE_COULDNT_RESOLVE_PROXY)
    return std::unexpected(
        std::string("Couldn't reach the internet to send the report. Check your connection, then send again."));
  // The detailed text may quote the address, so it is scrubbed before it is returned.
  if (sent != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : libcurl::easy_strerror(sent);
    return std::unexpected("Couldn't send the report: " + scrubbed(detail, url));
  }
  long status = 0;
  libcurl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  auto log = shell::logger(LOG_TARGET);
  // A completed transfer doesn't mean the report was accepted: libcurl returns CURLE_OK for HTTP
  // errors too, so the status decides.
  if (status >= 200 && status <= 299) {
    log->info("problem report sent ({} bytes)", payload.size());
    return {};
  }
  auto reason = reason_phrase(status);
  log->warn("problem report rejected: HTTP {}{}{}", status, reason.empty() ? "" : " ", reason);
  return std::unexpected(describe_rejection(static_cast<uint16_t>(status)));
}

}  // namespace tavrin::report_send
