// The publication state of the process: the prepared-but-uncommitted upload, the cancel flags of
// the preparations running now, and which releases have a file job in progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sharing/share_messages.hpp"

namespace tavrin::share_commands {

struct Prepared {
  std::optional<int64_t> base_version;  // none when this preparation created the share
  std::string project_id;
  std::string share_id;
  std::vector<share_client::LocalBlob> blobs;  // audio in package order, then the cover
  std::filesystem::path work_dir;
};

struct ShareState {
  std::mutex mutex;
  std::optional<Prepared> prepared;
  // Each preparation has a flag of its own, so a new start never lowers another's.
  std::vector<std::weak_ptr<std::atomic<bool>>> running;
  // Releases whose scratch folder a file job is writing; a new preparation waits for it.
  std::set<std::string> busy_releases;
  std::condition_variable release_freed;
  // The preparation (by its number, counted from 1) whose copies a release's folder holds: a
  // cancelled one removes the folder only when no later one has written there since.
  std::map<std::string, uint64_t> folder_owner;
  uint64_t preparations_started = 0;
};

}  // namespace tavrin::share_commands
