// Handing freed memory back to the system: the one place that knows how.
// glibc and the Windows C runtime keep freed pages with the process, so the
// program's memory would stay at the peak of a big parse or a dropped model
// until the next one. Safe from any thread.
#pragma once

namespace veltrano {

// Returns what the allocator holds free to the system, where the C library
// keeps it (glibc, Windows); does nothing elsewhere.
void GiveBackMemory();

}  // namespace veltrano
