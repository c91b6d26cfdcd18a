/*
 * Turns a failure's raw text into one line for the interface. build() swaps the known path for its
 * display name, finds the cause in a lower-cased copy, then shortens the absolute paths still in
 * the detail; text() joins the parts. ctx() and ctx_file() wrap this for callers and pass an
 * already coded text through, so the first step code given is the one that stays.
 */
#include "core/command_error.hpp"

#include <array>
#include <cstring>
#include <fmt/format.h>

namespace tavrin {
namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position without moving `pos`, so the loop below would never
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    // The search goes on in the original text, so a replacement is never searched again, even when
    // it contains `from`.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string with_separator(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Replaces invalid UTF-8 sequences by U+FFFD so that a path's name is always valid text.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start a character, such
    // as a stray continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    // The checks by length refuse what the bit patterns alone let through: overlong forms (C0, C1,
    // E0 before A0, F0 before 90), surrogates (ED from A0 on) and values above U+10FFFF (F4 from
    // 90 on).
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      auto c1 = static_cast<unsigned char>(in[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(in[i + 1]);
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte only, so a valid character after a broken lead byte survives: E2 41
      // becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

std::string last_piece(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  // Runs one step past the end so the last component is closed too. Empty components are skipped:
  // "/a/b/" gives "b", and "/" gives an empty string.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) last = path.substr(start, i - start);
      start = i + 1;
    }
  }
  return std::string(last);
}

bool path_starts_at(std::string_view text, size_t p) {
  static constexpr std::array<std::string_view, 10> prefixes = {
      "/Users/", "/home/", "/Volumes/", "/private/", "/var/", "/tmp/", "/mnt/", "/media/", "/opt/", "/Library/"};
  // A path must open the text or follow a blank, quote, bracket, "=" or backquote, so the "/tmp/"
  // inside "data/tmp/x" does not count as a start.
  if (p > 0) {
    char before = text[p - 1];
    if (std::strchr("\t \"'(=`", before) == nullptr) return false;
  }
  std::string_view rest = text.substr(p);
  if (rest.size() >= 3) {
    if (is_ascii_alpha(rest[0]) && rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\')) return true;
    if (rest[0] == '\\' && rest[1] == '\\' && (rest[2] == '?' || is_ascii_alpha(rest[2]) || is_ascii_digit(rest[2])))
      return true;
  }
  for (auto prefix : prefixes)
    if (rest.starts_with(prefix)) return true;
  return false;
}

// The earliest stop wins. A single space is no stop, because folder names contain spaces: "/tmp/My
// Song.als: denied" ends before ": ". Trailing punctuation and spaces are then trimmed.
size_t path_end(std::string_view text, size_t p) {
  static constexpr std::array<std::string_view, 11> stops = {"\"", "'", "`", "\n", "\r", ")", "]", ": ", " (", ", ", "; "};
  size_t end = text.size();
  for (auto stop : stops) {
    size_t hit = text.find(stop, p);
    if (hit != std::string_view::npos && hit < end) end = hit;
  }
  while (end > p && std::strchr(",. :", text[end - 1]) != nullptr) --end;
  return end;
}

}  // namespace

std::optional<int32_t> os_error(std::string_view lower) {
  size_t hit = lower.find("os error ");
  if (hit == std::string_view::npos) return std::nullopt;
  size_t i = hit + 9;
  size_t start = i;
  while (i < lower.size() && is_ascii_digit(lower[i])) ++i;
  if (i == start) return std::nullopt;
  int64_t value = 0;
  for (size_t k = start; k < i; ++k) {
    value = value * 10 + (lower[k] - '0');
    // Checked after each digit, so `value` stays far inside 64 bits however long the number is;
    // one above INT32_MAX counts as no number.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<std::string> classify(std::string_view lower, std::optional<int32_t> number) {
  struct Rule {
    const char* kind;
    std::array<int, 2> numbers;
    std::array<std::string_view, 4> patterns;
  };
  static const std::array<Rule, 5> rules = {{
      {"DB_LOCKED", {-1, -1}, {"database is locked", "sqlite_busy", "database table is locked", ""}},
      {"DISK_FULL", {28, -1}, {"no space left", "not enough space", "disk full", "disk is full"}},
      {"IN_USE", {16, -1}, {"being used by another process", "resource busy", "", ""}},
      {"PERMISSION_DENIED", {1, 13}, {"access is denied", "permission denied", "operation not permitted", ""}},
      {"NOT_FOUND", {2, -1}, {"cannot find the file", "cannot find the path", "no such file", ""}},
  }};
  // The first rule that holds wins, by number or by phrase, so a locked database is reported as
  // such even if an OS number is quoted too. The -1 entries are fillers, which os_error() never
  // returns; empty patterns are skipped because they would be found in every text.
  for (const auto& rule : rules) {
    bool holds = number && (rule.numbers[0] == *number || rule.numbers[1] == *number);
    for (auto pattern : rule.patterns)
      if (!holds && !pattern.empty() && lower.find(pattern) != std::string_view::npos) holds = true;
    if (holds) return std::string(rule.kind);
  }
  return std::nullopt;
}

bool is_coded(std::string_view text) {
  if (text.empty() || text[0] != '[') return false;
  size_t close = text.find(']');
  // A `close` of 1 is "[]", which has no code between the brackets.
  if (close == std::string_view::npos || close < 2) return false;
  if (!(text[1] >= 'A' && text[1] <= 'Z')) return false;
  for (size_t i = 1; i < close; ++i) {
    char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_' || c == '/')) return false;
  }
  return true;
}

std::string path_display_name(std::string_view path) {
  std::string name = last_piece(path);
  return name.empty() ? std::string(path) : name;
}

std::string shorten_paths(std::string_view detail) {
  std::string out;
  out.reserve(detail.size());
  size_t i = 0;
  while (i < detail.size()) {
    if (path_starts_at(detail, i)) {
      size_t end = path_end(detail, i);
      if (end > i) {
        out += last_piece(detail.substr(i, end - i));
        // Continues at the stop itself, which is then copied like any other character.
        i = end;
        continue;
      }
    }
    out += detail[i];
    ++i;
  }
  return out;
}

CommandError CommandError::build(std::string_view code, std::string_view action, std::string_view detail,
                                 std::optional<std::string_view> path) {
  CommandError error;
  error.code = std::string(code);
  error.action = std::string(action);
  std::string text(detail);
  if (path) {
    std::string p = lossy_utf8(*path);
    std::string name = path_display_name(p);
    if (!p.empty()) {
      // The known path goes first, as a whole, because shorten_paths() can only guess where a path
      // ends: it would turn "/tmp/A, B/c.als" into "A, B/c.als", while this gives "c.als". Both
      // separator spellings are tried, since the detail may quote the path either way.
      text = replace_all(text, p, name);
      text = replace_all(text, with_separator(p, '\\', '/'), name);
      text = replace_all(text, with_separator(p, '/', '\\'), name);
    }
    error.path = name;
  }
  std::string lower = text;
  // Only ASCII letters change, so the bytes of other UTF-8 characters stay intact, and `text`
  // keeps its case for the detail shown.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  error.kind = classify(lower, os_error(lower));
  error.detail = shorten_paths(text);
  return error;
}

CommandError CommandError::make(std::string_view code, std::string_view action, std::string_view detail) {
  return build(code, action, detail, std::nullopt);
}

CommandError CommandError::about_file(std::string_view code, std::string_view action, std::string_view detail,
                                      std::string_view path) {
  return build(code, action, detail, path);
}

std::string CommandError::text() const {
  std::string out = "[" + code;
  // is_coded() accepts the "/" here, so a rendered text whose code is in capitals is recognised by
  // an outer ctx() and not wrapped twice.
  if (kind) out += "/" + *kind;
  out += "] " + action;
  if (path) out += " \u201C" + *path + "\u201D";
  if (!detail.empty()) out += ": " + detail;
  return out;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // This form of strerror_r returns the message and may leave `buffer` unused, so the returned
  // pointer is the one to read.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  // os_error() reads this suffix back, which lets classify() find the cause by number when the
  // message wording matches no pattern.
  return fmt::format("{} (os error {})", message, error_number);
}

std::string os_error_text(const std::error_code& error) {
  // Only these two categories carry OS error numbers; another category's value could match a rule
  // in classify() by accident.
  if (error.category() == std::system_category() || error.category() == std::generic_category())
    return os_error_text(error.value());
  return error.message();
}

std::string ctx(std::string_view error, std::string_view code, std::string_view action) {
  if (is_coded(error)) return std::string(error);
  return CommandError::make(code, action, error).text();
}

std::string ctx_file(std::string_view error, std::string_view code, std::string_view action, std::string_view path) {
  if (is_coded(error)) return std::string(error);
  return CommandError::about_file(code, action, error, path).text();
}

}  // namespace tavrin
