// Bars and clip spans, from the set's time signature when it held still during the take.
#pragma once

#include <optional>
#include <string>

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

std::optional<double> beats_per_bar(const ProjectSchema* schema);
std::string bar_range(double start, double end, double bpb);
std::string length_text(double beats, std::optional<double> bpb);

struct Span {
  Number start;
  Number end;
  Number previous_start;
  Number previous_end;
};

struct SpanChange {
  std::string subject;
  std::string outcome;
};

std::optional<SpanChange> span_change(const Span& span, const Text& name, std::optional<double> bpb);

}  // namespace tavrin::report
