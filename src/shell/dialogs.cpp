/*
 * Sends file pickers and the second-copy question to an installed hook if there is one, otherwise
 * to the desktop window. Beside that it keeps a mutex-guarded set of granted save paths. Paths are
 * normalised both when stored and when queried, so different spellings of one file match.
 */
#include "shell/dialogs.hpp"

#include <mutex>
#include <set>

#include "shell/desktop.hpp"

namespace tavrin::shell {
namespace {

std::mutex granted_mutex;
std::set<std::filesystem::path> granted;
bool every_path_granted = false;
DialogHooks hooks;

// weakly_canonical accepts a tail that does not exist yet, as for a file about to be saved: with
// /tmp a plain directory, /tmp/./new.wav gives /tmp/new.wav.
std::filesystem::path normal_form(const std::filesystem::path& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
  return absolute.lexically_normal();
}

}  // namespace

void remember_save_path(const std::filesystem::path& path) {
  std::lock_guard lock(granted_mutex);
  granted.insert(normal_form(path));
}

bool save_path_granted(const std::filesystem::path& path) {
  std::lock_guard lock(granted_mutex);
  return every_path_granted || granted.contains(normal_form(path));
}

void grant_every_save_path() {
  std::lock_guard lock(granted_mutex);
  every_path_granted = true;
}

void set_dialog_hooks(DialogHooks new_hooks) { hooks = std::move(new_hooks); }
const DialogHooks& dialog_hooks() { return hooks; }

void show_file_dialog(const DialogOptions& options, std::function<void(DialogAnswer)> done) {
  if (hooks.file_dialog) {
    auto answer = hooks.file_dialog(options);
    // Only the first path of a save answer is granted; a cancelled or empty answer grants nothing.
    // This must come before the move below gives the answer away, and it lets the callback find
    // the path already granted.
    if (answer && options.save && !answer->empty()) remember_save_path(answer->front());
    done(std::move(answer));
    return;
  }
  // Without a window there is no one to ask: the same as a cancelled picker.
  if (auto* window = desktop()) return window->show_file_dialog(options, std::move(done));
  done(std::nullopt);
}

bool ask_second_instance() {
  if (hooks.second_instance) return hooks.second_instance();
  // Without a window there is no one to ask: this copy opens anyway.
  auto* window = desktop();
  return !window || window->ask_second_instance();
}

}  // namespace tavrin::shell
