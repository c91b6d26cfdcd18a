#include "organize/organize_faults.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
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
  std::function<void(const std::string&)> removal_hook;
  std::set<std::string> unflushed_bytes;
  std::set<std::string> unflushed_names;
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

namespace fs = std::filesystem;

// One spelling per file: the folder resolved, the name as it is.
std::string key(const fs::path& path) {
  std::error_code ec;
  return (fs::weakly_canonical(path.parent_path(), ec) / path.filename()).string();
}

std::string path_of(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::string folder_of(const std::string& path) { return fs::path(key(path)).parent_path().string(); }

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

void before_removing_original(std::function<void(const std::string&)> action) {
  faults().removal_hook = std::move(action);
}

bool durable(const std::string& path) {
  const auto& f = faults();
  return !f.unflushed_bytes.contains(key(path)) && !f.unflushed_names.contains(folder_of(path));
}

Reached reached_so_far() {
  const auto& f = faults();
  return {f.journal_lines, f.file_steps, f.copies, f.calls[static_cast<int>(Call::Fsync)]};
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
  if (kind == WriteKind::FileCopy) f.unflushed_bytes.insert(path_of(fd));
  if (fails(Call::Write)) {
    int error = errno;
    if (f.tear && size > 1 && shipped::write(fd, data, size / 2) < 0) return -1;
    errno = error;
    return -1;
  }
  if (kind == WriteKind::FileCopy && f.halfway_pending && size > 1) {
    f.halfway_pending = false;
    ssize_t half = shipped::write(fd, data, size / 2);
    f.halfway_action();
    return half;
  }
  return shipped::write(fd, data, size);
}

// A flushed file keeps its bytes; a flushed folder keeps its names.
void flushed(int fd) {
  auto& f = faults();
  const std::string path = path_of(fd);
  f.unflushed_bytes.erase(path);
  f.unflushed_names.erase(path);
}

// What a flush keeps is what the sets above say, and a killed child's writes outlive it without
// one, so the suites never wait for the disk: a real flush (a whole filesystem's, for syncfs)
// took minutes on a machine whose other programs keep the disk busy. A closed or wrong
// descriptor still fails as the real call would.
static int flush_of(int fd) {
  if (::fcntl(fd, F_GETFD) == -1) return -1;
  return 0;
}

int fsync(int fd) {
  if (fails(Call::Fsync)) return -1;
  int result = flush_of(fd);
  if (result == 0) flushed(fd);
  return result;
}

int fdatasync(int fd) {
  if (fails(Call::Fsync)) return -1;
  int result = flush_of(fd);
  if (result == 0) flushed(fd);
  return result;
}

// A flushed filesystem keeps every file's bytes and every folder's names (the suites' files all
// lie on one).
int syncfs(int fd) {
  auto& f = faults();
  if (fails(Call::Fsync)) return -1;
  int result = flush_of(fd);
  if (result == 0) {
    f.unflushed_bytes.clear();
    f.unflushed_names.clear();
  }
  return result;
}

int rename_noreplace(const char* from, const char* to) {
  auto& f = faults();
  if (fails(Call::Rename)) return -1;
  if (f.rename_hook && f.calls[static_cast<int>(Call::Rename)] == f.rename_hook_nth) f.rename_hook(from, to);
  if (f.every_rename_error && !std::string_view(from).ends_with(".tavrin-partial")) {
    errno = f.every_rename_error;
    return -1;
  }
  int result = shipped::rename_noreplace(from, to);
  if (result == 0) {
    if (f.unflushed_bytes.erase(key(from))) f.unflushed_bytes.insert(key(to));
    f.unflushed_names.insert(folder_of(from));
    f.unflushed_names.insert(folder_of(to));
  }
  return result;
}

int unlink(const char* path) {
  auto& f = faults();
  if (f.removal_hook) f.removal_hook(path);
  return shipped::unlink(path);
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
