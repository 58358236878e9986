/*
 * Forwards SharedMutex's operations to the Windows SRW lock calls, so that its header can do
 * without windows.h.
 */
#include <windows.h>

#include "internal/base/shared_mutex.h"

namespace veltrano {

// Srw casts the pointer member to the lock, so a size mismatch must stop the build.
static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
PSRWLOCK Srw(void** p) { return reinterpret_cast<PSRWLOCK>(p); }
}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(&srw_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&srw_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(&srw_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(&srw_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(&srw_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(&srw_)); }

}  // namespace veltrano
