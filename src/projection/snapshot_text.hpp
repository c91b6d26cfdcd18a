// A set snapshot read straight from its JSON text. Snapshots are the largest rows of a take, so
// the common case goes through a fast validating parser and is walked without building a
// general document; the result is exactly what `parse_session_tree` gives for the same text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "projection/parsed_snapshot.hpp"

namespace tavrin::schema_projection {

// Spare capacity a snapshot text needs past its end to be parsed in place; a text with less
// is copied first.
inline constexpr std::size_t SNAPSHOT_TEXT_PADDING = 64;

// The tree of a snapshot's JSON text; none when the text is not JSON.
std::optional<std::vector<ParsedTrack>> parse_session_tree_text(const std::string& text);

// The same through the general JSON document: the reference the fast path must match, and
// what it falls back on for the rare texts the fast parser refuses (numbers beyond 64 bits,
// a byte order mark, nesting deeper than it allows).
std::optional<std::vector<ParsedTrack>> parse_session_tree_document(const std::string& text);

}  // namespace tavrin::schema_projection
