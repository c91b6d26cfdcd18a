#include "store/reused_reads.hpp"

namespace tavrin::storage {
namespace {
thread_local ReusedReadConnections* innermost = nullptr;
}  // namespace

ReusedReadConnections::ReusedReadConnections(const std::filesystem::path& library)
    : library_(library.string()), shelf_(std::make_shared<sqlite::ConnectionShelf>()), outer_(innermost) {
  innermost = this;
}

ReusedReadConnections::~ReusedReadConnections() {
  innermost = outer_;
  // Connections still in use (handed on, or kept past the scope) are closed when they go.
  shelf_->close();
}

std::shared_ptr<sqlite::ConnectionShelf> reused_read_connections(const std::filesystem::path& library) {
  if (!innermost || innermost->library_ != library.string()) return nullptr;
  return innermost->shelf_;
}

}  // namespace tavrin::storage
