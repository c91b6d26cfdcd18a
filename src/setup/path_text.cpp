/*
 * Checks, repairs and trims UTF-8 text and compares paths by their parts. The text functions share
 * one scanner, utf8_sequence, which tells how far to step at each position; decode may be called
 * only after it has accepted a sequence. Path comparison works on the text alone and never asks
 * the file system.
 */
#include "setup/path_text.hpp"

#include <vector>

namespace tavrin::setup {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to how many bytes to replace.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t len = 0;
  // `lo` and `hi` bound the second byte only. The narrowed ranges refuse overlong forms (E0, F0),
  // surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2;
  else if (lead == 0xE0) len = 3, lo = 0xA0;
  else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) len = 3;
  else if (lead == 0xED) len = 3, hi = 0x9F;
  else if (lead == 0xF0) len = 4, lo = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3) len = 4;
  else if (lead == 0xF4) len = 4, hi = 0x8F;
  bad = 1;
  if (len == 0) return 0;
  if (i + 1 >= s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    // The bytes accepted so far are replaced together: for E2 82 followed by "a", `bad` is 2, so
    // lossy_utf8 writes one U+FFFD and keeps the "a".
    bad = k;
    if (i + k >= s.size() || byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

// Decodes the code point of a valid sequence.
char32_t decode(std::string_view s, size_t i, size_t len) {
  // Joins the payload bits of each byte. E2 80 89 gives 0x2000 | 0 | 9 = U+2009, a space that
  // is_white_space accepts.
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// "/a//b/./c/" becomes "/", "a", "b", "c". The leading "/" is its own part, so "/a" and "a"
// differ. A ".." is kept as it is, because removing it could change the target when a link is
// involved.
std::vector<std::string> component_key(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  if (!text.empty() && text[0] == '/') parts.emplace_back("/");
  size_t start = 0;
  // Runs one step past the end so that the last part is stored without a closing separator.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') continue;
    std::string part = text.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    // A leading "." of a relative path is kept; any other "." is no component.
    if (part == "." && !(parts.empty() && text.starts_with("./"))) continue;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string_view trim_unicode_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    size_t len = utf8_sequence(text, i, bad);
    // Invalid bytes end the trimming and stay in the text; the length test also keeps decode from
    // seeing them.
    if (len == 0 || !is_white_space(decode(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_start(text);
  while (!text.empty()) {
    // Steps back over continuation bytes to the start of the last character.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t bad = 0;
    size_t len = utf8_sequence(text, start, bad);
    // The sequence must reach exactly to the end of the text; a broken tail fails this test and is
    // left in place.
    if (len != text.size() - start || !is_white_space(decode(text, start, len))) break;
    text.remove_suffix(len);
  }
  return text;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return component_key(a) == component_key(b);
}

std::string last_component(const std::filesystem::path& path) {
  auto parts = component_key(path);
  // The root and a final ".." name no folder of their own, so they give an empty string.
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return {};
  if (parts.size() == 1 && parts.back() == ".") return {};
  return parts.back();
}

}  // namespace tavrin::setup
