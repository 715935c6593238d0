// A lock for the kernel's tables: the thread library's mutex, which race
// checkers know, behind lock() and unlock() for std::lock_guard. std::mutex
// would do the same, but its error path is in the C++ runtime, and the
// kernel then needs libstdc++ loaded in every process that uses it.
#pragma once

#include <pthread.h>

struct PlainLock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
};
