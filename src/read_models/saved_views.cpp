/*
 * Keeps finished report views as files in a folder beside the library, so a later run can answer
 * without building the report. Saving writes a fingerprint line followed by the view's text, then
 * thins out the older files. Finding computes the fingerprint again from the takes as they stand
 * now and hands the text back only when the first line matches. The file's name depends on the
 * library and the list of takes alone, so a changed take leads to the same file, whose fingerprint
 * then no longer fits.
 */
#include "read_models/saved_views.hpp"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "capture/library_access.hpp"
#include "core/file_replacement.hpp"
#include "core/private_paths.hpp"
#include "core/regular_file.hpp"
#include "core/sha256.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/version_bundle.hpp"
#include "shell/logging.hpp"

namespace tavrin::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXTENSION = ".view";

// Texts one after another with their lengths, so no two lists hash alike.
void add(Sha256& hash, std::string_view text) {
  // The lists "ab", "c" and "a", "bc" go in as "2:ab1:c" and "1:a2:bc", where bare texts would
  // both give "abc".
  hash.update(std::to_string(text.size()) + ":");
  hash.update(text);
}

std::optional<fs::path> folder_of(const StorageState& state) {
  const auto& library = state.db_path;
  if (!library || !library->has_parent_path()) return std::nullopt;
  return library->parent_path() / SavedViews::FOLDER;
}

std::optional<fs::path> folder_of(Guarded<StorageState>& storage) { return folder_of(library_settings(storage)); }

// Needs a library path: callers check `folder_of` first. The order of the takes counts, so the
// same takes in another order get another file.
std::string file_name(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids) {
  Sha256 hash;
  add(hash, library_settings(storage).db_path->string());
  for (const auto& id : take_ids) add(hash, id);
  return hash.hex().substr(0, 32) + std::string(EXTENSION);
}

// Only the most recently saved files stay, the one just saved among them (saves within one tick of
// the clock share a time).
void prune(const fs::path& folder, const fs::path& saved) {
  std::error_code error;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    // The file just saved is left out here and counted apart, hence the `KEPT_FILES - 1` below.
    if (entry.path().extension() != EXTENSION || entry.path() == saved) continue;
    const auto when = entry.last_write_time(error);
    if (!error) files.emplace_back(when, entry.path());
  }
  if (files.size() < SavedViews::KEPT_FILES) return;
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // With 8 kept and 9 others found, indexes 7 and 8 go: the 7 newest stay beside the one just
  // saved.
  for (std::size_t i = SavedViews::KEPT_FILES - 1; i < files.size(); ++i) fs::remove(files[i].second, error);
}

}  // namespace

// `keys` must hold one entry per take, in the same order, as both are read by one index.
std::string SavedViews::fingerprint(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                                    const std::vector<ReportTakeParts>& keys) const {
  Sha256 hash;
  add(hash, stamp_);
  add(hash, library_settings(storage).db_path->string());
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    add(hash, take_ids[i]);
    add(hash, keys[i].key);
    add(hash, keys[i].moments);
  }
  return hash.hex();
}

std::optional<std::string> SavedViews::find(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                                            const GiveWay& way) const {
  const auto folder = folder_of(storage);
  if (!folder || take_ids.empty()) return std::nullopt;
  // Read before the takes are looked at, so a missing file costs no look at the library.
  auto text = regular_file::read_all(*folder / file_name(storage, take_ids));
  if (!text) return std::nullopt;
  give_way(way);
  auto looked = current_report_take_keys(storage, take_ids, report::payload_types());
  if (!looked) return std::nullopt;
  std::vector<ReportTakeParts> keys;
  for (auto& key : *looked) {
    // A take not brought up to date (or gone) is read as a build reads it.
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
  }
  const std::string first_line = fingerprint(storage, take_ids, keys) + "\n";
  if (!text->starts_with(first_line)) return std::nullopt;
  text->erase(0, first_line.size());
  // Parsed without exceptions and only as a check: broken JSON comes back as a discarded value,
  // which is no object, and the text itself is returned.
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return std::move(*text);
}

void SavedViews::save(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                      const std::vector<ReportTakeParts>& built_from, std::string_view view) const {
  const auto folder = folder_of(storage);
  if (!folder || take_ids.empty() || built_from.size() != take_ids.size()) return;
  auto failed = [](const std::string& why) {
    shell::logger(STORAGE_LOG_TARGET)->warn("report view not saved for the next start: {}", why);
  };
  if (auto error = private_paths::create_private_directories(*folder)) return failed(error.message());
  const std::string name = file_name(storage, take_ids);
  const std::string text = fingerprint(storage, take_ids, built_from) + "\n" + std::string(view);
  if (auto written = file_replacement::write_file(*folder, name, text, private_paths::PRIVATE_FILE_MODE); !written)
    return failed(written.error());
  prune(*folder, *folder / name);
}

void SavedViews::forget_all(const StorageState& library) {
  const auto folder = folder_of(library);
  if (!folder) return;
  std::error_code error;
  // A folder that does not exist is no error here, so nothing is logged for it.
  fs::remove_all(*folder, error);
  if (error) shell::logger(STORAGE_LOG_TARGET)->warn("saved report views not removed: {}", error.message());
}

}  // namespace tavrin::storage
