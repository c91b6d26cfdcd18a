// Libraries the program loads on first use rather than at start: each one linked costs every
// start of the program and of tavrin-cli its mapping and relocation, with all its dependencies.
// An API is a table of function pointers named after the library's functions:
//   struct Api { TAVRIN_FUNCTIONS(TAVRIN_FUNCTION_POINTER) };
//   auto api = shared_library::load<Api>(NAME, [](void* library, Api& api) {
//     return true TAVRIN_FUNCTIONS(TAVRIN_FIND_FUNCTION); });
#pragma once

#include <dlfcn.h>

#include <optional>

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

// The library's table, filled by `find_all`; nothing when the library or a function is missing.
template <typename Api, typename FindAll>
std::optional<Api> load(const char* file_name, FindAll find_all) {
  Api api;
  void* library = nullptr;
  if (!open(file_name, library) || !find_all(library, api)) return std::nullopt;
  return api;
}

// `load` once per process (safe from any thread); null when it could not.
template <typename Api, typename FindAll>
const Api* load_once(const char* file_name, FindAll find_all) {
  static const std::optional<Api> loaded = load<Api>(file_name, find_all);
  return loaded ? &*loaded : nullptr;
}

}  // namespace tavrin::shared_library

#define TAVRIN_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
#define TAVRIN_FIND_FUNCTION(name) &&::tavrin::shared_library::find(library, #name, api.name)
