/*
 * Builds the errors of the sharing code and turns them into JSON for the interface. Errors that
 * arise on this computer are made from a code and a sentence with status 0, while a refusal by the
 * service goes through parse_error. That function trusts nothing in the body by shape alone: the
 * code must look like an identifier, the message is rewritten as one plain line, and the optional
 * fields are taken over only when their type and range fit. A body that fails the first checks is
 * replaced by a sentence chosen from the HTTP status.
 */
#include "sharing/share_error.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/outside_json.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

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

// The three failures share the code "network" and differ only in their sentence, so the interface
// can't tell them apart by code.
ShareError ShareError::network(TransportFailure failure) {
  switch (failure) {
    case TransportFailure::TimedOut:
      return with_code(0, "network", "The upload took too long and was stopped. Check your connection, then try again.");
    case TransportFailure::Unreachable:
      return with_code(0, "network",
                       "Couldn't reach Tavrin's share service. Check your internet connection, then try again.");
    // Leaves the switch for the last return, which also answers a value outside the enumeration.
    case TransportFailure::Dropped: break;
  }
  return with_code(0, "network", "The connection to Tavrin's share service dropped. Try again.");
}

ShareError ShareError::cancelled() { return with_code(0, "cancelled", "Sharing was cancelled."); }

namespace {

// The parser stores non-negative integers as unsigned, and is_number_integer is true for those as
// well, so the unsigned case has to come first. 9223372036854775808, one above the int64_t
// maximum, gives none, and so does a fraction such as 3.0.
std::optional<int64_t> signed_integer(const json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// A 30 is taken by the first test; a -5 is stored as signed, fails the second and gives none.
std::optional<uint64_t> unsigned_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// The fallback when the body offers no usable error object: 503 gets the "having trouble"
// sentence, 403 the expired signature, and a 404 the general refusal with its number.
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

// A code the interface can act on: a short identifier. Anything else (line breaks, spaces, a
// page of text) is no code of the service's, and the reply counts as one without an error object.
bool is_service_code(std::string_view code) {
  // The empty test is needed because all_of is true for an empty text. Comparing ranges keeps the
  // answer independent of the locale, unlike isalnum.
  return !code.empty() && code.size() <= MAX_CODE_BYTES && std::ranges::all_of(code, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// A SHA-256 digest as the service names files: 64 lower-case hexadecimal characters.
bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Control characters and line and paragraph separators, which could break the line the producer
// reads.
bool breaking(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// The service's sentence as one line of at most MAX_MESSAGE_BYTES: invisible characters (format
// and direction controls, zero-width and blank-looking fillers, which could disguise it) are
// removed, every breaking character and run of spaces becomes one space, and a longer text is cut
// at a character with "…".
std::string shown_message(std::string_view raw) {
  // The loop below takes each length from the lead byte and doesn't check the bytes after it, so
  // it relies on well-formed UTF-8 from here on.
  const std::string text = utf8::lossy(raw);
  std::string out;
  // A space is only remembered and is written when a visible character follows. "  a \n b "
  // therefore becomes "a b", with nothing at either end.
  bool space_pending = false;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    // Keeps the decoding below from reading past the end of the text.
    length = std::min(length, text.size() - at);
    char32_t c = lead;
    if (length == 2) c = ((lead & 0x1F) << 6) | (text[at + 1] & 0x3F);
    // Example: the line separator's bytes E2 80 A8 give 0x2000 | 0 | 0x28 = 0x2028, which
    // `breaking` recognises.
    if (length == 3) c = ((lead & 0x0F) << 12) | ((text[at + 1] & 0x3F) << 6) | (text[at + 2] & 0x3F);
    if (length == 4)
      c = ((lead & 0x07) << 18) | ((text[at + 1] & 0x3F) << 12) | ((text[at + 2] & 0x3F) << 6) | (text[at + 3] & 0x3F);
    // Tested before the spaces, so an invisible character inside a word vanishes and leaves no
    // gap.
    if (unicode_text::is_invisible(c)) {
      // dropped
    } else if (breaking(c) || unicode_text::is_space_separator(c)) {
      // While nothing has been written yet this stays false, which drops leading spaces.
      space_pending = !out.empty();
    } else {
      if (space_pending) out += ' ';
      space_pending = false;
      if (out.size() + length > MAX_MESSAGE_BYTES - 3) {  // room for "…"
        out += "\u2026";
        return out;
      }
      out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

}  // namespace

ShareError parse_error(uint16_t status, std::string_view body) {
  json parsed = outside_json::parse_or_discarded(body);
  // Text that isn't JSON and JSON of another kind, such as an array, both end here.
  if (!parsed.is_object()) return http_error(status);
  auto code = parsed.find("error");
  auto message = parsed.find("message");
  // The order matters: the iterators are compared with end() before they are dereferenced, and the
  // types are checked before get_ref, which throws on a mismatch.
  if (code == parsed.end() || message == parsed.end() || !code->is_string() || !message->is_string() ||
      !is_service_code(code->get_ref<const std::string&>()))
    return http_error(status);

  std::string shown = shown_message(message->get_ref<const std::string&>());
  // A message of nothing but spaces or invisible characters is replaced by the status's sentence,
  // while the service's code is kept.
  if (shown.empty()) shown = http_error(status).message;
  ShareError error = ShareError::with_code(status, code->get<std::string>(), std::move(shown));
  // An entry that is no digest is skipped without spoiling the others. Duplicates are kept and
  // count towards the limit.
  if (auto missing = parsed.find("missing"); missing != parsed.end() && missing->is_array())
    for (const auto& digest : *missing)
      if (digest.is_string() && is_digest(digest.get_ref<const std::string&>()) &&
          error.missing.size() < MAX_MISSING_DIGESTS)
        error.missing.push_back(digest.get<std::string>());
  // A value of the wrong type leaves the field empty and the rest of the error intact; the same
  // holds for the retry delay below.
  if (auto version = parsed.find("currentVersion"); version != parsed.end())
    error.current_version = signed_integer(*version);
  if (auto retry = parsed.find("retryAfterSeconds"); retry != parsed.end())
    error.retry_after_seconds = unsigned_integer(*retry);
  return error;
}

std::string to_json_text(const ShareError& error) {
  // The ordered variant writes the keys in the order they are set here.
  ordered_json out;
  out["status"] = error.status;
  out["code"] = error.code;
  out["message"] = error.message;
  if (!error.missing.empty()) out["missing"] = error.missing;
  out["currentVersion"] = error.current_version ? ordered_json(*error.current_version) : ordered_json(nullptr);
  out["retryAfterSeconds"] =
      error.retry_after_seconds ? ordered_json(*error.retry_after_seconds) : ordered_json(nullptr);
  // By default dump throws on invalid UTF-8, which a message holding a file path can contain. The
  // replace handler writes a replacement character instead, and -1 keeps the output on one line.
  return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace tavrin::share_client
