#include "read_models/report/report_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>


#include "core/unicode_text.hpp"

namespace tavrin::report {
namespace {

// The script's parseInt(p, 10) for the digits of a version part: leading space, a sign, then the
// longest run of digits; NaN (here none) without digits.
std::optional<double> report_text_parse_int(std::string_view part) {
  // parseInt skips leading space; whatever follows the digits is ignored, so trimming both ends is the same.
  const std::string trimmed = trim(part);
  std::string_view rest = trimmed;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  // strtod rounds a long run of digits correctly, as the script's conversion does.
  const std::string run(rest.substr(0, digits));
  const double value = std::strtod(run.c_str(), nullptr);
  return negative ? -value : value;
}

}  // namespace

// Its WhiteSpace (tab, vertical tab, form feed, space separators and the byte order mark) and its
// line terminators: unlike Unicode's White_Space it keeps U+0085 out and takes U+FEFF in.
bool is_script_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string number_text(double n) {
  if (std::isnan(n)) return "NaN";
  if (n == 0) return "0";  // -0 too
  if (std::isinf(n)) return n < 0 ? "-Infinity" : "Infinity";
  if (n < 0) return "-" + number_text(-n);

  // The shortest digits that read back as n (ties to the nearer, then even), as the script picks them.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  // The script's layout: k digits, the point after n of them.
  const int k = static_cast<int>(digits.size());
  const int point = exponent + 1;
  if (k <= point && point <= 21) return digits + std::string(static_cast<std::size_t>(point - k), '0');
  if (0 < point && point <= 21) return digits.substr(0, point) + "." + digits.substr(point);
  if (-6 < point && point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  const int shown = point - 1;
  std::string out = digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  out += shown < 0 ? "e-" : "e+";
  out += std::to_string(shown < 0 ? -shown : shown);
  return out;
}

std::string fixed_text(double n, int digits) {
  if (std::isnan(n)) return "NaN";
  if (std::fabs(n) >= 1e21) return number_text(n);
  const bool negative = n < 0;  // -0 prints without its sign
  const double x = std::fabs(n);
  // printf rounds the exact binary value correctly but sends an exact half to the even digit; the script
  // takes the larger one. The value ends in an exact half exactly when it is an odd multiple of
  // 2^-(digits+1); then it has digits+1 decimals, printed exactly, and the last one (a 5) rounds up.
  const double scaled = std::ldexp(x, digits + 1);
  char buffer[400];
  std::string out;
  if (std::trunc(scaled) == scaled && std::fmod(scaled, 2) == 1) {
    std::snprintf(buffer, sizeof buffer, "%.*f", digits + 1, x);
    out = buffer;
    out.pop_back();
    if (digits == 0) out.pop_back();  // the point
    std::size_t at = out.size();
    while (at > 0) {
      --at;
      if (out[at] == '.') continue;
      if (out[at] != '9') {
        ++out[at];
        break;
      }
      out[at] = '0';
      if (at == 0) out.insert(0, "1");
    }
  } else {
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, x);
    out = buffer;
  }
  return negative ? "-" + out : out;
}

std::string trim(std::string_view text) { return std::string(unicode_text::trim_if(text, is_script_space)); }

std::string to_lower(std::string_view text) {
  // Plain ASCII is the common case and needs no case map.
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return unicode_text::to_lower(text);  // root locale, final sigma in context, as the script
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool counts(TextView text) {
  if (!text) return false;
  const std::string t = trim(*text);
  return !t.empty() && t != "0";
}

TextView named_view(TextView text) {
  if (!text) return std::nullopt;
  const std::string_view t = unicode_text::trim_if(*text, is_script_space);
  if (t.empty() || t == "0") return std::nullopt;
  return t;
}

Text named(TextView text) {
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty() || t == "0") return std::nullopt;
  return t;
}

bool is_integer(double n) { return std::isfinite(n) && std::trunc(n) == n; }

std::string short_number(double n) {
  if (is_integer(n)) return number_text(n);
  return number_text(js_round(n * 100) / 100);
}

std::string beat_text(double beats) { return "beat " + short_number(beats); }

std::string plural(double n, std::string_view one, std::string_view many) {
  std::string out = number_text(n);
  out += ' ';
  out += n == 1 ? one : many;
  return out;
}

std::string value_display(TextView display, const Number& percent, const Number& value, TextView unit) {
  if (Text shown = named(display)) return *shown;
  if (finite(percent)) return number_text(js_round(*percent * 10) / 10) + "%";
  if (finite(value)) {
    const std::string v = is_integer(*value) ? number_text(*value) : number_text(js_round(*value * 100) / 100);
    return counts(unit) ? v + " " + trim(*unit) : v;
  }
  return "—";
}

std::string lower(TextView text) { return text ? to_lower(*text) : std::string(); }

bool version_at_least(TextView text, std::array<int, 3> min) {
  if (!text) return false;
  const std::string whole = trim(*text);
  std::array<double, 3> parts{0, 0, 0};
  std::size_t from = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = whole.find('.', from);
    const std::string_view part = std::string_view(whole).substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    const std::optional<double> n = report_text_parse_int(part);
    parts[i] = n && std::isfinite(*n) ? *n : 0;
    if (dot == std::string::npos) break;  // fewer than three parts: the rest read as 0
    from = dot + 1;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts[i] != min[i]) return parts[i] > min[i];
  }
  return true;
}

double js_round(double n) {
  if (!std::isfinite(n)) return n;
  // floor(n + 0.5) would round 0.49999999999999994 up; the distance to the floor is exact.
  double r = std::floor(n);
  if (n - r >= 0.5) r += 1;
  // The script keeps the sign of a negative number that rounds to zero.
  if (r == 0 && std::signbit(n)) return -0.0;
  return r;
}

}  // namespace tavrin::report
