// Libraries the program loads on first use rather than at start: each one linked costs every
// start of the program and of tavrin-cli its mapping and relocation, with all its dependencies.
// An API is a table of function pointers named after the library's functions:
//   struct Api { TAVRIN_FUNCTIONS(TAVRIN_FUNCTION_POINTER) };
//   bool complete = shared_library::open(NAME, library) TAVRIN_FUNCTIONS(TAVRIN_FIND_FUNCTION);
#pragma once

#include <dlfcn.h>

namespace tavrin::shared_library {

// Opens the library by its versioned file name into `library`; says why on standard error and
// answers false when it cannot.
bool open(const char* file_name, void*& library);

// Finds one function; says which is missing on standard error and answers false when it is.
bool find_symbol(void* library, const char* name, void*& symbol);

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  void* symbol = nullptr;
  if (!find_symbol(library, name, symbol)) return false;
  function = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace tavrin::shared_library

#define TAVRIN_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
#define TAVRIN_FIND_FUNCTION(name) &&::tavrin::shared_library::find(library, #name, api.name)
