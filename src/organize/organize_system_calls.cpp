#include "organize/organize_system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tavrin::organize_execute::system {

// Weak, so that a test program carrying the whole library (the program with test hooks) can
// still link its own version with faults.
__attribute__((weak)) ssize_t write(int fd, const void* data, size_t size, WriteKind) {
  return ::write(fd, data, size);
}

__attribute__((weak)) int fsync(int fd) { return ::fsync(fd); }

__attribute__((weak)) int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

__attribute__((weak)) void reached(Point) {}

}  // namespace tavrin::organize_execute::system
