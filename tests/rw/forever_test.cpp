/*
 * Checks that eight threads racing to the first Get on one RWForever receive the same object,
 * built once. A global count of constructions and the value each thread reads carry the evidence
 * to the checks made after the joins.
 */
#include "rw/forever.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
namespace forever_test {

std::atomic<int> g_made{0};

struct Made {
  Made() : order(++g_made) {}
  int order;
  int value = 42;
};

// Threads that first use the object at once get the one object, made once
// and whole.
TEST(RWForever, MadeOnceForThreadsAtOnce) {
  static RWForever<Made> forever;
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<const Made*> seen(kThreads, nullptr);
  std::vector<int> values(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread announces itself and spins until all eight have, so the first calls to Get
      // come close together.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      const Made& made = forever.Get();
      seen[static_cast<size_t>(t)] = &made;
      values[static_cast<size_t>(t)] = made.value;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_made.load(), 1);
  EXPECT_EQ(seen, std::vector<const Made*>(kThreads, &forever.Get()));
  EXPECT_EQ(values, std::vector<int>(kThreads, 42));
  EXPECT_EQ(forever.Get().order, 1);
  EXPECT_EQ(g_made.load(), 1) << "later uses make nothing";
}

}  // namespace forever_test
}  // namespace
