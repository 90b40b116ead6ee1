// Giving the memory that large blocks left free back to the system: glibc's
// allocator keeps it for later otherwise, per thread.
#pragma once

namespace base {

// Returns what the heap holds free to the system (malloc_trim).
void ReturnFreedMemory();

// glibc raises its mmap and trim thresholds after each large block it frees,
// up to 32 and 64 MiB: a thread's arena then keeps that much free at its top,
// which malloc_trim gives back only for the main arena. With one arena per
// thread, what large answers left behind grew with the count of CPUs. Fixed
// thresholds keep large blocks mapped on their own and arenas trimmed as they
// shrink. Set once per process, by the first call.
void KeepFreedMemoryReturnable();

}  // namespace base
