#include "core/libnotify.hpp"

namespace tavrin::libnotify {

const Api* api() {
  static const auto loaded = shared_library::load<Api>(
      "libnotify.so.4", [](void* library, Api& api) { return true TAVRIN_NOTIFY_FUNCTIONS(TAVRIN_FIND_FUNCTION); });
  return loaded ? &*loaded : nullptr;
}

}  // namespace tavrin::libnotify
