// The Report built in the core for the page's views, kept so that asking again costs only a look at
// each take's figures: per take its records while the take's key and moments stay the same (and
// those of a take that only grew joined with what it added), per scope (a list of takes) its built
// report while every take's stay the same.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/app_state.hpp"
#include "projection/give_way.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report_take.hpp"
#include "store/storage_state.hpp"

namespace tavrin::storage {

class ReportViews {
 public:
  // The page opens on one scope before the one asked for: two are kept.
  static constexpr std::size_t KEPT_SCOPES = 2;

  // `record_budget_bytes` bounds the records kept beyond those the kept reports hold (each take's
  // weighed by its lists' room).
  explicit ReportViews(std::size_t record_budget_bytes) : record_budget_(record_budget_bytes) {}

  // The report of these takes (the page's order; at least one), built again only when a take's
  // records or moments changed, and each changed take alone read again: whole, or only what it
  // stored after the records held when it only grew. Every take is brought up to
  // date and read on the read path, giving `way` to capture, as `load_report_take_text` does; an
  // unknown take fails as it does there. Callers asking for one scope at once wait for one build.
  // The report handed out stays whole while the service drops or replaces it.
  // `read` is told how many of the takes are read (from several threads, each count once) while
  // they are read; never when the kept report is handed back.
  using ReadProgress = std::function<void(std::size_t read, std::size_t takes)>;
  std::expected<std::shared_ptr<const report::Report>, std::string> report(Guarded<StorageState>& storage,
                                                                           const std::vector<std::string>& take_ids,
                                                                           const GiveWay& way,
                                                                           const ReadProgress& read = {});

  // Every kept report and record dropped; those handed out stay whole with their holders.
  void let_go();

  // What the records kept weigh now.
  std::size_t record_bytes() const;

  // Whether a report of these takes is kept (built from them whether or not they changed since).
  bool keeps(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids) const;

  // Each take's key and moments a kept report was built from, in its scope's order; none once it
  // is no longer kept.
  std::optional<std::vector<ReportTakeParts>> built_from(const std::shared_ptr<const report::Report>& report) const;

 private:
  // A take's records as last read: under the take's key (the library's take), the `key` they were
  // read under, the moments' text their moments were read from, and the last of their events in
  // (time, id) order, where a read of what the take added since begins.
  struct HeldRecords {
    std::string key;
    std::string moments;
    std::shared_ptr<const report::CaptureRecord> record;
    std::optional<TakeCursor> last;
    std::size_t bytes = 0;
  };
  struct KeptRecords {
    HeldRecords records;
    std::list<std::string>::iterator order;
  };
  struct KeptReport {
    std::string scope;
    std::vector<std::string> takes;    // the library's takes, in the scope's order
    std::vector<HeldRecords> records;  // one per take
    std::shared_ptr<const report::Report> report;
  };
  // One per scope being read or built; its users wait for each other.
  struct ScopeTurn {
    std::mutex turn;
    std::size_t users = 0;
  };

  // The scope's kept report when every take's key and moments are still those it was built from,
  // all looked at in one read; none otherwise (the takes are then read one by one).
  std::shared_ptr<const report::Report> still_current(Guarded<StorageState>& storage, const std::string& scope,
                                                      const std::vector<std::string>& take_ids, const GiveWay& way);
  static std::string scope_of(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids);
  std::shared_ptr<ScopeTurn> enter(const std::string& scope);
  void leave(const std::string& scope);
  // The take's records kept or held by a kept report that come closest to its key and moments:
  // both the same, else the key, else the latest held under another key; none when none is held.
  std::optional<HeldRecords> find(const ReportTakeParts& take);
  void keep(const std::string& take, HeldRecords records);

  mutable std::mutex lock_;
  std::size_t record_budget_;
  std::size_t record_bytes_ = 0;
  std::unordered_map<std::string, KeptRecords> records_;
  std::list<std::string> record_order_;  // most recent first
  std::list<KeptReport> reports_;        // most recent first
  std::unordered_map<std::string, std::shared_ptr<ScopeTurn>> turns_;
};

}  // namespace tavrin::storage
