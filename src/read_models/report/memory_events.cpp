/*
 * Turns stored events into the titled, summarised lines of a timeline. A table built on first use
 * maps an event type to a rule; for one event the payload is parsed, wrapped in a reader together
 * with the event's own columns, and handed to its rule, which returns a line or nothing. Fields
 * common to the events and a list of facts are then added around that line. A whole batch is
 * sorted by time and only then has its quick key changes merged, since the merge measures the time
 * between neighbours. The same table also decides which event types need their payload at all.
 */
#include "read_models/report/memory_events.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "read_models/report/report_text.hpp"

namespace tavrin::report {
namespace {

using Payload = nlohmann::json;

// A payload that is not a JSON object reads as an empty one. Of a key given twice the last value
// counts, as in the script's JSON.parse; a leading byte order mark (which the parser here would skip)
// makes it no JSON there.
Payload memory_parse_payload(const Text& text) {
  if (!text || text->empty() || text->starts_with("\xEF\xBB\xBF")) return Payload::object();
  // With exceptions turned off, malformed text gives a discarded value rather than a throw. A
  // discarded value is not an object, so the check below turns it into an empty payload, just like
  // a bare list or number.
  Payload v = Payload::parse(*text, nullptr, false);
  return v.is_object() ? v : Payload::object();
}

// Reading helpers over one event and its payload.
class Reader {
 public:
  // Holds references only, so the event and the parsed payload must outlive the reader.
  // memory_event keeps the payload in a named local for this reason; a temporary passed here would
  // dangle.
  Reader(const StoredEvent& e, const Payload& p) : e(e), c(e.content()), p(p) {}

  // Null means the key is absent. A key holding JSON null still gives a pointer, so callers check
  // the value's type before reading it.
  const Payload* field(std::string_view key) const {
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
  }

  // A value of another type counts as missing, so a number under a text key lets text() go on to
  // its next key.
  Text text_of(std::string_view key) const {
    const Payload* v = field(key);
    if (!v || !v->is_string()) return std::nullopt;
    return named(v->get_ref<const std::string&>());
  }
  // The first key whose value counts.
  Text text(std::string_view a, std::string_view b = {}, std::string_view c = {}) const {
    // An empty second key ends the search, so a third key is only reached when a second one is
    // given.
    Text v = text_of(a);
    if (v || b.empty()) return v;
    Text w = text_of(b);
    return w || c.empty() ? w : text_of(c);
  }

  // Numbers written as strings, and booleans, count as missing. Zero is a real value: the result
  // is tested for presence, not for being nonzero, so a gain of 0 does not fall through to another
  // key.
  Number num_of(std::string_view key) const {
    const Payload* v = field(key);
    if (!v || !v->is_number()) return std::nullopt;
    const double n = v->get<double>();
    return std::isfinite(n) ? Number(n) : std::nullopt;
  }
  Number num(std::string_view a, std::string_view b = {}, std::string_view c = {}) const {
    Number v = num_of(a);
    if (v || b.empty()) return v;
    Number w = num_of(b);
    return w || c.empty() ? w : num_of(c);
  }

  // The length of the first of the keys that holds a list.
  std::optional<std::size_t> list(std::string_view a, std::string_view b = {}, std::string_view c = {}) const {
    // A key holding something other than a list is passed over, but an empty list is an answer: it
    // returns 0 and the later keys are not tried.
    for (std::string_view key : {a, b, c}) {
      if (key.empty()) break;
      const Payload* v = field(key);
      if (v && v->is_array()) return v->size();
    }
    return std::nullopt;
  }

  // The event's own column wins, then the payload, then a placeholder, so summaries can join the
  // result without checking it. device() and clip() follow the same order.
  std::string track() const {
    if (Text t = named(c.track)) return *t;
    return text("track_name").value_or("Untitled track");
  }
  std::string device() const {
    if (Text t = named(c.device)) return *t;
    return text("device_name").value_or("Device");
  }
  std::string clip() const {
    if (Text t = named(c.clip_name)) return *t;
    return text("clip_name").value_or("Clip");
  }
  // track() cannot tell a real name from its placeholder. The recording rules ask here first, to
  // avoid writing "Recording on Untitled track" when no track is known.
  bool has_track() const { return counts(c.track) || text("track_name").has_value(); }

  const StoredEvent& e;
  const EventContent& c;
  const Payload& p;
};

// What a rule hands back to memory_event, which moves the parts into the finished event. Only the
// track rename rule fills previous_track_name; the others leave it empty.
struct Line {
  MemoryCategory category;
  std::string title;
  std::string summary;
  Text previous_track_name;
};

using Rule = std::function<std::optional<Line>(const Reader&)>;

// Whole tempos are written without decimals and the rest with one, so a measured 123.4567 does not
// fill the line with digits. A missing tempo stays missing, which lets change_text choose its
// wording.
Text memory_bpm_text(const Number& n) {
  if (!n) return std::nullopt;
  return (is_integer(*n) ? number_text(*n) : fixed_text(*n, 1)) + " BPM";
}

Text memory_beats(const Number& n) {
  if (!n) return std::nullopt;
  return beat_text(*n);
}

constexpr std::array<std::string_view, 12> NOTE_NAMES = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Builds a key's name from the payload; the prefix "previous_" reads the old key and an empty one
// the new. A root name wins over a root number, and either half may stand alone when the other is
// missing.
Text memory_key_of(const Reader& r, const std::string& prefix) {
  Text root = r.text(prefix + "root_note_name");
  const Number n = r.num(prefix + "root_note");
  if (!root && n && is_integer(*n)) {
    // Folds any whole number into 0 to 11. For -1 the inner fmod gives -1, adding 12 gives 11, and
    // the name is B; for 60 it gives 0, then 12, and the outer fmod brings that back to 0, or C.
    // Without the outer step 12 would index past the end of the table.
    const double index = std::fmod(std::fmod(*n, 12) + 12, 12);
    root = std::string(NOTE_NAMES[static_cast<std::size_t>(index)]);
  }
  const Text scale = r.text(prefix + "scale_name");
  if (root && scale) return *root + " " + *scale;
  if (root) return root;
  return scale;
}

// The script's `.` in a pattern: anything but a line terminator.
bool memory_has_line_terminator(std::string_view s) {
  // The last two terminators take several bytes in UTF-8, so they are searched as whole strings.
  // Adding them to the find_first_of set would match their single bytes, which also occur inside
  // other characters such as the arrow used in summaries.
  return s.find_first_of("\n\r") != std::string_view::npos || s.find("\u2028") != std::string_view::npos ||
         s.find("\u2029") != std::string_view::npos;
}

// The script's \s: its whitespace and line terminators.
std::size_t memory_space_length(std::string_view s) {
  // The result is the number of bytes the space takes, not 1, so the caller can step over a
  // multi-byte space whole. 0 means the text does not start with a space.
  static constexpr std::string_view SPACES[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u00a0", "\u1680", "\u2000", "\u2001",
                                                "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"};
  for (std::string_view space : SPACES) {
    if (s.starts_with(space)) return space.size();
  }
  return 0;
}

// /^(\d+)([\s._-]+)(.*)$/: leading digits, a run of separators, then the rest on one line.
struct Renumbered {
  std::string_view number, separator, rest;
};

// "3-Bass" splits into "3", "-" and "Bass", while "12 - Lead" has " - " as its separator. The
// parts are views into the argument, which must outlive them. The rest may be empty, as in "3-".
std::optional<Renumbered> memory_renumbered(std::string_view s) {
  std::size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::size_t at = digits;
  while (at < s.size()) {
    if (s[at] == '.' || s[at] == '_' || s[at] == '-') {
      ++at;
      continue;
    }
    const std::size_t space = memory_space_length(s.substr(at));
    if (space == 0) break;
    at += space;
  }
  // Digits with nothing separating them from the rest, as in "808Kick", are part of the name and
  // not a track number.
  if (at == digits) return std::nullopt;
  const std::string_view rest = s.substr(at);
  if (memory_has_line_terminator(rest)) return std::nullopt;
  return Renumbered{s.substr(0, digits), s.substr(digits, at - digits), rest};
}

// True when two names differ in nothing but the value of their leading number, ignoring case in
// the rest. "3-Bass" and "4-Bass" match; "3-Bass" and "03-Bass" do not, since both numbers are 3,
// nor do "3-Bass" and "4_Bass", whose separators differ.
bool memory_only_renumbered(std::string_view a, std::string_view b) {
  const auto x = memory_renumbered(a);
  const auto y = memory_renumbered(b);
  if (!x || !y) return false;
  // Number("007") is 7; a run too long for a double reads as Infinity in both.
  const double nx = std::strtod(std::string(x->number).c_str(), nullptr);
  // The digits are copied into their own string because strtod reads on until the text stops
  // looking like a number. Run directly on "3.5 Bass" it would return 3.5, although the number
  // part is only "3".
  const double ny = std::strtod(std::string(y->number).c_str(), nullptr);
  return nx != ny && x->separator == y->separator && to_lower(x->rest) == to_lower(y->rest);
}

// Folds only A to Z, whatever the locale; other bytes, including those of multi-byte characters,
// must match exactly.
bool memory_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool memory_is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// /^<.*object at 0x[0-9a-f]+.*>$/i: how the control surface prints an object it could not name.
bool memory_object_description(std::string_view s) {
  if (s.size() < 2 || s.front() != '<' || s.back() != '>' || memory_has_line_terminator(s)) return false;
  constexpr std::string_view MARK = "object at 0x";
  // The search starts after "<" and its bound keeps the hex digit before the closing ">". In "<Foo
  // object at 0x7f>" the mark starts at index 5, the digit tested is at 17 and the bracket is at
  // 19. One digit is enough, because the pattern lets anything follow it.
  for (std::size_t i = 1; i + MARK.size() + 1 < s.size(); ++i) {
    if (memory_ascii_iequals(s.substr(i, MARK.size()), MARK) && memory_is_hex(s[i + MARK.size()])) return true;
  }
  return false;
}

// Tries the channel, then the type, then the plain key, for example
// "previous_output_routing_channel" first. A printed object description is skipped rather than
// returned, so a readable name under a later key can still be used.
Text memory_routing(const Reader& r, const std::string& prefix, const std::string& dir) {
  for (const char* suffix : {"_routing_channel", "_routing_type", "_routing"}) {
    Text v = r.text(prefix + dir + suffix);
    if (v && !memory_object_description(*v)) return v;
  }
  return std::nullopt;
}

// Compares the old and new routing, output before input, and reports the first that differs; one
// event gives at most one line. Two missing sides count as equal, and a single missing side is
// shown as a dash.
std::optional<Line> memory_routing_line(const Reader& r) {
  for (const std::string dir : {"output", "input"}) {
    const Text old = memory_routing(r, "previous_", dir);
    const Text now = memory_routing(r, "", dir);
    if (old == now) continue;
    const std::string was = old.value_or("—");
    const std::string is = now.value_or("—");
    if (dir == "output") {
      const std::string now_lower = now ? to_lower(*now) : std::string();
      // Going from no output to the main track gives no line. The return leaves the whole
      // function, so the input is not compared for such an event either.
      if (old && to_lower(*old) == "no output" && (now_lower == "main" || now_lower == "master")) return std::nullopt;
      const std::string summary = now_lower == "no output" ? r.track() + " now has no output instead of " + was
                                                           : r.track() + " now feeds " + is + " instead of " + was;
      return Line{"structure", "Signal path updated", summary, std::nullopt};
    }
    return Line{"structure", "Input source updated", r.track() + " now listens to " + is + " instead of " + was,
                std::nullopt};
  }
  return std::nullopt;
}

// Names a clip edit from its old and new span. From 0–8, a new span of 4–12 keeps the length and
// is "Clip moved"; 4–8 changes the length with the end held, so "Clip resized"; 4–16 shifts both
// ends and the length, so "Clip moved and resized".
std::string memory_clip_span_title(const Reader& r) {
  const Number s = r.num("arrangement_start_beats");
  const Number e = r.num("arrangement_end_beats");
  const Number ps = r.num("previous_arrangement_start_beats");
  const Number pe = r.num("previous_arrangement_end_beats");
  // All four positions are needed for the comparison. Without them the event type decides, which
  // matters because clip_moved and clip_resized share one rule.
  if (!s || !e || !ps || !pe) return r.e.type == "clip_resized" ? "Clip resized" : "Clip moved";
  // Beat positions are compared with a small tolerance, so rounding in the stored doubles does not
  // pass for an edit.
  const auto moved = [](double a, double b) { return std::fabs(a - b) > 0.000001; };
  const bool length = moved(*e - *s, *pe - *ps);
  if (moved(*s, *ps) && moved(*e, *pe) && length) return "Clip moved and resized";
  return length ? "Clip resized" : "Clip moved";
}

// Cuts at the last slash of either kind and drops the extension in any letter case, so
// "Sets/Demo.ALS" gives "Demo".
Text memory_file_stem(const Text& path) {
  if (!path) return std::nullopt;
  std::string_view last = *path;
  if (const std::size_t slash = last.find_last_of("\\/"); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  if (last.size() >= 4 && memory_ascii_iequals(last.substr(last.size() - 4), ".als")) last.remove_suffix(4);
  return named(std::string(last));
}

std::string memory_or(const Text& text, std::string_view fallback) { return text ? *text : std::string(fallback); }

// Captures by copy, because the returned rule lives in the table long after these arguments are
// gone. The same holds for the other functions here that build rules.
Rule memory_clip_on_track(MemoryCategory category, std::string title) {
  return [=](const Reader& r) { return Line{category, title, r.clip() + " on " + r.track(), std::nullopt}; };
}

Rule memory_fixed(MemoryCategory category, std::string title, std::function<std::string(const Reader&)> summary) {
  return [=](const Reader& r) { return Line{category, title, summary(r), std::nullopt}; };
}

Rule memory_automation(std::string title) {
  return [=](const Reader& r) {
    Text parameter = named(r.c.parameter);
    if (!parameter) parameter = r.text("parameter_name");
    std::string summary = r.device() + " · " + memory_or(parameter, "parameter");
    const auto points = r.list("automation_points", "envelope_points", "points");
    // The title itself selects whether the point count is added. Changing the wording where the
    // rule is registered without changing it here would silently drop the count from the summary.
    if (title == "Automation shaped" && points) summary += " · " + number_text(static_cast<double>(*points)) + " points";
    return Line{"automation", title, summary, std::nullopt};
  };
}

// The number under index_key gets plus_one added before it is shown. A selected index of 2 with 1
// added reads "Variation 3"; a variation count of 3 with 0 added reads the same. A name in the
// payload wins over the number, and with neither the summary stays general.
Rule memory_variation(std::string title, std::string index_key, double plus_one) {
  return [=](const Reader& r) {
    Text what = r.text("variation_name");
    const Number n = r.num(index_key);
    if (!what && n) what = "Variation " + short_number(*n + plus_one);
    return Line{"sound", title, what ? r.device() + ": " + *what : "Rack variation", std::nullopt};
  };
}

// Keys are views of string literals, which live as long as the program, so nothing needs to own
// them. A rule that may return no line spells out its optional return type, because a lambda
// cannot deduce one from both a Line and nullopt.
std::unordered_map<std::string_view, Rule> memory_make_rules() {
  std::unordered_map<std::string_view, Rule> rules;
  rules["tempo_changed"] = [](const Reader& r) {
    const Number now = finite(r.c.bpm) ? r.c.bpm : r.num("bpm", "tempo");
    return Line{"song", "Tempo changed", change_text(memory_bpm_text(r.num("previous_bpm", "previous_tempo")), memory_bpm_text(now)),
                std::nullopt};
  };
  rules["signature_changed"] = [](const Reader& r) {
    const Number n = r.num("signature_numerator", "numerator");
    const Number d = r.num("signature_denominator", "denominator");
    return Line{"song", "Time signature changed",
                n && d ? "Set to " + number_text(*n) + "/" + number_text(*d) : "Meter changed", std::nullopt};
  };
  rules["scale_changed"] = [](const Reader& r) {
    const Text old = memory_key_of(r, "previous_");
    const Text now = memory_key_of(r, "");
    // memory_key_pair later splits this text at its arrow to merge runs of key changes, so the
    // separator must stay the same in both places. With only one side known there is no arrow, and
    // the line passes through the merge untouched.
    const std::string summary = old && now ? *old + " → " + *now : memory_or(now, "Song scale changed");
    return Line{"song", "Key and scale changed", summary, std::nullopt};
  };
  rules["recording_started"] = memory_fixed("recording", "Recording started", [](const Reader& r) {
    return r.has_track() ? "Recording on " + r.track() : std::string("A recording pass began");
  });
  rules["recording_stopped"] = memory_fixed("recording", "Recording stopped", [](const Reader& r) {
    return r.has_track() ? "Finished recording on " + r.track() : std::string("The recording pass ended");
  });
  rules["track_created"] = memory_fixed("structure", "Track added", [](const Reader& r) { return "Added " + r.track(); });
  rules["track_duplicated"] =
      memory_fixed("structure", "Track duplicated", [](const Reader& r) { return "Duplicated " + r.track(); });
  rules["return_track_added"] =
      memory_fixed("structure", "Return added", [](const Reader& r) { return "Added return " + r.track(); });
  rules["track_deleted"] = memory_fixed("structure", "Track removed", [](const Reader& r) { return "Removed " + r.track(); });
  rules["track_name_changed"] = [](const Reader& r) -> std::optional<Line> {
    // The control surface sends the old name as previous_name; stored takes may carry either key.
    const Text previous = r.text("previous_track_name", "previous_name");
    const std::string old = memory_or(previous, "Untitled track");
    const std::string now = r.track();
    // A rename that only shifts the leading number, such as "3-Bass" to "4-Bass", is dropped. The
    // line below passes on the optional name rather than its placeholder, so an unknown old name
    // remains missing in the event.
    if (memory_only_renumbered(old, now)) return std::nullopt;
    return Line{"structure", "Track renamed", old + " → " + now, previous};
  };
  rules["tracks_grouped"] = memory_fixed("structure", "Track grouped", [](const Reader& r) {
    return "Moved " + r.track() + " into " + memory_or(r.text("group_track_name"), "a group");
  });
  rules["track_ungrouped"] = memory_fixed("structure", "Track ungrouped",
                                          [](const Reader& r) { return "Removed " + r.track() + " from its group"; });
  rules["track_frozen"] = memory_fixed("structure", "Track frozen", [](const Reader& r) { return "Froze " + r.track(); });
  rules["track_flattened"] =
      memory_fixed("structure", "Track flattened", [](const Reader& r) { return "Flattened " + r.track() + " to audio"; });
  rules["track_unfrozen"] = memory_fixed("structure", "Track unfrozen", [](const Reader& r) { return "Unfroze " + r.track(); });
  rules["track_routing_changed"] = [](const Reader& r) { return memory_routing_line(r); };
  rules["device_added"] =
      memory_fixed("sound", "Device added", [](const Reader& r) { return "Added " + r.device() + " to " + r.track(); });
  rules["device_removed"] =
      memory_fixed("sound", "Device removed", [](const Reader& r) { return "Removed " + r.device() + " from " + r.track(); });
  rules["device_chain_changed"] = memory_fixed(
      "sound", "Signal chain changed", [](const Reader& r) { return "Changed the device chain on " + r.track(); });
  rules["device_toggled"] = [](const Reader& r) {
    const Payload* v = r.field("is_active");
    if (!v) v = r.field("enabled");
    // Only false or a numeric 0 means bypassed. A missing key, or a value of another type, reads
    // as enabled.
    const bool off = v && ((v->is_boolean() && !v->get<bool>()) || (v->is_number() && v->get<double>() == 0));
    return Line{"sound", off ? "Device bypassed" : "Device enabled", r.device() + " on " + r.track(), std::nullopt};
  };
  rules["device_preset_changed"] = memory_fixed("sound", "Preset changed", [](const Reader& r) {
    return r.device() + ": " + memory_or(r.text("preset_name"), "a new preset");
  });
  rules["macro_mapped"] = memory_fixed("sound", "Macro mapped", [](const Reader& r) {
    return memory_or(r.text("macro_name", "parameter_name"), "Macro") + " → " +
           memory_or(r.text("mapped_parameter_name", "target_name"), "a parameter");
  });
  rules["macro_unmapped"] =
      memory_fixed("sound", "Macro unmapped", [](const Reader& r) { return "Changed macro control on " + r.device(); });
  rules["rack_variation_stored"] = memory_variation("Rack variation stored", "variation_count", 0);
  rules["rack_variation_tavrined"] = memory_variation("Rack variation recalled", "selected_variation_index", 1);
  rules["rack_variation_deleted"] = memory_fixed("sound", "Rack variation removed", [](const Reader& r) { return r.device(); });
  rules["chain_added"] = memory_fixed("sound", "Rack chain added", [](const Reader& r) {
    return memory_or(r.text("chain_name"), "Chain") + " on " + r.track();
  });
  rules["chain_removed"] = memory_fixed("sound", "Rack chain removed", [](const Reader& r) {
    return memory_or(r.text("chain_name"), "Chain") + " on " + r.track();
  });
  rules["chain_renamed"] = memory_fixed("sound", "Rack chain renamed", [](const Reader& r) {
    return memory_or(r.text("previous_chain_name"), "Chain") + " → " + memory_or(r.text("chain_name"), "Chain");
  });
  rules["drum_pad_renamed"] = memory_fixed(
      "sound", "Drum pad named", [](const Reader& r) { return memory_or(r.text("drum_pad_name", "pad_name"), "Drum pad"); });
  rules["automation_deleted"] = memory_automation("Automation removed");
  rules["automation_envelope_changed"] = memory_automation("Automation shaped");
  rules["scene_launched"] = [](const Reader& r) {
    const Text name = r.text("scene_name");
    const Number i = r.num("scene_index");
    // The index counts from 0, so an unnamed scene at index 0 is shown as "Scene 1".
    const std::string summary = name ? "Played " + *name : i ? "Scene " + short_number(*i + 1) : std::string("Scene");
    return Line{"performance", "Scene launched", summary, std::nullopt};
  };
  rules["scene_created"] = memory_fixed(
      "structure", "Scene added", [](const Reader& r) { return "Added " + memory_or(r.text("scene_name"), "Scene"); });
  rules["scene_renamed"] = memory_fixed("structure", "Scene renamed", [](const Reader& r) {
    return memory_or(r.text("previous_scene_name"), "Scene") + " → " + memory_or(r.text("scene_name"), "Scene");
  });
  rules["scene_deleted"] = memory_fixed(
      "structure", "Scene removed", [](const Reader& r) { return memory_or(r.text("scene_name", "name"), "Scene"); });
  rules["clip_launched"] = memory_fixed("performance", "Clip launched",
                                        [](const Reader& r) { return "Played " + r.clip() + " on " + r.track(); });
  rules["clip_deleted"] = memory_fixed("structure", "Clip removed",
                                       [](const Reader& r) { return "Removed " + r.clip() + " from " + r.track(); });
  rules["clip_renamed"] = memory_fixed("structure", "Clip renamed", [](const Reader& r) {
    return memory_or(r.text("previous_clip_name"), "Untitled clip") + " → " + r.clip();
  });
  rules["clip_moved"] = [](const Reader& r) {
    return Line{"structure", memory_clip_span_title(r), r.clip() + " on " + r.track(), std::nullopt};
  };
  rules["clip_duplicated"] = memory_clip_on_track("structure", "Clip duplicated");
  rules["clip_cropped"] = memory_clip_on_track("structure", "Clip cropped");
  rules["clip_loop_duplicated"] = memory_clip_on_track("structure", "Loop duplicated");
  rules["clip_loop_changed"] = memory_clip_on_track("structure", "Clip loop changed");
  rules["clip_markers_changed"] = memory_clip_on_track("structure", "Clip start and end moved");
  rules["clip_quantized"] = memory_clip_on_track("structure", "Clip quantized");
  rules["notes_quantized"] = memory_clip_on_track("structure", "Notes quantized");
  rules["quantize_applied"] = memory_clip_on_track("structure", "Quantized");
  rules["clip_consolidated"] = memory_fixed("structure", "Clips consolidated",
                                            [](const Reader& r) { return "Consolidated into one clip on " + r.track(); });
  rules["clip_gain_changed"] = [](const Reader& r) {
    const auto num = [&](std::string_view key) -> Text {
      const Number n = r.num(key);
      if (!n) return std::nullopt;
      return short_number(*n);
    };
    // Each side prefers its display string and falls back to the bare number on its own, so one
    // side may carry a unit while the other does not.
    Text old = r.text("previous_gain_display_string");
    if (!old) old = num("previous_gain");
    Text now = r.text("gain_display_string");
    if (!now) now = num("gain");
    return Line{"sound", "Clip gain changed", r.clip() + ": " + change_text(old, now), std::nullopt};
  };
  rules["clip_pitch_changed"] = [](const Reader& r) {
    const Number coarse = r.num("pitch_coarse");
    const Number fine = r.num("pitch_fine");
    // Joins whichever parts are present: 2 and -15 give "2 st · -15 ct". A value of 0 is present
    // and is written out; the general wording appears only when both keys are missing.
    std::string text;
    if (coarse) text = short_number(*coarse) + " st";
    if (fine) text += (text.empty() ? "" : " · ") + short_number(*fine) + " ct";
    return Line{"sound", "Clip pitch changed", r.clip() + ": " + (text.empty() ? std::string("Pitch adjusted") : text),
                std::nullopt};
  };
  rules["warp_mode_changed"] = memory_fixed("sound", "Warp mode changed", [](const Reader& r) {
    return r.clip() + ": " + memory_or(r.text("warp_mode_name", "warp_mode"), "a new warp mode");
  });
  rules["warp_markers_changed"] = memory_fixed("sound", "Timing warped", [](const Reader& r) {
    const auto markers = r.list("warp_markers");
    return markers ? r.clip() + ": " + number_text(static_cast<double>(*markers)) + " warp markers" : r.clip();
  });
  rules["audio_clip_changed"] = memory_clip_on_track("sound", "Audio clip shaped");
  rules["capture_midi"] = memory_clip_on_track("performance", "MIDI captured");
  rules["take_comped"] =
      memory_fixed("recording", "Take comped", [](const Reader& r) { return "Built a comp on " + r.track(); });
  rules["groove_changed"] = [](const Reader& r) -> std::optional<Line> {
    // A set loads with its groove at 1 and the control surface then reports it at 0: no one's work.
    if (r.num("previous_groove_amount") == 1.0 && r.num("groove_amount") == 0.0) return std::nullopt;
    const Number amount = r.num("groove_amount");
    const std::string summary =
        amount ? "Amount set to " + short_number(*amount) : memory_or(r.text("groove_name", "name"), "Groove");
    return Line{"song", "Groove changed", summary, std::nullopt};
  };
  rules["swing_changed"] = memory_fixed("song", "Swing changed", [](const Reader& r) {
    const Number n = r.num("swing_amount");
    return n ? "Set to " + short_number(*n) : std::string("Song swing adjusted");
  });
  rules["crossfade_assignment_changed"] = memory_fixed("mix", "Crossfade assignment changed", [](const Reader& r) {
    // The script indexes ["A", "None", "B"] with the number: only 0, 1 and 2 name a side.
    const Number n = r.num("crossfade_assign");
    const char* side = !n ? nullptr : *n == 0 ? "A" : *n == 1 ? "None" : *n == 2 ? "B" : nullptr;
    return r.track() + ": " + (side ? side : "Assignment changed");
  });
  rules["mix_energy_summary"] = memory_fixed("mix", "Levels", [](const Reader& r) {
    const Number avg = r.num("average_db", "mean_db");
    const Number peak = r.num("peak_db");
    std::string text;
    if (avg) text = short_number(*avg) + " dB average";
    if (peak) text += (text.empty() ? "" : " · ") + short_number(*peak) + " dB peak";
    return text.empty() ? "Levels captured on " + r.track() : text;
  });
  rules["cue_point_added"] = [](const Reader& r) {
    const Text at = memory_beats(r.num("cue_time"));
    return Line{"structure", "Locator added: " + memory_or(r.text("cue_name", "name"), "Locator"),
                at ? "Marked at " + *at : "Added to the arrangement", std::nullopt};
  };
  rules["cue_point_renamed"] = memory_fixed("structure", "Locator renamed", [](const Reader& r) {
    return memory_or(r.text("previous_cue_name"), "Unnamed locator") + " → " +
           memory_or(r.text("cue_name", "name"), "Unnamed locator");
  });
  rules["cue_point_moved"] = [](const Reader& r) {
    const Text old = memory_beats(r.num("previous_cue_time"));
    // When neither position is known the summary uses its own sentence, because change_text would
    // answer with a bare "Changed".
    const Text now = memory_beats(r.num("cue_time"));
    return Line{"structure", "Locator moved: " + memory_or(r.text("cue_name", "name"), "Unnamed locator"),
                !old && !now ? "Position changed in the arrangement" : change_text(old, now), std::nullopt};
  };
  rules["cue_point_deleted"] = [](const Reader& r) {
    const Text at = memory_beats(r.num("cue_time"));
    return Line{"structure", "Locator removed: " + memory_or(r.text("cue_name", "name"), "Unnamed locator"),
                at ? "Removed from " + *at : "Removed from the arrangement", std::nullopt};
  };
  rules["project_saved"] = memory_fixed("project", "Version saved", [](const Reader& r) {
    if (Text name = r.text("set_name", "project_name")) return *name;
    Text path = named(r.c.file_path);
    if (!path) path = r.text("file_path", "path");
    return memory_or(memory_file_stem(path), "Live Set");
  });
  // These second names copy rules assigned above and must stay after them. Reading a key not yet
  // set would insert an empty function under it, and calling its copy would throw.
  rules["time_signature_changed"] = rules["signature_changed"];
  rules["key_changed"] = rules["scale_changed"];
  rules["clip_recording_started"] = rules["recording_started"];
  rules["clip_recording_stopped"] = rules["recording_stopped"];
  rules["automation_envelope_cleared"] = rules["automation_deleted"];
  rules["clip_resized"] = rules["clip_moved"];
  rules["midi_captured"] = rules["capture_midi"];
  return rules;
}

// Built on the first call and shared from then on; the language makes that initialisation run once
// even when several threads arrive together.
const std::unordered_map<std::string_view, Rule>& memory_rules() {
  static const std::unordered_map<std::string_view, Rule> rules = memory_make_rules();
  return rules;
}

// Limits the envelope fact to automation events, since a key as general as "points" could mean
// something else in another payload.
bool memory_is_automation_type(std::string_view type) {
  return type == "automation_deleted" || type == "automation_envelope_cleared" || type == "automation_envelope_changed";
}

// Collects facts by the keys present rather than by event type, so a new payload key shows up
// without touching the rules. The order of the calls is the order of the evidence.
std::vector<Fact> memory_facts(const Reader& r) {
  std::vector<Fact> out;
  // Every label below is its own, so a fact is added once without looking.
  const auto add = [&](const char* label, const Text& value) {
    if (value) out.push_back(Fact{label, *value});
  };
  const auto n = [](const Number& v, std::string_view unit = {}) -> Text {
    if (!v) return std::nullopt;
    return short_number(*v) + std::string(unit);
  };
  const auto first = [](Text a, const Text& b) { return a ? a : b; };
  add("Source", first(named(r.c.file_path), r.text("file_path", "path")));
  add("Clip length", n(r.num("length_beats", "span_beats"), " quarter-note beats"));
  add("Notes", n(r.num("note_count", "count")));
  add("Pitch range", r.text("pitch_range"));
  add("Pitches used", n(r.num("distinct_pitches")));
  add("Average velocity", n(r.num("velocity_mean")));
  add("Warp mode", r.text("warp_mode_name", "warp_mode"));
  // A text the program already formatted wins over the raw number, which is shown without a unit.
  add("Gain", first(r.text("gain_display_string", "gain_display"), n(r.num("gain"))));
  add("Transpose", n(r.num("pitch_coarse"), " st"));
  add("Detune", n(r.num("pitch_fine"), " ct"));
  add("Sample rate", n(r.num("sample_rate"), " Hz"));
  add("Loop start", n(r.num("loop_start"), " beats"));
  add("Loop end", n(r.num("loop_end"), " beats"));
  add("Input", r.text("input_routing_type", "input_routing_channel"));
  add("Output", r.text("output_routing_type", "output_routing_channel"));
  add("Average level", n(r.num("average_db", "mean_db"), " dB"));
  add("Peak level", n(r.num("peak_db"), " dB"));
  add("Dynamic range", n(r.num("dynamic_range_db"), " dB"));
  add("Scene tempo", n(r.num("scene_tempo"), " BPM"));
  const Number sn = r.num("scene_signature_numerator");
  const Number sd = r.num("scene_signature_denominator");
  add("Scene meter", sn && sd ? Text(number_text(*sn) + "/" + number_text(*sd)) : std::nullopt);
  add("Song position", n(r.num("cue_time", "time"), " beats"));
  const auto count = [](std::optional<std::size_t> length, std::string_view one, std::string_view many) -> Text {
    if (!length) return std::nullopt;
    // Reports how many items were captured, not the items: a list of one gives "1 captured point",
    // an empty list "0 captured points", and no list no fact.
    return number_text(static_cast<double>(*length)) + " captured " + std::string(*length == 1 ? one : many);
  };
  if (memory_is_automation_type(r.e.type))
    add("Envelope", count(r.list("automation_points", "envelope_points", "points"), "point", "points"));
  add("Pattern", count(r.list("midi_notes", "notes", "note_snapshot"), "note", "notes"));
  add("Warping", count(r.list("warp_markers"), "marker", "markers"));
  return out;
}

// Relies on finite times, which memory_event checks before it builds an event; a NaN would break
// the ordering the sort requires.
bool memory_by_time(const MemoryEvent& a, const MemoryEvent& b) { return a.at_ms < b.at_ms; }

// Lines are large and mostly come in time order already: a stable sort of a sorted list leaves it
// as it is, so it is skipped there.
void memory_sort_by_time(std::vector<MemoryEvent>& list) {
  if (!std::is_sorted(list.begin(), list.end(), memory_by_time))
    std::stable_sort(list.begin(), list.end(), memory_by_time);
}

// The summary's two sides when it reads "{a} → {b}" with the arrow once.
std::optional<std::pair<std::string, std::string>> memory_key_pair(const std::string& summary) {
  constexpr std::string_view ARROW = " → ";
  const std::size_t at = summary.find(ARROW);
  if (at == std::string::npos) return std::nullopt;
  // A second arrow means that a name contains one itself, so it is unclear where the sides divide.
  // Such a summary is left as it is.
  if (summary.find(ARROW, at + ARROW.size()) != std::string::npos) return std::nullopt;
  return std::pair{summary.substr(0, at), summary.substr(at + ARROW.size())};
}

bool memory_is_key_change(std::string_view type) { return type == "scale_changed" || type == "key_changed"; }

// A quick run of key changes (C major → D major → E minor) reads as one line from its start to its end.
std::vector<MemoryEvent> memory_chain_key_changes(std::vector<MemoryEvent> list) {
  // Expects the list in time order. Each key change either extends the open run or closes it and
  // starts another; other events are passed to the output and do not interrupt the run.
  std::vector<MemoryEvent> out;
  out.reserve(list.size());
  std::unordered_set<std::string> shown;
  struct Chain {
    std::size_t first;  // in `list`
    std::string start, end;
  };
  std::optional<Chain> chain;
  const auto close = [&] {
    if (!chain) return;
    Chain c = std::move(*chain);
    chain.reset();
    // A run that ends where it began, such as C major → D major → C major, leaves no line at all.
    if (c.start == c.end) return;
    // The zero byte keeps the two names apart, so that different pairs cannot join into the same
    // text.
    std::string key = c.start + '\0' + c.end;
    // A pair is shown once for the whole list, in either direction. After C major → D major has
    // been written, a later D major → C major is left out however much time has passed.
    if (shown.contains(key) || shown.contains(c.end + '\0' + c.start)) return;
    shown.insert(std::move(key));
    // The merged line is a copy of the run's first event and keeps its id and time; only the
    // summary is rewritten.
    MemoryEvent line = list[c.first];
    line.summary = c.start + " → " + c.end;
    out.push_back(std::move(line));
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    MemoryEvent& m = list[i];
    const auto pair = memory_is_key_change(m.event_type) ? memory_key_pair(m.summary) : std::nullopt;
    if (!pair) {
      out.push_back(std::move(list[i]));  // only the first of a run is read again
      continue;
    }
    // The ten seconds count from the first change of the run, not from the latest. With linked
    // changes at 0, 6 and 12 seconds the first two merge and the third starts a new run. The old
    // key must also equal the key the run has reached.
    if (chain && m.at_ms - list[chain->first].at_ms <= 10'000 && pair->first == chain->end) {
      chain->end = pair->second;
    } else {
      close();
      chain = Chain{i, pair->first, pair->second};
    }
  }
  // The last run is still open when the loop ends and would be lost without this call.
  close();
  // A run is written when it closes but carries the time of its start, so events that came in
  // between are already ahead of it in the output. Sorting again puts it back in place.
  memory_sort_by_time(out);
  return out;
}

}  // namespace

// Words a change from what is known: two different sides give "old → new", equal sides or a lone
// new value give "Set to", and a lone old value is returned as it stands.
std::string change_text(const Text& old, const Text& now) {
  if (old && now) return *old != *now ? *old + " → " + *now : "Set to " + *now;
  if (now) return "Set to " + *now;
  if (old) return *old;
  return "Changed";
}

bool has_memory_rule(std::string_view type) { return memory_rules().contains(type); }

const std::vector<std::string>& payload_types() {
  // The lines above, the focus changes of the coverage and the script version of a bridge start:
  // the core leaves out every other payload.
  static const std::vector<std::string> types = [] {
    std::vector<std::string> out;
    for (const auto& [type, rule] : memory_rules()) out.emplace_back(type);
    out.emplace_back("focus_changed");
    out.emplace_back("bridge_started");
    // The table is a hash map with no defined order, so sorting makes the returned list the same
    // on each run.
    std::sort(out.begin(), out.end());
    return out;
  }();
  return types;
}

std::optional<MemoryEvent> memory_event(const StoredEvent& e) {
  if (e.is_heartbeat) return std::nullopt;
  const auto& rules = memory_rules();
  const auto rule = rules.find(e.type);
  // Types without a rule and unusable times are turned away here, before the payload is parsed, so
  // that work is spent only on events that can give a line.
  if (rule == rules.end() || !std::isfinite(e.timestamp_ms)) return std::nullopt;
  const EventContent& c = e.content();
  const Payload payload = memory_parse_payload(c.payload);
  const Reader r(e, payload);
  std::optional<Line> line = rule->second(r);
  if (!line) return std::nullopt;
  MemoryEvent m;
  m.id = "event-memory-" + e.id.str();
  m.event_type = e.type.str();
  m.at_ms = e.timestamp_ms;
  m.track_id = r.text("track_id");
  // The event's own column comes before the payload, as in the reader, but no placeholder is used:
  // an unknown name stays missing here even when the summary says "Untitled track".
  m.track_name = named(c.track);
  if (!m.track_name) m.track_name = r.text("track_name");
  m.track_type = named(c.track_type);
  if (!m.track_type) m.track_type = r.text("track_type");
  m.device_name = named(c.device);
  if (!m.device_name) m.device_name = r.text("device_name");
  m.category = std::move(line->category);
  m.title = std::move(line->title);
  m.summary = std::move(line->summary);
  m.previous_track_name = std::move(line->previous_track_name);
  m.observed_arrangement_position = r.text("observed_arrangement_position", "arrangement_position", "cue_position");
  m.observed_arrangement_beats = r.num("observed_arrangement_beats", "arrangement_beats");
  m.evidence = memory_facts(r);
  // The prefix decides, so clip recordings get this part too while audio_clip_changed does not.
  // Positions the payload lacks stay empty.
  if (e.type.view().starts_with("clip_")) {
    MemoryClip clip;
    clip.id = r.text("clip_id");
    // The payload's name comes first here, the reverse of the reader's clip(), so this name and
    // the one in the summary can differ when the two sources disagree.
    clip.name = r.text("clip_name");
    if (!clip.name) clip.name = named(c.clip_name);
    clip.start_beats = r.num("arrangement_start_beats");
    clip.end_beats = r.num("arrangement_end_beats");
    clip.previous_start_beats = r.num("previous_arrangement_start_beats");
    clip.previous_end_beats = r.num("previous_arrangement_end_beats");
    m.clip = std::move(clip);
  }
  return m;
}

std::vector<MemoryEvent> memory_events(const std::vector<StoredEvent>& events) {
  std::vector<MemoryEvent> list;
  for (const StoredEvent& e : events) {
    if (auto m = memory_event(e)) list.push_back(std::move(*m));
  }
  // Must come before the merge, which compares each key change with the run opened earlier in the
  // list.
  memory_sort_by_time(list);
  return memory_chain_key_changes(std::move(list));
}

}  // namespace tavrin::report
