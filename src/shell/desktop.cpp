#include "shell/desktop.hpp"

#include <dlfcn.h>

#include "shell/platform_paths.hpp"

namespace tavrin::shell {
namespace {

const Desktop* loaded = nullptr;

}  // namespace

std::expected<const Desktop*, std::string> load_desktop() {
  if (loaded) return loaded;
  auto library = executable_path().parent_path() / WINDOW_LIBRARY;
  // Every symbol is bound now: a library that does not fit this program fails here, by name.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string("cannot load ") + library.string() + ": " + dlerror());
  auto entry = reinterpret_cast<const Desktop* (*)()>(dlsym(handle, DESKTOP_ENTRY));
  if (!entry) return std::unexpected(library.string() + " has no " + DESKTOP_ENTRY + " table");
  loaded = entry();
  return loaded;
}

const Desktop* desktop() { return loaded; }

}  // namespace tavrin::shell
