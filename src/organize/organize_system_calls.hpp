// The few system calls through which the organizer's journal and file steps change the disk.
// The program links the plain calls (organize_system_calls.cpp); the test program links a
// version of its own that can fail a chosen call or end the process at a chosen point, so no
// such hook exists in the program a user starts.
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
// fsync(2) once.
int fsync(int fd);
// renameat2(RENAME_NOREPLACE) on two paths; never replaces an existing name.
int rename_noreplace(const char* from, const char* to);
// Reached after (or, for CopyStarted, before) the named moment.
void reached(Point point);

}  // namespace tavrin::organize_execute::system
