#include "shell/console.hpp"

#include <cstdio>

namespace tavrin::shell {

void print_line(std::string_view text) {
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

}  // namespace tavrin::shell
