#include "NrsLock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "NrsLog.h"
#include "platform/clock.h"

void* CreateLockHandleInCpp() {
    return new (std::nothrow) std::mutex();
}

void* CreateRWLockHandleInCpp() {
    return new (std::nothrow) std::shared_mutex();
}

void* CreateEventHandleInCpp() {
    return new (std::nothrow) std::condition_variable();
}

void DestroyLockHandleInCpp(void* lock) {
    delete static_cast<std::mutex*>(lock);
}

void DestroyRWLockHandleInCpp(void* lock) {
    delete static_cast<std::shared_mutex*>(lock);
}

void DestroyEventHandleInCpp(void* event) {
    delete static_cast<std::condition_variable*>(event);
}

void LockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::mutex*>(lock)->lock();
}

bool TryLockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return false;
    }
    return static_cast<std::mutex*>(lock)->try_lock();
}

void UnLockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::mutex*>(lock)->unlock();
}

void RLockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::shared_mutex*>(lock)->lock_shared();
}

void UnLockRLockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::shared_mutex*>(lock)->unlock_shared();
}

void WLockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::shared_mutex*>(lock)->lock();
}

void UnLockWLockInCpp(void* lock) {
    if (!lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::shared_mutex*>(lock)->unlock();
}

void NotifyOneInCpp(void* event) {
    if (!event) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    static_cast<std::condition_variable*>(event)->notify_one();
}

void WaitInCpp(void* event, void* lock) {
    if (!event || !lock) {
        NRS_LOGE("invalid input paramter");
        return;
    }
    std::unique_lock<std::mutex> held(*static_cast<std::mutex*>(lock), std::adopt_lock);
    static_cast<std::condition_variable*>(event)->wait(held);
    held.release();
}

bool TimedWaitInCpp(void* event, void* lock, int64_t seconds) {
    if (!event || !lock) {
        NRS_LOGE("invalid input paramter");
        return false;
    }
    std::unique_lock<std::mutex> held(*static_cast<std::mutex*>(lock), std::adopt_lock);
    auto status = platform::clock::WaitFor(*static_cast<std::condition_variable*>(event), held,
                                           std::chrono::seconds(seconds));
    held.release();
    return status == std::cv_status::no_timeout;
}
