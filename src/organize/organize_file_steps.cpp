/*
 * Carries out the single file changes of a run: making folders, moving, copying, writing and
 * removing, then dating the results. New contents go into a hidden sibling first and take the
 * final name through a step that refuses an existing one, so a half-written file doesn't show up
 * under the target's name. Steps note what they changed in the caller's FlushGroup, and a move
 * that had to copy leaves its original to that group, so the move is complete only once the group
 * has finished. Failures come back as text, but a copy whose dates can't be set still counts and
 * is only logged.
 */
#include "organize/organize_file_steps.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "core/command_error.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "organize/organize_flush.hpp"
#include "organize/organize_system_calls.hpp"
#include "shell/logging.hpp"

namespace tavrin::organize_execute {
namespace {

namespace fs = std::filesystem;
using regular_file::OpenFile;

// Contents are read and checksummed in pieces of this size, so memory use doesn't grow with the
// file: 2.5 MiB goes through as 1, 1 and 0.5 MiB.
constexpr size_t CHUNK = 1024 * 1024;

std::string text(const fs::path& path) { return utf8::path_text(path); }

std::string already_exists(const fs::path& target) {
  return fmt::format("{} already exists; Tavrin won't overwrite it", text(target));
}

// Follows links, so a link to a folder counts as a folder.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes all of the bytes through the organizer's write; false with errno set.
bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = system::write(fd, data + done, size - done, system::WriteKind::FileCopy);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing sets no errno and would loop forever, so it is turned into EIO,
    // which the callers can report.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// Copies every byte of `from` into `to`; false with errno set on failure.
bool copy_bytes(int from, int to) {
  auto buffer = std::make_unique<char[]>(CHUNK);
  system::reached(system::Point::CopyStarted);
  while (true) {
    ssize_t n = ::read(from, buffer.get(), CHUNK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!write_all(to, buffer.get(), static_cast<size_t>(n))) return false;
  }
}

// Fills `times` in the order futimens expects, access time first, and returns the error number or
// none. A file system may leave a time out even though statx succeeds; the mask shows that, and
// ENODATA keeps zeroed times from being taken for real dates.
std::optional<int> times_of(const fs::path& path, struct timespec (&times)[2]) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_ATIME | STATX_MTIME, &stx) != 0) return errno;
  if (!(stx.stx_mask & STATX_ATIME) || !(stx.stx_mask & STATX_MTIME)) return ENODATA;
  times[0] = {stx.stx_atime.tv_sec, stx.stx_atime.tv_nsec};
  times[1] = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  return std::nullopt;
}

StepResult copy_dates_to_fd(const fs::path& from, int fd) {
  struct timespec times[2];
  if (auto error = times_of(from, times)) return std::unexpected(os_error_text(*error));
  if (::futimens(fd, times) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

void warn_dates_not_kept(const fs::path& to, std::string_view error) {
  shell::logger(LOG_TARGET)->warn("Organize: {} kept its contents but not its dates: {}", text(to), error);
}

// Removes the hidden sibling a failed copy leaves; a stale one is always ours.
void drop_partial(const fs::path& partial) { ::unlink(partial.c_str()); }

// The finished partial takes its target's name, never replacing one; the error number, or none.
// The partial is gone either way.
std::optional<int> publish(const fs::path& partial, const fs::path& to) {
  if (system::rename_noreplace(partial.c_str(), to.c_str()) == 0) return std::nullopt;
  int error = errno;
  // These two errors mean that the no-replace rename isn't available here, not that the target is
  // taken. Any other error, EEXIST included, goes back to the caller as it is.
  bool unsupported = error == EINVAL || error == ENOSYS;
  // Without the no-replace rename a hard link refuses an existing name just the same.
  if (unsupported) error = ::link(partial.c_str(), to.c_str()) == 0 ? 0 : errno;
  // After a successful link both names lead to the same file, so removing the partial leaves the
  // target whole. After a failure this clears the remains.
  drop_partial(partial);
  if (error == 0) return std::nullopt;
  return error;
}

}  // namespace

// The partial for "P/Kick.wav" is "P/.Kick.wav.tavrin-partial". Being in the same folder keeps the
// final rename on one volume, and the fixed name lets a later attempt find and remove what an
// interrupted one left.
fs::path partial_copy_path(const fs::path& target) {
  return target.parent_path() / fmt::format(".{}.tavrin-partial", target.filename().string());
}

// Follows links, and any stat failure counts as absent, so a dangling link passes as a free name
// here. The steps that give a file its final name refuse existing names themselves and don't rely
// on this answer.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Lists the folders to create, parents before children and each one once. With only "/m" on disk,
// wanting "/m/P" and "/m/P/Info" gives "/m/P" then "/m/P/Info": the second climb stops at "/m/P",
// which has been seen.
std::vector<fs::path> missing_folders(const std::vector<fs::path>& wanted) {
  std::vector<fs::path> missing;
  std::set<fs::path> seen;
  for (const auto& folder : wanted) {
    std::vector<fs::path> levels;
    for (fs::path level = folder; !level.empty() && !seen.contains(level) && !path_exists(level);
         level = level.parent_path()) {
      levels.push_back(level);
      // The root is its own parent, so without this stop the climb would never end.
      if (level.parent_path() == level) break;
    }
    // Levels were gathered from the deepest up; walking them backwards puts each parent ahead of
    // its child, the order mkdir needs.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
      if (seen.insert(*it).second) missing.push_back(*it);
  }
  return missing;
}

StepResult make_folder(const fs::path& folder, FlushGroup& group) {
  // A folder that is already there is accepted, but a file of that name is a failure. The umask
  // narrows the 0777.
  if (::mkdir(folder.c_str(), 0777) != 0 && !(errno == EEXIST && is_folder(folder)))
    return std::unexpected(fmt::format("couldn't create {}: {}", text(folder), os_error_text(errno)));
  group.changed_folder(folder.parent_path());
  system::reached(system::Point::FileStepDone);
  return {};
}

StepResult prepare_target(const fs::path& target) {
  if (path_exists(target)) return std::unexpected(already_exists(target));
  fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(fmt::format("couldn't create {}: {}", text(parent), os_error_text(ec)));
  return {};
}

StepResult move_file(const fs::path& from, const fs::path& to, FlushGroup& group) {
  if (auto ready = prepare_target(to); !ready) return ready;
  if (system::rename_noreplace(from.c_str(), to.c_str()) == 0) {
    group.changed_folder(from.parent_path());
    group.changed_folder(to.parent_path());
    system::reached(system::Point::FileStepDone);
    return {};
  }
  // Whatever appeared at the target since the check stays; any other failure (another volume,
  // no support for the no-replace rename) becomes a verified copy, a link staying a link.
  if (errno == EEXIST) return std::unexpected(already_exists(to));
  // Only the copy exists as new data at this point. The original stays until the group has
  // flushed, so a failure before then still leaves it to fall back on.
  auto copied = is_link(from) ? copy_link(from, to, group) : copy_verified(from, to, group);
  if (!copied) return copied;
  group.remove_after_flush(from);
  return {};
}

// For a single move outside a batch: its own group is finished at once, so on success the original
// of a copied file has been dealt with too.
StepResult move_file(const fs::path& from, const fs::path& to) {
  FlushGroup group;
  if (auto moved = move_file(from, to, group); !moved) return moved;
  return group.finish();
}

// Copies into the partial, reads both files again to compare size and checksum, sets the dates and
// only then publishes. Each failure after the partial is created removes it, and the source is
// never changed.
StepResult copy_verified(const fs::path& from, const fs::path& to, FlushGroup& group) {
  if (auto ready = prepare_target(to); !ready) return ready;
  auto copy_failed = [&](int error) {
    return std::unexpected(fmt::format("couldn't copy {}: {}", text(from), os_error_text(error)));
  };

  auto source = regular_file::open_for_reading(from);
  if (!source) return std::unexpected(fmt::format("couldn't copy {}: {}", text(from), source.error().text));
  struct stat st {};
  if (::fstat(source->get(), &st) != 0) return copy_failed(errno);

  fs::path partial = partial_copy_path(to);
  drop_partial(partial);
  // The file is private to the user while it fills; the source's own mode is applied once the
  // bytes are in. O_EXCL insists on a fresh file after the stale partial was dropped.
  OpenFile copy(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (copy.get() < 0) return copy_failed(errno);
  if (!copy_bytes(source->get(), copy.get()) || ::fchmod(copy.get(), st.st_mode & 07777) != 0) {
    // Saved first, because the unlink in drop_partial may overwrite errno.
    int error = errno;
    drop_partial(partial);
    return copy_failed(error);
  }

  auto original = fingerprint(from);
  if (!original) {
    drop_partial(partial);
    return std::unexpected(original.error());
  }
  auto copied = fingerprint(partial);
  if (!copied) {
    drop_partial(partial);
    return std::unexpected(fmt::format("couldn't read {}: {}", text(to), copied.error()));
  }
  if (*original != *copied) {
    drop_partial(partial);
    return std::unexpected(fmt::format("the copy of {} didn't match the original", text(from)));
  }
  // Dates go on before the file gets its final name, through the descriptor still open, so the
  // source's mode can't get in the way. A failure here doesn't undo a verified copy.
  if (auto dated = copy_dates_to_fd(from, copy.get()); !dated) warn_dates_not_kept(to, dated.error());
  ::close(copy.release());

  if (auto error = publish(partial, to)) {
    if (*error == EEXIST) return std::unexpected(already_exists(to));
    return copy_failed(*error);
  }
  group.new_file(to);
  system::reached(system::Point::FileStepDone);
  return {};
}

StepResult copy_verified(const fs::path& from, const fs::path& to) {
  FlushGroup group;
  if (auto copied = copy_verified(from, to, group); !copied) return copied;
  return group.finish();
}

// Recreates the link with the same target text and never opens what it points to, so a dangling
// link can be copied too. No partial is needed, since symlink makes the name in one step and
// refuses an existing one.
StepResult copy_link(const fs::path& from, const fs::path& to, FlushGroup& group) {
  if (auto ready = prepare_target(to); !ready) return ready;
  std::error_code ec;
  fs::path target = fs::read_symlink(from, ec);
  if (ec) return std::unexpected(fmt::format("couldn't read the link {}: {}", text(from), os_error_text(ec)));
  if (::symlink(target.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return std::unexpected(already_exists(to));
    return std::unexpected(fmt::format("couldn't copy the link {}: {}", text(from), os_error_text(errno)));
  }
  group.changed_folder(to.parent_path());
  system::reached(system::Point::FileStepDone);
  return {};
}

// Same path to the final name as copy_verified, but the bytes come from memory and are not read
// back here. The caller does that check and sets the dates, as write_set does in the executor.
StepResult write_new_file(const fs::path& to, std::string_view bytes, FlushGroup& group) {
  if (auto ready = prepare_target(to); !ready) return ready;
  auto write_failed = [&](int error) {
    return std::unexpected(fmt::format("couldn't write {}: {}", text(to), os_error_text(error)));
  };
  fs::path partial = partial_copy_path(to);
  drop_partial(partial);
  OpenFile file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return write_failed(errno);
  system::reached(system::Point::CopyStarted);
  if (!write_all(file.get(), bytes.data(), bytes.size())) {
    int error = errno;
    drop_partial(partial);
    return write_failed(error);
  }
  ::close(file.release());
  if (auto error = publish(partial, to)) {
    if (*error == EEXIST) return std::unexpected(already_exists(to));
    return write_failed(*error);
  }
  group.new_file(to);
  system::reached(system::Point::FileStepDone);
  return {};
}

std::expected<Fingerprint, std::string> fingerprint(const fs::path& path) {
  auto read_failed = [&](const std::string& error) {
    return std::unexpected(fmt::format("couldn't read {}: {}", text(path), error));
  };
  auto file = regular_file::open_for_reading(path);
  if (!file) return read_failed(file.error().text);
  auto buffer = std::make_unique<unsigned char[]>(CHUNK);
  Fingerprint result;
  // zlib's starting value for a checksum. An empty file therefore gives zero bytes and this same
  // value.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (true) {
    ssize_t n = ::read(file->get(), buffer.get(), CHUNK);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(os_error_text(errno));
    }
    if (n == 0) break;
    crc = crc32(crc, buffer.get(), static_cast<uInt>(n));
    result.bytes += static_cast<uint64_t>(n);
  }
  result.crc = static_cast<uint32_t>(crc);
  return result;
}

// Gives the same result for bytes in memory as fingerprint gives for a file holding them, since
// the checksum doesn't depend on how the data is split. Pieces also keep each length within zlib's
// uInt.
Fingerprint fingerprint_of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::string_view rest = bytes; !rest.empty();) {
    size_t n = std::min<size_t>(rest.size(), CHUNK);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(n));
    rest.remove_prefix(n);
  }
  return {bytes.size(), static_cast<uint32_t>(crc)};
}

// False also when either file can't be read, so it doesn't prove that the contents differ.
bool same_contents(const fs::path& a, const fs::path& b) {
  auto first = fingerprint(a);
  auto second = fingerprint(b);
  return first && second && *first == *second;
}

// A file already gone counts as success, so the step can be repeated. On a link, unlink takes the
// link and leaves its target.
StepResult remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(fmt::format("couldn't remove {}: {}", text(path), os_error_text(errno)));
  }
  system::reached(system::Point::FileStepDone);
  return {};
}

StepResult copy_dates(const fs::path& from, const fs::path& to) {
  // Setting times needs ownership, not write access: a read-only copy keeps its dates too.
  OpenFile target(::open(to.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (target.get() < 0) return std::unexpected(os_error_text(errno));
  return copy_dates_to_fd(from, target.get());
}

void keep_dates(const fs::path& from, const fs::path& to) {
  if (auto copied = copy_dates(from, to); !copied) warn_dates_not_kept(to, copied.error());
}

// Gives the folder the newest modification time among its sets, as both access and modification
// time. Call it after the last change inside the folder, because adding or removing an entry dates
// the folder to now.
void date_project_folder(const std::vector<fs::path>& sets, const fs::path& folder) {
  std::optional<struct timespec> newest;
  for (const auto& set : sets) {
    struct statx stx {};
    // A set whose time can't be read is passed over; the others still decide the date.
    if (::statx(AT_FDCWD, set.c_str(), 0, STATX_MTIME, &stx) != 0 || !(stx.stx_mask & STATX_MTIME)) continue;
    struct timespec mtime {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
    // Seconds are compared first, then nanoseconds: 10 s 7 ns beats 10 s 5 ns.
    if (!newest || std::tie(mtime.tv_sec, mtime.tv_nsec) >= std::tie(newest->tv_sec, newest->tv_nsec))
      newest = mtime;
  }
  // With no readable set there is no date to give, and the folder keeps its own.
  if (!newest) return;
  struct timespec times[2] = {*newest, *newest};
  OpenFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::futimens(dir.get(), times) != 0) {
    std::string error = os_error_text(errno);
    shell::logger(LOG_TARGET)->warn("Organize: {} kept today's date: {}", text(folder), error);
  }
}

// Looks at the folder itself, not its subfolders, and returns sets in whatever order the directory
// yields them. A folder that can't be opened gives an empty list, the same as one without sets.
std::vector<std::string> sets_in(const fs::path& folder) {
  std::vector<std::string> sets;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return sets;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Kept apart from `ec`, so one entry that can't be examined is skipped without ending the
    // listing.
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    std::string ext = it->path().extension().string();
    // Lowercased so that "Song.ALS" is found too; the cast to unsigned char keeps tolower defined
    // for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".als") sets.push_back(text(it->path()));
  }
  return sets;
}

}  // namespace tavrin::organize_execute
