/*
 * Fills GIO's function table through the shared loader, by the library's versioned name.
 */
#include "core/libgio.hpp"

namespace tavrin::libgio {

const Api* api() {
  return shared_library::load_once<Api>(
      "libgio-2.0.so.0", [](void* library, Api& api) { return true TAVRIN_GIO_FUNCTIONS(TAVRIN_FIND_FUNCTION); });
}

}  // namespace tavrin::libgio
