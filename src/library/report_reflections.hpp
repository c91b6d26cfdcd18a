// Report reflections (`report_reflections`): the producer's own words about a sitting, a version
// or a project. Rows are stored exactly as sent; the take ids inside `capture_ids` tie a
// reflection to its takes (deleting a take deletes them, in the take store). Callers hold the
// storage lock; each call opens and closes its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/storage_state.hpp"

namespace tavrin::reflections {

// One stored reflection; the two id lists stay JSON array texts. JSON keys equal the field
// names, in this order.
struct ReportReflectionRow {
  std::string id;
  std::string scope_key;
  std::string scope_label;
  std::string context;
  std::string text;
  std::string capture_ids;
  std::string evidence_ids;
  int64_t created_at_ms = 0;
};

// Inserts the row unchanged; an id that exists fails on the primary key.
std::expected<void, std::string> add_report_reflection(const StorageState& state, const ReportReflectionRow& row);
// Oldest first; equal times by id.
std::expected<std::vector<ReportReflectionRow>, std::string> list_report_reflections(const StorageState& state);
// Only the text of a reflection ever changes.
std::expected<void, std::string> update_report_reflection(const StorageState& state, std::string_view id,
                                                          std::string_view text);
// Deleting an id that has no row succeeds.
std::expected<void, std::string> delete_report_reflection(const StorageState& state, std::string_view id);

std::string to_json_text(const std::vector<ReportReflectionRow>& rows);

}  // namespace tavrin::reflections
