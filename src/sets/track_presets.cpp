/*
 * Turns a set's XML text into a list of instrument presets, each tied to the track it sits on.
 * read_presets scans the text for tag offsets, builds the track list from them and hands both to
 * two passes: plugin_pass decodes the hex states inside VST3 blocks, and native_pass takes a name
 * from the preset path stored with a Live device. Both append to one list, which is sorted by byte
 * offset at the end. The offset lists must stay ascending, because next_at, track_at and
 * element_ends rely on it. Input that can't be decoded yields no preset rather than an error.
 */
#include "sets/track_presets.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "sets/als_presets.hpp"

namespace tavrin::als_presets {
namespace {

constexpr size_t NPOS = std::string_view::npos;
// A longer state is cut, not refused: decode_hex_state stops once it holds this many bytes, so the
// decoders see only the start of it.
constexpr size_t MAX_STATE_BYTES = 65'536;
// Bounds the search for a track's name to the bytes that follow its opening tag, so a track
// without one doesn't cost a scan of the rest of the set.
constexpr size_t NAME_WINDOW = 8'192;
constexpr size_t PRESET_REGION = 4'096;

// "<" is the commonest byte of a set: memmem keeps the many passes linear and fast.
size_t find(std::string_view text, std::string_view needle, size_t from = 0) {
  // Without this check a start past the end would make the subtraction below wrap to a huge
  // length. A start equal to the size passes and leaves zero bytes to search.
  if (from > text.size()) return NPOS;
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : NPOS;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters must match
    // exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Makes an empty string count as absent, so that the JSON carries null for it.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Finds the last track that starts strictly before the position. With starts at 100 and 500,
// position 300 gives the track at 100, 700 gives the one at 500, and 100 or less gives none.
std::optional<std::string> track_at(const std::vector<std::pair<size_t, std::string>>& starts, size_t position) {
  if (starts.empty() || position <= starts.front().first) return std::nullopt;
  auto after = std::lower_bound(starts.begin(), starts.end(), position,
                                [](const auto& pair, size_t p) { return pair.first < p; });
  // The check above guarantees that the first start lies before the position, so there is an
  // element to step back to.
  const std::string& name = std::prev(after)->second;
  if (name.empty()) return std::nullopt;  // a Live 8 track never named
  return name;
}

// Reads a JSON object whose six known keys may each appear once, as a string or null.
struct XferSax : nlohmann::json_sax<nlohmann::json> {
  XferHeader header;
  // Counts open objects and arrays together; 1 means directly inside the outermost object, the one
  // level at which keys are matched.
  int depth = 0;
  std::optional<std::string>* pending = nullptr;  // the known key whose value comes next
  // Indexed like NAMES in key(), so a seventh known key needs this size and the loop bound there
  // raised too.
  bool seen[6] = {};

  bool null() override { return scalar(std::nullopt, true); }
  bool boolean(bool) override { return scalar(std::nullopt, false); }
  bool number_integer(number_integer_t) override { return scalar(std::nullopt, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(std::nullopt, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(std::nullopt, false); }
  bool string(string_t& value) override { return scalar(value, true); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // A pending known key may not hold an object or an array; returning false stops the parser.
    if (pending) return false;
    ++depth;
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    // Depth 0 means the array would be the document itself, which is refused as well.
    if (pending || depth == 0) return false;
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool key(string_t& key) override {
    // A key of the same name inside a nested object is passed over, so it neither fills a field
    // nor counts as a repeat.
    if (depth != 1) return true;
    static constexpr const char* NAMES[] = {"product", "presetName", "presetAuthor", "presetDescription", "hash", "productVersion"};
    // Runs parallel to NAMES: both lists must keep the same order, or values land in the wrong
    // field.
    std::optional<std::string>* fields[] = {&header.product, &header.presetName, &header.presetAuthor,
                                            &header.presetDescription, &header.hash, &header.productVersion};
    for (int i = 0; i < 6; ++i) {
      if (key == NAMES[i]) {
        if (seen[i]) return false;  // a repeated key is refused
        seen[i] = true;
        pending = fields[i];
        return true;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Receives every string, number, boolean and null. A null leaves the field absent but still uses
  // up the key, so a second one is refused; a number or boolean fails the parse only when it
  // belongs to a known key.
  bool scalar(std::optional<std::string> value, bool allowed) {
    if (depth == 0) return false;  // not an object
    if (!pending) return true;     // an unknown key's value, whatever it is
    auto* field = pending;
    pending = nullptr;
    if (!allowed) return false;
    *field = std::move(value);
    return true;
  }
};

}  // namespace

namespace {

// The trailing space is part of the match: it keeps a longer tag name that merely begins the same
// way from being taken for a track.
constexpr std::string_view TRACK_OPENINGS[] = {"<MidiTrack ",  "<AudioTrack ",  "<ReturnTrack ",
                                               "<GroupTrack ", "<MasterTrack ", "<PreHearTrack "};
// Pairs the tag name in the XML with the name shown to the user. The position in this table is the
// kind number that indexes device_open and device_close, and the shown name also serves
// is_default_name.
constexpr std::pair<std::string_view, std::string_view> NATIVE_DEVICES[] = {
    {"InstrumentGroupDevice", "Instrument Rack"}, {"DrumGroupDevice", "Drum Rack"}, {"Operator", "Operator"},
    {"InstrumentVector", "Wavetable"},           {"UltraAnalog", "Analog"},       {"Collision", "Collision"},
    {"StringStudio", "Tension"},                 {"InstrumentImpulse", "Impulse"}, {"OriginalSimpler", "Simpler"},
    {"MultiSampler", "Sampler"}};
constexpr size_t NATIVE_COUNT = std::size(NATIVE_DEVICES);

// Where the tags the passes look for start, found in one pass over every "<" of the text.
// Each needle begins with "<" and holds no other, so matches never overlap and this finds
// exactly what one substring search per needle would, without seventeen passes over the text.
struct TagIndex {
  std::vector<size_t> tracks;  // the six track openings, in document order
  std::vector<size_t> vst3_open, vst3_close, preset_refs;
  std::array<std::vector<size_t>, NATIVE_COUNT> device_open, device_close;
};

// Walks from "<" to "<" with memchr and compares only the needles that share the next letter.
// Since the walk runs forward, each list comes out in ascending order without sorting.
TagIndex index_tags(std::string_view xml) {
  TagIndex index;
  struct Needle {
    std::string text;  // without the leading "<"
    std::vector<size_t>* slot;
  };
  std::vector<Needle> needles;
  for (auto opening : TRACK_OPENINGS) needles.push_back({std::string(opening.substr(1)), &index.tracks});
  needles.push_back({"Vst3PluginInfo", &index.vst3_open});
  needles.push_back({"LastPresetRef>", &index.preset_refs});
  needles.push_back({"/Vst3PluginInfo>", &index.vst3_close});
  for (size_t i = 0; i < NATIVE_COUNT; ++i) {
    needles.push_back({std::string(NATIVE_DEVICES[i].first) + " ", &index.device_open[i]});
    needles.push_back({"/" + std::string(NATIVE_DEVICES[i].first) + ">", &index.device_close[i]});
  }
  // Needles by their first letter (after "/" for end tags): most "<" cost one table look-up.
  std::array<std::vector<const Needle*>, 256> open_by_letter, close_by_letter;
  // The tables keep pointers into the needles vector, so it must be complete before this loop; a
  // later push_back could move its elements and leave the pointers dangling.
  for (const auto& n : needles) {
    if (n.text[0] == '/') close_by_letter[static_cast<unsigned char>(n.text[1])].push_back(&n);
    else open_by_letter[static_cast<unsigned char>(n.text[0])].push_back(&n);
  }
  const char* const begin = xml.data();
  const char* const end = begin + xml.size();
  for (const char* at = begin; at < end;) {
    const char* lt = static_cast<const char*>(std::memchr(at, '<', end - at));
    // The look-up below reads up to two bytes after "<". Every needle is longer than that, so
    // stopping here loses no match.
    if (!lt || end - lt < 3) break;
    at = lt + 1;
    std::string_view rest(lt + 1, end - lt - 1);
    const auto& candidates = rest[0] == '/' ? close_by_letter[static_cast<unsigned char>(rest[1])]
                                            : open_by_letter[static_cast<unsigned char>(rest[0])];
    for (const Needle* needle : candidates) {
      if (rest.starts_with(needle->text)) {
        needle->slot->push_back(static_cast<size_t>(lt - begin));
        // At most one needle can fit: none of them is the beginning of another.
        break;
      }
    }
  }
  return index;
}

// The first offset of a sorted list at or after `from`, or NPOS.
size_t next_at(const std::vector<size_t>& offsets, size_t from) {
  auto it = std::lower_bound(offsets.begin(), offsets.end(), from);
  return it == offsets.end() ? NPOS : *it;
}

// The track's EffectiveName. Live 8 has none and keeps the name the producer typed in the
// track's own Name/UserName, the first UserName after the tag: empty when never named, and that
// start still counts, so the track's devices are not given to the track before it.
std::optional<std::string> track_name_after(std::string_view xml, size_t at) {
  if (auto name = attribute_after(xml, at, "EffectiveName", NAME_WINDOW)) return name;
  // Cuts only the end of the text, so offsets found in the window are also valid in the whole
  // text.
  std::string_view window = xml.substr(0, std::min(xml.size(), at + NAME_WINDOW));
  size_t user = find(window, "<UserName ", at);
  size_t tag_end = user == NPOS ? NPOS : find(window, ">", user);
  // The UserName tag must close within the window; a tag cut off by it counts as no name at all.
  if (tag_end == NPOS) return std::nullopt;
  return attribute_after(xml, user, "UserName", tag_end - user).value_or("");
}

// Follows the order of index.tracks, which gives track_at the ascending list its binary search
// needs.
std::vector<std::pair<size_t, std::string>> track_starts_of(std::string_view xml, const TagIndex& index) {
  std::vector<std::pair<size_t, std::string>> starts;
  for (size_t at : index.tracks)
    if (auto name = track_name_after(xml, at)) starts.emplace_back(at, std::move(*name));
  return starts;
}

}  // namespace

std::vector<std::pair<size_t, std::string>> track_starts(std::string_view xml) {
  return track_starts_of(xml, index_tags(xml));
}

std::optional<std::vector<unsigned char>> decode_hex_state(std::string_view hex) {
  std::vector<unsigned char> bytes;
  // Two digits make a byte, so half the length is an upper bound; whitespace only makes the real
  // count smaller.
  bytes.reserve(std::min(hex.size() / 2, MAX_STATE_BYTES));
  // Holds the first digit of a pair, or -1 between pairs. It survives whitespace, so "4 a" split
  // over two lines still gives 0x4A.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else return std::nullopt;
    if (high < 0) {
      high = nibble;
      continue;
    }
    bytes.push_back(static_cast<unsigned char>(high << 4 | nibble));
    high = -1;
    // Returns at the cap without looking at the rest, so a bad character after it no longer
    // matters.
    if (bytes.size() == MAX_STATE_BYTES) return bytes;
  }
  // An odd number of digits leaves half a byte over, and the whole state is refused.
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::optional<XferHeader> parse_xfer_header(std::string_view json) {
  if (!utf8::is_valid(json)) return std::nullopt;
  XferSax sax;
  bool ok = false;
  try {
    // The last argument makes the parse strict: anything but whitespace after the object fails it.
    // The header filled so far is then dropped, as it may be incomplete.
    ok = nlohmann::json::sax_parse(json, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return sax.header;
}

// Needs no plug-in name: the marker and the product field identify the state. The header is the
// first balanced object after the marker; the bytes behind it are ignored.
std::optional<TrackPreset> decode_serum2(const std::vector<unsigned char>& state) {
  if (state.size() < 8) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(state.data()), state.size());
  size_t marker = find(bytes, "XferJson");
  if (marker == NPOS) return std::nullopt;
  size_t open = bytes.find('{', marker);
  if (open == NPOS) return std::nullopt;
  int depth = 0;
  bool in_string = false;
  size_t close = NPOS;
  // Finds the matching brace by depth, skipping strings, so a preset called "a}b" doesn't end the
  // object early. A backslash skips the next byte, which keeps an escaped quote from closing the
  // string.
  for (size_t i = open; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == NPOS) return std::nullopt;
  auto header = parse_xfer_header(bytes.substr(open, close - open + 1));
  if (!header || header->product != "Serum2" || !header->presetName || header->presetName->empty()) return std::nullopt;
  TrackPreset preset;
  preset.preset_name = *header->presetName;
  preset.preset_author = non_empty(header->presetAuthor);
  preset.preset_bank = non_empty(header->presetDescription);
  preset.state_hash = non_empty(header->hash);
  preset.plugin_version = non_empty(header->productVersion);
  return preset;
}

// Relies on the plug-in name, since the fields are searched for without a marker. The state is
// converted to text leniently because it may hold bytes that aren't valid UTF-8.
std::optional<TrackPreset> decode_vital(std::string_view plugin_name, const std::vector<unsigned char>& state) {
  if (!equals_ignore_ascii_case(plugin_name, "vital")) return std::nullopt;
  std::string text = utf8::lossy(std::string_view(reinterpret_cast<const char*>(state.data()), state.size()));
  auto name = non_empty(json_string_field(text, "preset_name"));
  if (!name) return std::nullopt;
  TrackPreset preset;
  preset.preset_name = std::move(*name);
  preset.preset_author = non_empty(json_string_field(text, "author"));
  preset.preset_bank = non_empty(json_string_field(text, "preset_style"));
  return preset;
}

namespace {

// A count-prefixed UTF-16LE string of printable characters at `offset`; advances it.
std::optional<std::string> massive_string(const std::vector<unsigned char>& s, size_t& offset) {
  if (offset + 4 > s.size()) return std::nullopt;
  uint32_t count = uint32_t(s[offset]) | uint32_t(s[offset + 1]) << 8 | uint32_t(s[offset + 2]) << 16 |
                   uint32_t(s[offset + 3]) << 24;
  // Counts UTF-16 units, not characters. The low limit also rejects most random bytes read as a
  // count while decode_massive tries each offset.
  if (count > 128) return std::nullopt;
  size_t begin = offset + 4, end = begin + 2 * size_t(count);
  if (end > s.size()) return std::nullopt;
  std::string out;
  for (size_t i = begin; i < end; i += 2) {
    uint32_t unit = uint32_t(s[i]) | uint32_t(s[i + 1]) << 8;
    uint32_t cp = unit;
    // Joins a surrogate pair: 0xD83C and 0xDFB5 give 0x10000 + 0xF000 + 0x3B5 = 0x1F3B5. The extra
    // step past the low half comes on top of the loop's own.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= end) return std::nullopt;
      uint32_t low = uint32_t(s[i + 2]) | uint32_t(s[i + 3]) << 8;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    // Control characters mean these bytes aren't a name, so the whole string is refused.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
    utf8::append(out, cp);
  }
  // Moves on only after success; a count of 0 is valid, gives an empty string and advances by 4.
  offset = end;
  return out;
}

}  // namespace

std::optional<TrackPreset> decode_massive(std::string_view plugin_name, const std::vector<unsigned char>& state) {
  // Three empty strings already fill 12 bytes with their counts, so a state this short can't hold
  // a name.
  if (!equals_ignore_ascii_case(plugin_name, "massive") || state.size() <= 12) return std::nullopt;
  // Tries every byte offset as the start of three strings in a row and takes the first that fits.
  // The second may be empty and becomes the author; the third isn't stored but must have text,
  // which makes a chance match less likely.
  for (size_t start = 0; start + 13 <= state.size(); ++start) {
    size_t offset = start;
    std::vector<std::string> strings;
    while (strings.size() < 3) {
      auto s = massive_string(state, offset);
      if (!s) break;
      strings.push_back(std::move(*s));
    }
    if (strings.size() < 3 || strings[0].empty() || strings[2].empty()) continue;
    TrackPreset preset;
    preset.preset_name = std::move(strings[0]);
    preset.preset_author = non_empty(std::move(strings[1]));
    return preset;
  }
  return std::nullopt;
}

namespace {

void plugin_pass(std::string_view xml, const TagIndex& index,
                 const std::vector<std::pair<size_t, std::string>>& starts, std::vector<TrackPreset>& out) {
  size_t from = 0;
  for (;;) {
    size_t open = next_at(index.vst3_open, from);
    if (open == NPOS) return;
    size_t close = next_at(index.vst3_close, open);
    // If this block has no end tag after it, neither has a later one, so the pass is over.
    if (close == NPOS) return;
    from = close;
    // Keeps the searches below inside this plug-in, so a block without a state can't pick up the
    // state of the next.
    std::string_view block = xml.substr(open, close - open);
    std::string plugin = attribute_after(block, 0, "Name", block.size()).value_or(std::string());
    for (std::string_view state_tag : {"ControllerState", "ProcessorState"}) {
      std::string start_tag = "<" + std::string(state_tag) + ">", end_tag = "</" + std::string(state_tag) + ">";
      size_t s = find(block, start_tag);
      if (s == NPOS) continue;
      size_t e = find(block, end_tag, s + start_tag.size());
      if (e == NPOS) continue;
      auto bytes = decode_hex_state(block.substr(s + start_tag.size(), e - s - start_tag.size()));
      if (!bytes) continue;
      std::optional<TrackPreset> preset = decode_serum2(*bytes);
      if (!preset) preset = decode_vital(plugin, *bytes);
      // Comes last because its test is the loosest: it looks for a pattern of strings instead of a
      // marker or named fields.
      if (!preset) preset = decode_massive(plugin, *bytes);
      if (!preset) continue;
      preset->plugin_name = plugin;
      preset->track_name = track_at(starts, open);
      preset->position = open;
      out.push_back(std::move(*preset));
      // One preset per plug-in: the processor state is tried only when the controller state gave
      // none.
      break;
    }
  }
}

// For each opening of a tag, the start of its matching end tag (the text's end when it has
// none), pairing openings and end tags in one pass: nested devices of one kind would otherwise
// make each element rescan the ones inside it, which takes minutes on a hostile set.
std::vector<size_t> element_ends(size_t text_size, const std::vector<size_t>& openings,
                                 const std::vector<size_t>& closings) {
  // Openings that never meet an end tag keep the text's size. With openings 10 and 20 and closings
  // 30 and 40, the end at 30 goes to 20 and the one at 40 to 10, giving 40, 30.
  std::vector<size_t> ends(openings.size(), text_size);
  std::vector<size_t> open_stack;
  size_t o = 0, c = 0;
  while (o < openings.size() || c < closings.size()) {
    if (o < openings.size() && (c == closings.size() || openings[o] < closings[c])) {
      open_stack.push_back(o++);
    } else {
      // An end tag with nothing open is skipped.
      if (!open_stack.empty()) {
        ends[open_stack.back()] = closings[c];
        open_stack.pop_back();
      }
      ++c;
    }
  }
  return ends;
}

// True for the bare device name or the name with a hyphen and digits, such as "Operator" or
// "operator-2"; "Operator-Bass" is kept as a real preset name.
bool is_default_name(std::string_view name, std::string_view display) {
  if (equals_ignore_ascii_case(name, display)) return true;
  if (name.size() < display.size() + 2 || !equals_ignore_ascii_case(name.substr(0, display.size()), display) ||
      name[display.size()] != '-')
    return false;
  std::string_view digits = name.substr(display.size() + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void native_pass(std::string_view xml, const TagIndex& index,
                 const std::vector<std::pair<size_t, std::string>>& starts, std::vector<TrackPreset>& out) {
  for (size_t kind = 0; kind < NATIVE_COUNT; ++kind) {
    const auto& [tag, display] = NATIVE_DEVICES[kind];
    const auto& openings = index.device_open[kind];
    const auto ends = element_ends(xml.size(), openings, index.device_close[kind]);
    for (size_t i = 0; i < openings.size(); ++i) {
      const size_t at = openings[i];
      // The 2 covers "<" and the space: for Operator, 8 letters long, Id starts at offset 10.
      if (xml.substr(at + tag.size() + 2, 4) != "Id=\"") continue;  // devices are written `<Tag Id="`
      std::string_view element = xml.substr(at, ends[i] - at);
      size_t ref_at = next_at(index.preset_refs, at);
      // A reference at or past the element's end belongs to something later in the set.
      if (ref_at == NPOS || ref_at >= ends[i]) continue;
      size_t ref = ref_at - at;
      size_t length = std::min(PRESET_REGION, element.size() - ref);
      // End the region on a character boundary (before a character the limit would split).
      while (length > 0 && !utf8::is_char_boundary(element, ref + length)) --length;
      std::string_view region = element.substr(ref, length);
      size_t cut = find(region, "</LastPresetRef>");
      if (cut != NPOS) region = region.substr(0, cut);
      if (find(region, "<AbletonDefaultPresetRef") != NPOS) continue;
      auto path = attribute_after(region, 0, "RelativePath", PRESET_REGION);
      if (!path) path = attribute_after(region, 0, "Path", PRESET_REGION);
      if (!path) continue;
      std::string_view name(*path);
      // Reduces a path to the bare file name, accepting both separators: "Racks/Warm Pad.adv"
      // becomes "Warm Pad". The name is a view into path, so path must outlive it.
      size_t slash = name.find_last_of("/\\");
      if (slash != NPOS) name = name.substr(slash + 1);
      size_t dot = name.rfind('.');
      if (dot != NPOS) name = name.substr(0, dot);
      name = unicode_text::trim(name);
      if (name.empty() || is_default_name(name, display)) continue;
      TrackPreset preset;
      preset.plugin_name = std::string(display);
      preset.preset_name = std::string(name);
      preset.track_name = track_at(starts, at);
      preset.position = at;
      out.push_back(std::move(preset));
    }
  }
}

}  // namespace

std::vector<TrackPreset> read_presets(std::string_view xml) {
  const TagIndex index = index_tags(xml);
  const auto starts = track_starts_of(xml, index);
  std::vector<TrackPreset> presets;
  plugin_pass(xml, index, starts, presets);
  native_pass(xml, index, starts, presets);
  // Needed because the plug-in presets come first and the native ones follow kind by kind; sorting
  // by offset restores the order of the set.
  std::stable_sort(presets.begin(), presets.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
  return presets;
}

nlohmann::ordered_json track_preset_json(const TrackPreset& preset) {
  // Both branches must have the same type, hence the explicit null value. Absent fields stay in
  // the output as keys.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json j;
  j["track_name"] = opt(preset.track_name);
  j["plugin_name"] = preset.plugin_name;
  j["preset_name"] = preset.preset_name;
  j["preset_author"] = opt(preset.preset_author);
  j["preset_bank"] = opt(preset.preset_bank);
  j["state_hash"] = opt(preset.state_hash);
  j["plugin_version"] = opt(preset.plugin_version);
  return j;
}

}  // namespace tavrin::als_presets
