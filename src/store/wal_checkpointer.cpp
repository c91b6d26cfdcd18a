#include "store/wal_checkpointer.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <sqlite3.h>

namespace tavrin::sqlite {
namespace {

// A passive checkpoint; then, once the log is all copied back and nothing was written since the
// round before (capture is quiet), a log file grown past WAL_RESET_BYTES is cut back, never waiting
// for anyone (this connection's busy time-out is 0). The writer's own commits never cut it:
// cutting a log of a few hundred MB back took over a second inside a capture batch's commit, long
// enough for a fast capture to overflow its queue.
void checkpoint_round(Connection& connection, const std::filesystem::path& database, int64_t& last_log) {
  // Through the pragma, not sqlite3_wal_checkpoint_v2: a connection that has read nothing yet does
  // not know the database is in WAL mode, and the call would do nothing.
  auto checkpoint = connection.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  if (!checkpoint) return;
  auto row = checkpoint->step();
  if (!row || !*row) return;
  const int64_t busy = checkpoint->int64(0), log = checkpoint->int64(1), copied = checkpoint->int64(2);
  const bool quiet = busy == 0 && log > 0 && copied == log && log == last_log;
  last_log = log;
  if (!quiet) return;
  std::error_code error;
  const auto size = std::filesystem::file_size(database.string() + "-wal", error);
  if (error || size <= WAL_RESET_BYTES) return;
  // Busy (a reader still on the log, a writer begun meanwhile): tried again at a later quiet round.
  (void)connection.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace

WalCheckpointer::WalCheckpointer(std::filesystem::path database, std::chrono::milliseconds every)
    : database_(std::move(database)), thread_([database = database_, every](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::optional<Connection> connection;
        int64_t last_log = -1;
        while (true) {
          {
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, stop, every, [] { return false; }) || stop.stop_requested()) return;
          }
          if (!connection) {
            auto opened = Connection::open(database.string());
            if (!opened) continue;  // tried again next time
            connection.emplace(std::move(*opened));
            sqlite3_busy_timeout(connection->handle(), 0);
          }
          // A busy log (another checkpoint running) is simply tried again next time.
          checkpoint_round(*connection, database, last_log);
        }
      }) {
  set_log_kept(database_, true);
}

Result WalCheckpointer::hand_over(Connection& writer) {
  return writer.exec("PRAGMA wal_autocheckpoint = 0; PRAGMA journal_size_limit = -1");
}

WalCheckpointer::~WalCheckpointer() { set_log_kept(database_, false); }

}  // namespace tavrin::sqlite
