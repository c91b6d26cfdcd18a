// Trace lines of the capture threads, written to standard output by a thread of their own.
// Capture never waits for the output: when it cannot keep up (a slow terminal, a pipe nobody
// reads), lines beyond the queue's bounds are dropped and counted, and the count is written
// once the output moves again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::shell {

inline constexpr std::size_t TRACE_QUEUE_LINES = 8'192;
inline constexpr std::size_t TRACE_QUEUE_BYTES = 8ull * 1024 * 1024;
// While lines keep coming, they are written at most once in this long (the longest a line waits).
inline constexpr std::chrono::milliseconds TRACE_STREAMING_GATHER{100};

// Queues one line (without its newline); never blocks on the output.
void trace_line(std::string_view text);
// Queues a line that ends in `value`'s compact JSON text. The text is made by the writer thread:
// the thread that queues it (capture's receiving thread) pays for neither the text nor freeing
// the value. Nobody may change the value once it is queued.
void trace_line_ending_in(std::string_view head, std::shared_ptr<const nlohmann::json> value);

// Lines dropped so far because the output could not keep up.
uint64_t dropped_trace_lines();

// Waits up to `limit` for the queued lines, then up to `limit` for standard output, to be written
// (before the process ends).
void flush_trace_lines(std::chrono::milliseconds limit = std::chrono::milliseconds(1'000));

}  // namespace tavrin::shell
