#include "read_models/report_views.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/library_access.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/memory_events.hpp"

namespace tavrin::storage {

namespace {

// Takes read at once: one read slot each of the four, and a take's parse is seconds of one core.
constexpr std::size_t READERS = 4;

// About what a take's records hold: their lists' elements (mostly room for optional texts, several
// times the text they were read from) and at most that text again in the strings themselves.
std::size_t weight_of(const report::CaptureRecord& r, std::size_t text_bytes) {
  return sizeof r + r.session.events.size() * sizeof(report::StoredEvent) +
         r.changes.size() * sizeof(report::ParameterChange) + r.note_edits.size() * sizeof(report::NoteEdit) +
         r.clip_events.size() * sizeof(report::ClipEvent) + text_bytes;
}

}  // namespace

std::shared_ptr<ReportViews::ScopeTurn> ReportViews::enter(const std::string& scope) {
  std::lock_guard lock(lock_);
  auto& turn = turns_[scope];
  if (!turn) turn = std::make_shared<ScopeTurn>();
  ++turn->users;
  return turn;
}

void ReportViews::leave(const std::string& scope) {
  std::lock_guard lock(lock_);
  auto it = turns_.find(scope);
  if (--it->second->users == 0) turns_.erase(it);
}

std::optional<ReportViews::TakeRecords> ReportViews::find(const ReportTakeParts& take) {
  std::lock_guard lock(lock_);
  std::optional<TakeRecords> found;
  if (auto it = records_.find(take.take); it != records_.end() && it->second.records.key == take.key) {
    if (it->second.records.moments == take.moments) return it->second.records;
    found = it->second.records;
  }
  for (const auto& kept : reports_)
    for (std::size_t i = 0; i < kept.takes.size(); ++i) {
      if (kept.takes[i] != take.take || kept.records[i].key != take.key) continue;
      if (kept.records[i].moments == take.moments) return kept.records[i];
      found = kept.records[i];
    }
  return found;
}

void ReportViews::keep(const std::string& take, TakeRecords records) {
  std::lock_guard lock(lock_);
  if (auto it = records_.find(take); it != records_.end()) {
    record_bytes_ -= it->second.records.bytes;
    record_order_.erase(it->second.order);
    records_.erase(it);
  }
  if (records.bytes > record_budget_) return;
  record_bytes_ += records.bytes;
  record_order_.push_front(take);
  records_.emplace(take, KeptRecords{std::move(records), record_order_.begin()});
  // A kept report holds its own records: dropping them here never pulls them from under it.
  while (record_bytes_ > record_budget_) {
    auto last = records_.find(record_order_.back());
    record_bytes_ -= last->second.records.bytes;
    records_.erase(last);
    record_order_.pop_back();
  }
}

std::size_t ReportViews::record_bytes() const {
  std::lock_guard lock(lock_);
  return record_bytes_;
}

std::shared_ptr<const report::Report> ReportViews::still_current(Guarded<StorageState>& storage,
                                                                const std::string& scope,
                                                                const std::vector<std::string>& take_ids,
                                                                const GiveWay& way) {
  std::vector<std::pair<std::string, std::string>> built_from;
  std::shared_ptr<const report::Report> report;
  {
    std::lock_guard lock(lock_);
    auto kept = std::find_if(reports_.begin(), reports_.end(), [&](const KeptReport& r) { return r.scope == scope; });
    if (kept == reports_.end()) return nullptr;
    for (const auto& records : kept->records) built_from.emplace_back(records.key, records.moments);
    report = kept->report;
  }
  give_way(way);
  // A failed look is left to the reads, which say what failed as a take's read does.
  auto keys = current_report_take_keys(storage, take_ids, report::payload_types());
  if (!keys) return nullptr;
  for (std::size_t i = 0; i < take_ids.size(); ++i) {
    const auto& key = (*keys)[i];
    if (!key || key->key != built_from[i].first || key->moments != built_from[i].second) return nullptr;
  }
  std::lock_guard lock(lock_);
  auto kept = std::find_if(reports_.begin(), reports_.end(), [&](const KeptReport& r) { return r.report == report; });
  if (kept != reports_.end()) reports_.splice(reports_.begin(), reports_, kept);
  return report;
}

std::expected<std::shared_ptr<const report::Report>, std::string> ReportViews::report(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, const GiveWay& way) {
  if (take_ids.empty()) return std::unexpected(std::string(report::NO_CAPTURES));
  const auto& library = library_settings(storage).db_path;
  const std::string scope = fmt::format("{}\n{}", library ? library->string() : "", fmt::join(take_ids, "\n"));
  // A second caller of the scope waits here, then finds the first one's report kept.
  auto turn = enter(scope);
  struct Leave {
    ReportViews& views;
    const std::string& scope;
    ~Leave() { views.leave(scope); }
  } leave_after{*this, scope};
  std::lock_guard in_turn(turn->turn);
  if (auto kept = still_current(storage, scope, take_ids, way)) return kept;

  // Every take is read as a take's Report read is (brought up to date first); only a take no kept
  // records match is read whole and parsed, a few at a time.
  struct Take {
    ReportTakeParts parts;
    TakeRecords records;
    std::optional<std::string> failed;
  };
  std::vector<Take> takes(take_ids.size());
  auto look_at = [&](std::size_t i) -> std::expected<void, std::string> {
    Take& take = takes[i];
    std::optional<TakeRecords> held;
    auto parts = load_report_take_parts(storage, take_ids[i], report::payload_types(), nullptr, way,
                                        [&](const ReportTakeParts& known) {
                                          held = find(known);
                                          return !held;
                                        });
    if (!parts) return std::unexpected(parts.error());
    take.parts = std::move(*parts);
    if (take.parts.text) {
      auto record = report::parse_capture_record_in_place(*take.parts.text);
      if (!record) return std::unexpected(record.error());
      auto moments = report::parse_moments(take.parts.moments);
      if (!moments) return std::unexpected(moments.error());
      record->moments = std::move(*moments);
      const std::size_t bytes = weight_of(*record, take.parts.text->size());
      take.records = {take.parts.key, take.parts.moments, std::make_shared<const report::CaptureRecord>(std::move(*record)),
                      bytes};
      take.parts.text.reset();
    } else if (held->moments == take.parts.moments) {
      take.records = std::move(*held);
    } else {
      // Only the moments changed: the rest of the records is copied, not read and parsed again.
      auto moments = report::parse_moments(take.parts.moments);
      if (!moments) return std::unexpected(moments.error());
      auto record = std::make_shared<report::CaptureRecord>(*held->record);
      record->moments = std::move(*moments);
      take.records = {take.parts.key, take.parts.moments, std::move(record), held->bytes};
    }
    keep(take.parts.take, take.records);
    return {};
  };
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stop = false;
  auto reader = [&] {
    for (std::size_t i; !stop && (i = next++) < takes.size();) {
      std::expected<void, std::string> done;
      try {
        done = look_at(i);
      } catch (const std::exception& e) {
        done = std::unexpected(std::string(e.what()));
      }
      if (!done) {
        takes[i].failed = std::move(done.error());
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> readers;
    for (std::size_t n = 1; n < std::min(READERS, takes.size()); ++n) readers.emplace_back(reader);
    reader();
  }
  for (auto& take : takes)
    if (take.failed) return std::unexpected(std::move(*take.failed));

  {
    std::lock_guard lock(lock_);
    auto same = [&](const KeptReport& kept) {
      if (kept.scope != scope) return false;
      for (std::size_t i = 0; i < takes.size(); ++i)
        if (kept.records[i].key != takes[i].records.key || kept.records[i].moments != takes[i].records.moments)
          return false;
      return true;
    };
    if (auto it = std::find_if(reports_.begin(), reports_.end(), same); it != reports_.end()) {
      reports_.splice(reports_.begin(), reports_, it);
      return it->report;
    }
  }

  std::vector<std::shared_ptr<const report::CaptureRecord>> records;
  for (const auto& take : takes) records.push_back(take.records.record);
  // Seconds of processor time for a long take: begun only once capture has caught up.
  give_way(way);
  auto built = report::build_report(std::move(records));
  if (!built) return std::unexpected(built.error());
  KeptReport kept{scope, {}, {}, std::make_shared<const report::Report>(std::move(*built))};
  for (auto& take : takes) {
    kept.takes.push_back(std::move(take.parts.take));
    kept.records.push_back(std::move(take.records));
  }
  auto handed = kept.report;
  std::lock_guard lock(lock_);
  std::erase_if(reports_, [&](const KeptReport& r) { return r.scope == scope; });
  reports_.push_front(std::move(kept));
  while (reports_.size() > KEPT_SCOPES) reports_.pop_back();
  return handed;
}

}  // namespace tavrin::storage
