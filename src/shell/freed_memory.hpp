// Giving memory back to the system after large replies. The window library, which compiles the
// window's door apart from the program, takes these from the program.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace tavrin::shell {

// A reply (or an event stream's queue) this large leaves enough freed memory behind to give back.
inline constexpr std::size_t LARGE_REPLY_BYTES = std::size_t{1} << 20;

// Called once a reply of `bytes` is freed, on any thread. glibc keeps the free pages of every
// thread's heap: making a page of a take (~7 MB of text from many small blocks on a pool thread)
// leaves tens of MB there that the next reply, made on another thread, does not reuse. This only
// asks for them to be given back: giving back walks every heap under the allocator's locks, and
// done on a reply thread it held the capture writer's allocations up for half a second.
void give_back_freed_memory(std::size_t bytes);

// Gives back what was asked for since the last call, if anything; true when it did. Called from
// one place: the worker of derived data, while capture is idle.
bool give_back_if_asked();

// At start-up. Every block of LARGE_REPLY_BYTES or more gets a mapping of its own, returned whole
// when it is freed. glibc otherwise raises its mapping threshold to the largest block freed so far,
// after which replies of several MB (a take's pages, bundles, built on pool threads) come from the
// threads' heaps, which keep their pages: half a minute of capture beside the page's edit counter
// grew the program by ~190 MiB that way.
inline void map_large_blocks_apart() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_REPLY_BYTES)); }

}  // namespace tavrin::shell
