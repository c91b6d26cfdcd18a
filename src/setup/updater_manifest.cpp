/*
 * Turns the update feed's JSON into an UpdateRecord, or into none when the feed offers nothing
 * newer. read_manifest parses the text and compares the offered version with the running one; the
 * date and the platform entry are read once that comparison has found a newer release. Its
 * problems come back as error texts, while the version and date functions answer with nullopt. The
 * functions share no state and need no order of calls.
 */
#include "setup/updater_manifest.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <vector>

#include "core/outside_json.hpp"
#include "shell/app_context.hpp"

namespace tavrin::updater {
namespace {

using nlohmann::json;

// The parts are views into `text`, whose characters must outlive them. Empty parts are kept:
// "a..b" gives "a", "" and "b", and empty text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release precedence: a version without one ranks higher; identifiers compare one by one.
int compare_pre_release(std::string_view left, std::string_view right) {
  if (left == right) return 0;
  if (left.empty()) return 1;
  if (right.empty()) return -1;
  auto a = split_dots(left), b = split_dots(right);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool a_number = all_digits(a[i]), b_number = all_digits(b[i]);
    if (a_number && b_number) {
      // Digit strings are compared by length, then as text, so none is too long to compare: for
      // beta.2 against beta.10, one digit against two gives -1. This relies on numbers without
      // leading zeros.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (a_number != b_number) {
      // A numeric identifier ranks below any other kind, so 1.0.0-1 comes before 1.0.0-alpha.
      return a_number ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the shorter list ranks lower: rc comes before rc.1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Reads exactly `digits` digits and writes `out` only on success. Callers ask for at most four, so
// the value fits an int and the from_chars result needs no check.
bool read_number(std::string_view text, size_t at, size_t digits, int& out) {
  if (at + digits > text.size()) return false;
  auto part = text.substr(at, digits);
  if (!all_digits(part)) return false;
  std::from_chars(part.data(), part.data() + part.size(), out);
  return true;
}

std::expected<std::string, std::string> text_field(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("the update feed's manifest has no \"") + key + "\" text");
  return found->get<std::string>();
}

}  // namespace

std::optional<int> compare_versions(std::string_view left, std::string_view right) {
  auto a = config::parse_version(left), b = config::parse_version(right);
  if (!a || !b) return std::nullopt;
  auto triple = [](const config::SemanticVersion& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (triple(*a) != triple(*b)) return triple(*a) < triple(*b) ? -1 : 1;
  return compare_pre_release(a->pre_release, b->pre_release);
}

std::optional<std::string> format_release_date(std::string_view text) {
  int year, month, day, hour, minute, second;
  // Twenty characters are the minimum, 19 for date and time and one for Z. Testing the size first
  // keeps the fixed positions below in range.
  if (text.size() < 20 || !read_number(text, 0, 4, year) || text[4] != '-' || !read_number(text, 5, 2, month) ||
      text[7] != '-' || !read_number(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !read_number(text, 11, 2, hour) || text[13] != ':' || !read_number(text, 14, 2, minute) || text[16] != ':' ||
      !read_number(text, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t at = 19;
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    size_t end = text.find_first_not_of("0123456789", at + 1);
    // A fraction needs at least one digit, and one that runs to the end of the text leaves no
    // zone.
    if (end == std::string_view::npos || end == at + 1) return std::nullopt;
    fraction = std::string(text.substr(at + 1, end - at - 1));
    at = end;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // Trailing zeros are gone by now, so .250 has become 25; a missing fraction is written as 0.
  if (fraction.empty()) fraction = "0";
  std::string offset;
  auto zone = text.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else {
    int offset_hours, offset_minutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !read_number(zone, 1, 2, offset_hours) ||
        zone[3] != ':' || !read_number(zone, 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return std::nullopt;
    // The offset is only rewritten and the time is not shifted: +02:30 becomes +02:30:00.
    offset = std::string(zone.substr(0, 3)) + ":" + std::string(zone.substr(4, 2)) + ":00";
  }
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %d:%02d:%02d.", year, month, day, hour, minute, second);
  return std::string(date) + fraction + " " + offset;
}

std::expected<std::optional<UpdateRecord>, std::string> read_manifest(std::string_view text,
                                                                       std::string_view current_version) {
  json manifest = outside_json::parse_or_discarded(text);
  if (manifest.is_discarded() || !manifest.is_object())
    return std::unexpected("the update feed's manifest is not a JSON object");
  auto version = text_field(manifest, "version");
  if (!version) return std::unexpected(version.error());
  std::string offered = version->starts_with('v') ? version->substr(1) : *version;
  auto order = compare_versions(offered, current_version);
  if (!order) return std::unexpected("the update feed's version \"" + *version + "\" is not a version number");
  // An equal or older version ends here as a success without a record, so its remaining fields are
  // not examined.
  if (*order <= 0) return std::optional<UpdateRecord>{};

  UpdateRecord record;
  record.version = offered;
  if (auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    record.notes = notes->get<std::string>();
  // A null date counts as absent, but a malformed one refuses the whole manifest, whereas notes of
  // a wrong type are merely left out.
  if (auto date = manifest.find("pub_date"); date != manifest.end() && !date->is_null()) {
    auto formatted = date->is_string() ? format_release_date(date->get_ref<const std::string&>()) : std::nullopt;
    if (!formatted) return std::unexpected("the update feed's pub_date is not an RFC 3339 date");
    record.published_at = *formatted;
  }
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(PLATFORM_KEY) ||
      !(*platforms)[std::string(PLATFORM_KEY)].is_object())
    return std::unexpected("the update feed offers no package for " + std::string(PLATFORM_KEY));
  const json& platform = (*platforms)[std::string(PLATFORM_KEY)];
  auto url = text_field(platform, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = text_field(platform, "signature");
  if (!signature) return std::unexpected(signature.error());
  record.url = *url;
  record.signature = *signature;
  return record;
}

}  // namespace tavrin::updater
