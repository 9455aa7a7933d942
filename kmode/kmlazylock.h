// The object library's lazy locks in the kernel-mode library: each is an
// engine semaphore, made on its first use and deleted by the runtime's
// exit table. libZKGR2.so routes RWLazyLock's operations here
// (kmode/zkgr2_lock_exports.cpp).
#pragma once

#include <cstddef>

#include "rw/lazylock.h"

// Makes the lock's semaphore on first use, then holds it. When the engine
// cannot make one the lock holds nothing.
void KMLazyLockAcquire(RWLazyLock& lock);
void KMLazyLockRelease(RWLazyLock& lock);
// Deletes the semaphore of every lock made so far and clears their flags:
// a lock used afterwards makes its semaphore again.
void KMCloseLazyLocks();
// An image initialiser: registers KMCloseLazyLocks with the exit table.
void KMOpenLazyLocks();
