#include "shell/console.hpp"

#include <atomic>
#include <cstdio>

namespace tavrin::shell {
namespace {

std::atomic<bool> lines_to_stderr{false};

}  // namespace

void print_line(std::string_view text) {
  FILE* out = lines_to_stderr.load(std::memory_order_relaxed) ? stderr : stdout;
  ::flockfile(out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  ::funlockfile(out);
}

void print_block(std::string_view text) {
  FILE* out = lines_to_stderr.load(std::memory_order_relaxed) ? stderr : stdout;
  ::flockfile(out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  ::funlockfile(out);
}

void print_lines_to_standard_error() { lines_to_stderr.store(true, std::memory_order_relaxed); }

}  // namespace tavrin::shell
