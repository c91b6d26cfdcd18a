// A storing bare receiver: what capture does reduced to the bone, for the capture benchmarks to run
// beside the program in the same run. Lines from one loopback connection are parsed, put on a queue of
// the program's size (4,096 events; one more is dropped, as the program drops it) and written by one
// thread in batches of up to 256, one transaction each, into a fresh library of the program's schema.
// No take lifecycle, no actions, no figures, no commands: the machine's and SQLite's own shortfall.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::bench {

// Two threads share one queue. The reader accepts a connection, cuts its bytes into lines and
// hands each to take(), which parses it and queues an Event or counts it as dropped; the writer
// moves events out in batches and inserts them through db_. mutex_ guards queue_ and closed_,
// while db_ has no lock here, so call stored() only after finish() has joined the writer.
class BareReceiver {
 public:
  static constexpr size_t QUEUE_EVENTS = 4'096;
  static constexpr size_t BATCH_EVENTS = 256;

  // Any failure to create the library, open it or listen aborts the process. The 'bare' session is
  // inserted first because every event row names it.
  explicit BareReceiver(const std::filesystem::path& library) {
    if (!storage::initialize_database(library)) std::abort();
    auto db = sqlite::Connection::open(library.string());
    if (!db) std::abort();
    db_ = std::move(*db);
    (void)db_->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    (void)db_->exec(
        "INSERT INTO sessions (id, capture_status, started_at_ms, created_at_ms) VALUES ('bare', 'active', 1, 1)");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port; getsockname then writes the chosen one
    // back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    // Started last, because the threads use db_ and listener_ as soon as they run.
    reader_ = std::thread([this] { read_lines(); });
    writer_ = std::thread([this] { write_batches(); });
  }

  ~BareReceiver() {
    // Harmless after an explicit finish(), since joined threads are no longer joinable. The
    // listener is closed only once the reader can no longer use it.
    finish();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }

  // Waits until every queued event is written (the sender must have closed its connection).
  void finish() {
    // Shutting down the listener wakes a reader still blocked in accept4 when no sender ever came.
    // A connection already accepted is unaffected, so the join lasts until the sender closes it.
    if (reader_.joinable()) {
      ::shutdown(listener_, SHUT_RDWR);
      reader_.join();
    }
    {
      // Set only after the reader has ended, so no event can follow it, and under the mutex, so
      // the writer cannot miss it between testing its condition and going to sleep.
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    queued_.notify_all();
    if (writer_.joinable()) writer_.join();
  }

  // Rows written whose event type is `type` (empty: every row).
  uint64_t stored(const std::string& type = "") {
    auto statement = db_->prepare(type.empty() ? "SELECT count(*) FROM events"
                                               : "SELECT count(*) FROM events WHERE event_type = ?1");
    if (!type.empty()) statement->bind(1, type);
    (void)statement->step();
    return static_cast<uint64_t>(statement->int64(0));
  }
  // Atomic, so it can be read while the reader is still counting.
  uint64_t dropped() const { return dropped_.load(); }

 private:
  // Absent texts become empty strings, while the two parameter values keep absence distinct from
  // 0. take() fills this by position, so the field order must match its initializer.
  struct Event {
    std::string type, source, protocol, track, device, parameter, display, previous_display, payload;
    int64_t timestamp_ms = 0;
    std::optional<double> value, previous;
  };

  // A key holding another type is treated like a missing one.
  static std::string text(const nlohmann::json& line, const char* key) {
    auto found = line.find(key);
    return found != line.end() && found->is_string() ? found->get<std::string>() : std::string();
  }
  static std::optional<double> number(const nlohmann::json& line, const char* key) {
    auto found = line.find(key);
    return found != line.end() && found->is_number() ? std::optional(found->get<double>()) : std::nullopt;
  }

  void read_lines() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    // Carries an unfinished line over to the next read: "ab\ncd" followed by "e\n" yields "ab",
    // then "cde".
    std::string pending;
    std::vector<char> buffer(1 << 16);
    ssize_t n;
    while ((n = ::read(connection, buffer.data(), buffer.size())) > 0) {
      pending.append(buffer.data(), static_cast<size_t>(n));
      size_t start = 0, at;
      while ((at = pending.find('\n', start)) != std::string::npos) {
        take(std::string_view(pending).substr(start, at - start));
        start = at + 1;
      }
      // Erased once per read rather than per line, which saves shifting the remaining bytes for
      // each line.
      pending.erase(0, start);
    }
    ::close(connection);
  }

  // Heartbeats are not stored, as the program stores none.
  void take(std::string_view raw) {
    // With exceptions off, malformed JSON yields a discarded value that is not an object, so the
    // line is skipped without counting as dropped.
    auto line = nlohmann::json::parse(raw, nullptr, false);
    if (!line.is_object() || text(line, "event_type") == "heartbeat") return;
    Event event{text(line, "event_type"), text(line, "source"), text(line, "protocol"), text(line, "track_name"),
                text(line, "device_name"), text(line, "parameter_name"), text(line, "parameter_display_value"),
                text(line, "previous_parameter_display_value"),
                line.contains("payload") ? line["payload"].dump() : std::string("{}"),
                static_cast<int64_t>(number(line, "timestamp_ms").value_or(0)), number(line, "parameter_value"),
                number(line, "previous_parameter_value")};
    std::lock_guard lock(mutex_);
    // The newest event is the one dropped; those waiting keep their place. Events already moved
    // into the writer's batch no longer count, so up to 4,096 + 256 can be held at once.
    if (queue_.size() >= QUEUE_EVENTS) {
      dropped_.fetch_add(1);
      return;
    }
    queue_.push_back(std::move(event));
    queued_.notify_one();
  }

  void write_batches() {
    std::vector<Event> batch;
    while (true) {
      {
        // The lock covers only the move out of the queue, so the reader can go on queueing during
        // the database work.
        std::unique_lock lock(mutex_);
        queued_.wait(lock, [&] { return !queue_.empty() || closed_; });
        // Empty after the wait means closed_ is set. While events remain, closing does not stop
        // the loop, so the queue is drained first.
        if (queue_.empty()) return;
        // Takes what is there without waiting for a full batch: 600 queued events with no more
        // arriving go out as 256, 256 and 88.
        while (!queue_.empty() && batch.size() < BATCH_EVENTS) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      auto tx = sqlite::Transaction::begin(*db_);
      // ?3 appears twice, so the event type also serves as the title.
      auto insert = db_->prepare_cached(
          "INSERT INTO events (session_id, protocol, source, event_type, timestamp_ms, title, description, payload, "
          "track_name, device_name, parameter_name, parameter_value, previous_parameter_value, "
          "parameter_display_value, previous_parameter_display_value, created_at_ms, value_unreadable) "
          "VALUES ('bare', ?1, ?2, ?3, ?4, ?3, '', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0)");
      // Taken once per batch, so its rows share one created_at_ms.
      const int64_t now = storage::now_ms();
      for (auto& e : batch) {
        // The statement has been run for the previous row, and SQLite needs it reset before it
        // accepts new bindings.
        insert->reset();
        insert->bind(1, e.protocol).bind(2, e.source).bind(3, e.type).bind(4, e.timestamp_ms).bind(5, e.payload);
        insert->bind(6, e.track).bind(7, e.device).bind(8, e.parameter);
        insert->bind(9, e.value).bind(10, e.previous).bind(11, e.display).bind(12, e.previous_display).bind(13, now);
        (void)insert->run();
      }
      (void)tx->commit();
      // Without this the next round would insert the same events again.
      batch.clear();
    }
  }

  // Optional because the connection can be opened only after the constructor has created the
  // database.
  std::optional<sqlite::Connection> db_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread reader_, writer_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Event> queue_;
  bool closed_ = false;
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace tavrin::bench
