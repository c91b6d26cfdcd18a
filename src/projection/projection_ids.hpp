// Ids of a take's projected rows: the parent's id, a kind letter and Live's id when it has a
// non-blank one, else the row's position. Stable across rebuilds, never shared between takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::storage {

// A track of the take: "<take>::t::<live id>" or "<take>::t::idx<index>".
std::string make_id(std::string_view session_id, const std::optional<std::string>& live_id, std::size_t index);
// A row under a parent: "<parent>::<kind>::<live id>" or "<parent>::<kind>::idx<index>".
std::string make_child_id(std::string_view parent_id, std::string_view kind, const std::optional<std::string>& live_id,
                          std::size_t index);
// A nested parameter, always by position: "<parameter>::c::<index>".
std::string make_nested_id(std::string_view parameter_id, std::size_t index);

// The event id of a change id "pc::<signed decimal>", or none.
std::optional<int64_t> source_event_id(std::string_view change_id);

}  // namespace tavrin::storage
