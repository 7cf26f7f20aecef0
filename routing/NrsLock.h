// The thin wrapper layer through which the routing client reaches its synchronisation objects: each
// takes a handle, and a missing handle is logged and ignored. Timed waits run on the platform clock.
#pragma once

#include <cstdint>

void* CreateLockHandleInCpp();
void* CreateRWLockHandleInCpp();
void* CreateEventHandleInCpp();
void DestroyLockHandleInCpp(void* lock);
void DestroyRWLockHandleInCpp(void* lock);
void DestroyEventHandleInCpp(void* event);

void LockInCpp(void* lock);
// True when the lock was free and is now held.
bool TryLockInCpp(void* lock);
void UnLockInCpp(void* lock);
void RLockInCpp(void* lock);
void UnLockRLockInCpp(void* lock);
void WLockInCpp(void* lock);
void UnLockWLockInCpp(void* lock);

void NotifyOneInCpp(void* event);
// Both wait with lock held by the caller and hold it again on return.
void WaitInCpp(void* event, void* lock);
// True when woken, false when the seconds passed.
bool TimedWaitInCpp(void* event, void* lock, int64_t seconds);
