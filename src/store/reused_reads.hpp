// Reads of one library made one after another on a thread reuse their connections: each read
// opens connections of its own, and a take's Report read is a dozen of them, each parsing the
// library's schema, mapping the log's index and unmapping it again, the last two under a lock
// SQLite holds for the whole process. Each reuse still reads a snapshot of its own, as a fresh
// connection would: pages it kept from an earlier read are dropped once another connection wrote.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "store/sqlite.hpp"

namespace tavrin::storage {

// While one lives on a thread, the snapshot reads of `library` that thread opens take a
// connection it closed before, when one is idle; they are closed when it goes. Scopes nest: the
// innermost one counts.
class ReusedReadConnections {
 public:
  explicit ReusedReadConnections(const std::filesystem::path& library);
  ~ReusedReadConnections();
  ReusedReadConnections(const ReusedReadConnections&) = delete;
  ReusedReadConnections& operator=(const ReusedReadConnections&) = delete;

 private:
  std::string library_;
  std::shared_ptr<sqlite::ConnectionShelf> shelf_;
  ReusedReadConnections* outer_;
  friend std::shared_ptr<sqlite::ConnectionShelf> reused_read_connections(const std::filesystem::path& library);
};

// The idle connections the snapshot reads of `library` on this thread reuse; none outside a scope
// of that library.
std::shared_ptr<sqlite::ConnectionShelf> reused_read_connections(const std::filesystem::path& library);

}  // namespace tavrin::storage
