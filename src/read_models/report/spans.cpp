/*
 * Words clip positions and lengths in bars when the beats per bar are known, and in plain beats
 * otherwise. The figure worked out from the project schema is optional, and its absence carries
 * through the length and span wording as the switch to beats. A span change compares old and new
 * ends, picks a subject, then builds its outcome from the same length and position helpers. No
 * state is kept between calls.
 */
#include "read_models/report/spans.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "read_models/report/report_text.hpp"

namespace tavrin::report {

namespace {

// Bars count from 1: at 4 beats a bar, beat 3.9 is in bar 1 and beat 4 opens bar 2.
double bar_of(double beat, double bpb) { return std::floor(beat / bpb) + 1; }

// The number short_number prints, read back as a number: what a count of beats is worded from.
double short_value(double n) { return is_integer(n) ? n : js_round(n * 100) / 100; }

std::string position_text(double beat, std::optional<double> bpb) {
  return bpb ? "Bar " + number_text(bar_of(beat, *bpb)) : "beat " + short_number(beat);
}

// Differences up to a millionth of a beat count as none, so floating-point residue isn't told as a
// move.
bool moved(double a, double b) { return std::abs(a - b) > 0.000001; }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<double> beats_per_bar(const ProjectSchema* schema) {
  if (schema == nullptr) return std::nullopt;
  const Number& n = schema->signature_numerator;
  const Number& d = schema->signature_denominator;
  // A changed meter has no single bar length, so callers get none and word in beats.
  if (!finite(n) || !finite(d) || *n <= 0 || *d <= 0 || schema->meter_changed) return std::nullopt;
  // Beats are quarter notes: 6/8 gives 6 * 4 / 8 = 3 beats a bar.
  return (*n * 4) / *d;
}

// An end exactly on a bar line belongs to the bar before it.
std::string bar_range(double start, double end, double bpb) {
  const double a = bar_of(start, bpb);
  // At 4 beats a bar, 0 to 8 ends in bar 8 / 4 = 2, giving "Bar 1–2".
  const double end_bar = std::fmod(end, bpb) == 0 && end > start ? end / bpb : bar_of(end, bpb);
  // Math.max: a NaN on either side wins.
  const double b = std::isnan(end_bar) || std::isnan(a) ? NAN : std::max(a, end_bar);
  return a == b ? "Bar " + number_text(a) : "Bar " + number_text(a) + "–" + number_text(b);
}

std::string length_text(double beats, std::optional<double> bpb) {
  if (!bpb) return plural(short_value(beats), "beat", "beats");
  // The small slack keeps a length a hair under 8 beats at 2 bars of 4, not 1 bar and 4 beats.
  const double bars = std::floor(beats / *bpb + 1e-9);
  const double rest = short_value(beats - bars * *bpb);
  if (bars > 0 && rest > 0) return plural(bars, "bar", "bars") + " " + plural(rest, "beat", "beats");
  if (bars > 0) return plural(bars, "bar", "bars");
  return plural(rest, "beat", "beats");
}

// Subject and outcome of a clip that moved or changed length; none without both spans.
std::optional<SpanChange> span_change(const Span& span, const Text& name, std::optional<double> bpb) {
  if (!finite(span.start) || !finite(span.end) || !finite(span.previous_start) || !finite(span.previous_end)) {
    return std::nullopt;
  }
  const double start = *span.start, end = *span.end, ps = *span.previous_start, pe = *span.previous_end;
  const bool length_changed = moved(end - start, pe - ps);
  const bool start_moved = moved(start, ps);
  SpanChange change;
  // Moving one end alone changes the length, so it reads as a resize even when that end is the
  // start.
  change.subject = start_moved && moved(end, pe) && length_changed ? "Clip moved and resized"
                   : length_changed                                ? "Clip resized"
                                                                   : "Clip moved";
  std::vector<std::string> parts;
  if (name && !name->empty()) parts.push_back(*name);
  if (length_changed) parts.push_back(length_text(pe - ps, bpb) + " → " + length_text(end - start, bpb));
  if (start_moved) {
    std::string from = position_text(ps, bpb);
    std::string to = position_text(start, bpb);
    // A move within one bar, such as beat 4 to 5 in 4/4, reads "Bar 2" on both sides and is left
    // out.
    if (from != to) parts.push_back(from + " → " + to);
  }
  change.outcome = joined(parts, " · ");
  return change;
}

}  // namespace tavrin::report
