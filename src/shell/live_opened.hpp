// The process-wide slot that the capture side calls when the control surface reports that Live
// has just opened. Start-up fills it once; a later registration is dropped.
#pragma once

#include <functional>

namespace tavrin::shell {

void set_ableton_opened(std::function<void()> callback);
// Calls the registered callback, if any (any thread).
void notify_ableton_opened();
// Empties the slot so that the next registration takes; tests use it to start from a clean slot.
void reset_ableton_opened();

}  // namespace tavrin::shell
