#include "read_models/report_views.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/processors.hpp"
#include "read_models/build_room.hpp"
#include "read_models/built_mark.hpp"
#include "read_models/report/capture_records.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report_records.hpp"
#include "store/reused_reads.hpp"

namespace tavrin::storage {

namespace {

// Takes read at once: one read slot each of the four, and a long take's read is seconds of one core.
constexpr std::size_t READERS = 4;

// About what a take's records hold: their lists' elements and the pools their texts live in (a
// pool shared with the records a join was made from counted in each).
std::size_t weight_of(const report::CaptureRecord& r) {
  std::size_t texts = 0;
  for (const auto& pool : r.texts) texts += pool->bytes();
  return sizeof r + r.session.events.size() * sizeof(report::StoredEvent) +
         r.changes.size() * sizeof(report::ParameterChange) + r.note_edits.size() * sizeof(report::NoteEdit) +
         r.clip_events.size() * sizeof(report::ClipEvent) + texts;
}

// `held` with `added` after it; made anew, as the held list is shared with the reports built on it.
template <class T>
std::vector<T> joined(const std::vector<T>& held, std::vector<T>&& added) {
  std::vector<T> out;
  out.reserve(held.size() + added.size());
  out.insert(out.end(), held.begin(), held.end());
  out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  return out;
}

// The held records with what the take stored after them, as one whole read would give them; none
// when they cannot be joined: the take holds an event the two do not (stamped behind the cursor) or
// lacks one they hold (removed), its row changed beyond its growth, or its layout changed.
std::optional<report::CaptureRecord> join(const report::CaptureRecord& held, const std::string& held_key,
                                          TakeRecords&& added) {
  if (held.session.events.size() + added.record.session.events.size() != added.total) return std::nullopt;
  if (!grew_only(held_key, added.key.records) || held.schema != added.record.schema) return std::nullopt;
  report::CaptureRecord& add = added.record;
  report::CaptureRecord record;
  record.session = std::move(add.session);
  record.session.event_count += held.session.event_count;
  record.session.creative_event_count += held.session.creative_event_count;
  record.session.heartbeat_count += held.session.heartbeat_count;
  record.session.events = joined(held.session.events, std::move(record.session.events));
  record.schema = std::move(add.schema);
  record.changes = joined(held.changes, std::move(add.changes));
  record.note_edits = joined(held.note_edits, std::move(add.note_edits));
  record.clip_events = joined(held.clip_events, std::move(add.clip_events));
  // The held records' texts stay where they were read; the added ones' pools join them.
  record.texts = held.texts;
  record.texts.insert(record.texts.end(), std::make_move_iterator(add.texts.begin()),
                      std::make_move_iterator(add.texts.end()));
  return record;
}

// The most activities the takes can make, from their list rows: one per event but heartbeats, and a
// few moments each (a guess: lists too short are made anew by the build); none when the rows
// cannot be read (the reads then say what failed).
std::size_t most_activities(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids) {
  constexpr std::size_t MOMENTS = 64;
  auto rows = read_library(storage, [](const StorageState& state) { return saved_session_metadata(state, std::nullopt); });
  if (!rows) return 0;
  std::unordered_set<std::string_view> wanted(take_ids.begin(), take_ids.end());
  std::size_t most = 0;
  for (const auto& row : *rows)
    if (wanted.contains(row.id)) most += row.event_count - std::min(row.heartbeat_count, row.event_count) + MOMENTS;
  return most;
}

}  // namespace

std::string ReportViews::scope_of(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids) {
  const auto& library = library_settings(storage).db_path;
  return fmt::format("{}\n{}", library ? library->string() : "", fmt::join(take_ids, "\n"));
}

bool ReportViews::keeps(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids) const {
  const std::string scope = scope_of(storage, take_ids);
  std::lock_guard lock(lock_);
  return std::any_of(reports_.begin(), reports_.end(), [&](const KeptReport& r) { return r.scope == scope; });
}

std::optional<std::vector<ReportTakeParts>> ReportViews::built_from(
    const std::shared_ptr<const report::Report>& report) const {
  std::lock_guard lock(lock_);
  auto kept = std::find_if(reports_.begin(), reports_.end(), [&](const KeptReport& r) { return r.report == report; });
  if (kept == reports_.end()) return std::nullopt;
  std::vector<ReportTakeParts> out;
  for (std::size_t i = 0; i < kept->takes.size(); ++i)
    out.push_back({kept->takes[i], kept->records[i].key, kept->records[i].moments});
  return out;
}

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

std::optional<ReportViews::HeldRecords> ReportViews::find(const ReportTakeParts& take) {
  std::lock_guard lock(lock_);
  std::optional<HeldRecords> found;
  int found_rank = 0;
  // The first held under another key is the latest: the kept records are the last read, and the
  // reports are most recent first.
  auto consider = [&](const HeldRecords& held) {
    const int rank = held.key != take.key ? 1 : held.moments != take.moments ? 2 : 3;
    if (rank > found_rank) {
      found = held;
      found_rank = rank;
    }
  };
  if (auto it = records_.find(take.take); it != records_.end()) consider(it->second.records);
  for (const auto& kept : reports_)
    for (std::size_t i = 0; i < kept.takes.size() && found_rank < 3; ++i)
      if (kept.takes[i] == take.take) consider(kept.records[i]);
  return found;
}

void ReportViews::keep(const std::string& take, HeldRecords records) {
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

void ReportViews::let_go() {
  std::list<KeptReport> reports;
  std::unordered_map<std::string, KeptRecords> records;
  {
    std::lock_guard lock(lock_);
    reports.swap(reports_);
    records.swap(records_);
    record_order_.clear();
    record_bytes_ = 0;
  }
  // Freed here, outside the lock: a year's report takes a while to free.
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
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, const GiveWay& way,
    const ReadProgress& read) {
  if (take_ids.empty()) return std::unexpected(std::string(report::NO_CAPTURES));
  // A producer waits on it: long reads nobody waits on pause meanwhile.
  const AwaitedRead awaited;
  const auto& library = library_settings(storage).db_path;
  const std::string scope = scope_of(storage, take_ids);
  // A second caller of the scope waits here, then finds the first one's report kept.
  auto turn = enter(scope);
  struct Leave {
    ReportViews& views;
    const std::string& scope;
    ~Leave() { views.leave(scope); }
  } leave_after{*this, scope};
  std::lock_guard in_turn(turn->turn);
  if (auto kept = still_current(storage, scope, take_ids, way)) return kept;

  // Every take is read as a take's Report read is (brought up to date first); only a take no held
  // records match is read, a few at a time: after the held records when it only grew, else whole.
  struct Take {
    ReportTakeParts parts;
    HeldRecords records;
    std::optional<std::string> failed;
  };
  std::vector<Take> takes(take_ids.size());
  const auto& types = report::payload_types();
  auto look_at = [&](std::size_t i) -> std::expected<void, std::string> {
    Take& take = takes[i];
    auto parts = load_report_take_parts(storage, take_ids[i], types, way);
    if (!parts) return std::unexpected(parts.error());
    take.parts = std::move(*parts);
    const std::optional<HeldRecords> held = find(take.parts);
    // The moments are those of the text the take's key was looked at with, which the service
    // compares, not those of the read's own snapshot.
    auto moments = [&]() { return report::parse_moments(take.parts.moments); };
    if (held && held->key == take.parts.key) {
      take.records = *held;
      if (held->moments != take.parts.moments) {
        // Only the moments changed: the rest of the records is copied, not read again.
        auto fresh = moments();
        if (!fresh) return std::unexpected(fresh.error());
        auto record = std::make_shared<report::CaptureRecord>(*held->record);
        record->moments = std::move(*fresh);
        take.records.record = std::move(record);
        take.records.moments = take.parts.moments;
      }
      keep(take.parts.take, take.records);
      return {};
    }
    std::optional<report::CaptureRecord> record;
    std::string key;
    std::optional<TakeCursor> last;
    if (held && held->last && grew_only(held->key, take.parts.key)) {
      auto added = read_capture_record(storage, take_ids[i], types, way, held->last);
      if (!added) return std::unexpected(added.error());
      key = added->key.records;
      last = added->last;
      record = join(*held->record, held->key, std::move(*added));
    }
    if (!record) {
      auto whole = read_capture_record(storage, take_ids[i], types, way);
      if (!whole) return std::unexpected(whole.error());
      key = std::move(whole->key.records);
      last = whole->last;
      record = std::move(whole->record);
    }
    auto fresh = moments();
    if (!fresh) return std::unexpected(fresh.error());
    record->moments = std::move(*fresh);
    const std::size_t bytes = weight_of(*record);
    take.records = {std::move(key), take.parts.moments,
                    std::make_shared<const report::CaptureRecord>(std::move(*record)), last, bytes};
    keep(take.parts.take, take.records);
    return {};
  };
  // The build's lists are made ready on what the readers leave free: two where there is room.
  const std::size_t processors = available_processors().value_or(READERS);
  BuildRoom room(most_activities(storage, take_ids), processors >= READERS + 2 ? 2 : 1);
  std::atomic<std::size_t> next = 0;
  std::atomic<std::size_t> takes_read = 0;
  std::atomic<bool> stop = false;
  auto reader = [&] {
    // A reader's takes share their connections: each take's dozen reads opening their own parsed
    // the library's schema a dozen times a take.
    std::optional<ReusedReadConnections> reuse;
    if (library) reuse.emplace(*library);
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
      } else {
        room.add(*takes[i].records.record);
        if (read) read(++takes_read, takes.size());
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
  auto built = report::build_report(std::move(records), room.take());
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
