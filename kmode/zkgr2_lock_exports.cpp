// The object library's lazy locks in libZKGR2.so: engine semaphores
// (kmode/kmlazylock.cpp) in place of the mutex of rw/lazylock.cpp.
// Compiled into libZKGR2.so alone.
#include "kmode/kmlazylock.h"

void RWLazyLock::Acquire() { KMLazyLockAcquire(*this); }
void RWLazyLock::Release() { KMLazyLockRelease(*this); }
