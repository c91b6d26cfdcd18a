#include "store/wal_checkpointer.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tavrin::sqlite {

WalCheckpointer::WalCheckpointer(std::filesystem::path database, std::chrono::milliseconds every)
    : database_(std::move(database)), thread_([database = database_, every](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::optional<Connection> connection;
        while (true) {
          {
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, stop, every, [] { return false; }) || stop.stop_requested()) return;
          }
          if (!connection) {
            auto opened = Connection::open(database.string());
            if (!opened) continue;  // tried again next time
            connection.emplace(std::move(*opened));
          }
          // A busy log (another checkpoint running) is simply tried again next time.
          (void)connection->exec("PRAGMA wal_checkpoint(PASSIVE)");
        }
      }) {
  set_log_kept(database_, true);
}

Result WalCheckpointer::hand_over(Connection& writer) {
  return writer.exec("PRAGMA wal_autocheckpoint = 0; PRAGMA journal_size_limit = " + std::to_string(WAL_RESET_BYTES));
}

WalCheckpointer::~WalCheckpointer() { set_log_kept(database_, false); }

}  // namespace tavrin::sqlite
