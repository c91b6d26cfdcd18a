#include "organize/organize_faults.hpp"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "organize/organize_system_calls.hpp"

namespace tavrin::test::organize_faults {
namespace {

struct Faults {
  int calls[3] = {0, 0, 0};
  Call fail_kind = Call::Write;
  int fail_nth = 0;
  int fail_error = 0;
  bool fail_rest = false;
  bool tear = false;
  int every_rename_error = 0;
  int rename_hook_nth = 0;
  std::function<void(const std::string&, const std::string&)> rename_hook;
  int copies = 0;
  int halfway_copy = 0;
  std::function<void()> halfway_action;
  bool halfway_pending = false;
  int journal_lines = 0;
  int kill_at_journal_line = 0;
  int file_steps = 0;
  int kill_at_file_step = 0;
};

Faults& faults() {
  static Faults state;
  return state;
}

// True when this call of the kind is the one to fail (errno set).
bool fails(Call call) {
  auto& f = faults();
  int n = ++f.calls[static_cast<int>(call)];
  if (f.fail_nth == 0 || f.fail_kind != call) return false;
  if (n != f.fail_nth && !(f.fail_rest && n > f.fail_nth)) return false;
  errno = f.fail_error;
  return true;
}

[[noreturn]] void die() {
  ::raise(SIGKILL);
  ::_exit(99);
}

}  // namespace

void reset() { faults() = Faults{}; }

void fail_call(Call call, int nth, int error) {
  auto& f = faults();
  f.fail_kind = call;
  f.fail_nth = f.calls[static_cast<int>(call)] + nth;
  f.fail_error = error;
}

void fail_calls_from(Call call, int nth, int error) {
  fail_call(call, nth, error);
  faults().fail_rest = true;
}

void tear_write(int nth, int error) {
  fail_call(Call::Write, nth, error);
  faults().tear = true;
}

void fail_moves_between_volumes() { faults().every_rename_error = EXDEV; }

void before_rename(int nth, std::function<void(const std::string&, const std::string&)> action) {
  auto& f = faults();
  f.rename_hook_nth = f.calls[static_cast<int>(Call::Rename)] + nth;
  f.rename_hook = std::move(action);
}

void halfway_through_copy(int k, std::function<void()> action) {
  faults().halfway_copy = faults().copies + k;
  faults().halfway_action = std::move(action);
}

void kill_after_journal_line(int k) { faults().kill_at_journal_line = faults().journal_lines + k; }
void kill_after_file_step(int k) { faults().kill_at_file_step = faults().file_steps + k; }
void kill_halfway_through_copy(int k) {
  halfway_through_copy(k, [] { die(); });
}

}  // namespace tavrin::test::organize_faults

namespace tavrin::organize_execute::system {

using namespace tavrin::test::organize_faults;

ssize_t write(int fd, const void* data, size_t size, WriteKind kind) {
  auto& f = faults();
  if (fails(Call::Write)) {
    int error = errno;
    if (f.tear && size > 1 && ::write(fd, data, size / 2) < 0) return -1;
    errno = error;
    return -1;
  }
  if (kind == WriteKind::FileCopy && f.halfway_pending && size > 1) {
    f.halfway_pending = false;
    ssize_t half = ::write(fd, data, size / 2);
    f.halfway_action();
    return half;
  }
  return ::write(fd, data, size);
}

int fsync(int fd) {
  if (fails(Call::Fsync)) return -1;
  return ::fsync(fd);
}

int rename_noreplace(const char* from, const char* to) {
  auto& f = faults();
  if (fails(Call::Rename)) return -1;
  if (f.rename_hook && f.calls[static_cast<int>(Call::Rename)] == f.rename_hook_nth) f.rename_hook(from, to);
  if (f.every_rename_error && !std::string_view(from).ends_with(".tavrin-partial")) {
    errno = f.every_rename_error;
    return -1;
  }
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

void reached(Point point) {
  auto& f = faults();
  switch (point) {
    case Point::JournalLineOnDisk:
      if (++f.journal_lines == f.kill_at_journal_line) die();
      break;
    case Point::FileStepDone:
      if (++f.file_steps == f.kill_at_file_step) die();
      break;
    case Point::CopyStarted:
      if (++f.copies == f.halfway_copy) f.halfway_pending = true;
      break;
  }
}

}  // namespace tavrin::organize_execute::system
