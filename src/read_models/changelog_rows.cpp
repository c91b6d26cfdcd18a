#include "read_models/changelog_rows.hpp"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>

#include "capture/library_access.hpp"
#include "core/json_text.hpp"
#include "capture/take_reader.hpp"
#include "projection/derived_connection.hpp"
#include "read_models/report/report.hpp"
#include "read_models/report_records.hpp"
#include "read_models/report_take.hpp"
#include "read_models/report_view_parts.hpp"
#include "store/read_slots.hpp"

namespace tavrin::storage {
namespace {

// A take not made while a producer waits on a Report read is looked at again after this long.
constexpr std::chrono::milliseconds WHILE_AWAITED{1'000};

// The stamp the rows are current under: what the take's view part is made from (its records and
// moments, the action rule, the derivation) is what its sitting is made from too. Rows written
// before the cards' evidence was kept beside the decisions carry the bare stamp, so they read as
// stale and are made again.
std::string changelog_stamp(const ReportTakeParts& key) { return view_part_stamp(key) + " cards"; }

std::unexpected<std::string> changelog_read_failed(const std::string& why) {
  return std::unexpected("Failed to read a changelog: " + why);
}

// The stored head's stamp of a take, or none.
std::expected<std::optional<std::string>, std::string> stored_changelog_stamp(Guarded<StorageState>& storage,
                                                                              std::string_view session_id) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<std::optional<std::string>, std::string> {
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    auto query = connection->prepare("SELECT stamp FROM changelog_sittings WHERE session_id = ?1");
    if (!query) return std::unexpected("Failed to read a changelog's stamp: " + query.error());
    query->bind(1, session_id);
    auto row = query->step();
    if (!row) return std::unexpected("Failed to read a changelog's stamp: " + row.error());
    if (!*row) return std::nullopt;
    return query->text(0);
  });
}

// Runs `write` in one short transaction on the derived file, after giving way to capture.
template <class Write>
std::expected<void, std::string> changelog_step(sqlite::Connection& db, const GiveWay& way, Write write) {
  give_way(way);
  auto transaction = sqlite::Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto done = write(); !done) return done;
  return transaction->commit();
}

std::expected<void, std::string> run_sql(sqlite::Connection& db, std::string_view sql,
                                         const std::function<void(sqlite::Statement&)>& bind) {
  auto statement = db.prepare_cached(sql);
  if (!statement) return std::unexpected(statement.error());
  bind(*statement);
  return statement->run();
}

// The rows of one built take written a step at a time: first the old rows go and the head is
// marked unfinished (an empty stamp), then the decisions, then the head stamped current.
std::expected<void, std::string> write_changelog_rows(Guarded<StorageState>& storage, std::string_view session_id,
                                                      const std::string& stamp, const report::Report& report,
                                                      std::size_t rows_a_step, const GiveWay& way) {
  auto connection = open_derived_connection(storage);
  if (!connection) return std::unexpected(connection.error());
  sqlite::Connection& db = **connection;
  const report::SittingHead head = report::changelog_sitting_head(report);
  auto begun = changelog_step(db, way, [&]() -> std::expected<void, std::string> {
    for (const char* sql : {"DELETE FROM changelog_decisions WHERE session_id = ?1",
                            "DELETE FROM changelog_evidence WHERE session_id = ?1"})
      if (auto done = run_sql(db, sql, [&](sqlite::Statement& s) { s.bind(1, session_id); }); !done) return done;
    // Only for a take the library still holds: a removed take's rows would never be forgotten.
    return run_sql(db,
                   "INSERT INTO changelog_sittings (session_id, stamp, total, captures, schema, computed_at_ms) "
                   "SELECT ?1, '', 0, '', '', ?2 WHERE EXISTS (SELECT 1 FROM sessions WHERE id = ?1) "
                   "ON CONFLICT(session_id) DO UPDATE SET stamp = '', total = 0",
                   [&](sqlite::Statement& s) { s.bind(1, session_id).bind(2, static_cast<int64_t>(now_ms())); });
  });
  if (!begun) return std::unexpected("Failed to save a changelog: " + begun.error());
  const std::size_t total = report.decisions.size();
  for (std::size_t begin = 0; begin < total; begin += rows_a_step) {
    const std::size_t end = std::min(total, begin + rows_a_step);
    // Worded outside the transaction: the step holds the derived file's writer only to write.
    const std::vector<std::string> texts = report::changelog_decision_texts(report, begin, end);
    const std::vector<std::string> cards = report::changelog_evidence_texts(report, begin, end);
    auto written = changelog_step(db, way, [&]() -> std::expected<void, std::string> {
      for (std::size_t i = begin; i < end; ++i) {
        auto done = run_sql(db,
                            "INSERT INTO changelog_decisions (session_id, place, at_ms, decision) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            [&](sqlite::Statement& s) {
                              s.bind(1, session_id)
                                  .bind(2, static_cast<int64_t>(i))
                                  .bind(3, report.decisions[i].at_ms)
                                  .bind(4, texts[i - begin]);
                            });
        if (!done) return done;
        done = run_sql(db,
                       "INSERT INTO changelog_evidence (session_id, place, decision_id, items) VALUES (?1, ?2, ?3, ?4)",
                       [&](sqlite::Statement& s) {
                         s.bind(1, session_id)
                             .bind(2, static_cast<int64_t>(i))
                             .bind(3, report.decisions[i].id)
                             .bind(4, cards[i - begin]);
                       });
        if (!done) return done;
      }
      return {};
    });
    if (!written) return std::unexpected("Failed to save a changelog: " + written.error());
  }
  auto finished = changelog_step(db, way, [&] {
    return run_sql(db,
                   "UPDATE changelog_sittings SET stamp = ?2, total = ?3, captures = ?4, schema = ?5, "
                   "computed_at_ms = ?6 WHERE session_id = ?1",
                   [&](sqlite::Statement& s) {
                     s.bind(1, session_id)
                         .bind(2, stamp)
                         .bind(3, static_cast<int64_t>(head.total))
                         .bind(4, head.captures)
                         .bind(5, head.schema)
                         .bind(6, static_cast<int64_t>(now_ms()));
                   });
  });
  if (!finished) return std::unexpected("Failed to save a changelog: " + finished.error());
  return {};
}

}  // namespace

namespace {

using Answer = std::expected<std::optional<std::string>, std::string>;

// `read(connection, id, head)` over a one-take sitting's rows when its head is current, in one
// snapshot: the head and its rows as one write of the worker left them. None otherwise (the caller
// builds the sitting).
template <class Read>
Answer read_current_rows(Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, Read read) {
  // A sitting of several takes is built from them together: its decisions may join across takes.
  if (take_ids.size() != 1) return std::nullopt;
  // A producer waits on it at the reader's screen: the worker's look at every take and its kept
  // parts wait meanwhile. It waits on no work of the worker's: rows not current are built instead.
  const AwaitedRead awaited;
  auto keys = current_report_take_keys(storage, take_ids, report::payload_types());
  if (!keys) return std::unexpected(keys.error());
  // Unknown, or its projection behind: the build reads it (and says what failed).
  if (keys->empty() || !keys->front()) return std::nullopt;
  const std::string stamp = changelog_stamp(*keys->front());
  const std::string& id = take_ids.front();
  return read_library(storage, [&](const StorageState& state) -> Answer {
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    // A snapshot read's connection comes with its own.
    struct EndRead {
      sqlite::Connection* db = nullptr;
      ~EndRead() {
        if (db) (void)db->exec("COMMIT");
      }
    } end_read;
    if (sqlite3_get_autocommit(connection->handle()) != 0) {
      if (auto begun = connection->exec("BEGIN"); !begun) return changelog_read_failed(begun.error());
      end_read.db = &*connection;
    }
    auto head_query = connection->prepare("SELECT stamp, total, captures, schema FROM changelog_sittings WHERE session_id = ?1");
    if (!head_query) return changelog_read_failed(head_query.error());
    head_query->bind(1, id);
    auto found = head_query->step();
    if (!found) return changelog_read_failed(found.error());
    if (!*found || head_query->text_view(0) != stamp) return std::nullopt;
    report::SittingHead head{head_query->text(2), head_query->text(3), static_cast<std::size_t>(head_query->int64(1))};
    return read(*connection, id, head);
  });
}

// Rows' texts copied into a few large blocks as they are stepped through, rather than a string
// each: a page of thousands of decisions is then one copy of each text and the reply sized once.
class RowTexts {
 public:
  void reserve(std::size_t rows) { views_.reserve(rows); }
  void add(std::string_view text) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size())
      blocks_.emplace_back().reserve(std::max(BLOCK_BYTES, text.size()));
    std::string& block = blocks_.back();
    const std::size_t at = block.size();
    block += text;
    views_.emplace_back(block.data() + at, text.size());
  }
  const std::vector<std::string_view>& views() const { return views_; }

 private:
  // Below the size the program maps apart (`freed_memory.hpp`), so blocks come from the heap.
  static constexpr std::size_t BLOCK_BYTES = 256u << 10;
  std::deque<std::string> blocks_;  // never moved once filled: the views point into them
  std::vector<std::string_view> views_;
};

// The first text column of a query's first row, worded by `word`, or JSON null when it has none:
// the rows are whole under a current head, so what they lack the build lacks too.
template <class Word>
Answer first_text_or_null(sqlite::Statement& query, Word word) {
  auto row = query.step();
  if (!row) return changelog_read_failed(row.error());
  return *row ? word(query.text(0)) : std::string("null");
}

}  // namespace

std::expected<std::optional<std::string>, std::string> stored_changelog_sitting(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, const report::SittingPage& page,
    const std::function<void()>& while_reading) {
  return read_current_rows(storage, take_ids, [&](sqlite::Connection& db, const std::string& id,
                                                  const report::SittingHead& head) -> Answer {
    if (while_reading) while_reading();
    const report::SittingWindow window = report::sitting_window(head.total, page);
    RowTexts decisions;
    decisions.reserve(window.end - window.begin);
    auto rows = db.prepare(
        "SELECT decision FROM changelog_decisions WHERE session_id = ?1 AND place >= ?2 AND place < ?3 ORDER BY place");
    if (!rows) return changelog_read_failed(rows.error());
    rows->bind(1, id).bind(2, static_cast<int64_t>(window.begin)).bind(3, static_cast<int64_t>(window.end));
    while (true) {
      auto row = rows->step();
      if (!row) return changelog_read_failed(row.error());
      if (!*row) break;
      decisions.add(rows->text_view(0));
    }
    std::optional<std::vector<double>> times;
    if (page.times) {
      times.emplace();
      times->reserve(head.total);
      auto query = db.prepare("SELECT at_ms FROM changelog_decisions WHERE session_id = ?1 ORDER BY place");
      if (!query) return changelog_read_failed(query.error());
      query->bind(1, id);
      while (true) {
        auto row = query->step();
        if (!row) return changelog_read_failed(row.error());
        if (!*row) break;
        times->push_back(query->real(0));
      }
      if (times->size() != head.total) return std::nullopt;
    }
    // Rows missing under a current head would be a page short: the build answers instead.
    if (decisions.views().size() != window.end - window.begin) return std::nullopt;
    return report::changelog_sitting_reply(head, window, times ? &*times : nullptr, decisions.views());
  });
}

std::expected<std::optional<std::string>, std::string> stored_changelog_evidence(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, std::string_view decision_id) {
  return read_current_rows(storage, take_ids, [&](sqlite::Connection& db, const std::string& id,
                                                  const report::SittingHead&) -> Answer {
    // The first decision with the id, as the build's lookup finds it.
    auto query = db.prepare(
        "SELECT items FROM changelog_evidence WHERE session_id = ?1 AND decision_id = ?2 ORDER BY place LIMIT 1");
    if (!query) return changelog_read_failed(query.error());
    query->bind(1, id).bind(2, decision_id);
    return first_text_or_null(*query, [](std::string items) { return items; });
  });
}

std::expected<std::optional<std::string>, std::string> stored_changelog_decision_of(
    Guarded<StorageState>& storage, const std::vector<std::string>& take_ids, std::string_view evidence_id) {
  return read_current_rows(storage, take_ids, [&](sqlite::Connection& db, const std::string& id,
                                                  const report::SittingHead&) -> Answer {
    // The first decision in time whose card lists the item.
    auto query = db.prepare(
        "SELECT decision_id FROM changelog_evidence WHERE session_id = ?1 AND instr(items, ?2) > 0 "
        "ORDER BY place LIMIT 1");
    if (!query) return changelog_read_failed(query.error());
    query->bind(1, id).bind(2, report::changelog_evidence_needle(evidence_id));
    return first_text_or_null(*query, [](const std::string& decision) {
      std::string quoted;
      schema_projection::json_text::append_string(quoted, decision);
      return quoted;
    });
  });
}

DerivedPart kept_from_report_part(KeptFromReport kept) {
  kept.rows_a_step = std::max<std::size_t>(1, kept.rows_a_step);
  std::string name = kept.view && kept.changelog ? "view parts and changelog rows" : kept.view ? "view parts" : "changelog rows";
  return {std::move(name), false,
          [kept = std::move(kept)](Guarded<StorageState>& storage, std::string_view session_id,
                                   const GiveWay& way) -> std::expected<DerivedOutcome, std::string> {
            auto current = current_take_key(storage, session_id);
            if (!current) return std::unexpected(current.error());
            if (!*current) return DerivedOutcome{};
            const ReportTakeParts& key = **current;
            bool view = false;
            if (kept.view) {
              auto stale = view_part_stale(storage, session_id, key);
              if (!stale) return std::unexpected(stale.error());
              view = *stale;
            }
            const std::string stamp = changelog_stamp(key);
            bool changelog = false;
            if (kept.changelog) {
              auto stored = stored_changelog_stamp(storage, session_id);
              if (!stored) return std::unexpected(stored.error());
              changelog = *stored != stamp;
            }
            if (!view && !changelog) return DerivedOutcome{};
            // A producer waits on a Report read, which builds what it lacks itself: the processors
            // are its first, and this take comes later.
            if (awaited_reads_running()) return DerivedOutcome{WHILE_AWAITED};
            // Built once for every stale thing it makes, up to the larger of their limits.
            const uint64_t most = std::max(view ? kept.view_most_events : 0, changelog ? kept.changelog_most_events : 0);
            auto built = kept.build(storage, session_id, key, most, way);
            if (!built) return std::unexpected(built.error());
            if (!built->report) return built->outcome;
            if (view && built->events <= kept.view_most_events)
              if (auto saved = keep_view_part(storage, session_id, key, *built->report, way); !saved)
                return std::unexpected(saved.error());
            std::expected<void, std::string> written;
            if (changelog && built->events <= kept.changelog_most_events)
              written = write_changelog_rows(storage, session_id, stamp, *built->report, kept.rows_a_step, way);
            built->report.reset();  // its memory given back
            if (built->large) ::malloc_trim(0);
            if (!written) return std::unexpected(written.error());
            return DerivedOutcome{};
          }};
}

DerivedPart report_view_part() { return kept_from_report_part({.changelog = false}); }

DerivedPart changelog_rows_part(std::size_t rows_a_step) {
  return kept_from_report_part({.view = false, .rows_a_step = rows_a_step});
}

}  // namespace tavrin::storage
