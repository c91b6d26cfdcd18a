// Lines for standard output, which the capture threads, command handlers and the logger share.
// Nobody waits for the output: lines are queued (bounded) and written by a thread of their own,
// so a terminal that is slow or a pipe nobody reads cannot hold the worker, capture or shutdown.
// What the queue cannot hold is dropped and counted, and the count is written once the output
// moves again; the log file is written apart and stays complete.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::shell {

inline constexpr std::size_t CONSOLE_QUEUE_BYTES = 4ull * 1024 * 1024;

// Queues `text` and a newline as one unit, so lines from other threads never land inside it
// (readers of the output parse it line by line).
void print_line(std::string_view text);
// Several lines at once (`text` ends in a newline): a busy trace writes thousands of lines a second.
void print_block(std::string_view text);

// From now on print_line writes to standard error: the command-line tool keeps standard output
// for the reply alone.
void print_lines_to_standard_error();

// Waits up to `limit` for the queued lines to be written (before the process ends).
void flush_console(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// Lines or blocks dropped so far because nobody took the output.
uint64_t dropped_console_writes();

}  // namespace tavrin::shell
