/*
 * Appends JSON text to the caller's string, leaving what is already there in place. append_value
 * walks a document recursively, writes the brackets, commas and colons itself and hands strings,
 * numbers and booleans to their own writers. A string takes one of three paths: a block copy for
 * plain ASCII, the library's dump for broken UTF-8, and an escaping loop for the rest.
 */
#include "core/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace tavrin::schema_projection::json_text {
namespace {

// Exactly the well-formed UTF-8 sequences (no overlong forms, no surrogates, nothing past
// U+10FFFF), as the library's own decoder accepts them.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  // The bounds test comes before the read, so a sequence cut off by the end of the text fails
  // instead of reading past it.
  auto cont = [&](const unsigned char* q, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return q < end && *q >= lo && *q <= hi;
  };
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(p + 1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // Two lead bytes narrow the range of the second byte: E0 80 80 would be an overlong form and
      // ED A0 80 the surrogate U+D800, so both are refused.
      unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (!cont(p + 1, lo, hi) || !cont(p + 2)) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(p + 1, lo, hi) || !cont(p + 2) || !cont(p + 3)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void append_string(std::string& out, std::string_view value) {
  // Most texts are printable ASCII without quotes or backslashes: copied as they are.
  static constexpr auto PLAIN = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
  }();
  // An empty value passes this test too and comes out as two quotes.
  if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return PLAIN[c]; })) {
    const std::size_t at = out.size();
    out.resize(at + value.size() + 2);
    char* to = out.data() + at;
    to[0] = '"';
    std::memcpy(to + 1, value.data(), value.size());
    to[value.size() + 1] = '"';
    return;
  }
  // Validity only matters once a byte of 0x80 or more is present; pure ASCII goes straight to the
  // escaping loop.
  bool ascii = true;
  for (unsigned char c : value) ascii = ascii && c < 0x80;
  if (!ascii && !valid_utf8(value)) {
    // The library's replacement rules for broken sequences are intricate; let it write them.
    out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    // Bytes of multi-byte characters are 0x80 or more, so they stay in the run unescaped. For "a",
    // newline, "b": at i = 1 the "a" is copied and run becomes 2, then the escape is written, and
    // "b" is copied after the loop.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

void append_number(std::string& out, double value) {
  // JSON has no NaN or infinity, and the conversion below needs a finite value, so this test must
  // stay first.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own shortest round-trip form ("0.5", "1.0", "1e-05"), as its dump prints it.
  std::array<char, 64> buffer{};
  char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

void append_number(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is not looked at.
  std::array<char, 24> buffer;
  auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(done.ptr - buffer.data()));
}

void append_number(std::string& out, uint64_t value) {
  std::array<char, 24> buffer;
  auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(done.ptr - buffer.data()));
}

void append_value(std::string& out, const nlohmann::json& value) {
  using value_t = nlohmann::json::value_t;
  switch (value.type()) {
    case value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& member : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, member);
      }
      out += ']';
      return;
    }
    case value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case value_t::boolean: append_bool(out, value.get<bool>()); return;
    case value_t::number_integer: append_number(out, value.get<int64_t>()); return;
    // Read as unsigned because a value such as 18446744073709551615 does not fit int64_t.
    case value_t::number_unsigned: append_number(out, value.get<uint64_t>()); return;
    case value_t::number_float: append_number(out, value.get<double>()); return;
    case value_t::null: out += "null"; return;
    default: out += value.dump(); return;  // kinds text never holds (binary, discarded)
  }
}

}  // namespace tavrin::schema_projection::json_text
