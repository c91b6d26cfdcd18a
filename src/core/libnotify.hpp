// libnotify, loaded with the first desktop notification (it brings GIO and an image library).
#pragma once

#include <libnotify/notify.h>

#include "core/shared_library.hpp"

namespace tavrin::libnotify {

#define TAVRIN_NOTIFY_FUNCTIONS(X)                                                                     \
  X(notify_is_initted) X(notify_init) X(notify_notification_new) X(notify_notification_set_hint_string) \
  X(notify_notification_add_action) X(notify_notification_show)

struct Api {
  TAVRIN_NOTIFY_FUNCTIONS(TAVRIN_FUNCTION_POINTER)
};

// The loaded functions, or null when libnotify could not be loaded. Safe from any thread.
const Api* api();

}  // namespace tavrin::libnotify
