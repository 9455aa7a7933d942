/*
 * Gives a lazy lock its engine semaphore on the first acquire and deletes the semaphores at exit.
 * MakeSemaphore pushes the lock onto a global list by atomic exchange, and KMCloseLazyLocks
 * detaches that whole list and walks it. The list holds pointers to the locks themselves, so a
 * lock must stay in memory while it is linked.
 */
#include "kmode/kmlazylock.h"

#include "kmode/kmruntime.h"

namespace {

// The locks whose semaphores were made, newest first.
std::atomic<RWLazyLock*> g_madeLocks{nullptr};

HSEMAPHORE SemaphoreOf(RWLazyLock& lock) {
  return static_cast<HSEMAPHORE>(lock.Kernel().semaphore.load(std::memory_order_acquire));
}

// Two threads may meet a lock's first use: one semaphore is kept, the
// other deleted.
HSEMAPHORE MakeSemaphore(RWLazyLock& lock) {
  RWLazyLock::KernelState& state = lock.Kernel();
  HSEMAPHORE made = EngCreateSemaphore();
  if (!made) return nullptr;
  void* expected = nullptr;
  // The losing thread finds the winner's semaphore in expected and returns before the list is
  // touched, so the lock is linked once.
  if (!state.semaphore.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    EngDeleteSemaphore(made);
    return static_cast<HSEMAPHORE>(expected);
  }
  state.next = g_madeLocks.load(std::memory_order_relaxed);
  while (!g_madeLocks.compare_exchange_weak(state.next, &lock, std::memory_order_release,
                                            std::memory_order_relaxed)) {
  }
  state.initialised.store(1, std::memory_order_release);
  return made;
}

}  // namespace

void KMLazyLockAcquire(RWLazyLock& lock) {
  HSEMAPHORE semaphore = SemaphoreOf(lock);
  if (!semaphore) semaphore = MakeSemaphore(lock);
  if (semaphore) EngAcquireSemaphore(semaphore);
}

void KMLazyLockRelease(RWLazyLock& lock) {
  if (HSEMAPHORE semaphore = SemaphoreOf(lock)) EngReleaseSemaphore(semaphore);
}

void KMCloseLazyLocks() {
  for (RWLazyLock* lock = g_madeLocks.exchange(nullptr, std::memory_order_acq_rel); lock;) {
    RWLazyLock::KernelState& state = lock->Kernel();
    // The link is read before it is cleared; a lock used again later is linked anew through the
    // same field.
    RWLazyLock* next = state.next;
    state.next = nullptr;
    if (state.initialised.exchange(0, std::memory_order_acq_rel))
      EngDeleteSemaphore(static_cast<HSEMAPHORE>(state.semaphore.exchange(nullptr, std::memory_order_acq_rel)));
    lock = next;
  }
}

void KMOpenLazyLocks() { KMAtExit(&KMCloseLazyLocks); }
