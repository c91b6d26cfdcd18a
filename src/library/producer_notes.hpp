// The producer's notebook (`producer_notes`) and the one-time carry-in of the interface's old
// local copy, remembered in `library_facts`. Pages are stored exactly as sent; a save never lets
// an older copy of a page overwrite a newer one. Callers hold the storage lock; each call opens
// and closes its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage_state.hpp"

namespace tavrin::storage::notes {

// The fact whose presence means the old notebook was carried in; its value is the time in ms.
inline constexpr const char* NOTES_IMPORTED_FACT = "notes_imported_at_ms";

// One notebook page; JSON keys equal the field names, in this order.
struct ProducerNote {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> project_id;
  uint64_t created_at_ms = 0;
  uint64_t updated_at_ms = 0;
};

// Newest edit first; equal edit times by id.
std::expected<std::vector<ProducerNote>, std::string> list_producer_notes(const StorageState& state);
// Writes the page unless the library holds a strictly newer copy; true when a row was written.
// A stored page keeps its creation time.
std::expected<bool, std::string> save_producer_note(const StorageState& state, const ProducerNote& note);
// Deleting an id that has no row succeeds.
std::expected<void, std::string> delete_producer_note(const StorageState& state, std::string_view id);
// The carry-in, all or nothing: false when it already happened. On an equal edit time the
// library's copy stays.
std::expected<bool, std::string> import_producer_notes(const StorageState& state,
                                                       const std::vector<ProducerNote>& notes, uint64_t now_ms);

std::string to_json_text(const std::vector<ProducerNote>& notes);

}  // namespace tavrin::storage::notes
