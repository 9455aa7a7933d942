// The object library's lazy locks over engine semaphores, as libZKGR2.so
// has them.
#include "kmode/kmlazylock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "support/kmfixture.h"

namespace {
namespace lazylock_test {

using zktest::RuntimeScope;

struct Hold {
  explicit Hold(RWLazyLock& lock) : lock_(lock) { KMLazyLockAcquire(lock_); }
  ~Hold() { KMLazyLockRelease(lock_); }
  RWLazyLock& lock_;
};

// A semaphore a lock, made on first use and kept; the runtime's shutdown
// deletes them and clears the flags, and a later use makes one again.
TEST(KmodeLazyLock, MadeOnFirstUseAndDeletedAtShutdown) {
  RWLazyLock first;
  RWLazyLock second;
  const size_t outside = zkkernel::LiveSemaphores();
  size_t before = 0;
  {
    RuntimeScope runtime({&KMOpenLazyLocks});
    before = zkkernel::LiveSemaphores();
    EXPECT_EQ(first.Kernel().initialised.load(), 0u);
    { Hold hold(first); }
    EXPECT_EQ(first.Kernel().initialised.load(), 1u);
    EXPECT_NE(first.Kernel().semaphore.load(), nullptr);
    EXPECT_EQ(zkkernel::LiveSemaphores(), before + 1);
    void* made = first.Kernel().semaphore.load();
    { Hold hold(first); }
    EXPECT_EQ(first.Kernel().semaphore.load(), made);
    { Hold hold(second); }
    EXPECT_EQ(zkkernel::LiveSemaphores(), before + 2);
  }
  EXPECT_EQ(zkkernel::LiveSemaphores(), outside);
  for (RWLazyLock* lock : {&first, &second}) {
    EXPECT_EQ(lock->Kernel().initialised.load(), 0u);
    EXPECT_EQ(lock->Kernel().semaphore.load(), nullptr);
  }
  {
    RuntimeScope runtime({&KMOpenLazyLocks});
    const size_t live = zkkernel::LiveSemaphores();
    { Hold hold(first); }
    EXPECT_EQ(zkkernel::LiveSemaphores(), live + 1);
  }
  EXPECT_EQ(first.Kernel().semaphore.load(), nullptr);
  EXPECT_EQ(zkkernel::LiveSemaphores(), outside);
}

// Threads meeting a lock for the first time together share one semaphore,
// and the lock keeps them apart.
TEST(KmodeLazyLock, SerialisesThreadsFromTheFirstUse) {
  RWLazyLock lock;  // outlives the runtime, which deletes its semaphore
  RuntimeScope runtime({&KMOpenLazyLocks});
  const size_t before = zkkernel::LiveSemaphores();
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        Hold hold(lock);
        const long seen = counter;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        counter = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_EQ(zkkernel::LiveSemaphores(), before + 1);
}

}  // namespace lazylock_test
}  // namespace
