/*
 * Thin wrappers over a POSIX mutex. Only Unlock checks its result, reporting a nonzero one through
 * the safe assertion.
 */
#include "core/common/mutex.h"

#include "core/common/safe_assert.h"

void Mutex::Lock() noexcept { pthread_mutex_lock(&mutex_); }

void Mutex::Unlock() noexcept {
    int ret = pthread_mutex_unlock(&mutex_);
    if (ret != 0)
        SafeAssertFailed("ret == 0 && \"Probably unlock from non-owner thread!\"", "core/common/unix/mutex_unix", 51);
}

void Mutex::Destroy() noexcept { pthread_mutex_destroy(&mutex_); }
