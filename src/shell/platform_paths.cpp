/*
 * Works out per-user folders from the environment; the home folder falls back to the password
 * database and then to "/", and the XDG folders are only composed as paths, not created.
 */
#include "shell/platform_paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tavrin::shell {
namespace {

// An unset, empty or relative variable gives the fallback under the home folder: with
// HOME=/home/u, XDG_DATA_HOME=data yields /home/u/.local/share.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative values.
  if (value && *value && value[0] == '/') return value;
  return home_dir() / fallback;
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / APP_IDENTIFIER; }

std::filesystem::path log_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state") / APP_IDENTIFIER / "logs"; }

}  // namespace tavrin::shell
