// Flushing to the device for the journal and the file steps. File steps that belong together
// share one flush: each copy's data and each changed folder are flushed once, before the step that
// depends on them (an original removed, a project's last journal line), and not after every file;
// on a local journaling filesystem one syncfs flushes them all at once.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tavrin::organize_execute {

// 0, or -1 with errno set.
int fsync_retrying(int fd);
int flush_folder(const std::filesystem::path& folder);
// True for the filesystem types (statfs f_type) where one syncfs flushes every file and name to
// the device; anything else is flushed file by file.
bool syncfs_reaches_the_device(unsigned long filesystem_type);

class FlushGroup {
 public:
  FlushGroup() = default;
  FlushGroup(const FlushGroup&) = delete;
  FlushGroup& operator=(const FlushGroup&) = delete;

  // A file whose bytes were written by a step and whose name is new in its folder.
  void new_file(const std::filesystem::path& file);
  // A folder whose names changed (a rename's two ends, a new folder in its parent).
  void changed_folder(const std::filesystem::path& folder);
  // An original that may go only once everything noted is on the device.
  void remove_after_flush(const std::filesystem::path& original);

  // Takes over everything `other` noted, so several groups share one flush.
  void absorb(FlushGroup&& other);

  // Flushes every file's data once and every folder once (or their filesystem once), then removes
  // the originals; a failed flush removes nothing. The text names the path and the system's message.
  std::expected<void, std::string> finish();

 private:
  std::vector<std::filesystem::path> files_;
  std::set<std::filesystem::path> folders_;
  std::vector<std::filesystem::path> originals_;
};

}  // namespace tavrin::organize_execute
