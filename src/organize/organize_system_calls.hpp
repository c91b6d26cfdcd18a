// The few system calls through which the organizer's journal and file steps change the disk.
// `shipped` holds the calls themselves. The program links plain forwarders to them
// (organize_system_calls.cpp, weak); the test program and the bench link forwarders of their own
// that can fail a chosen call, end the process at a chosen point or count flushes, and still
// reach the shipped calls, so no such hook exists in the program a user starts.
#pragma once

#include <cstddef>

#include <sys/types.h>

namespace tavrin::organize_execute::system {

enum class WriteKind { JournalLine, FileCopy };

// Points the organizer passes where a crash matters.
enum class Point {
  JournalLineOnDisk,  // a journal line was written and flushed
  FileStepDone,       // a file step made its change
  CopyStarted,        // a file copy is about to write its first byte
};

// write(2) once; returns what write(2) returns, with errno set on failure.
ssize_t write(int fd, const void* data, size_t size, WriteKind kind);
// fsync(2) once: data and metadata of a file, or the names in a folder.
int fsync(int fd);
// fdatasync(2) once: a file's data (and the size that reaches it).
int fdatasync(int fd);
// syncfs(2) once: every file's data and every name of the filesystem holding `fd`.
int syncfs(int fd);
// renameat2(RENAME_NOREPLACE) on two paths; never replaces an existing name.
int rename_noreplace(const char* from, const char* to);
// unlink(2) of an original whose copy is on the device.
int unlink(const char* path);
// Reached after (or, for CopyStarted, before) the named moment.
void reached(Point point);

namespace shipped {
ssize_t write(int fd, const void* data, size_t size);
int fsync(int fd);
int fdatasync(int fd);
int syncfs(int fd);
int rename_noreplace(const char* from, const char* to);
int unlink(const char* path);
}  // namespace shipped

}  // namespace tavrin::organize_execute::system
