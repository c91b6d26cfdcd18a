/*
 * Turns one note edit into a short headline and an optional detail. A usable capture summary comes
 * first: clip name and "untitled clip" prefix are stripped, arrows are normalised, and text that
 * only counts notes is refused. When nothing usable is left, the headline is worked out from the
 * note counts and the lowest and highest pitches. The text helpers share one convention: they take
 * and return byte offsets into UTF-8, and 0 from a matcher means no match.
 */
#include "read_models/report/midi_headline.hpp"

#include <cmath>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

// The summary's patterns are matched by hand, as the interface's regular expressions match them
// without the Unicode flag: `\d` and `\b` are ASCII, `\s` is the script's white space, and the
// case-blind "untitled clip" and "note" only fold ASCII letters.

// Bytes of the white space character (the script's `\s`) at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  auto next = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(bytes, next, static_cast<int32_t>(s.size()), c);
  // U8_NEXT gives a negative value for ill-formed bytes, so these count as no space and callers
  // copy them through unchanged.
  return c >= 0 && is_script_space(static_cast<char32_t>(c)) ? static_cast<std::size_t>(next) - i : 0;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (std::size_t n = space_at(s, i)) i += n;
  return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `i` must not exceed `s.size()`, or the unsigned subtraction wraps round. `lowered` has to be in
// lower case already, since only `s` is folded.
bool starts_with_ascii_blind(std::string_view s, std::size_t i, std::string_view lowered) {
  if (s.size() - i < lowered.size()) return false;
  for (std::size_t k = 0; k < lowered.size(); ++k)
    if (ascii_lower(s[i + k]) != lowered[k]) return false;
  return true;
}

constexpr std::string_view ARROW = "\xE2\x86\x92";  // →

// /^untitled clip\s*[:·\-–—]?\s*/i removed.
std::string_view without_untitled_prefix(std::string_view s) {
  if (!starts_with_ascii_blind(s, 0, "untitled clip")) return s;
  std::size_t i = skip_spaces(s, 13);
  // At most one mark goes: "Untitled Clip: - lead" becomes "- lead".
  for (std::string_view mark : {":", "\xC2\xB7", "-", "\xE2\x80\x93", "\xE2\x80\x94"}) {
    if (s.substr(i).starts_with(mark)) {
      i += mark.size();
      break;
    }
  }
  return s.substr(skip_spaces(s, i));
}

// s.replace(/\s*(->|→)\s*/g, " → ")
std::string spaced_arrows(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // Spaces are skipped before looking for an arrow, so those on both sides are swallowed and
    // replaced: "C3->D3" and "C3  ->  D3" both give "C3 → D3".
    const std::size_t at = skip_spaces(s, i);
    const std::string_view rest = s.substr(at);
    const std::size_t arrow = rest.starts_with("->") ? 2 : rest.starts_with(ARROW) ? ARROW.size() : 0;
    if (arrow) {
      out += " ";
      out += ARROW;
      out += " ";
      i = skip_spaces(s, at + arrow);
    } else if (at > i) {
      // No arrow after this run of spaces: no match starts anywhere inside it either.
      out.append(s.substr(i, at - i));
      i = at;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The end of a note name ([A-G][#b]?-?\d+) that starts at `i`, or 0.
std::size_t note_end(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] < 'A' || s[i] > 'G') return 0;
  ++i;
  if (i < s.size() && (s[i] == '#' || s[i] == 'b')) ++i;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // A match is at least two bytes long, so 0 can't be mistaken for an end. "C#-1" at 0 ends at 4,
  // while "C#" has no digits and fails.
  return i > digits ? i : 0;
}

// s.replace(/\b(NOTE) to (NOTE)\b/g, "$1 → $2")
std::string arrows_between_notes(std::string_view s) {
  constexpr std::string_view TO = " to ";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == 0 || !is_word(s[i - 1])) {
      const std::size_t first = note_end(s, i);
      if (first && s.substr(first).starts_with(TO)) {
        const std::size_t second = note_end(s, first + TO.size());
        if (second && (second == s.size() || !is_word(s[second]))) {
          out.append(s.substr(i, first - i)).append(" ").append(ARROW).append(" ");
          out.append(s.substr(first + TO.size(), second - first - TO.size()));
          // Going on after the second note means it can't open another pair: "C3 to D3 to E3"
          // becomes "C3 → D3 to E3".
          i = second;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// /^\d+\s+notes?\.?$/i
bool count_only(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == 0) return false;
  const std::size_t spaced = skip_spaces(s, i);
  // At least one space is required after the digits, so "12 notes." counts and "12notes" doesn't.
  if (spaced == i || !starts_with_ascii_blind(s, spaced, "note")) return false;
  std::string_view rest = s.substr(spaced + 4);
  if (!rest.empty() && ascii_lower(rest.front()) == 's') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  return rest.empty();
}

// The first character upper-cased as the script's s[0].toUpperCase() does: one UTF-16 unit, so a
// character beyond the basic plane (two units) stays as it is.
std::string first_upper(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  int32_t end = 0;
  UChar32 c;
  U8_NEXT(bytes, end, static_cast<int32_t>(s.size()), c);
  if (c < 0 || c > 0xFFFF) return std::string(s);
  std::string out;
  // Upper-casing can lengthen the text, as "ß" becomes "SS".
  out.reserve(s.size() + 2);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(s.data(), end), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(s);
  out.append(s.substr(static_cast<std::size_t>(end)));
  return out;
}

// Gives no value when the summary is missing, ends up empty or only counts notes, which sends
// midi_headline to its count and pitch rules.
Text clean_summary(const NoteEdit& e) {
  Text summary = named(e.summary);
  if (!summary) return std::nullopt;
  std::string s = std::move(*summary);
  const Text clip = named(e.clip_name);
  // The space after the name keeps clip "Lead" from being cut out of "Leads added", and the size
  // test keeps that index in range.
  if (clip && s.size() > clip->size() && s.starts_with(*clip) && s[clip->size()] == ' ')
    s = trim(std::string_view(s).substr(clip->size() + 1));
  // Trimming comes last because an arrow at the start leaves a space before it, and count_only
  // accepts no leading space.
  s = trim(arrows_between_notes(spaced_arrows(without_untitled_prefix(s))));
  if (s.empty() || count_only(s)) return std::nullopt;
  return first_upper(s);
}

// An earlier range without a current one gives nothing.
Text range_text(const NoteEdit& e) {
  Text now = named(e.pitch_range);
  const Text before = named(e.previous_pitch_range);
  if (before && now && *before != *now) return *before + " \xE2\x86\x92 " + *now;
  return now;
}

std::string notes(double n) { return plural(n, "note", "notes"); }

std::string with_range(std::string text, const Text& range) {
  if (range) text.append(" \xC2\xB7 ").append(*range);
  return text;
}

// `k` must not be 0, which would read as a move down. 12 leaves no remainder and is worded in
// octaves alone, 15 splits into 1 octave and 3 semitones, and -7 is 7 semitones down.
std::string interval(double k) {
  const std::string_view dir = k > 0 ? "up" : "down";
  const double a = std::abs(k);
  const double octaves = std::floor(a / 12);
  const double rest = std::fmod(a, 12);
  const std::string way = std::string(dir) + " ";
  if (rest == 0) return "Moved " + way + plural(octaves, "octave", "octaves");
  if (a > 12)
    return "Transposed " + way + plural(octaves, "octave", "octaves") + " and " +
           plural(rest, "semitone", "semitones");
  return "Transposed " + way + plural(rest, "semitone", "semitones");
}

}  // namespace

// The first rule that fits wins, so the order of the tests decides the wording.
MidiHeadline midi_headline(const NoteEdit& e) {
  const Text range = range_text(e);
  if (Text cleaned = clean_summary(e)) {
    // The range is left out of the detail when the headline already contains it.
    Text detail = range && cleaned->find(*range) == std::string::npos ? range : std::nullopt;
    return {std::move(*cleaned), std::move(detail)};
  }
  // A missing count reads as 0, so an edit with notes and no previous count is worded as a new
  // part.
  const double now = finite(e.note_count) ? *e.note_count : 0;
  const bool has_before = finite(e.previous_note_count);
  const double before = has_before ? *e.previous_note_count : 0;
  if (e.change_kind == "cleared" || (now == 0 && before > 0))
    return {"Cleared the part", notes(before) + " removed"};
  if (before == 0 && now > 0) return {"Wrote a new part", with_range(notes(now), range)};
  if (finite(e.previous_pitch_min) && finite(e.pitch_min) && finite(e.previous_pitch_max) && finite(e.pitch_max)) {
    const double shift = *e.pitch_min - *e.previous_pitch_min;
    // Both ends must move by the same amount: 48 to 60 becoming 55 to 67 is a shift of 7. This is
    // tested before the counts are compared, so it also wins when the number of notes changed.
    if (shift != 0 && shift == *e.pitch_max - *e.previous_pitch_max) return {interval(shift), range};
  }
  if (has_before && now > before)
    return {"Added " + notes(now - before), with_range(number_text(before) + " \xE2\x86\x92 " + notes(now), range)};
  if (has_before && now < before)
    return {"Removed " + notes(before - now), with_range(number_text(before) + " \xE2\x86\x92 " + notes(now), range)};
  // Reached when the counts are equal and the two ends of the range did not shift together.
  return {"Rewrote the part", with_range(notes(now), range)};
}

}  // namespace tavrin::report
