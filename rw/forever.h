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
    // Made once: later uses only look at the flag. call_once itself would
    // set the library's thread-local callable at every use, a lookup of
    // another module's thread-local storage each time.
    if (!made_.load(std::memory_order_acquire)) Make();
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  void Make() {
    std::call_once(once_, [this] {
      new (storage_) T();
      made_.store(true, std::memory_order_release);
    });
  }

  std::atomic<bool> made_{false};
  std::once_flag once_;
  alignas(T) unsigned char storage_[sizeof(T)];
};
