// Structural decisions folded into what the producer did with them: recording passes, track swaps,
// chains of clip edits, clip groups and runs of tracks added, removed or grouped.
#pragma once

#include <optional>
#include <vector>

#include "read_models/report/decisions.hpp"

namespace tavrin::report {

// `decisions` in the order decisions_of gives them (by time, then subject); `beats_per_bar` when
// the set's time signature held still.
std::vector<Decision> fold_structure(std::vector<Decision> decisions, std::optional<double> beats_per_bar);

}  // namespace tavrin::report
