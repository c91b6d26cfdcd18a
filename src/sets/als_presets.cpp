/*
 * Inflates a gzip set file into XML text and picks single values out of text by plain byte search,
 * without an XML or JSON parser. Loading runs under a size cap, turns each kind of failure into
 * one readable line, and then repairs bad UTF-8 inside the inflated buffer. The two value scanners
 * share no state with the loader and return nothing when the value is missing or has no closing
 * quote.
 */
#include "sets/als_presets.hpp"

#include <fmt/format.h>

#include <cstring>

#include "core/utf8.hpp"
#include "sets/gzip_file.hpp"
#include "sets/xml_nesting.hpp"
#include "shell/logging.hpp"

namespace tavrin::als_presets {

std::expected<als::SetText, std::string> read_set_xml(std::string_view path, size_t cap) {
  const als::InflateLimits limits{.max_bytes = cap,
                                  .input_buffer = 64 << 10,
                                  .beside_text = als::SET_READ_BESIDE_TEXT,
                                  .repair_room = als::MAX_REPAIR_GROWTH};
  auto bytes = als::inflate_gzip_file(std::filesystem::path(std::string(path)), limits);
  if (!bytes) {
    const auto& failure = bytes.error();
    switch (failure.kind) {
      case als::InflateFailure::Kind::Open:
        return std::unexpected(fmt::format("cannot open {}: {}", path, failure.detail));
      case als::InflateFailure::Kind::TooLarge:
        return std::unexpected(fmt::format("cannot read {}: {}", path, TOO_LARGE_TEXT));
      case als::InflateFailure::Kind::TooDeep:
        return std::unexpected(fmt::format("cannot read {}: {}", path, als::TOO_DEEP_TEXT));
      case als::InflateFailure::Kind::Read:
        return std::unexpected(fmt::format("cannot read {}: {}", path, failure.detail));
      // The log keeps the raw detail of the damage, while the caller gets the wording that
      // plain_text makes of the failure.
      case als::InflateFailure::Kind::Damaged:
      case als::InflateFailure::Kind::CutShort:
        shell::logger()->warn("cannot read {}: {}", path, failure.detail);
        return std::unexpected(fmt::format("cannot read {}: {}", path, als::plain_text(failure)));
    }
  }
  // The repair changes the buffer itself, hence the repair_room in the limits above. If it gives
  // up, the whole set is rejected.
  if (!utf8::repair_in_place(bytes->text()))
    return std::unexpected(fmt::format("cannot read {}: {}", path, NOT_UTF8_TEXT));
  return std::move(*bytes);
}

namespace {

// One pass over the value: each reference is decoded once, so "&amp;lt;" stays "&lt;".
std::string decode_predefined(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  static constexpr std::pair<std::string_view, char> REFS[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '&') {
      bool matched = false;
      for (const auto& [ref, ch] : REFS) {
        if (value.substr(i, ref.size()) == ref) {
          out += ch;
          i += ref.size();
          matched = true;
          break;
        }
      }
      // A reference outside the table, such as a numeric one, is not matched, so its '&' is copied
      // like any other character.
      if (matched) continue;
    }
    out += value[i++];
  }
  return out;
}

// Positions are absolute in text, and a match must end at or before end. The first test also keeps
// end - from from wrapping below zero.
size_t find_in(std::string_view text, std::string_view needle, size_t from, size_t end) {
  if (from > end || end - from < needle.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, end - from, needle.data(), needle.size());
  if (!hit) return std::string_view::npos;
  return static_cast<const char*>(hit) - text.data();
}

size_t skip_white(std::string_view s, size_t i) {
  while (i < s.size()) {
    size_t n = utf8::white_space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

}  // namespace

std::optional<std::string> attribute_after(std::string_view text, size_t start, std::string_view tag,
                                           size_t window) {
  // If start + window wraps around, the window runs to the end of the text: start 10 with the
  // largest size_t adds up to 9, which is below start.
  size_t end = start + window < start ? text.size() : std::min(text.size(), start + window);
  if (start > end || !utf8::is_char_boundary(text, start) || !utf8::is_char_boundary(text, end))
    return std::nullopt;
  std::string needle = fmt::format("<{} Value=\"", tag);
  size_t from = start;
  for (;;) {
    size_t hit = find_in(text, needle, from, end);
    if (hit == std::string_view::npos) return std::nullopt;
    size_t value_start = hit + needle.size();
    size_t close = find_in(text, "\"", value_start, end);
    if (close == std::string_view::npos) return std::nullopt;
    // An empty value does not count, so the search resumes at its closing quote. Values "" and
    // then "Bass" under the same tag give Bass.
    if (close == value_start) {
      from = value_start;
      continue;
    }
    return decode_predefined(text.substr(value_start, close - value_start));
  }
}

std::optional<std::string> json_string_field(std::string_view text, std::string_view key) {
  std::string needle = fmt::format("\"{}\"", key);
  size_t hit = text.find(needle);
  // Only the first quoted key is tried: without a colon and an opening quote after it, the result
  // is empty.
  if (hit == std::string_view::npos) return std::nullopt;
  size_t i = skip_white(text, hit + needle.size());
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  i = skip_white(text, i + 1);
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  ++i;
  std::string value;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') return value;
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      char e = text[i + 1];
      // Apart from n, r and t, the character after the backslash is kept as it is, so an escaped
      // quote joins the value instead of ending it.
      value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      i += 2;
      continue;
    }
    value += c;
    ++i;
  }
  return std::nullopt;
}

}  // namespace tavrin::als_presets
