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

void print_lines(std::span<const std::string> lines) {
  FILE* out = lines_to_stderr.load(std::memory_order_relaxed) ? stderr : stdout;
  // One block, so that a long batch leaves in a few large writes rather than one per buffer.
  size_t size = 0;
  for (const auto& text : lines) size += text.size() + 1;
  std::string block;
  block.reserve(size);
  for (const auto& text : lines) {
    block += text;
    block += '\n';
  }
  ::flockfile(out);
  std::fwrite(block.data(), 1, block.size(), out);
  std::fflush(out);
  ::funlockfile(out);
}

void print_lines_to_standard_error() { lines_to_stderr.store(true, std::memory_order_relaxed); }

}  // namespace tavrin::shell
