/*
 * Opens the library under the app data folder and prints where it is, or writes the error to
 * stderr and returns 1.
 */
#include "run.hpp"

#include <cstdio>

#include "app_state.hpp"
#include "library_setup.hpp"
#include "shell/platform_paths.hpp"

namespace tavrin {

int run(int, char**) {
  AppState app;
  auto library = open_library(app, shell::app_data_dir());
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    return 1;
  }
  std::printf("Tavrin Studio library ready at %s\n", library->c_str());
  return 0;
}

}  // namespace tavrin
