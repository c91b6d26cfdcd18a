// The library side of an organized project: a new project for the song, its takes pointed at
// the new set paths, emptied projects archived, every change recorded in `organize_history` in
// the same transaction, and all of it put back from those rows on undo.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "organize/organize_history_hook.hpp"
#include "store/storage_state.hpp"

namespace tavrin {
template <class T>
struct Guarded;
}

namespace tavrin::storage::organize {

using Result = std::expected<void, std::string>;

// One row to write; absent texts are written as NULL.
struct Entry {
  std::string_view run_id;
  std::string_view kind;  // "created", "set", "session" or "archived"
  uint64_t project_index = 0;
  std::optional<std::string_view> target_id;
  std::optional<std::string_view> old_project_id;
  std::optional<std::string_view> old_path;
  std::optional<std::string_view> old_project_path;
  std::optional<std::string_view> new_path;

  Result write(sqlite::Connection& transaction) const;
};

// One row read back.
struct Record {
  std::string kind;
  std::optional<std::string> target_id;
  std::optional<std::string> old_project_id;
  std::optional<std::string> old_path;
  std::optional<std::string> old_project_path;
  std::optional<std::string> new_path;
};

// One take's place in the library.
struct SessionPaths {
  std::string id;
  std::optional<std::string> project_id;
  std::optional<std::string> als_path;
  std::optional<std::string> project_path;
};

std::expected<std::vector<Record>, std::string> read_records(sqlite::Connection& transaction, std::string_view run_id,
                                                             uint64_t project_index);
std::expected<std::vector<SessionPaths>, std::string> read_sessions(sqlite::Connection& transaction);
// (id, ableton_path) of every project with a path but the excluded one.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> project_paths(
    sqlite::Connection& transaction, std::string_view excluded_project_id);
// The first other project whose folder is the folder that held the set of a "set" row.
std::expected<std::optional<std::string>, std::string> project_for_folder_of(sqlite::Connection& transaction,
                                                                            const Record* set_row,
                                                                            std::string_view excluded_project_id);
// The trimmed path, or its parent when it names a set.
std::string folder_of(std::string_view path);
// The text before the last separator after trimming and dropping trailing separators; none
// without a separator or when it is the first character.
std::optional<std::string> parent_of(std::string_view path);

}  // namespace tavrin::storage::organize

namespace tavrin::storage {

using SetMove = std::pair<std::string, std::string>;  // (old path, new path)

// Records and makes the library changes of one organized project, in one transaction; a second
// call for the same run and index changes nothing.
std::expected<void, std::string> move_organized_history(const StorageState& state, std::string_view run_id,
                                                        uint64_t project_index, std::string_view song_name,
                                                        std::string_view project_folder,
                                                        const std::vector<SetMove>& sets);
// Puts back what was recorded for that run and index and deletes those rows, in one transaction.
std::expected<void, std::string> restore_organized_history(const StorageState& state, std::string_view run_id,
                                                           uint64_t project_index);

}  // namespace tavrin::storage

namespace tavrin::organize_execute {

// The library as the organizer's history hook: a storage handle of its own.
class LibraryHistory : public HistoryHook {
 public:
  explicit LibraryHistory(StorageState storage) : storage_(std::move(storage)) {}
  std::expected<void, std::string> move_history(std::string_view run_id, uint64_t index,
                                                const organize_plan::PlannedProject& project) override;
  std::expected<void, std::string> restore_history(std::string_view run_id, uint64_t index) override;
  const StorageState& storage() const { return storage_; }

 private:
  StorageState storage_;
};

}  // namespace tavrin::organize_execute

namespace tavrin {

// A copy of the shared storage handle, taken under its lock, for an organize run, undo or recovery.
organize_execute::LibraryHistory organize_history(Guarded<StorageState>& storage);

}  // namespace tavrin
