// Lines for standard output, which the capture threads, command handlers and the logger share.
#pragma once

#include <string_view>

namespace tavrin::shell {

// Writes `text` and a newline as one unit and flushes, so lines from other threads never land
// inside it (readers of the output parse it line by line).
void print_line(std::string_view text);
// Several lines at once (`text` ends in a newline), flushed once: a busy trace writes thousands
// of lines a second.
void print_block(std::string_view text);

// From now on print_line writes to standard error: the command-line tool keeps standard output
// for the reply alone.
void print_lines_to_standard_error();

}  // namespace tavrin::shell
