// GIO, loaded the first time something is opened with the user's default application or shown in
// the file manager; nothing else in the program needs it (the window brings its own).
#pragma once

#include <gio/gio.h>

#include "core/shared_library.hpp"

namespace tavrin::libgio {

#define TAVRIN_GIO_FUNCTIONS(X)                                                          \
  X(g_app_info_launch_default_for_uri) X(g_file_new_for_path) X(g_file_get_uri) X(g_bus_get_sync) \
  X(g_dbus_connection_call_sync)

struct Api {
  TAVRIN_GIO_FUNCTIONS(TAVRIN_FUNCTION_POINTER)
};

// The loaded functions, or null when GIO could not be loaded. Safe from any thread.
const Api* api();

}  // namespace tavrin::libgio
