#include "core/libgio.hpp"

namespace tavrin::libgio {

const Api* api() {
  static const auto loaded = shared_library::load<Api>(
      "libgio-2.0.so.0", [](void* library, Api& api) { return true TAVRIN_GIO_FUNCTIONS(TAVRIN_FIND_FUNCTION); });
  return loaded ? &*loaded : nullptr;
}

}  // namespace tavrin::libgio
