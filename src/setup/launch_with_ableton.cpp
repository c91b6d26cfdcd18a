/*
 * Keeps the small JSON file that holds the program's path and the open-with-Live choice. Reading
 * goes from raw bytes through parse, which falls back to defaults; writing goes through a flushed
 * temporary file and a rename, so a reader finds either the old text or the new one. refresh_exe
 * joins the two at start-up, after settling a leftover copy. Nothing here locks the file, so of
 * two overlapping writers the last rename wins.
 */
#include "setup/launch_with_ableton.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"
#include "core/private_paths.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "shell/logging.hpp"

namespace tavrin::launch_with_ableton {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TARGET = "tavrin_studio_lib::launch_with_ableton";

fs::path sibling(const fs::path& app_data_dir, std::string_view suffix) {
  return app_data_dir / (std::string(FILE_NAME) + std::string(suffix));
}

// Returns the bytes read up to end of file, or the errno value of the failed call.
std::expected<std::string, int> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close, which may overwrite it. Zero stands for a normal end of file.
      int error = n < 0 ? errno : 0;
      ::close(fd);
      if (error) return std::unexpected(error);
      return bytes;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// Writes and flushes the whole text; the caller decides what a failure leaves behind.
int write_flushed(const fs::path& path, const std::string& text) {
  // The private mode applies only when the file is created; a temporary file left by an earlier
  // failure is emptied and reused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_paths::PRIVATE_FILE_MODE);
  if (fd < 0) return errno;
  // write may accept only part of the text, so the loop continues from the first unwritten byte.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the caller renames the file; otherwise a crash could leave
  // the final name on an incomplete file.
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// A dangling symbolic link counts as existing, since the entry itself is what gets renamed or
// removed.
bool exists_no_follow(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

// A missing key keeps its default and an unknown key is ignored, but one key of the wrong type
// discards the whole file, including a valid other key.
LaunchFile parse(std::string_view text) {
  if (!utf8::is_valid(text)) return {};
  auto parsed = strict_json::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  LaunchFile file;
  if (auto exe = parsed->find("exe"); exe != parsed->end()) {
    if (!exe->is_string()) return {};
    file.exe = exe->get<std::string>();
  }
  if (auto flag = parsed->find("open_with_ableton"); flag != parsed->end()) {
    if (!flag->is_boolean()) return {};
    file.open_with_ableton = flag->get<bool>();
  }
  return file;
}

std::string to_text(const LaunchFile& file) {
  nlohmann::ordered_json object = {{"exe", file.exe}, {"open_with_ableton", file.open_with_ableton}};
  // Invalid UTF-8 in the path is replaced instead of making dump throw.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

LaunchFile read(const fs::path& app_data_dir) {
  auto text = read_whole(app_data_dir / FILE_NAME);
  return text ? parse(*text) : LaunchFile{};
}

std::expected<void, std::string> write(const fs::path& app_data_dir, const LaunchFile& file) {
  if (auto error = private_paths::create_private_directories(app_data_dir))
    return std::unexpected("Could not create the app data folder: " + os_error_text(error));
  const std::string text = to_text(file);
  const fs::path temporary = sibling(app_data_dir, TEMPORARY_SUFFIX);
  if (int error = write_flushed(temporary, text))
    return std::unexpected("Could not write the launch setting: " + os_error_text(error));
  // A failed rename keeps the old file; the temporary one is replaced by the next write.
  if (::rename(temporary.c_str(), (app_data_dir / FILE_NAME).c_str()) != 0)
    return std::unexpected("Could not save the launch setting: " + os_error_text(errno));
  return {};
}

std::expected<void, std::string> refresh_exe(const fs::path& app_data_dir, std::string_view exe_bytes) {
  const fs::path main_file = app_data_dir / FILE_NAME;
  const fs::path leftover = sibling(app_data_dir, LEFTOVER_SUFFIX);
  // This must come before the read below. If the main file exists the leftover is deleted; if not,
  // the leftover takes its place, which brings back the user's choice. A failure is logged and
  // start-up goes on.
  if (exists_no_follow(leftover)) {
    int failed = exists_no_follow(main_file) ? (::unlink(leftover.c_str()) == 0 ? 0 : errno)
                                             : (::rename(leftover.c_str(), main_file.c_str()) == 0 ? 0 : errno);
    if (failed)
      shell::logger(LOG_TARGET)->warn("Tavrin Studio: could not restore the launch setting: {}", os_error_text(failed));
  }
  auto stored = read_whole(main_file);
  LaunchFile file = stored ? parse(*stored) : LaunchFile{};
  // Only the path is replaced, so the stored open-with-Live choice survives.
  file.exe = utf8::lossy(exe_bytes);
  // Most starts change nothing; a flushed write would wait for whatever else the disk holds.
  if (stored && *stored == to_text(file)) return {};
  return write(app_data_dir, file);
}

bool launched_from_ableton(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), FROM_ABLETON_ARGUMENT) != arguments.end();
}

}  // namespace tavrin::launch_with_ableton
