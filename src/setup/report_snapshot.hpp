// The window screenshot a problem report may carry: taken on the main thread, awaited for a
// bounded time off it, tested, and held in one process-wide slot that report sending reads.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tavrin::report_snapshot {

inline constexpr size_t MAX_BYTES = 8'000'000;
inline constexpr std::chrono::milliseconds CAPTURE_WAIT{4000};

// JPEG bytes, or a failure text for the producer.
using CaptureResult = std::expected<std::string, std::string>;
// Hands over the one result of a capture; from any thread, any number of copies. Once the wait
// is over, a result is dropped; when every copy is gone unused, the wait ends at once.
using Deliver = std::function<void(CaptureResult)>;
// Starts a capture that will call `deliver` (or never answer); an error when the window cannot be reached.
using StartCapture = std::function<std::expected<void, std::string>(Deliver deliver)>;

// The bytes when they look like a JPEG within the size cap, else the failure text.
std::expected<std::string, std::string> accept(std::string bytes);

// The slot: replaced whole, read as a copy.
void set_shown(std::optional<std::string> bytes);
std::optional<std::string> shown();

// Empties the slot, starts the capture, waits at most `wait` for it, and holds what is accepted.
// Call it from a worker: the capture itself needs the main thread free.
std::expected<std::string, std::string> capture_report_snapshot(const StartCapture& start,
                                                                std::chrono::milliseconds wait = CAPTURE_WAIT);

}  // namespace tavrin::report_snapshot
