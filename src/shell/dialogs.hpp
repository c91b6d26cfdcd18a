// Native file and folder pickers for the interface (GtkFileChooserNative), the record of save
// paths handed out during this run, and the hooks through which test programs answer dialogs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  bool save = false;
  std::string title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
};

// nullopt: the user cancelled. Otherwise one path (or several with `multiple`).
using DialogAnswer = std::optional<std::vector<std::string>>;

// Shows the picker on the main thread (call it there) and answers asynchronously.
void show_file_dialog(const DialogOptions& options, std::function<void(DialogAnswer)> done);

// The save dialog remembers what it handed out, so that writing files can be limited to paths
// the user chose in this run.
void remember_save_path(const std::filesystem::path& path);
bool save_path_granted(const std::filesystem::path& path);
inline constexpr const char* SAVE_PATH_NOT_CHOSEN =
    "Tavrin saves only to a file you chose in its save dialog. Choose where to save it again.";
// For tavrin-cli only, a local user's own tool: it may write wherever its user names.
void grant_every_save_path();

// Test programs answer dialogs without a human; the shipped program never sets these.
struct DialogHooks {
  std::function<DialogAnswer(const DialogOptions&)> file_dialog;
  // true: "Open anyway", false: "Quit".
  std::function<bool()> second_instance;
};
void set_dialog_hooks(DialogHooks hooks);
const DialogHooks& dialog_hooks();

// The blocking warning shown when another copy owns the capture port; true for "Open anyway".
bool ask_second_instance();

}  // namespace tavrin::shell
