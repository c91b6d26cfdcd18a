/*
 * Wraps dlopen and dlsym, turning a null result into a printed message and false.
 */
#include "core/shared_library.hpp"

#include <cstdio>

namespace tavrin::shared_library {

bool open(const char* file_name, void*& library) {
  // RTLD_NOW binds undefined functions here, so an unresolved one fails the open, not a later
  // call.
  library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "Tavrin Studio: could not load %s: %s\n", file_name, dlerror());
  return library != nullptr;
}

bool find_symbol(void* library, const char* name, void*& symbol) {
  symbol = dlsym(library, name);
  if (!symbol) std::fprintf(stderr, "Tavrin Studio: the loaded library lacks %s\n", name);
  return symbol != nullptr;
}

}  // namespace tavrin::shared_library
