// The set sound reader: one streaming pass over a set's XML with a stack of element names and
// flat, index-linked lists of tracks, devices, Drum Rack pads and sample hits; then assembly.
#include "sets/als_sound.hpp"

#include <expat.h>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/unicode_text.hpp"
#include "sets/als_presets.hpp"
#include "sets/xml_nesting.hpp"
#include "sets/xml_slices.hpp"

namespace tavrin::als_sound {
namespace {

// Each child of Branches in one of these devices opens a chain in on_start. A DrumBranch under any
// other device falls through to the pad case there.
bool is_rack_with_chains(std::string_view tag) {
  return tag == "InstrumentGroupDevice" || tag == "MidiEffectGroupDevice" || tag == "AudioEffectGroupDevice";
}

// Letter case is ignored, so "Kick.WAV" counts. record_sample drops paths that fail this test.
bool is_sample_file(std::string_view path) {
  if (path.size() <= 3) return false;
  for (std::string_view ext : {".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg"})
    if (text::iends_with(path, ext)) return true;
  return false;
}

// Expat calls on_start and on_end for each element, and names_ holds the path of the open ones.
// Open tracks, devices, pads and chains are remembered by their depth in that path, so a value's
// meaning follows from its distance to them. The scanned text must outlive the scanner, and one
// scanner serves one run, since run moves the result out and does not reset the state.
class Scanner {
 public:
  explicit Scanner(std::string_view xml) : xml_(xml) {}

  std::expected<ScanResult, std::string> run() {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return std::unexpected(std::string("at byte 0: out of memory"));
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Scanner::on_start_cb, &Scanner::on_end_cb);
    // Entities a DTD defines are never expanded: the first declaration ends the scan.
    XML_SetEntityDeclHandler(parser, &Scanner::on_entity_decl_cb);
    const auto parsed = als::parse_in_slices(parser, xml_);
    std::expected<ScanResult, std::string> out;
    if (parsed.status != XML_STATUS_OK) {
      auto position = XML_GetCurrentByteIndex(parser);
      // A reason set by a handler comes first, because Expat's own text for a parse stopped from a
      // handler only says that it was aborted. Then comes a bound reported by the slicing, and
      // last the parser's own error.
      std::string why = !stop_reason_.empty() ? stop_reason_
                        : parsed.bound_passed ? parsed.bound_passed
                                              : XML_ErrorString(XML_GetErrorCode(parser));
      out = std::unexpected(fmt::format("at byte {}: {}", position < 0 ? 0 : position, why));
    } else {
      // Live 8 has no EffectiveName: the name the producer typed is all there is.
      for (auto& track : result_.tracks)
        if (!track.name) track.name = std::move(track.user_name);
      for (auto& pad : result_.pads)
        if (!pad.name) pad.name = std::move(pad.user_name);
      out = std::move(result_);
    }
    XML_ParserFree(parser);
    return out;
  }

 private:
  static void XMLCALL on_start_cb(void* self, const XML_Char* name, const XML_Char** attrs) {
    static_cast<Scanner*>(self)->on_start(name, attrs);
  }
  static void XMLCALL on_end_cb(void* self, const XML_Char*) { static_cast<Scanner*>(self)->on_end(); }
  static void XMLCALL on_entity_decl_cb(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* scanner = static_cast<Scanner*>(self);
    scanner->stop_reason_ = "entity declarations are not accepted";
    // XML_FALSE makes the stop final: the parse fails and cannot be resumed, so run takes its
    // error path.
    XML_StopParser(scanner->parser_, XML_FALSE);
  }

  std::string_view name_at(size_t i) const { return names_[i]; }
  std::string_view parent() const { return depth_ > 0 ? std::string_view(names_[depth_ - 1]) : std::string_view(); }

  // True when the start tag just reported is written `<X …/>`.
  bool is_self_closing() const {
    auto index = XML_GetCurrentByteIndex(parser_);
    int count = XML_GetCurrentByteCount(parser_);
    if (index < 0 || count < 2) return false;
    // The event covers the whole tag, so the byte before its '>' tells the two forms apart. A
    // four-byte empty tag at byte 0 has index 0 and count 4, which gives position 2, the slash.
    size_t slash = static_cast<size_t>(index) + static_cast<size_t>(count) - 2;
    return slash < xml_.size() && xml_[slash] == '/';
  }

  void on_start(const XML_Char* raw_name, const XML_Char** attrs) {
    std::string_view name(raw_name);
    // Checked before the self-closing test, so even a childless element at the limit ends the
    // scan. This also bounds how far names_ can grow.
    if (depth_ >= als::MAX_SET_NESTING) {
      stop_reason_ = als::TOO_DEEP_TEXT;
      XML_StopParser(parser_, XML_FALSE);
      return;
    }
    if (is_self_closing()) {
      // Expat reports an end for a self-closing tag too. The name was never pushed, so on_end must
      // ignore that one event or it would pop the parent.
      skip_end_ = true;
      on_empty(name, attrs);
      return;
    }
    const size_t d = depth_;
    // A track can only begin while none is open; until its end tag, everything below it is read as
    // its content.
    if (!in_track_) {
      const char* kind = nullptr;
      std::string_view up = parent();
      if (up == "Tracks") {
        if (name == "AudioTrack") kind = "audio";
        else if (name == "GroupTrack") kind = "group";
        else if (name == "MidiTrack") kind = "midi";
        else if (name == "ReturnTrack") kind = "return";
      } else if (up == "LiveSet" && (name == "MasterTrack" || name == "MainTrack")) {
        kind = "main";
      }
      if (kind) {
        result_.tracks.push_back(Track{kind, {}, std::nullopt});
        track_ = result_.tracks.size() - 1;
        track_depth_ = d;
        in_track_ = true;
      }
    } else {
      std::string_view up = parent();
      // Each child of Branches starts a new, possibly empty chain of the innermost open rack. The
      // frame stores the rack's index, not the chain's, because the open chain is always the last
      // one in that rack's branches.
      if (up == "Branches" && !devices_.empty() && is_rack_with_chains(result_.devices[devices_.back().index].tag)) {
        result_.devices[devices_.back().index].branches.emplace_back();
        chains_.push_back(Frame{d, devices_.back().index});
      } else if (up == "Devices") {
        // Devices are linked by index, not by pointer, because result_.devices reallocates as it
        // grows.
        const size_t index = result_.devices.size();
        Device device;
        device.tag = std::string(name);
        device.track = track_;
        result_.devices.push_back(std::move(device));
        // Only a device with no open device around it belongs to the track's own chain. A nested
        // one is linked only if the innermost open chain belongs to the innermost open device:
        // inside rack 5 with an open chain, device 6 joins that chain, but a device nested in 6
        // finds 5 there, not 6, and stays unlinked. Unlinked devices remain in the flat list, so
        // their plug-ins are still counted.
        if (devices_.empty()) {
          result_.tracks[track_].devices.push_back(index);
        } else if (!chains_.empty() && chains_.back().index == devices_.back().index) {
          result_.devices[devices_.back().index].branches.back().push_back(index);
        }
        devices_.push_back(Frame{d, index});
      } else if (name == "DrumBranch") {
        result_.pads.push_back(Branch{std::nullopt, track_});
        pads_.push_back(Frame{d, result_.pads.size() - 1});
      } else if (!devices_.empty() && d == devices_.back().depth + 2 && up == "PluginDesc") {
        Device& device = result_.devices[devices_.back().index];
        if (!device.format) {
          if (name == "VstPluginInfo") device.format = "VST2";
          else if (name == "Vst3PluginInfo") device.format = "VST3";
          else if (name == "AuPluginInfo") device.format = "AU";
        }
      }
    }
    push(name);
  }

  // Copies the name because Expat's pointer is valid only during the callback. Slots above depth_
  // keep their strings for reuse, so only the first depth_ entries may be read.
  void push(std::string_view name) {
    if (depth_ == names_.size()) names_.emplace_back();
    names_[depth_].assign(name);
    ++depth_;
    // These counters answer "is an AudioClip or MultiSamplePart open?" without walking the path.
    // pop must mirror them exactly.
    if (name == "AudioClip") ++audio_clips_;
    else if (name == "MultiSamplePart") ++multisample_parts_;
  }

  void pop() {
    std::string_view name = names_[depth_ - 1];
    if (name == "AudioClip") --audio_clips_;
    else if (name == "MultiSamplePart") --multisample_parts_;
    --depth_;
  }

  // Expat passes attributes as name and value pairs ended by a null pointer, hence the step of
  // two.
  static const XML_Char* value_of(const XML_Char** attrs) {
    for (size_t i = 0; attrs[i]; i += 2)
      if (std::string_view(attrs[i]) == "Value") return attrs[i + 1];
    return nullptr;
  }

  // Values are taken only from self-closing elements. The element itself is not in names_, so
  // depth_ is the depth it would have and parent() is the element around it.
  void on_empty(std::string_view name, const XML_Char** attrs) {
    if (!in_track_) return;
    const XML_Char* raw = value_of(attrs);
    if (!raw) return;
    std::string_view value(raw);
    const bool under_name = depth_ > 0 && parent() == "Name";

    if (under_name && (name == "EffectiveName" || name == "UserName")) {
      const bool effective = name == "EffectiveName";
      // A track at depth 3 has its Name at 4 and the value at 5, hence the 2. Names of clips or
      // devices deeper in the track fail this test, and the same distance rule serves pads below.
      if (depth_ == track_depth_ + 2) {
        Track& track = result_.tracks[track_];
        set_once(effective ? track.name : track.user_name, value);
      }
      if (!pads_.empty() && depth_ == pads_.back().depth + 2) {
        Branch& pad = result_.pads[pads_.back().index];
        set_once(effective ? pad.name : pad.user_name, value);
      }
    }
    // The innermost open device owns the value. A nested device is on top of the stack until its
    // end tag, so its values never reach the rack around it.
    if (!devices_.empty()) {
      Device& device = result_.devices[devices_.back().index];
      const size_t first = devices_.back().depth + 1;  // the path below the device
      // Number of open elements between the device and this value; 0 means a direct child. An open
      // device is itself in names_, so depth_ is at least first and the subtraction cannot wrap.
      const size_t length = depth_ - first;
      auto path_is = [&](std::initializer_list<std::string_view> expected) {
        if (expected.size() != length) return false;
        size_t i = first;
        for (auto part : expected)
          if (name_at(i++) != part) return false;
        return true;
      };
      const bool file_value = name == "Path" || name == "RelativePath";
      if (length == 0 && name == "UserName") {
        set_once(device.user_name, value);
      } else if ((name == "PlugName" && path_is({"PluginDesc", "VstPluginInfo"})) ||
                 (name == "Name" && (path_is({"PluginDesc", "AuPluginInfo"}) || path_is({"PluginDesc", "Vst3PluginInfo"})))) {
        set_once(device.plugin_name, value);
      } else if (file_value && path_is({"LastPresetRef", "Value", "FilePresetRef", "FileRef"})) {
        // Path and RelativePath both lead here, and whichever comes first in the document fills
        // the preset.
        set_once(device.preset, file_stem(value));
      } else if (file_value && length > 0 && name_at(first) == "PatchSlot" && value.size() > 4 &&
                 text::iends_with(value, ".amxd")) {
        set_once(device.patch_name, file_stem(value));
      }
    }
    // The path is only held here. record_sample decides at the end of the FileRef, when both forms
    // have been seen.
    if (depth_ >= 2 && name_at(depth_ - 2) == "SampleRef" && name_at(depth_ - 1) == "FileRef") {
      if (name == "RelativePath") set_once(pending_relative_, value);
      else if (name == "Path") set_once(pending_path_, value);
    }
  }

  void on_end() {
    if (skip_end_) {
      skip_end_ = false;
      return;
    }
    if (depth_ == 0) return;
    const size_t d = depth_ - 1;
    // Must run before the pops below, since the label and the pad depend on the devices and pads
    // still open.
    if (name_at(d) == "FileRef" && d > 0 && name_at(d - 1) == "SampleRef") record_sample();
    // The closing element sits at slot d, so a frame with that depth is the one that ends here.
    // The comparison leaves outer frames open.
    if (!devices_.empty() && devices_.back().depth == d) devices_.pop_back();
    if (!pads_.empty() && pads_.back().depth == d) pads_.pop_back();
    if (!chains_.empty() && chains_.back().depth == d) chains_.pop_back();
    if (in_track_ && d == track_depth_) in_track_ = false;
    pop();
  }

  void record_sample() {
    // Path wins over RelativePath whatever their order in the document.
    std::optional<std::string> path = pending_path_ ? std::move(pending_path_) : std::move(pending_relative_);
    // A moved-from optional still holds a value, so both need a reset. Otherwise set_once would
    // refuse the next sample's path. It happens before the early returns so that a rejected sample
    // leaves nothing behind.
    pending_path_.reset();
    pending_relative_.reset();
    if (!path || !in_track_ || (audio_clips_ == 0 && multisample_parts_ == 0)) return;
    if (!is_sample_file(*path)) return;
    const char* label = "Sampler";
    // The first match wins: a Simpler inside a Drum Rack pad is labelled as the pad, and "Sampler"
    // remains for everything that matches no test.
    if (audio_clips_ > 0) label = "Audio clip";
    else if (!pads_.empty()) label = "Drum Rack pad";
    else if (!devices_.empty() && result_.devices[devices_.back().index].tag == "OriginalSimpler") label = "Simpler";
    std::optional<size_t> pad;
    if (!pads_.empty()) pad = pads_.back().index;
    result_.hits.push_back(SampleHit{pad, std::move(*path), label, track_});
  }

  std::string_view xml_;
  XML_Parser parser_ = nullptr;
  std::string stop_reason_;
  ScanResult result_;
  std::vector<std::string> names_;  // reused slots; depth_ of them are open
  size_t depth_ = 0;
  // Stacks of open elements, innermost last. A frame's depth is its slot in names_; its index
  // points into result_.devices, or into result_.pads for pads_.
  std::vector<Frame> devices_, pads_, chains_;
  // track_ and track_depth_ describe the open track and mean nothing while this is false.
  bool in_track_ = false;
  size_t track_ = 0;
  size_t track_depth_ = 0;
  std::optional<std::string> pending_path_, pending_relative_;
  size_t audio_clips_ = 0, multisample_parts_ = 0;
  bool skip_end_ = false;
};

}  // namespace

namespace text {

size_t find(std::string_view hay, std::string_view needle, size_t from) {
  if (from > hay.size()) return std::string_view::npos;
  const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data()) : std::string_view::npos;
}

// Only ASCII letters change. Bytes of multi-byte UTF-8 characters pass through, so folding neither
// breaks the text nor alters its length.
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

// Both separators are accepted, so paths saved on Windows and macOS work alike. Only the last
// extension goes: "Kick.01.wav" gives "Kick.01", while a name whose only dot is its first
// character, such as ".wav", stays whole.
std::string file_stem(std::string_view path) {
  if (size_t sep = path.find_last_of("/\\"); sep != std::string_view::npos) path = path.substr(sep + 1);
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && dot != 0) path = path.substr(0, dot);
  return std::string(path);
}

// Case and separators are folded first, so "C:\Song\Samples\Recorded\a.wav" matches. The last two
// patterns have no closing slash and so also accept longer folder names that begin with them.
bool is_live_render(std::string_view path) {
  std::string folded = text::to_lower(path);
  for (char& c : folded)
    if (c == '\\') c = '/';
  return folded.find("/samples/recorded/") != std::string::npos ||
         folded.find("/samples/processed/freeze") != std::string::npos ||
         folded.find("/samples/processed/bounce") != std::string::npos;
}

// The first value that is not blank wins. A blank one leaves the slot open, so a later value can
// still fill it.
void set_once(std::optional<std::string>& slot, std::string_view value) {
  if (slot) return;
  auto trimmed = unicode_text::trim(value);
  if (trimmed.empty()) return;
  slot = std::string(trimmed);
}

std::expected<ScanResult, std::string> scan_set(std::string_view xml) { return Scanner(xml).run(); }

SetSound assemble(const ScanResult& scan, std::vector<TrackPreset> presets) {
  SetSound sound;
  for (const auto& track : scan.tracks) {
    if (track.devices.empty()) continue;
    // Only a MIDI track starts before its instrument; on the other kinds the flag is already true
    // at the first device. links takes it by reference, so each track needs its own variable.
    bool after_instrument = track.kind != "midi";
    sound.tracks.push_back(TrackChain{track.name, track.kind, links(track.devices, scan.devices, after_instrument)});
  }
  auto track_name = [&](size_t t) -> std::optional<std::string> {
    return t < scan.tracks.size() ? scan.tracks[t].name : std::nullopt;
  };
  for (const auto& device : scan.devices) {
    // A plug-in without a name is left out. One whose format the scan did not find is listed as
    // VST3.
    if ((device.tag != "PluginDevice" && device.tag != "AuPluginDevice") || !device.plugin_name) continue;
    sound.plugins.push_back(
        PluginUse{clean_plugin_name(*device.plugin_name), device.format ? device.format : "VST3", track_name(device.track)});
  }
  // The drum rules get all hits, including Live's own renders, which only the sample list below
  // skips. They also read presets, so the move into sound has to stay last.
  sound.kicks = drum_rules(DrumPart::Kick, scan.tracks, scan.devices, scan.pads, scan.hits, presets);
  sound.snares = drum_rules(DrumPart::Snare, scan.tracks, scan.devices, scan.pads, scan.hits, presets);
  std::unordered_map<std::string, size_t> by_name;  // ASCII-folded name -> index in samples
  for (const auto& hit : scan.hits) {
    if (is_live_render(hit.path)) continue;
    std::string name = kick_name(file_stem(hit.path));
    // Samples are merged by folded name, not by path. If two hits give the names "Boom" and
    // "boom", the list has one entry with uses 2, and it keeps the first hit's spelling, path,
    // track and player.
    auto [slot, added] = by_name.try_emplace(text::to_lower(name), sound.samples.size());
    if (!added) {
      ++sound.samples[slot->second].uses;
      continue;
    }
    sound.samples.push_back(SampleUse{std::move(name), hit.path, track_name(hit.track), 1, hit.source});
  }
  sound.presets = std::move(presets);
  return sound;
}

std::expected<SetSound, std::string> read_set_sound(std::string_view xml) {
  auto scan = scan_set(xml);
  if (!scan) return std::unexpected(std::move(scan.error()));
  // The presets come from a separate read of the same text, after the scan has accepted it.
  return assemble(*scan, als_presets::read_presets(xml));
}

namespace {

// The time and size are the caller's stamps for the file; an entry is served only while both are
// equal to the ones asked for.
struct CacheEntry {
  uint64_t modified_ms = 0;
  uint64_t size = 0;
  std::shared_ptr<const SetSound> sound;
};

struct Cache {
  std::mutex mutex;
  bool poisoned = false;  // set when a thread failed while holding the lock
  std::map<std::string, CacheEntry, std::less<>> entries;
};

// A function-local static is created on first use, and the language makes that safe across
// threads.
Cache& cache() {
  static Cache instance;
  return instance;
}

constexpr const char* POISONED_TEXT = "sound cache";

}  // namespace

// The lock is held for the lookup and again for the insert, but not while the file is read and
// parsed, so a slow set does not hold up other paths. Two threads missing on the same path may
// both parse it, and the later insert replaces the earlier. Failures are not cached, so the next
// call tries again. The stamps are not checked against the disk; the caller must pass current
// ones.
std::expected<std::shared_ptr<const SetSound>, std::string> read_set_sound_cached(const std::string& path,
                                                                                   uint64_t modified_ms,
                                                                                   uint64_t size) {
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (c.poisoned) return std::unexpected(std::string(POISONED_TEXT));
    auto found = c.entries.find(path);
    if (found != c.entries.end() && found->second.modified_ms == modified_ms && found->second.size == size)
      return found->second.sound;
  }
  auto xml = als_presets::read_set_xml(path);
  if (!xml) return std::unexpected(std::move(xml.error()));
  auto sound = read_set_sound(*xml);
  if (!sound) return std::unexpected(fmt::format("cannot parse {}: {}", path, sound.error()));
  auto shared = std::make_shared<const SetSound>(std::move(*sound));
  std::lock_guard lock(c.mutex);
  if (c.poisoned) return std::unexpected(std::string(POISONED_TEXT));
  try {
    // Replaces an entry with old stamps. Callers still holding the previous sound keep it alive
    // through their shared pointer.
    c.entries.insert_or_assign(path, CacheEntry{modified_ms, size, shared});
  } catch (...) {
    // From here on every call returns the POISONED_TEXT error, because nothing clears the flag.
    c.poisoned = true;
    throw;
  }
  return shared;
}

namespace {
// A missing value becomes null, so the key is present in each object either way.
nlohmann::ordered_json opt(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the output. Here and in the overloads below, assigning a fresh object first drops whatever out
// held.
void to_json(nlohmann::ordered_json& out, const ChainDevice& device) {
  out = nlohmann::ordered_json::object();
  out["name"] = device.name;
  out["kind"] = device.kind;
  out["role"] = device.role;
  out["preset"] = opt(device.preset);
  auto branches = nlohmann::ordered_json::array();
  for (const auto& chain : device.branches) {
    auto list = nlohmann::ordered_json::array();
    // Converting inner calls this function again, so nested racks are written to their full depth.
    // A device without chains gets an empty array, while a chain without devices is an empty array
    // inside it.
    for (const auto& inner : chain) list.push_back(inner);
    branches.push_back(std::move(list));
  }
  out["branches"] = std::move(branches);
}

void to_json(nlohmann::ordered_json& out, const TrackChain& chain) {
  out = nlohmann::ordered_json::object();
  out["track_name"] = opt(chain.track_name);
  out["track_kind"] = chain.track_kind;
  out["devices"] = chain.devices;
}

void to_json(nlohmann::ordered_json& out, const PluginUse& plugin) {
  out = nlohmann::ordered_json::object();
  out["name"] = plugin.name;
  out["format"] = plugin.format;
  out["track_name"] = opt(plugin.track_name);
}

void to_json(nlohmann::ordered_json& out, const DrumUse& drum) {
  out = nlohmann::ordered_json::object();
  out["name"] = drum.name;
  out["source"] = drum.source;
  out["track_name"] = opt(drum.track_name);
  out["sample_path"] = opt(drum.sample_path);
  out["played_by"] = drum.played_by;
}

void to_json(nlohmann::ordered_json& out, const SampleUse& sample) {
  out = nlohmann::ordered_json::object();
  out["name"] = sample.name;
  out["sample_path"] = sample.sample_path;
  out["track_name"] = opt(sample.track_name);
  out["uses"] = sample.uses;
  out["played_by"] = sample.played_by;
}

void to_json(nlohmann::ordered_json& out, const SetSound& sound) {
  out = nlohmann::ordered_json::object();
  out["tracks"] = sound.tracks;
  out["plugins"] = sound.plugins;
  out["kicks"] = sound.kicks;
  out["snares"] = sound.snares;
  out["samples"] = sound.samples;
  auto presets = nlohmann::ordered_json::array();
  for (const auto& preset : sound.presets) presets.push_back(als_presets::track_preset_json(preset));
  out["presets"] = std::move(presets);
}

std::string to_json_text(const SetSound& sound, int indent) {
  nlohmann::ordered_json out;
  to_json(out, sound);
  // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
  // throw. Other non-ASCII text is written as it is, and a negative indent gives a single line.
  return out.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::als_sound
