// RWLazyLock and the share-count functions every reference count of the
// system is changed through. Counts are signed 32-bit "holders minus one";
// they change atomically, so the lock a caller names is only kept for the
// code that needs a real lock (the factory, lazily made objects).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// A static object of its user, never on the heap or the stack: the
// kernel-mode library keeps a list of the locks it made semaphores for.
class RWLazyLock {
 public:
  constexpr RWLazyLock() = default;
  RWLazyLock(const RWLazyLock&) = delete;
  RWLazyLock& operator=(const RWLazyLock&) = delete;
  // Over the mutex here (defined weak in rw/lazylock.cpp); the kernel-mode
  // library links its own over an engine semaphore made on first use
  // (kmode/zkgr2_lock_exports.cpp).
  void Acquire();
  void Release();

  // What the kernel-mode form keeps: the semaphore (null until made), the
  // flag that says it was made, and the link of the list of locks made, so
  // that the library's shutdown deletes every one.
  struct KernelState {
    std::atomic<void*> semaphore{nullptr};
    std::atomic<uint32_t> initialised{0};
    RWLazyLock* next = nullptr;
  };
  KernelState& Kernel() { return kernel_; }

 private:
  std::mutex mutex_;
  KernelState kernel_;
};

class RWLazyLockGuard {
 public:
  explicit RWLazyLockGuard(RWLazyLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~RWLazyLockGuard() { lock_.Release(); }
  RWLazyLockGuard(const RWLazyLockGuard&) = delete;
  RWLazyLockGuard& operator=(const RWLazyLockGuard&) = delete;

 private:
  RWLazyLock& lock_;
};

// Adds one holder.
inline void IncrementShareCount(int32_t& count, RWLazyLock&) {
  std::atomic_ref<int32_t>(count).fetch_add(1, std::memory_order_relaxed);
}

// Drops one holder and answers the value before the change: the caller
// frees the object when that value was 0.
inline int32_t DecrementShareCount(int32_t& count, RWLazyLock&) {
  return std::atomic_ref<int32_t>(count).fetch_sub(1, std::memory_order_acq_rel);
}

inline int32_t ReadShareCount(const int32_t& count) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(count)).load(std::memory_order_acquire);
}
