// Copies a database's write-ahead log back into the database from a thread of its own. A
// connection that writes all the time (the capture writer) turns its automatic checkpoints off
// and leaves them to this: a checkpoint of a large library waits for the disk for hundreds of
// milliseconds, and captured events must not queue up behind it.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

#include "store/sqlite.hpp"

namespace tavrin::sqlite {

class WalCheckpointer {
 public:
  // Checkpoints `database` every `every` (a passive checkpoint: it never waits for readers or
  // writers) until destroyed, and cuts a log grown past WAL_RESET_BYTES back to nothing once it is
  // all copied and nobody wrote for a round; meanwhile closing connections leave the log to it,
  // and connections opened meanwhile run no automatic checkpoints of their own.
  explicit WalCheckpointer(std::filesystem::path database,
                           std::chrono::milliseconds every = std::chrono::milliseconds(500));
  ~WalCheckpointer();

  // Hands `writer`'s checkpoints to this: its own automatic ones off, and its commits never cut
  // the log file back (this does, while capture is quiet).
  static Result hand_over(Connection& writer);
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  std::filesystem::path database_;
  std::jthread thread_;
};

}  // namespace tavrin::sqlite
