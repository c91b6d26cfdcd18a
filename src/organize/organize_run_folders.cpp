/*
 * Finds run folders by the shape of their names and reads or marks files inside them. is_run_id is
 * the gate: run_dir_for and recorded_runs both go through it before a name counts as a run.
 */
#include "organize/organize_run_folders.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/command_error.hpp"
#include "core/private_paths.hpp"
#include "core/regular_file.hpp"

#include "organize/organize_file_steps.hpp"
#include "organize/organize_journal.hpp"

namespace tavrin::organize_execute {

namespace fs = std::filesystem;

// Splits at the first dash, so "12-34" passes, while "12-", "-34" and "1-2-3" fail: a part is
// empty or holds something other than a digit.
bool is_run_id(std::string_view id) {
  auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto dash = id.find('-');
  return dash != std::string_view::npos && digits(id.substr(0, dash)) && digits(id.substr(dash + 1));
}

// Checks only the form of the id; the folder it returns may not exist.
std::expected<fs::path, std::string> run_dir_for(const fs::path& journal_root, std::string_view run_id) {
  if (!is_run_id(run_id)) return std::unexpected(std::string(NOT_A_RECORDED_RUN));
  return journal_root / std::string(run_id);
}

std::vector<std::string> recorded_runs(const fs::path& journal_root) {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(journal_root, ec);
  // A journal folder that can't be opened, such as one not made yet, counts as having no runs.
  if (ec) return ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (is_run_id(name) && path_exists(it->path() / JOURNAL_FILE)) ids.push_back(std::move(name));
  }
  // Text order, not number order: "10-1" comes before "9-1".
  std::sort(ids.begin(), ids.end());
  return ids;
}

void write_marker(const fs::path& run_dir, const char* name) {
  // Without O_TRUNC, a marker that is already there keeps its contents.
  int fd = ::open((run_dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, private_paths::PRIVATE_FILE_MODE);
  if (fd >= 0) ::close(fd);
}

std::expected<std::string, std::string> read_run_file(const fs::path& path) {
  auto file = regular_file::open_for_reading(path);
  if (!file) return std::unexpected(file.error().text);
  std::string bytes;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(file->get(), buffer, sizeof buffer);
    // A signal can interrupt a read before it delivers anything; that is no failure, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tavrin::organize_execute
