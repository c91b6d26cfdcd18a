// The one way captured telemetry enters the library: a batch of events written in one
// transaction, each creative event grouped into its action, all or nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "protocol.hpp"
#include "storage/storage_state.hpp"

namespace tavrin::storage {

// The mark of a value the control surface could not read.
inline constexpr const char* UNREADABLE_VALUE_MARK = "object at 0x";

// Stores every event that names a take; returns one entry per event in batch order: the new
// row id, or none for an event without a take (not stored).
std::expected<std::vector<std::optional<int64_t>>, std::string> save_events_batch(
    const StorageState& state, const std::vector<TavrinEvent>& batch);

}  // namespace tavrin::storage
