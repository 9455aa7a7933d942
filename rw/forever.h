// An object made on first use and never destroyed, kept in static storage
// instead of on the heap: every other static object's destructor may still
// use it, and a library unloaded with it leaves no block behind (nor does
// it while it holds none of its own, as an empty container or a lock).
// Constant-initialised and trivially destroyed itself.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

template <typename T>
class RWForever {
 public:
  T& Get() {
    // Once made, no call_once: the library's sets thread-local state on
    // every call, and the store lock is taken for every object a spooled
    // page walks.
    if (!made_.load(std::memory_order_acquire)) {
      std::call_once(once_, [this] {
        new (storage_) T();
        made_.store(true, std::memory_order_release);
      });
    }
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  std::atomic<bool> made_{false};
  std::once_flag once_;
  alignas(T) unsigned char storage_[sizeof(T)];
};
