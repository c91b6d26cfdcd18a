// Flushing to the device for the journal and the file steps: fsync retried when a signal
// interrupts it, and a folder flushed so that a new name in it survives a crash.
#pragma once

#include <filesystem>

namespace tavrin::organize_execute {

// 0, or -1 with errno set.
int fsync_retrying(int fd);
int flush_folder(const std::filesystem::path& folder);

}  // namespace tavrin::organize_execute
