#include "core/libgio.hpp"

#include <optional>

namespace tavrin::libgio {

const Api* api() {
  static const std::optional<Api> loaded = []() -> std::optional<Api> {
    Api api;
    void* library = nullptr;
    bool complete = shared_library::open("libgio-2.0.so.0", library) TAVRIN_GIO_FUNCTIONS(TAVRIN_FIND_FUNCTION);
    return complete ? std::optional<Api>(api) : std::nullopt;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace tavrin::libgio
