// Comparisons and hashes that recurse into the objects a collection or a
// pair holds stop at a fixed depth, so that a cycle in restored data (a pair
// that is its own key, a list that holds itself) cannot exhaust the stack.
#pragma once

#include <cstdint>

class RWNestingGuard {
 public:
  static constexpr uint32_t kLimit = 64;
  RWNestingGuard() { ++depth_; }
  ~RWNestingGuard() { --depth_; }
  RWNestingGuard(const RWNestingGuard&) = delete;
  RWNestingGuard& operator=(const RWNestingGuard&) = delete;
  // True when this level lies beyond the limit: answer neutrally and stop.
  bool TooDeep() const { return depth_ > kLimit; }

 private:
  static inline thread_local uint32_t depth_ = 0;
};
