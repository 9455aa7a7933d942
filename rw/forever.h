// An object made on first use and never destroyed, kept in static storage
// instead of on the heap: every other static object's destructor may still
// use it, and a library unloaded with it leaves no block behind (nor does
// it while it holds none of its own, as an empty container or a lock).
// Constant-initialised and trivially destroyed itself.
#pragma once

#include <mutex>
#include <new>

template <typename T>
class RWForever {
 public:
  T& Get() {
    std::call_once(made_, [this] { new (storage_) T(); });
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  std::once_flag made_;
  alignas(T) unsigned char storage_[sizeof(T)];
};
