/*
 * Fills libnotify's function table the same way, from its own function list.
 */
#include "core/libnotify.hpp"

namespace tavrin::libnotify {

const Api* api() {
  return shared_library::load_once<Api>(
      "libnotify.so.4", [](void* library, Api& api) { return true TAVRIN_NOTIFY_FUNCTIONS(TAVRIN_FIND_FUNCTION); });
}

}  // namespace tavrin::libnotify
