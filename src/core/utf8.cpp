#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tavrin::utf8 {
namespace {

// Length of the valid sequence starting at i, or 0 when the bytes there are not a valid
// character; `bad` then holds the length of the maximal invalid subpart to replace.
size_t valid_sequence(const unsigned char* s, size_t n, size_t i, size_t& bad) {
  unsigned char c = s[i];
  bad = 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= n) return 0;
    unsigned char d = s[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

// The offset of the first byte that is not valid UTF-8, or the size when there is none.
size_t first_invalid(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    // Sets are almost all ASCII: skip eight bytes at a time while no high bit is set.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    size_t bad;
    size_t len = valid_sequence(s, n, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  return first_invalid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == bytes.size();
}

std::string lossy(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  std::string out;
  out.reserve(n + 16);
  while (i < n) {
    size_t bad;
    size_t len = valid_sequence(s, n, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

std::string lossy(std::string&& bytes) {
  if (is_valid(bytes)) return std::move(bytes);
  return lossy(std::string_view(bytes));
}

bool repair_in_place(std::string& text) {
  auto* s = reinterpret_cast<unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t first = first_invalid(s, n);
  if (first == n) return true;
  // A replacement is three bytes; a maximal invalid subsequence is one to three.
  size_t grown = n;
  for (size_t i = first; i < n;) {
    size_t bad;
    valid_sequence(s, n, i, bad);
    grown += 3 - bad;
    i += bad;
    i += first_invalid(s + i, n - i);
  }
  if (grown > text.capacity()) return false;
  const size_t shift = grown - n;
  text.resize(grown);  // within the capacity: the buffer stays where it is
  s = reinterpret_cast<unsigned char*>(text.data());
  // The tail moves up by the growth, then is decoded forward to its final place: the writer
  // never passes the reader, as it has written at most `shift` more bytes than it has read.
  std::memmove(s + first + shift, s + first, n - first);
  const unsigned char* in = s + first + shift;
  const size_t in_size = n - first;
  size_t w = first;
  for (size_t r = 0; r < in_size;) {
    const size_t valid = first_invalid(in + r, in_size - r);
    std::memmove(s + w, in + r, valid);
    w += valid;
    r += valid;
    if (r == in_size) break;
    size_t bad;
    valid_sequence(in, in_size, r, bad);
    s[w++] = 0xEF;
    s[w++] = 0xBF;
    s[w++] = 0xBD;
    r += bad;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) { return lossy(std::string_view(path.native())); }

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool is_char_boundary(std::string_view text, size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

}  // namespace tavrin::utf8

namespace tavrin::utf8 {

size_t white_space_at(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
  static constexpr std::string_view THREE[] = {
      "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
      "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto seq : THREE)
    if (starts(seq)) return 3;
  return 0;
}

}  // namespace tavrin::utf8
