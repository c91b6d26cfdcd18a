/*
 * Builds GTK dialogs from the shell's options and turns the user's response into a plain answer.
 * The file picker is asynchronous: show_native_file_dialog returns once the picker is shown, and a
 * heap-allocated PendingDialog carries the callback until on_response consumes it. The
 * second-instance question instead runs its own nested loop and returns the choice directly.
 */
#include "shell/native_dialogs.hpp"

#include <gtk/gtk.h>

#include "shell/window.hpp"

namespace tavrin::shell {
namespace {

// Owns the reference from gtk_file_chooser_native_new, which no GTK parent holds, and a copy of
// the options, since the caller's may be gone by the time the user answers.
struct PendingDialog {
  GtkFileChooserNative* chooser;
  DialogOptions options;
  std::function<void(DialogAnswer)> done;
};

// Runs once per picker, as it frees `pending`. Any response but accept leaves the answer empty,
// and so does an accept that yields no local file names.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // GTK hands over both the list and its strings, so each name is freed after copying and the
    // list cells afterwards.
    for (GSList* item = files; item; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    if (!paths.empty()) answer = std::move(paths);
  }
  if (answer && pending->options.save) remember_save_path(answer->front());
  // The callback is moved out before `pending` is deleted and called last, so it may open another
  // dialog with nothing of this one left.
  auto done = std::move(pending->done);
  g_object_unref(pending->chooser);
  delete pending;
  done(std::move(answer));
}

}  // namespace

void show_native_file_dialog(const DialogOptions& options, std::function<void(DialogAnswer)> done) {
  // Save takes precedence over directory when both are set.
  GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title;
  if (title.empty()) title = options.save ? "Save" : options.directory ? "Choose a folder" : "Open";
  auto* chooser = gtk_file_chooser_native_new(title.c_str(), main_window(), action, nullptr, nullptr);
  auto* as_chooser = GTK_FILE_CHOOSER(chooser);
  // GTK does not allow multiple selection in save mode, so the option is dropped there.
  gtk_file_chooser_set_select_multiple(as_chooser, options.multiple && !options.save);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // Extensions come without a dot: "wav" becomes the pattern "*.wav".
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(as_chooser, gtk_filter);
  }
  // An existing folder is opened in any mode. Otherwise, saving to /tmp/out/mix.wav starts in
  // /tmp/out with "mix.wav" filled in, or fills in just the name if /tmp/out is missing. Opening
  // preselects an existing file and ignores a missing one.
  if (options.default_path && !options.default_path->empty()) {
    std::filesystem::path wanted(*options.default_path);
    std::error_code ignored;
    if (std::filesystem::is_directory(wanted, ignored)) {
      gtk_file_chooser_set_current_folder(as_chooser, wanted.c_str());
    } else if (options.save) {
      if (wanted.has_parent_path() && std::filesystem::is_directory(wanted.parent_path(), ignored))
        gtk_file_chooser_set_current_folder(as_chooser, wanted.parent_path().c_str());
      gtk_file_chooser_set_current_name(as_chooser, wanted.filename().c_str());
    } else if (std::filesystem::exists(wanted, ignored)) {
      gtk_file_chooser_set_filename(as_chooser, wanted.c_str());
    }
  }
  auto* pending = new PendingDialog{chooser, options, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

bool ask_native_second_instance() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                             "Tavrin is already running");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Tavrin is already running and recording from Ableton.\n\n"
      "Opening another window is fine for looking back at history, but it records nothing itself: "
      "only the first Tavrin receives from Ableton.\n\n"
      "To record here instead, quit the other Tavrin from the system tray first. Closing its window only hides it.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Tavrin is already running");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Open anyway", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Closing the dialog without a button gives another response code and so counts as "Quit". The
  // dialog outlives the run and has to be destroyed explicitly.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

}  // namespace tavrin::shell
