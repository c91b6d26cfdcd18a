/*
 * Keeps one on/off setting both in memory and on disk, and answers the commands that read and
 * change it, plus one that posts a desktop notification. Loading parses the file into the atomic
 * flag, and what cannot be read or parsed counts as off. Saving goes the other way: make the
 * folder, replace the file and only then set the flag, so memory does not run ahead of the disk.
 * The setting's handlers look the shared flag up on each call.
 */
#include "shell/close_to_tray.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "commands/args.hpp"
#include "core/command_error.hpp"
#include "shell/managed_state.hpp"
#include "shell/notifications.hpp"
#include "shell/platform_paths.hpp"
#include "core/private_paths.hpp"

namespace tavrin::close_to_tray {
namespace {

using commands::CommandEnv;
using commands::CommandResult;
using commands::json;

// Writes through a temporary file and a rename, so a failed write leaves the old setting intact.
std::expected<void, std::string> write_replacing(const std::filesystem::path& path, const std::string& text) {
  // The temporary name sits beside the target, close-to-tray.json.tmp next to close-to-tray.json,
  // so the rename stays within one directory.
  auto temporary = path;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_paths::PRIVATE_FILE_MODE);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  size_t written = 0;
  // A write may take fewer bytes than asked: if 10 of 26 go out, the next round starts at offset
  // 10 with 16 left.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is copied first, because close and unlink may overwrite it.
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(os_error_text(error));
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(error));
  }
  return {};
}

// Passes the failure of an argument lookup on unchanged as a command result. Call it only when
// `value` holds an error; reading error() of a successful one is undefined behaviour.
template <class T>
CommandResult need(std::expected<T, commands::CommandFailure>& value) {
  return std::unexpected(value.error());
}

}  // namespace

std::string settings_text(bool enabled) { return nlohmann::ordered_json{{"keep_in_tray", enabled}}.dump(2); }

// With exceptions turned off, bad JSON comes back as a discarded value instead of a throw. An
// empty object gives false, since an absent key means off, while a keep_in_tray of 1 is an error,
// as numbers are not converted.
std::expected<bool, std::string> parse_settings(std::string_view text) {
  auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string("not a settings object"));
  auto found = parsed.find("keep_in_tray");
  if (found == parsed.end()) return false;
  if (!found->is_boolean()) return std::unexpected(std::string("keep_in_tray is not a boolean"));
  return found->get<bool>();
}

void CloseToTray::load(CloseToTray& flag, const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / SETTINGS_FILE, std::ios::binary);
  bool value = false;
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    if (auto parsed = parse_settings(text.str())) value = *parsed;
  }
  // Stored even when false, so a load also clears a flag that was on. Relaxed order is enough, as
  // no other data is published through the flag.
  flag.enabled.store(value, std::memory_order_relaxed);
}

std::expected<void, std::string> CloseToTray::save(CloseToTray& flag, const std::filesystem::path& data_dir,
                                                   bool enabled) {
  std::error_code error = private_paths::create_private_directories(data_dir);
  if (error) return std::unexpected("Could not create the app data folder: " + os_error_text(error));
  if (auto written = write_replacing(data_dir / SETTINGS_FILE, settings_text(enabled)); !written)
    return std::unexpected("Could not save the setting: " + written.error());
  flag.enabled.store(enabled, std::memory_order_relaxed);
  return {};
}

void register_close_to_tray_commands(commands::Dispatcher& dispatcher) {
  dispatcher.add("get_keep_in_tray", [](const json&, CommandEnv&) -> CommandResult {
    auto flag = shell::managed<CloseToTray>("CloseToTray", "flag", "get_keep_in_tray");
    if (!flag) return commands::fail(flag.error());
    return commands::ok(json((*flag)->enabled.load(std::memory_order_relaxed)));
  });

  dispatcher.add("set_keep_in_tray", [](const json& args, CommandEnv&) -> CommandResult {
    auto flag = shell::managed<CloseToTray>("CloseToTray", "flag", "set_keep_in_tray");
    if (!flag) return commands::fail(flag.error());
    auto enabled = commands::arg<bool>(args, "set_keep_in_tray", "enabled");
    if (!enabled) return need(enabled);
    auto data_dir = shell::app_data_dir();
    // An empty folder has to stop here: joined with the file name it would give a relative path,
    // which resolves against the working directory.
    if (data_dir.empty())
      return commands::fail(CommandError::make("APP_DATA_DIR", "Finding Tavrin's settings folder",
                                               "the app data folder could not be resolved")
                                .text());
    if (auto saved = CloseToTray::save(**flag, data_dir, *enabled); !saved)
      return commands::fail(ctx(saved.error(), "SETTINGS_WRITE", "Saving the keep-in-tray setting"));
    return commands::ok(json(*enabled));
  });

  dispatcher.add("send_desktop_notification", [](const json& args, CommandEnv&) -> CommandResult {
    // The title is checked first, so a call lacking both arguments is refused for the title.
    auto title = commands::arg<std::string>(args, "send_desktop_notification", "title");
    if (!title) return need(title);
    auto body = commands::arg<std::string>(args, "send_desktop_notification", "body");
    if (!body) return need(body);
    if (auto posted = shell::post_notification(*title, *body, true); !posted)
      return commands::fail("Failed to show daily studio plan notification: " + posted.error());
    return commands::ok_null();
  });
}

}  // namespace tavrin::close_to_tray
