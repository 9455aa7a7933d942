#include "rw/lazylock.h"

// Weak: the kernel-mode library replaces both.
__attribute__((weak)) void RWLazyLock::Acquire() { mutex_.lock(); }
__attribute__((weak)) void RWLazyLock::Release() { mutex_.unlock(); }
