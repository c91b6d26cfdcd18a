#include "organize/organize_system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tavrin::organize_execute::system {

ssize_t write(int fd, const void* data, size_t size, WriteKind) { return ::write(fd, data, size); }

int fsync(int fd) { return ::fsync(fd); }

int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

void reached(Point) {}

}  // namespace tavrin::organize_execute::system
