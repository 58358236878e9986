// Handing freed memory back to the system: the one place that knows how.
// glibc and the Windows C runtime keep freed pages with the process, so the
// program's memory would stay at the peak of a big parse or a dropped model
// until the next one. GiveBackMemory is safe from any thread.
#pragma once

namespace veltrano {

// Returns what the allocator holds free to the system, where the C library
// keeps it (glibc, Windows); does nothing elsewhere.
void GiveBackMemory();

// Fixes glibc's thresholds for mapping and trimming at 2 MiB, once at start.
// A big library's buffers (the file, its decoding, an import's lists) come
// and go by tens of megabytes. glibc raises its thresholds with the first
// big buffer freed, and from then on keeps for good what later ones leave at
// the top of a thread's heap, where trimming does not reach; fixed
// thresholds hand such memory back when it is freed. Does nothing elsewhere.
void FixAllocatorThresholds();

}  // namespace veltrano
