// The window's own dialogs: GtkFileChooserNative pickers and the "already running" warning.
// Part of the window library; the core reaches them through the desktop seam. Main thread only.
#pragma once

#include <functional>

#include "shell/dialogs.hpp"

namespace tavrin::shell {

// A save path the user picked is remembered before `done` runs.
void show_native_file_dialog(const DialogOptions& options, std::function<void(DialogAnswer)> done);

// Blocks until answered; true for "Open anyway".
bool ask_native_second_instance();

}  // namespace tavrin::shell
