// Naming rules of the set sound: display names of Live's devices, clean plug-in and sample
// names, device kinds and roles in a chain, and kicks and snares found by name.
#include <algorithm>
#include <array>
#include <utility>

#include "core/unicode_text.hpp"
#include "sets/als_sound.hpp"

namespace tavrin::als_sound {
namespace {

// Turns the devices, sample hits and pads of a set into named device chains and into lists of the
// kicks or snares it uses. A device tag is mapped to a display name first, and kind, name and
// preset are chosen from that. Nested racks are walked by two functions that call each other,
// sharing one device vector that chains point into by index. The drum search takes samples first,
// then pads, then whole tracks, and the later passes skip pads and tracks the earlier ones have
// covered. Whether a name means a kick or a snare is decided by word and substring tests on its
// lower-cased text.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || is_upper(c); }

// Searched by exact tag; a tag without a row gets its name from the splitting in native_name. The
// size is spelled out, so a new row needs a new count: too small does not compile, too large
// leaves an empty pair that an empty tag would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> NATIVE_NAMES = {{
    {"Eq8", "EQ Eight"},
    {"Vinyl", "Vinyl Distortion"},
    {"Redux2", "Redux"},
    {"Hybrid", "Hybrid Reverb"},
    {"Chorus2", "Chorus-Ensemble"},
    {"Vocoder", "Vocoder"},
    {"FilterEQ3", "EQ Three"},
    {"PhaserNew", "Phaser-Flanger"},
    {"Resonator", "Resonators"},
    {"MidiChord", "Chord"},
    {"MidiScale", "Scale"},
    {"StereoGain", "Utility"},
    {"MidiRandom", "Random"},
    {"Compressor2", "Compressor"},
    {"UltraAnalog", "Analog"},
    {"MidiPitcher", "Pitch"},
    {"StringStudio", "Tension"},
    {"LoungeLizard", "Electric"},
    {"MultiSampler", "Sampler"},
    {"MidiVelocity", "Velocity"},
    {"InstrumentMeld", "Meld"},
    {"MidiNoteLength", "Note Length"},
    {"OriginalSimpler", "Simpler"},
    {"DrumGroupDevice", "Drum Rack"},
    {"MidiArpeggiator", "Arpeggiator"},
    {"InstrumentVector", "Wavetable"},
    {"InstrumentImpulse", "Impulse"},
    {"MxDeviceInstrument", "Max Instrument"},
    {"MxDeviceMidiEffect", "Max MIDI Effect"},
    {"MxDeviceAudioEffect", "Max Audio Effect"},
    {"InstrumentGroupDevice", "Instrument Rack"},
    {"MidiEffectGroupDevice", "MIDI Effect Rack"},
    {"AudioEffectGroupDevice", "Audio Effect Rack"},
}};

// Tags that count as the sound source of a track in the last pass of drum_rules. DrumGroupDevice
// is not listed because that pass stops at it before looking here.
constexpr std::array<std::string_view, 16> INSTRUMENT_TAGS = {
    "Drift",          "Tension",        "Operator",          "Collision",          "UltraAnalog",     "PluginDevice",
    "StringStudio",   "MultiSampler",   "LoungeLizard",      "AuPluginDevice",     "InstrumentMeld",  "OriginalSimpler",
    "InstrumentVector", "InstrumentImpulse", "MxDeviceInstrument", "InstrumentGroupDevice"};

bool is_rack(std::string_view tag) {
  return tag == "DrumGroupDevice" || tag == "InstrumentGroupDevice" || tag == "MidiEffectGroupDevice" ||
         tag == "AudioEffectGroupDevice";
}

// The name repeats the device's default name: equal to it, or it followed by "-" and digits.
bool is_default_name(std::string_view name, std::string_view display) {
  if (text::iequals(name, display)) return true;
  // Room for the dash and at least one digit, which also keeps the index below in range. With
  // display "Operator" (8 characters), "Operator-2" passes and "Operator-" is too short.
  if (name.size() < display.size() + 2) return false;
  if (!text::iequals(name.substr(0, display.size()), display) || name[display.size()] != '-') return false;
  auto rest = name.substr(display.size() + 1);
  return std::all_of(rest.begin(), rest.end(), is_digit);
}

// Lower-cased words of a text: runs of ASCII letters and digits.
std::vector<std::string> words(std::string_view lowered) {
  std::vector<std::string> out;
  std::string current;
  for (char c : lowered) {
    // The bytes of a multi-byte UTF-8 character fail this test, so an accented letter ends a word
    // just as a space does.
    if (is_alnum(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word is
      // collected.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// "kick" matches kick, kick2 and kick01, not kicker.
bool word_matches(std::string_view word, std::string_view entry) {
  if (!word.starts_with(entry)) return false;
  auto rest = word.substr(entry.size());
  // True for an empty rest as well, which is how the plain word itself matches.
  return std::all_of(rest.begin(), rest.end(), is_digit);
}

bool any_word(const std::vector<std::string>& ws, std::initializer_list<std::string_view> entries) {
  for (const auto& w : ws)
    for (auto e : entries)
      if (word_matches(w, e)) return true;
  return false;
}

// Plain substring search, for parts that count even inside a longer word: "loop" is found in
// "drumloop", where any_word would miss it.
bool contains_any(std::string_view lowered, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (lowered.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string native_name(std::string_view tag) {
  // The table comes before the digits are cut: Eq8 would otherwise shrink to Eq and miss its row.
  for (const auto& [element, display] : NATIVE_NAMES)
    if (element == tag) return std::string(display);
  while (!tag.empty() && is_digit(tag.back())) tag.remove_suffix(1);
  std::string out;
  out.reserve(tag.size() + 4);
  for (size_t i = 0; i < tag.size(); ++i) {
    // Each capital after the first character starts a new word, so "AutoFilter2", its digit
    // already gone, becomes "Auto Filter". Neighbouring capitals are split from each other too.
    if (i > 0 && is_upper(tag[i])) out.push_back(' ');
    out.push_back(tag[i]);
  }
  return out;
}

// Cuts at most one architecture suffix, matched with exact case. The second trim removes the space
// left in front of it: "Synth (x64)" becomes "Synth". A name that is nothing but a suffix comes
// out empty.
std::string clean_plugin_name(std::string_view name) {
  auto s = unicode_text::trim(name);
  if (s.ends_with("_x64") || s.ends_with(" x64"))
    s.remove_suffix(4);
  else if (s.ends_with("(x64)"))
    s.remove_suffix(5);
  else if (s.ends_with("_64"))
    s.remove_suffix(3);
  else if (s.ends_with(" (64 bit)"))
    s.remove_suffix(9);
  return std::string(unicode_text::trim(s));
}

std::string kick_name(std::string_view stem) {
  auto s = unicode_text::trim(stem);
  size_t at = s.rfind(" [");
  if (at != std::string_view::npos) {
    auto rest = s.substr(at + 2);
    // A stamp is 17 digits, spaces or dashes and the closing bracket, 18 characters in all: "Kick
    // [1234-56-78 901234]" becomes "Kick", while "Kick [hard]" stays whole. The size is tested
    // first, so begin() + 17 is not formed on a shorter text.
    bool stamp = rest.size() == 18 && rest.back() == ']' &&
                 std::all_of(rest.begin(), rest.begin() + 17, [](char c) { return is_digit(c) || c == ' ' || c == '-'; });
    if (stamp) return std::string(unicode_text::trim(s.substr(0, at)));
  }
  return std::string(s);
}

ChainDevice chain_device(const Device& device, const std::vector<Device>& devices, size_t depth) {
  const std::string native = native_name(device.tag);
  std::optional<std::string> preset = device.preset;
  // A preset that only repeats the default name says nothing new. Dropping it here lets a rack
  // fall back to its native name and leaves the preset of a native device empty.
  if (preset && is_default_name(*preset, native)) preset.reset();

  ChainDevice out;
  // Provisional: links sets the final role, since it depends on the position in the chain.
  out.role = "effect";
  const std::string_view tag = device.tag;
  if (tag == "PluginDevice" || tag == "AuPluginDevice") {
    out.kind = "plugin";
    out.name = device.plugin_name ? clean_plugin_name(*device.plugin_name) : "Unnamed plugin";
  } else if (is_rack(tag)) {
    out.kind = "rack";
    // The user's own name wins, then the preset, then the display name.
    out.name = device.user_name ? *device.user_name : preset ? *preset : native;
  } else if (tag.size() >= 8 && tag.starts_with("MxDevice")) {
    out.kind = "max";
    out.name = device.user_name ? *device.user_name : device.patch_name ? *device.patch_name : native;
  } else {
    out.kind = "native";
    out.name = native;
    // Only this branch fills the preset field; a rack uses its preset as a name instead, when the
    // user gave none.
    out.preset = std::move(preset);
  }
  // Deeper chains are left out rather than risking the stack on a hostile set.
  if (depth < MAX_RACK_DEPTH) {
    for (const auto& chain : device.branches) {
      // links takes the flag by reference and sets it, so each branch gets a fresh one; an
      // instrument found in one chain does not change the roles in its siblings or in the chain
      // around the rack.
      bool after_instrument = tag != "InstrumentGroupDevice";
      out.branches.push_back(links(chain, devices, after_instrument, depth + 1));
    }
  }
  return out;
}

// Gives roles by position. While after_instrument is false, MIDI devices are "midi" and the first
// other device becomes the "instrument"; whatever follows is an "effect". MidiArpeggiator,
// Operator, Eq8 thus give midi, instrument, effect. The caller can read from the flag whether an
// instrument was met. Indexes out of range are skipped, so the result can be shorter than the
// chain.
std::vector<ChainDevice> links(const std::vector<size_t>& chain, const std::vector<Device>& devices,
                               bool& after_instrument, size_t depth) {
  std::vector<ChainDevice> out;
  out.reserve(chain.size());
  for (size_t index : chain) {
    if (index >= devices.size()) continue;
    const Device& device = devices[index];
    ChainDevice built = chain_device(device, devices, depth);
    if (after_instrument) {
      built.role = "effect";
    } else if (device.tag.starts_with("Midi") || device.tag == "MxDeviceMidiEffect") {
      built.role = "midi";
    } else {
      built.role = "instrument";
      after_instrument = true;
    }
    out.push_back(std::move(built));
  }
  return out;
}

// Long parts are searched anywhere in the text, short ones only as whole words, because "top" also
// sits in "stop" and "hat" in "that". "Stop Kick" is therefore no conflict for a kick, but "Top
// Kick" is.
bool names_other_part(DrumPart part, std::string_view raw) {
  const std::string lowered = text::to_lower(raw);
  const auto ws = words(lowered);
  if (part == DrumPart::Kick)
    return contains_any(lowered, {"loop", "fill", "hihat", "clap", "perc", "break", "groove", "snare"}) ||
           any_word(ws, {"hat", "hats", "top", "tops", "full", "snr", "sd"});
  return contains_any(lowered, {"loop", "fill", "hihat", "clap", "perc", "break", "groove", "kick"}) ||
         any_word(ws, {"hat", "hats", "top", "tops", "full", "bd", "kck", "kik"});
}

bool names_part(DrumPart part, std::string_view raw) {
  const std::string lowered = text::to_lower(raw);
  const auto ws = words(lowered);
  // "bass drum" is searched in the whole text because words() splits it at the space. "snare"
  // counts inside a longer word too, whereas "kicker" is not a kick.
  bool own = part == DrumPart::Kick
                 ? any_word(ws, {"kick", "kicks", "kik", "kck", "bd", "bassdrum"}) ||
                       lowered.find("bass drum") != std::string::npos
                 : any_word(ws, {"snare", "snares", "snr", "sd", "snaredrum"}) ||
                       lowered.find("snare") != std::string::npos;
  return own && !names_other_part(part, raw);
}

std::vector<DrumUse> drum_rules(DrumPart part, const std::vector<Track>& tracks, const std::vector<Device>& devices,
                                const std::vector<Branch>& pads, const std::vector<SampleHit>& hits,
                                const std::vector<TrackPreset>& presets) {
  // Set for a pad with any hit, accepted or not: its sample has then been judged, and the pad's
  // name is not used by itself.
  std::vector<bool> pad_has_hit(pads.size(), false);
  std::vector<bool> track_gave(tracks.size(), false);
  std::vector<DrumUse> out;
  auto track_name = [&](size_t t) -> std::optional<std::string> {
    return t < tracks.size() ? tracks[t].name : std::nullopt;
  };
  // The first use of a name wins, ignoring case, so a sample takes precedence over a pad or track
  // of the same name.
  auto add = [&](DrumUse use) {
    for (const auto& have : out)
      if (text::iequals(have.name, use.name)) return;
    out.push_back(std::move(use));
  };
  auto names = [&](const std::optional<std::string>& name) { return name && names_part(part, *name); };

  for (const auto& hit : hits) {
    const Branch* pad = hit.branch && *hit.branch < pads.size() ? &pads[*hit.branch] : nullptr;
    if (pad) pad_has_hit[*hit.branch] = true;
    std::string name = kick_name(file_stem(hit.path));
    bool context = false;
    // Lets a neutral sample count through its surroundings: "Deep 01" on a pad named "Kick" is a
    // kick, "Clap 3" on that pad is not. If there is a pad, the track name is not consulted. A
    // Live render gets no such help and must match by its own name.
    if (!is_live_render(hit.path) && !names_other_part(part, name))
      context = pad ? names(pad->name) : names(track_name(hit.track));
    if (context || names_part(part, name)) {
      if (hit.track < track_gave.size()) track_gave[hit.track] = true;
      add({std::move(name), "sample", track_name(hit.track), hit.path, hit.source});
    }
  }
  for (size_t i = 0; i < pads.size(); ++i) {
    const Branch& pad = pads[i];
    if (pad_has_hit[i] || !names(pad.name)) continue;
    if (pad.track < track_gave.size()) track_gave[pad.track] = true;
    add({*pad.name, "pad", track_name(pad.track), std::nullopt, "Drum Rack pad"});
  }
  for (size_t t = 0; t < tracks.size(); ++t) {
    const Track& track = tracks[t];
    // Past this test track.name holds a value, which the dereference below relies on.
    if (track_gave[t] || !names(track.name)) continue;
    for (size_t index : track.devices) {
      if (index >= devices.size()) continue;
      const Device& device = devices[index];
      // A Drum Rack reached before any instrument ends the search, so such a track adds nothing in
      // this pass.
      if (device.tag == "DrumGroupDevice") break;
      if (std::find(INSTRUMENT_TAGS.begin(), INSTRUMENT_TAGS.end(), device.tag) == INSTRUMENT_TAGS.end()) continue;
      ChainDevice built = chain_device(device, devices);
      // A rack's or Max device's built name may be one the user typed, so the player is described
      // by its type instead.
      std::string played_by = built.kind == "max" ? "Max for Live instrument"
                              : built.kind == "rack" ? native_name(device.tag)
                                                     : built.name;
      std::string name = built.name;
      for (const auto& preset : presets)
        if (preset.track_name && *preset.track_name == *track.name) {
          name = preset.preset_name;
          break;
        }
      add({std::move(name), "track", track.name, std::nullopt, std::move(played_by)});
      // One entry per track at most: the first instrument settles it.
      break;
    }
  }
  return out;
}

}  // namespace tavrin::als_sound
