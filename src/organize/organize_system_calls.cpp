#include "organize/organize_system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace tavrin::organize_execute::system {

namespace shipped {

ssize_t write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int fsync(int fd) { return ::fsync(fd); }
int fdatasync(int fd) { return ::fdatasync(fd); }
int syncfs(int fd) { return ::syncfs(fd); }
int rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int unlink(const char* path) { return ::unlink(path); }

}  // namespace shipped

// Weak, so that a test program carrying the whole library (the program with test hooks) can
// still link forwarders of its own.
__attribute__((weak)) ssize_t write(int fd, const void* data, size_t size, WriteKind) {
  return shipped::write(fd, data, size);
}
__attribute__((weak)) int fsync(int fd) { return shipped::fsync(fd); }
__attribute__((weak)) int fdatasync(int fd) { return shipped::fdatasync(fd); }
__attribute__((weak)) int syncfs(int fd) { return shipped::syncfs(fd); }
__attribute__((weak)) int rename_noreplace(const char* from, const char* to) {
  return shipped::rename_noreplace(from, to);
}
__attribute__((weak)) int unlink(const char* path) { return shipped::unlink(path); }
__attribute__((weak)) void reached(Point) {}

}  // namespace tavrin::organize_execute::system
