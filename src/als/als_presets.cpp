/*
 * Reads gzip-compressed set files as XML text and reports which instrument presets their devices
 * carry, along with file times, through two registered commands. A command first narrows the
 * requested paths to those some stored take names, then handles each path in turn. For presets,
 * the text is inflated, one scan records the offsets of the interesting tags, and those sorted
 * offsets drive both the VST3 state decoders and the native device reader. Results from the two
 * are merged by position, and each is given the name of the nearest named track opening before it.
 * Lookups go through offsets into the same text, so an index must be used with the exact text it
 * was built from.
 */
#include "als/als_presets.hpp"

#include <fmt/format.h>

#include <cstring>

#include "als/gzip_file.hpp"
#include "als/utf8.hpp"

namespace tavrin::als_presets {

// Turns a file into text in two steps, inflating under a size limit and then passing the bytes
// through utf8::lossy, so bad bytes do not fail the read. Each failure kind becomes a one-line
// message that names the path. For TooLarge the message uses the fixed text and drops the detail.
std::expected<std::string, std::string> read_set_xml(std::string_view path) {
  als::InflateLimits limits{MAX_SET_BYTES, 8192, 65536};
  auto bytes = als::inflate_gzip_file(std::filesystem::path(std::string(path)), limits);
  if (!bytes) {
    const auto& failure = bytes.error();
    switch (failure.kind) {
      case als::InflateFailure::Kind::Open:
        return std::unexpected(fmt::format("cannot open {}: {}", path, failure.detail));
      case als::InflateFailure::Kind::TooLarge:
        return std::unexpected(fmt::format("cannot read {}: {}", path, TOO_LARGE_TEXT));
      case als::InflateFailure::Kind::Read:
        return std::unexpected(fmt::format("cannot read {}: {}", path, failure.detail));
    }
  }
  return utf8::lossy(std::move(*bytes));
}

namespace {

// One pass over the value: each reference is decoded once, so "&amp;lt;" stays "&lt;".
std::string decode_predefined(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  static constexpr std::pair<std::string_view, char> REFS[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  // The index moves by a whole reference after a match and by one byte otherwise, so decoded
  // output is not scanned again. An '&' that starts none of the five references is copied as it
  // stands.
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
      if (matched) continue;
    }
    out += value[i++];
  }
  return out;
}

// Searches only the bytes from `from` up to `end`, and the whole needle must fit inside them. The
// result is an offset into the full text, not into the range. The first test also keeps `end -
// from` from wrapping when the range is reversed.
size_t find_in(std::string_view text, std::string_view needle, size_t from, size_t end) {
  if (from > end || end - from < needle.size()) return std::string_view::npos;
  const void* hit = ::memmem(text.data() + from, end - from, needle.data(), needle.size());
  if (!hit) return std::string_view::npos;
  return static_cast<const char*>(hit) - text.data();
}

size_t skip_white(std::string_view s, size_t i) {
  while (i < s.size()) {
    // The helper's result is used as the byte length of the white space at `i`, with zero meaning
    // none, so characters of several bytes are stepped over whole.
    size_t n = utf8::white_space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

}  // namespace

// Finds the first nonempty `<tag Value="...">` within `window` bytes of `start` and returns its
// decoded value. The opening and the closing quote must both lie inside the window, so a value cut
// off by it gives none rather than a shortened string.
std::optional<std::string> attribute_after(std::string_view text, size_t start, std::string_view tag,
                                           size_t window) {
  // The sum is compared with `start` to catch unsigned wrap-around; a window that large simply
  // means the rest of the text.
  size_t end = start + window < start ? text.size() : std::min(text.size(), start + window);
  // A start past the end, or either edge falling inside a multi-byte character, gives none.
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
    // An empty value does not end the search. With `<Name Value="" />` followed by `<Name
    // Value="Bass" />`, the first hit closes at once, the search resumes after it, and "Bass" is
    // returned.
    if (close == value_start) {
      from = value_start;
      continue;
    }
    return decode_predefined(text.substr(value_start, close - value_start));
  }
}

// Reads one string field by text search instead of a full JSON parse, so the text around it need
// not be well formed. Only the first place where the quoted key occurs is tried, at whatever
// nesting level: if no colon and opening quote follow it, the result is none. White space is
// allowed on both sides of the colon.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key) {
  std::string needle = fmt::format("\"{}\"", key);
  size_t hit = text.find(needle);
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
    // A backslash takes the next character with it, so an escaped quote does not end the value. A
    // backslash as the last character leaves the string unfinished and gives none.
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      char e = text[i + 1];
      value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      i += 2;
      continue;
    }
    value += c;
    ++i;
  }
  // The text ended before a closing quote, so the partial value is dropped.
  return std::nullopt;
}

}  // namespace tavrin::als_presets

// ---------------------------------------------------------------------------------------------
// Instrument presets: VST3 plug-in states and the preset files of native devices.

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace tavrin::als_presets {

namespace text {

size_t find(std::string_view hay, std::string_view needle, size_t from) {
  return find_in(hay, needle, from, hay.size());
}

// Clamps `end` to the text size, so callers may pass an end beyond it.
size_t find_in_range(std::string_view hay, std::string_view needle, size_t from, size_t end) {
  return find_in(hay, needle, from, std::min(end, hay.size()));
}

// Changes ASCII letters only and ignores the locale. Bytes of multi-byte UTF-8 characters are all
// above 'Z' or negative as char, so they pass unchanged and lengths stay the same.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool iends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace text

namespace {

// The trailing space is part of each needle, so a longer tag name with the same beginning does not
// match.
constexpr std::array<std::string_view, 6> TRACK_OPENINGS = {"<MidiTrack ",  "<AudioTrack ",  "<ReturnTrack ",
                                                            "<GroupTrack ", "<MasterTrack ", "<PreHearTrack "};

// Pairs an element name in the XML with the name reported as the plug-in. The display name also
// serves to recognise default preset names in native_preset.
struct NativeDevice {
  std::string_view tag;
  std::string_view display;
};
// The position in this table is the key to the per-device lists in TagIndex, so both sides must
// use the same index.
constexpr std::array<NativeDevice, 10> NATIVE_DEVICES = {{
    {"InstrumentGroupDevice", "Instrument Rack"},
    {"DrumGroupDevice", "Drum Rack"},
    {"Operator", "Operator"},
    {"InstrumentVector", "Wavetable"},
    {"UltraAnalog", "Analog"},
    {"Collision", "Collision"},
    {"StringStudio", "Tension"},
    {"InstrumentImpulse", "Impulse"},
    {"OriginalSimpler", "Simpler"},
    {"MultiSampler", "Sampler"},
}};

// Folds an empty string into none, so callers have a single case for "no value".
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds the header from parser events: only the six fields at the top level are read, each
// must be text or null and may appear once. Nesting is tracked by a counter, never recursion.
class XferSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  XferHeader header;

  bool null() override { return take_value(std::nullopt, true); }
  bool boolean(bool) override { return take_value(std::nullopt, false); }
  bool number_integer(number_integer_t) override { return take_value(std::nullopt, false); }
  bool number_unsigned(number_unsigned_t) override { return take_value(std::nullopt, false); }
  bool number_float(number_float_t, const string_t&) override { return take_value(std::nullopt, false); }
  bool string(string_t& value) override { return take_value(value, true); }
  bool binary(binary_t&) override { return take_value(std::nullopt, false); }
  bool start_object(std::size_t) override {
    // Once a root object has been read, a second one at the outer level stops the parse.
    if (depth_ == 0 && seen_root_) return false;
    // An object that is the value of a known field is refused here, before the depth changes.
    // Under an unknown key it is accepted and its contents are passed over.
    if (depth_ == 1 && !take_value(std::nullopt, false)) return false;
    seen_root_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the root must be an object
    if (depth_ == 1 && !take_value(std::nullopt, false)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Keys of nested objects leave the current field alone, so a "hash" deeper down cannot fill
    // the header. An unknown key at the top level sets it to null, which makes the next value
    // ignored.
    if (depth_ == 1) current_ = slot(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Returns a pointer into this object's own header. That pointer is both the place to write and,
  // through field_index, the identity of the field.
  std::optional<std::string>* slot(const std::string& name) {
    if (name == "product") return &header.product;
    if (name == "presetName") return &header.presetName;
    if (name == "presetAuthor") return &header.presetAuthor;
    if (name == "presetDescription") return &header.presetDescription;
    if (name == "hash") return &header.hash;
    if (name == "productVersion") return &header.productVersion;
    return nullptr;
  }
  static constexpr size_t FIELD_COUNT = 6;
  size_t field_index(const std::optional<std::string>* s) const {
    const std::optional<std::string>* fields[FIELD_COUNT] = {&header.product,           &header.presetName,
                                                             &header.presetAuthor,      &header.presetDescription,
                                                             &header.hash,              &header.productVersion};
    for (size_t i = 0; i < FIELD_COUNT; ++i)
      if (fields[i] == s) return i;
    return FIELD_COUNT;
  }
  // A value at the top level: a known field takes text or null once; anything else fails it.
  bool take_value(std::optional<std::string> value, bool allowed) {
    if (depth_ == 0) return false;  // a bare value is not an object
    if (depth_ != 1 || current_ == nullptr) return true;
    auto* target = current_;
    current_ = nullptr;
    size_t index = field_index(target);
    if (!allowed || seen_[index]) return false;
    seen_[index] = true;
    *target = std::move(value);
    return true;
  }

  size_t depth_ = 0;
  bool seen_root_ = false;
  std::optional<std::string>* current_ = nullptr;
  std::array<bool, FIELD_COUNT> seen_{};
};

std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

namespace {

// Where the tags the preset reader looks for start, found in one pass over every "<" of the
// text. Each needle begins with "<" and holds no other, so its matches never overlap and this
// finds exactly what a separate substring search per needle would, at a fraction of the cost.
struct TagIndex {
  std::vector<size_t> tracks;  // the six track openings, in document order
  std::vector<size_t> vst3_open, vst3_close, preset_refs;
  std::array<std::vector<size_t>, NATIVE_DEVICES.size()> device_open, device_close;
};

TagIndex index_tags(std::string_view xml) {
  TagIndex index;
  // The needles without their leading "<"; `slot` says where a match goes.
  struct Needle {
    std::string_view text;
    std::vector<size_t>* slot;
  };
  std::vector<Needle> opens, closes;
  for (auto opening : TRACK_OPENINGS) opens.push_back({opening.substr(1), &index.tracks});
  // This needle has no trailing delimiter, so the opening matches with or without attributes after
  // the tag name.
  opens.push_back({"Vst3PluginInfo", &index.vst3_open});
  opens.push_back({"LastPresetRef>", &index.preset_refs});
  closes.push_back({"/Vst3PluginInfo>", &index.vst3_close});
  // Owns the text that the device needles view. The array has its full size from the start, so its
  // strings do not move while later ones are filled in and the views stay valid.
  std::array<std::string, NATIVE_DEVICES.size() * 2> names;
  for (size_t i = 0; i < NATIVE_DEVICES.size(); ++i) {
    names[2 * i] = fmt::format("{} ", NATIVE_DEVICES[i].tag);
    names[2 * i + 1] = fmt::format("/{}>", NATIVE_DEVICES[i].tag);
    opens.push_back({names[2 * i], &index.device_open[i]});
    closes.push_back({names[2 * i + 1], &index.device_close[i]});
  }
  // Needles by their first letter, so most "<" cost one table look-up.
  std::array<std::vector<const Needle*>, 256> open_by_letter, close_by_letter;
  // These tables keep pointers into `opens` and `closes`, so both vectors must be complete by now;
  // a later push_back could move the needles. End tags are filed by their second character, since
  // the first is '/' for each of them.
  for (const auto& n : opens) open_by_letter[static_cast<unsigned char>(n.text[0])].push_back(&n);
  for (const auto& n : closes) close_by_letter[static_cast<unsigned char>(n.text[1])].push_back(&n);
  const char* const begin = xml.data();
  const char* const end = begin + xml.size();
  for (const char* at = begin; at < end;) {
    const char* lt = static_cast<const char*>(std::memchr(at, '<', end - at));
    // At least two characters must follow the "<", because the code below reads `rest[0]` and, for
    // an end tag, `rest[1]`. No needle is that short, so nothing is lost by stopping here.
    if (!lt || end - lt < 3) break;
    at = lt + 1;
    std::string_view rest(lt + 1, end - lt - 1);
    const bool closing = rest[0] == '/';
    const auto& candidates = closing ? close_by_letter[static_cast<unsigned char>(rest[1])]
                                     : open_by_letter[static_cast<unsigned char>(rest[0])];
    for (const Needle* needle : candidates) {
      if (rest.starts_with(needle->text)) {
        needle->slot->push_back(static_cast<size_t>(lt - begin));
        // No needle is a prefix of another under the same letter, so the first match is the only
        // one.
        break;
      }
    }
  }
  return index;
}

// Keeps the document order of the openings, which track_at needs for its binary search. A track
// with no nonempty EffectiveName inside the window gets no entry.
std::vector<std::pair<size_t, std::string>> track_starts_of(std::string_view xml, const TagIndex& index) {
  std::vector<std::pair<size_t, std::string>> starts;
  for (size_t at : index.tracks)
    if (auto name = attribute_after(xml, at, "EffectiveName", TRACK_NAME_WINDOW)) starts.emplace_back(at, std::move(*name));
  return starts;
}

}  // namespace

std::vector<std::pair<size_t, std::string>> track_starts(std::string_view xml) {
  return track_starts_of(xml, index_tags(xml));
}

// Gives the name of the last listed track that starts strictly before `position`; where a track
// ends plays no part. With starts at 10 and 50, position 60 gives the name at 50, position 50
// gives the name at 10, and position 10 gives none. The list must be sorted by offset.
std::optional<std::string> track_at(const std::vector<std::pair<size_t, std::string>>& starts, size_t position) {
  auto after = std::lower_bound(starts.begin(), starts.end(), position,
                                [](const auto& start, size_t p) { return start.first < p; });
  if (after == starts.begin()) return std::nullopt;
  return std::prev(after)->second;
}

// Pairs hex digits across white space, so "4 1" and "41" both give the byte 0x41. Any other
// character, or a single digit left over at the end, makes the whole input none. Output stops at
// MAX_STATE_BYTES: the bytes so far are returned and the remaining input is not checked.
std::optional<std::vector<uint8_t>> decode_hex_state(std::string_view hex) {
  std::vector<uint8_t> out;
  // The reservation is capped as well, so very long input does not reserve more than the result
  // can hold.
  out.reserve(std::min(hex.size() / 2, MAX_STATE_BYTES));
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int nibble = hex_nibble(c);
    if (nibble < 0) return std::nullopt;
    if (high < 0) {
      high = nibble;
      continue;
    }
    out.push_back(static_cast<uint8_t>(high << 4 | nibble));
    high = -1;
    if (out.size() >= MAX_STATE_BYTES) return out;
  }
  if (high >= 0) return std::nullopt;
  return out;
}

// Accepts one complete JSON object in valid UTF-8. The final `true` asks for strict parsing, so
// anything after the object fails it. Exceptions from the parser are turned into none, like any
// other rejected input.
std::optional<XferHeader> parse_xfer_header(std::string_view json_object) {
  if (!utf8::is_valid(json_object)) return std::nullopt;
  XferSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(json_object, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return sax.header;
}

// Looks for the "XferJson" marker, cuts out the JSON object that follows it and checks the
// header's product. The state may hold arbitrary bytes around the object, so its end has to be
// found by matching braces before the strict parser sees it. A missing preset name gives none,
// while the other fields may be absent.
std::optional<DecodedPreset> decode_serum2(std::span<const uint8_t> state) {
  if (state.size() < 8) return std::nullopt;
  std::string_view bytes = as_text(state);
  size_t marker = bytes.find("XferJson");
  if (marker == std::string_view::npos) return std::nullopt;
  size_t open = bytes.find('{', marker);
  if (open == std::string_view::npos) return std::nullopt;
  size_t depth = 0;
  bool in_string = false;
  size_t close = std::string_view::npos;
  for (size_t i = open; i < bytes.size(); ++i) {
    char c = bytes[i];
    // Braces inside strings must not count. In `{"a":"}"}` the first '}' is skipped as text and
    // the second closes the object. The character after a backslash is skipped, so an escaped
    // quote does not end the string.
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;
  auto header = parse_xfer_header(bytes.substr(open, close - open + 1));
  // An absent product compares unequal to the text, so it is rejected along with a different one.
  if (!header || header->product != "Serum2") return std::nullopt;
  auto name = non_empty(header->presetName);
  if (!name) return std::nullopt;
  return DecodedPreset{*name, non_empty(header->presetAuthor), non_empty(header->presetDescription),
                       non_empty(header->hash), non_empty(header->productVersion)};
}

// Relies on the plug-in name to decide whether the state applies, then picks fields out by text
// search. Only a nonempty preset name is required.
std::optional<DecodedPreset> decode_vital(std::string_view plugin_name, std::span<const uint8_t> state) {
  if (!text::iequals(plugin_name, "vital")) return std::nullopt;
  std::string json = utf8::lossy(as_text(state));
  auto name = non_empty(json_string_field(json, "preset_name"));
  if (!name) return std::nullopt;
  return DecodedPreset{*name, non_empty(json_string_field(json, "author")),
                       non_empty(json_string_field(json, "preset_style")), std::nullopt, std::nullopt};
}

namespace {

// A length-prefixed UTF-16LE string at `offset` (at most 128 printable code points); the
// offset moves past it on success.
std::optional<std::string> massive_string(std::span<const uint8_t> s, size_t& offset) {
  const size_t n = s.size();
  // The count is in 16-bit units, not bytes: a count of 3 takes 4 + 6 = 10 bytes in all. It is
  // limited before being doubled, and the whole string must lie inside the state.
  if (offset + 4 > n) return std::nullopt;
  uint32_t count = uint32_t(s[offset]) | uint32_t(s[offset + 1]) << 8 | uint32_t(s[offset + 2]) << 16 |
                   uint32_t(s[offset + 3]) << 24;
  if (count > 128) return std::nullopt;
  size_t at = offset + 4;
  if (at + 2 * size_t(count) > n) return std::nullopt;
  const size_t end = at + 2 * size_t(count);
  std::string out;
  while (at < end) {
    uint32_t unit = uint32_t(s[at]) | uint32_t(s[at + 1]) << 8;
    at += 2;
    uint32_t cp = unit;
    // A high surrogate must be followed by a low one inside the same string. For D83D DE00 the sum
    // is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone half of a pair fails the string.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at >= end) return std::nullopt;
      uint32_t low = uint32_t(s[at]) | uint32_t(s[at + 1]) << 8;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      at += 2;
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    // Control characters fail the string. This matters to decode_massive, which tries arbitrary
    // offsets and relies on such checks to turn down bytes that are not text.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    // Encodes the code point as UTF-8, in one to four bytes. For example, U+00E9 takes the second
    // branch and becomes C3 A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  offset = end;
  return out;
}

}  // namespace

// The strings are at no known offset, so each byte position is tried until three length-prefixed
// strings follow one another. The first becomes the preset name and the second, if not empty, the
// author. The third is not returned, but it must be nonempty for the position to count.
std::optional<DecodedPreset> decode_massive(std::string_view plugin_name, std::span<const uint8_t> state) {
  // Three length prefixes alone take 12 bytes, so a state of that size could hold nothing but
  // empty strings.
  if (!text::iequals(plugin_name, "massive") || state.size() <= 12) return std::nullopt;
  for (size_t start = 0; start + 13 <= state.size(); ++start) {
    // Each attempt works on its own copy of the offset, so a failed one does not disturb the scan.
    size_t offset = start;
    std::string strings[3];
    size_t read = 0;
    while (read < 3) {
      auto s = massive_string(state, offset);
      if (!s) break;
      strings[read++] = std::move(*s);
    }
    if (read < 3 || strings[0].empty() || strings[2].empty()) continue;
    return DecodedPreset{std::move(strings[0]), non_empty(std::move(strings[1])), std::nullopt, std::nullopt,
                         std::nullopt};
  }
  return std::nullopt;
}

namespace {

// The first offset in a sorted list at or after `from`, or npos.
size_t next_at(const std::vector<size_t>& offsets, size_t from) {
  auto it = std::lower_bound(offsets.begin(), offsets.end(), from);
  return it == offsets.end() ? std::string_view::npos : *it;
}

// Walks the plug-in blocks from opening to end tag and adds at most one preset for each. The end
// tag must come after the opening, and the next search starts from that end tag, so the loop
// advances each time. An opening without an end tag finishes the walk.
void vst3_presets(std::string_view xml, const TagIndex& index,
                  const std::vector<std::pair<size_t, std::string>>& starts, std::vector<TrackPreset>& out) {
  static constexpr std::array<std::string_view, 2> STATES = {"ControllerState", "ProcessorState"};
  size_t from = 0;
  for (;;) {
    size_t open = next_at(index.vst3_open, from);
    if (open == std::string_view::npos) return;
    size_t close = next_at(index.vst3_close, open);
    if (close == std::string_view::npos) return;
    from = close;
    std::string_view block = xml.substr(open, close - open);
    // The name is searched for only inside the block, so one from a neighbouring plug-in cannot be
    // picked up. Without it the name is empty, and the Vital and Massive decoders, which compare
    // it, then decline.
    std::string plugin = attribute_after(block, 0, "Name", block.size()).value_or("");
    // The controller state is tried first, and the processor state only if that is missing, not
    // valid hex or not recognised by a decoder. The break after a find keeps one plug-in from
    // being reported twice.
    for (auto state : STATES) {
      std::string start_tag = fmt::format("<{}>", state);
      std::string end_tag = fmt::format("</{}>", state);
      size_t s = text::find(block, start_tag);
      if (s == std::string_view::npos) continue;
      size_t body = s + start_tag.size();
      size_t e = text::find(block, end_tag, body);
      if (e == std::string_view::npos) continue;
      auto bytes = decode_hex_state(block.substr(body, e - body));
      if (!bytes) continue;
      // Serum 2 is tried first and without the plug-in name, since its state identifies itself
      // through the marker and the product field.
      std::optional<DecodedPreset> found = decode_serum2(*bytes);
      if (!found) found = decode_vital(plugin, *bytes);
      if (!found) found = decode_massive(plugin, *bytes);
      if (!found) continue;
      out.push_back(TrackPreset{track_at(starts, open), plugin, std::move(found->preset_name),
                                std::move(found->preset_author), std::move(found->preset_bank),
                                std::move(found->state_hash), std::move(found->plugin_version), open});
      break;
    }
  }
}

// For each opening of a tag, the start of its matching end tag (the end of the text when it
// has none), by pairing openings and end tags in one pass. Nested devices of one kind would
// otherwise make every element rescan the ones inside it.
std::vector<size_t> element_ends(size_t text_size, const std::vector<size_t>& openings,
                                 const std::vector<size_t>& closings) {
  // Each end starts out as the text size, which is what an opening without an end tag keeps.
  std::vector<size_t> ends(openings.size(), text_size);
  std::vector<size_t> open_stack;
  size_t o = 0, c = 0;
  while (o < openings.size() || c < closings.size()) {
    // Merges the two sorted lists and keeps open elements on a stack, so an end tag closes the
    // innermost one. Openings at 10 and 20 with end tags at 40 and 60 give 20 the end 40 and 10
    // the end 60. An end tag that arrives with nothing open is passed over.
    if (o < openings.size() && (c == closings.size() || openings[o] < closings[c])) {
      open_stack.push_back(o++);
    } else {
      if (!open_stack.empty()) {
        ends[open_stack.back()] = closings[c];
        open_stack.pop_back();
      }
      ++c;
    }
  }
  return ends;
}

// The preset name of a native device's last preset file, or none.
std::optional<std::string> native_preset(std::string_view xml, size_t at, size_t end,
                                        const std::vector<size_t>& preset_refs, std::string_view display) {
  // Takes the first preset reference at or after the device's opening; one beyond the device's end
  // belongs to something else.
  auto ref = std::lower_bound(preset_refs.begin(), preset_refs.end(), at);
  if (ref == preset_refs.end() || *ref >= end) return std::nullopt;
  std::string_view rest = xml.substr(*ref, end - *ref);
  // The region is limited in size, then shortened until it ends on a character boundary, because a
  // cut through a multi-byte character would leave invalid text.
  size_t limit = std::min(rest.size(), PRESET_REGION_BYTES);
  while (limit > 0 && !utf8::is_char_boundary(rest, limit)) --limit;
  std::string_view region = rest.substr(0, limit);
  size_t cut = text::find(region, "</LastPresetRef>");
  if (cut != std::string_view::npos) region = region.substr(0, cut);
  // A reference to a default preset means no preset was chosen by name, so none is reported.
  if (text::find(region, "<AbletonDefaultPresetRef") != std::string_view::npos) return std::nullopt;
  auto path = attribute_after(region, 0, "RelativePath", PRESET_REGION_BYTES);
  if (!path) path = attribute_after(region, 0, "Path", PRESET_REGION_BYTES);
  if (!path) return std::nullopt;
  // This is a view into `path`, which must stay alive until the copy at the end. Folders and the
  // last extension are removed: "Bass/Warm.v2.adg" becomes "Warm.v2". Both kinds of slash count as
  // separators.
  std::string_view name = *path;
  if (size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) name = name.substr(sep + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  name = utf8::trim(name);
  if (name.empty()) return std::nullopt;
  if (text::iequals(name, display)) return std::nullopt;
  // A display name with a number after it is also treated as a default, so "Operator-3" gives none
  // while "Operator-Bass" is kept. The size test demands at least one character after the hyphen,
  // because all_of is true for an empty range.
  if (name.size() > display.size() + 1 && text::iequals(name.substr(0, display.size()), display) &&
      name[display.size()] == '-') {
    auto digits = name.substr(display.size() + 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  }
  return std::string(name);
}

void native_presets(std::string_view xml, const TagIndex& index,
                    const std::vector<std::pair<size_t, std::string>>& starts, std::vector<TrackPreset>& out) {
  for (size_t kind = 0; kind < NATIVE_DEVICES.size(); ++kind) {
    const auto& device = NATIVE_DEVICES[kind];
    const auto& openings = index.device_open[kind];
    // Pairing uses all openings of the tag, before the `Id` filter below, so that `ends[i]` lines
    // up with `openings[i]`.
    const auto ends = element_ends(xml.size(), openings, index.device_close[kind]);
    const size_t opening_size = device.tag.size() + 2;  // "<" + tag + " "
    for (size_t i = 0; i < openings.size(); ++i) {
      const size_t at = openings[i];
      // Only openings written `<Tag Id="` are devices.
      if (xml.substr(at + opening_size, 4) != "Id=\"") continue;
      auto name = native_preset(xml, at, ends[i], index.preset_refs, device.display);
      if (!name) continue;
      out.push_back(TrackPreset{track_at(starts, at), std::string(device.display), std::move(*name), std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, at});
    }
  }
}

}  // namespace

// The index is built once and shared by both readers. They append by plug-in format and device
// kind, so the final sort by position is what restores document order.
std::vector<TrackPreset> read_presets(std::string_view xml) {
  const TagIndex index = index_tags(xml);
  const auto starts = track_starts_of(xml, index);
  std::vector<TrackPreset> out;
  vst3_presets(xml, index, starts, out);
  native_presets(xml, index, starts, out);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  return out;
}

namespace {

// Whole milliseconds of a time stamp; none before the epoch.
std::optional<uint64_t> stamp_ms(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < 0) return std::nullopt;
  // The fraction is cut off, not rounded: 5 seconds and 1,999,999 nanoseconds give 5001.
  return static_cast<uint64_t>(seconds) * 1000 + nanoseconds / 1'000'000;
}

}  // namespace

// A failed call returns the row with the path and neither time, so callers see missing times
// rather than an error.
AlsFileTimes file_times(const std::string& path) {
  AlsFileTimes times{path, std::nullopt, std::nullopt};
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &info) != 0) return times;
  // The mask tells which fields were actually filled in. A file system may not record a creation
  // time, and that field must then stay empty instead of showing zero.
  if (info.stx_mask & STATX_MTIME) times.modified_ms = stamp_ms(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  if (info.stx_mask & STATX_BTIME) times.created_ms = stamp_ms(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
  return times;
}

// Missing values are written as null, so each row has the same keys. The ordered type keeps them
// in the order assigned here. The position is used for sorting and is left out of the output.
void to_json(nlohmann::ordered_json& out, const TrackPreset& preset) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  out = nlohmann::ordered_json::object();
  out["track_name"] = opt(preset.track_name);
  out["plugin_name"] = preset.plugin_name;
  out["preset_name"] = preset.preset_name;
  out["preset_author"] = opt(preset.preset_author);
  out["preset_bank"] = opt(preset.preset_bank);
  out["state_hash"] = opt(preset.state_hash);
  out["plugin_version"] = opt(preset.plugin_version);
}

void to_json(nlohmann::ordered_json& out, const AlsPresets& row) {
  out = nlohmann::ordered_json::object();
  out["path"] = row.path;
  // The list is converted element by element through the TrackPreset overload above.
  out["presets"] = row.presets;
  out["readable"] = row.readable;
}

void to_json(nlohmann::ordered_json& out, const AlsFileTimes& row) {
  out = nlohmann::ordered_json::object();
  out["path"] = row.path;
  out["created_ms"] = row.created_ms ? nlohmann::ordered_json(*row.created_ms) : nullptr;
  out["modified_ms"] = row.modified_ms ? nlohmann::ordered_json(*row.modified_ms) : nullptr;
}

}  // namespace tavrin::als_presets

// ---------------------------------------------------------------------------------------------
// Commands: presets and file times of the sets that stored takes point to.

#include <spdlog/spdlog.h>

#include <unordered_set>

#include "app_state.hpp"
#include "commands/args.hpp"
#include "storage/take_reader.hpp"

namespace tavrin::commands {
namespace {

// The requested paths that some take's set path names exactly, in the given order, repeats
// kept. The storage lock is held only while the take list is read.
std::expected<std::vector<std::string>, std::string> stored_set_paths(AppState& app,
                                                                      const std::vector<std::string>& requested) {
  std::unordered_set<std::string> known;
  {
    // Declared outside the try block so that the lock lasts through the read below. Only a failure
    // to take the mutex is caught here, and it becomes an ordinary error.
    std::unique_lock<std::mutex> lock;
    try {
      lock = std::unique_lock(app.storage->mutex);
    } catch (const std::system_error&) {
      return std::unexpected(std::string("Storage state lock failed"));
    }
    auto takes = storage::saved_session_metadata(app.storage->value, std::nullopt);
    if (!takes) return std::unexpected(std::move(takes.error()));
    // The take list is a local copy, so its paths can be moved out instead of copied.
    for (auto& take : *takes)
      if (take.als_path) known.insert(std::move(*take.als_path));
  }
  std::vector<std::string> kept;
  for (const auto& path : requested)
    if (known.contains(path)) kept.push_back(path);
  return kept;
}

// Falls back to the default logger when the named one is not registered, so the caller's `->` has
// a logger to use.
std::shared_ptr<spdlog::logger> core_logger() {
  auto logger = spdlog::get("tavrin_studio_lib");
  return logger ? logger : spdlog::default_logger();
}

// Produces one row per kept path, in request order. A file that cannot be read does not fail the
// command: its row stays with no presets and `readable` false, and the reason goes to the log.
// This lets a caller tell an unreadable set from one without presets.
CommandResult get_als_presets(const json& args, CommandEnv& env) {
  auto paths = arg<std::vector<std::string>>(args, "get_als_presets", "paths");
  if (!paths) return std::unexpected(paths.error());
  auto kept = stored_set_paths(env.app, *paths);
  if (!kept) return fail(kept.error());
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& path : *kept) {
    als_presets::AlsPresets row{path, {}, false};
    if (auto xml = als_presets::read_set_xml(path)) {
      row.presets = als_presets::read_presets(*xml);
      row.readable = true;
    } else {
      core_logger()->warn("presets unreadable for {}: {}", path, xml.error());
    }
    nlohmann::ordered_json out;
    als_presets::to_json(out, row);
    rows.push_back(std::move(out));
  }
  // The replace handler matters because a path may hold bytes that are not valid UTF-8, on which
  // the default handler would throw. The indent of -1 gives compact output on one line.
  return CommandReply{rows.dump(-1, ' ', false, json::error_handler_t::replace)};
}

// Uses the same path filter as get_als_presets, but asks only for file metadata and does not open
// the sets. A kept path whose file is gone still gets a row, with both times null.
CommandResult get_als_file_times(const json& args, CommandEnv& env) {
  auto paths = arg<std::vector<std::string>>(args, "get_als_file_times", "paths");
  if (!paths) return std::unexpected(paths.error());
  auto kept = stored_set_paths(env.app, *paths);
  if (!kept) return fail(kept.error());
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& path : *kept) {
    nlohmann::ordered_json out;
    als_presets::to_json(out, als_presets::file_times(path));
    rows.push_back(std::move(out));
  }
  return CommandReply{rows.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace

// Makes both commands available under these names. The same names are passed to the argument
// reader inside each command, so a rename has to change both places.
void register_als_presets_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_als_presets", get_als_presets);
  dispatcher.add("get_als_file_times", get_als_file_times);
}

}  // namespace tavrin::commands
