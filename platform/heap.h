#pragma once
// The heap of a long-running host of many threads. glibc's allocator gives threads that allocate
// at once arenas of their own (up to eight per processor) and keeps what was freed in each for
// its next use, so a hundred workers leave the peak of every one of them held long after: the
// arenas are bounded, blocks of a large answer come from the system and go back to it, and what
// lies free is handed back now and then.
#include <cstdint>

namespace bvk {

// Before the threads are made.
void BoundHeapArenas();

// Hands the free pages of every arena back to the system, at most once every `intervalMs` of all
// the callers together (the others return at once); true when this call did.
bool TrimHeapNowAndThen(int64_t intervalMs = 1000);

}  // namespace bvk
