#pragma once
// The program's lock: a recursive POSIX mutex initialised in place, so that
// process-wide objects can hold one from the moment the program is loaded.
#include <pthread.h>

#include "core/common/non_copyable.h"

class Mutex : private Common::NonCopyable {
public:
    Mutex() noexcept = default;
    ~Mutex() { Destroy(); }

    void Lock() noexcept;
    // A failed unlock (typically by a thread that does not hold the mutex) is
    // reported through the safe assertion; the caller goes on.
    void Unlock() noexcept;
    void Destroy() noexcept;

    pthread_mutex_t* Native() noexcept { return &mutex_; }

private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// Scoped holder of a Mutex.
class MutexLock : private Common::NonCopyable {
public:
    explicit MutexLock(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() { mutex_.Unlock(); }

private:
    Mutex& mutex_;
};
