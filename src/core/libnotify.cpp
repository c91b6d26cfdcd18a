#include "core/libnotify.hpp"

#include <optional>

namespace tavrin::libnotify {

const Api* api() {
  static const std::optional<Api> loaded = []() -> std::optional<Api> {
    Api api;
    void* library = nullptr;
    bool complete = shared_library::open("libnotify.so.4", library) TAVRIN_NOTIFY_FUNCTIONS(TAVRIN_FIND_FUNCTION);
    return complete ? std::optional<Api>(api) : std::nullopt;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace tavrin::libnotify
