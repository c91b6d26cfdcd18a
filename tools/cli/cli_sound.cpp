// `tavrin-cli sound PATH`: prints the sound of one Live Set as JSON, or the reader's error
// text (exit 1). Reads through the same cache the Most Used screen uses.
#include <sys/stat.h>

#include <iostream>

#include "cli_subcommands.hpp"
#include "sets/als_sound.hpp"

namespace tavrin::cli {

int sound(const std::string& path) {
  uint64_t modified_ms = 0, size = 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    modified_ms = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    size = static_cast<uint64_t>(info.st_size);
  }
  auto result = als_sound::read_set_sound_cached(path, modified_ms, size);
  if (!result) {
    std::cout << result.error() << '\n';
    return 1;
  }
  std::cout << als_sound::to_json_text(**result, 2) << '\n';
  return 0;
}

}  // namespace tavrin::cli
