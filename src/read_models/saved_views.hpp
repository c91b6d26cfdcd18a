// The Report's first views kept across starts: a program just started answers a year's first view
// from its file while every take is as the view was made from, where building it again reads and
// builds every record the takes hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/give_way.hpp"
#include "read_models/report_take.hpp"

namespace tavrin::storage {

class SavedViews {
 public:
  // The folder beside the library that holds them, one file per scope (library and list of takes).
  static constexpr std::string_view FOLDER = "report-views";
  // Scopes a producer opens in turn (whole project, one take, a few): the most recently saved kept.
  static constexpr std::size_t KEPT_FILES = 8;

  // `stamp` is what else a view depends on (the report's derivation): a view saved under another
  // stamp is never given.
  explicit SavedViews(std::string stamp) : stamp_(std::move(stamp)) {}

  // The view saved for these takes when every take's key and moments are still those it was made
  // from (all looked at in one read, giving `way` to capture); none otherwise, or when its file is
  // missing or is not a view saved here.
  std::optional<std::string> find(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                                  const GiveWay& way) const;

  // Saves the view of a report of these takes built from `built_from` (each take's key and moments,
  // in the same order). Only a view that holds at any `now` may be saved (every take closed). A
  // failure is logged, never the caller's: the next start builds the report again.
  void save(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
            const std::vector<ReportTakeParts>& built_from, std::string_view view) const;

  // Every view saved beside the library removed: a deleted take's names and times must not stay
  // on disk in a view of it (a file names no take, so all go; the next open saves them again).
  static void forget_all(const StorageState& library);

 private:
  // The file's first line: what the view was made from, hashed.
  std::string fingerprint(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids,
                          const std::vector<ReportTakeParts>& keys) const;

  std::string stamp_;
};

}  // namespace tavrin::storage
