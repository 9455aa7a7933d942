/*
 * Checks semaphores, the last error and thread slots, both for their answers on one thread and for
 * their behaviour across several. Handles and slots are released by the test that made them.
 * Threads are joined before their results are read, so the final checks need no lock of their own.
 */
#include "platform/win/winsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/winerror.h"

namespace {
namespace winsync_test {

TEST(Semaphore, CountsAreKeptBetweenZeroAndTheMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
  // The first wait took the only count, so a wait of 0 must report a timeout at once instead of
  // blocking.
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 0);
  // The count is back at its maximum of 1, so a further release is refused and leaves it
  // unchanged.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_TRUE(CloseHandle(s));
}

TEST(Semaphore, BadArgumentsAndClosedHandlesAreRefused) {
  // The initial count may not exceed the maximum, and the maximum must be at least 1.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  ASSERT_TRUE(CloseHandle(s));
  EXPECT_FALSE(CloseHandle(s));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_FAILED);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
}

TEST(SemaphoreThreads, EightThreadsExcludeEachOther) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  int counter = 0;  // guarded by s only: the sanitizer sees any lapse
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
        // fetch_add returns the value before the addition, so anything but 0 means another thread
        // is between wait and release.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
        ASSERT_TRUE(ReleaseSemaphore(s, 1, nullptr));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  // Eight threads with 2000 rounds each make 16000; a lost update would leave fewer.
  EXPECT_EQ(counter, 16000);
  CloseHandle(s);
}

TEST(LastErrorThreads, EachThreadKeepsItsOwn) {
  SetLastError(ERROR_MORE_DATA);
  std::thread other([] {
    // A new thread starts with no error, whatever its creator has set.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_INVALID_HANDLE);
  });
  other.join();
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST(ThreadSlotThreads, ValuesArePerThreadAndGoneAfterFree) {
  const DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  ASSERT_TRUE(TlsSetValue(slot, &mine));
  std::thread other([&] {
    // The slot index is shared, but its value is not: the new thread sees null.
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    TlsSetValue(slot, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &theirs);
  });
  other.join();
  EXPECT_EQ(TlsGetValue(slot), &mine);
  ASSERT_TRUE(TlsFree(slot));
  EXPECT_FALSE(TlsFree(slot));
  EXPECT_EQ(TlsGetValue(slot), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The same index allocated again starts empty.
  const DWORD again = TlsAlloc();
  // The freed index must be the one handed out again, or the check for a leftover value would
  // prove nothing.
  ASSERT_EQ(again, slot);
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
}

}  // namespace winsync_test
}  // namespace
