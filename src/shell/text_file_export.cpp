/*
 * Writes a text to a path that the grant callback accepts, and offers this as a command with
 * shell::save_path_granted as the callback. The grant is checked before the open, because O_TRUNC
 * empties an existing file at once. A failure after the open leaves the file with whatever was
 * written so far.
 */
#include "shell/text_file_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"
#include "core/command_error.hpp"
#include "shell/dialogs.hpp"

namespace tavrin::report_export {
namespace {

std::unexpected<std::string> failure(std::string_view detail, const std::string& path) {
  return std::unexpected(ctx_file(detail, WRITE_CODE, WRITE_ACTION, path));
}

}  // namespace

std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents,
                                                 const SaveGrant& granted) {
  // An empty std::function counts as no permission; testing it first also avoids the exception
  // that calling it would throw.
  if (path.empty() || !granted || !granted(std::filesystem::path(path))) return failure(NOT_CHOSEN, path);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(os_error_text(errno), path);
  size_t done = 0;
  while (done < contents.size()) {
    // write may accept fewer bytes than offered: if it takes 4 of 10, the next turn offers the
    // remaining 6 from offset 4.
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close can change errno, so the cause of the failure is kept first.
      int error = errno;
      ::close(fd);
      return failure(os_error_text(error), path);
    }
    done += static_cast<size_t>(n);
  }
  // The reply promises the file is on disk, so a failed flush is a failed save.
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    return failure(os_error_text(error), path);
  }
  // Some file systems report a write error only at close, so its result counts too.
  if (::close(fd) != 0) return failure(os_error_text(errno), path);
  return {};
}

void register_report_export_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("write_text_file", [](const nlohmann::json& args, commands::CommandEnv&) {
    auto path = commands::path_arg(args, "write_text_file", "path");
    if (!path) return commands::CommandResult(std::unexpected(path.error()));
    auto contents = commands::arg<std::string>(args, "write_text_file", "contents");
    if (!contents) return commands::CommandResult(std::unexpected(contents.error()));
    auto written = write_text_file(*path, *contents, shell::save_path_granted);
    if (!written) return commands::fail(written.error());
    return commands::ok_null();
  });
}

}  // namespace tavrin::report_export
