// Large blocks of fresh memory made ready on several threads before one thread fills them: on a
// virtual machine a page's first touch can cost tens of microseconds (the host's work), and one
// thread's first touches come one after another, where several threads' overlap. Huge pages are
// not asked for: where the guest hands its free 2 MiB blocks back to the host (free page
// reporting), a huge page is always one the host must find again: a long take's first Report took
// 1–3.5 s with them, 0.4 s without.
#pragma once

#include <cstddef>

namespace tavrin {

// Touches the pages of bytes [from, to) of `block` on this thread, with a write that leaves each
// byte as it was (a read first would fault the page twice).
void touch_pages(void* block, std::size_t from, std::size_t to);

// Touches every page of [at, at + bytes) with a write that leaves its byte as it was, on every
// processor (at most eight); a block under a few MiB is left to its filler.
void ready_pages(void* at, std::size_t bytes);

}  // namespace tavrin
