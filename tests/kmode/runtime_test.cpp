// The kernel-mode runtime: exit table, guarded blocks, statistics and
// reports, the new-handler, the library lock, per-thread values.
#include "kmode/kmruntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/kmfixture.h"

namespace {
namespace runtime_test {

using zktest::RuntimeScope;

// Takes the runtime through one facility at a time, with a RuntimeScope starting it for a test and
// shutting it down when the scope closes. What shows only at shutdown, such as exit functions
// running or the leak report, is therefore checked after an inner scope has ended. Allocation
// failure is produced with FailAllocationsAfter, where 0 refuses the next request and -1 lifts the
// limit again. Counters and live block counts are often compared with a snapshot taken earlier in
// the test, so that what the runtime itself holds does not matter.
uint32_t Word(const void* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// ---- exit table ----------------------------------------------------------------------

std::vector<int>* gRan = nullptr;

// An exit function takes no argument, so its number is part of its type and each instance has its
// own address to register. It writes through gRan, which must point to a live vector until the
// runtime has shut down.
template <int N>
void Exit() {
  gRan->push_back(N);
}

template <size_t... I>
constexpr auto MakeExits(std::index_sequence<I...>) {
  return std::array<KMExitFunction, sizeof...(I)>{&Exit<static_cast<int>(I)>...};
}
// Seventy functions are more than the 63 that fit after one growth, so the loops below end because
// a registration is refused and not because the functions ran out.
constexpr auto kExitTable = MakeExits(std::make_index_sequence<70>());

// The first table of 32 gives 31 free places. One growth makes it 64, and less the new-handler's
// entry that leaves 63 in all: 31, then 1 that forces the growth, then 31 more.
TEST(KmodeExitTable, GrowsByThirtyTwoAndRunsLastRegisteredFirst) {
  std::vector<int> ran;
  gRan = &ran;
  std::vector<int> registered;
  {
    RuntimeScope runtime;
    // With the pool refusing, registrations succeed only while the table
    // has room: 31 beside the new-handler slot's clean-up in the first 32.
    size_t next = 0;
    zkkernel::FailAllocationsAfter(0);
    // A refused registration leaves next where it was, so the same function is tried again once
    // memory is back and the numbers stay without a gap.
    while (next < kExitTable.size() && KMAtExit(kExitTable[next]) == 0)
      registered.push_back(static_cast<int>(next++));
    EXPECT_EQ(registered.size(), 31u);
    // The 33rd entry needs a larger table: 32 more.
    zkkernel::FailAllocationsAfter(-1);
    ASSERT_EQ(KMAtExit(kExitTable[next]), 0);
    registered.push_back(static_cast<int>(next++));
    zkkernel::FailAllocationsAfter(0);
    while (next < kExitTable.size() && KMAtExit(kExitTable[next]) == 0)
      registered.push_back(static_cast<int>(next++));
    zkkernel::FailAllocationsAfter(-1);
    EXPECT_EQ(registered.size(), 63u);
    EXPECT_TRUE(ran.empty());
  }
  // Functions run in the reverse of registration order, here 62 down to 0. The comparison has to
  // follow the scope's end, since that is what fills ran.
  std::reverse(registered.begin(), registered.end());
  EXPECT_EQ(ran, registered);
  gRan = nullptr;
}

// If entries outlived a shutdown, the second scope would run Exit<1> again and ran would hold two
// ones.
TEST(KmodeExitTable, ShutdownRunsNothingMoreAfterward) {
  std::vector<int> ran;
  gRan = &ran;
  {
    RuntimeScope runtime;
    ASSERT_EQ(KMAtExit(&Exit<1>), 0);
  }
  {
    RuntimeScope runtime;  // a fresh table: the last run's entries are gone
  }
  EXPECT_EQ(ran, std::vector<int>{1});
  gRan = nullptr;
}

// ---- blocks ------------------------------------------------------------------------------

class KmodeMemoryTest : public ::testing::Test {
 protected:
  RuntimeScope runtime_;
};

TEST_F(KmodeMemoryTest, BlocksCarryHeaderAndRearGuardAroundAlignedData) {
  // Sizes 0 and 3 both put the rear guard at offset 4, the smallest room a block has. Size 10 puts
  // it at an unaligned offset, which is why Word copies the bytes instead of reading through a
  // pointer.
  for (size_t size : {size_t{0}, size_t{3}, size_t{4}, size_t{10}, size_t{4096}}) {
    SCOPED_TRACE(size);
    const size_t blocks = zkkernel::LiveBlocks(kKMPoolTag);
    auto* data = static_cast<unsigned char*>(KMMalloc(size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), blocks + 1);
    // The header takes the 32 bytes before the data: the front guard is its first word and the
    // requested size, not the rounded one, its second.
    EXPECT_EQ(Word(data - 32), 0xAAAAAAAAu);
    EXPECT_EQ(Word(data - 28), size);
    EXPECT_EQ(Word(data + std::max<size_t>(size, 4)), 0x55555555u);
    std::memset(data, 0xEE, size);
    KMFree(data);
    EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), blocks);
  }
  KMFree(nullptr);
}

TEST_F(KmodeMemoryTest, SizesWhoseBlockWouldOverflowAreRefusedUncounted) {
  const KMAllocStatistics before = KMGetAllocStatistics();
  EXPECT_EQ(KMMalloc(SIZE_MAX), nullptr);
  // The header's 32 bytes and the rear guard's 4 add 36, and 0xFFFFFFFF - 35 + 36 is exactly 2^32,
  // which wraps to 0 in 32 bits. The next size, 2^32, would itself become 0 if cut to 32 bits.
  EXPECT_EQ(KMMalloc(0xFFFFFFFFu - 35), nullptr);
  EXPECT_EQ(KMOperatorNew(size_t{1} << 32), nullptr);
  // Nor is a failed engine allocation counted.
  zkkernel::FailAllocationsAfter(0);
  EXPECT_EQ(KMMalloc(16), nullptr);
  zkkernel::FailAllocationsAfter(-1);
  const KMAllocStatistics after = KMGetAllocStatistics();
  EXPECT_EQ(after.mallocs, before.mallocs);
  EXPECT_EQ(after.largestRequest, before.largestRequest);
  EXPECT_EQ(after.currentBytes, before.currentBytes);
}

struct GuardCase {
  const char* what;
  size_t size;
  int damaged;  // offset from the data of the byte changed; INT32_MIN none
  // By how much each error counter must rise over the one free.
  uint32_t frontErrors, rearErrors;
  // Whether the block goes back to the pool; with a damaged front guard it stays allocated.
  bool freed;
};

TEST_F(KmodeMemoryTest, GuardErrorsAreCountedAndADamagedFrontLeaksTheBlock) {
  // A size-0 block has its rear guard at offsets 4 to 7, so a change at offset 4 is an error while
  // one at offset 2 falls in the unguarded room before it. For size 10 the guard starts right at
  // offset 10.
  const GuardCase cases[] = {
      {"intact", 8, INT32_MIN, 0, 0, true},
      {"last byte past the size", 10, 10, 0, 1, true},
      {"rear of a size-0 block", 0, 4, 0, 1, true},
      {"byte inside the room of a size-0 block", 0, 2, 0, 0, true},
      {"front guard", 8, -32, 1, 0, false},
  };
  const size_t start = zkkernel::LiveBlocks(kKMPoolTag);
  const uint32_t startBytes = KMGetAllocStatistics().currentBytes;
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Neighbours on both sides, so that a wrong unlink would show.
    void* older = KMMalloc(16);
    auto* data = static_cast<unsigned char*>(KMMalloc(c.size));
    void* newer = KMMalloc(16);
    ASSERT_TRUE(older && data && newer);
    // Taken after the three allocations, so the differences below come from the single free.
    const KMAllocStatistics before = KMGetAllocStatistics();
    const size_t blocks = zkkernel::LiveBlocks(kKMPoolTag);
    // Flipping one bit damages the guard in a way that the same flip undoes later.
    if (c.damaged != INT32_MIN) data[c.damaged] ^= 0x01;
    KMFree(data);
    const KMAllocStatistics after = KMGetAllocStatistics();
    EXPECT_EQ(after.frontGuardErrors - before.frontGuardErrors, c.frontErrors);
    EXPECT_EQ(after.rearGuardErrors - before.rearGuardErrors, c.rearErrors);
    // The free is counted even when the block is kept for a damaged front guard.
    EXPECT_EQ(after.frees - before.frees, 1u);
    EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), c.freed ? blocks - 1 : blocks);
    // The list is whole: the neighbours free cleanly and the leak report
    // walks it.
    KMFree(newer);
    KMFree(older);
    // Touching data after KMFree is valid here only because the block was not given back. With the
    // guard mended, the second KMFree releases it.
    if (!c.freed) {
      data[c.damaged] ^= 0x01;  // mend it, so that it can go
      KMFree(data);
    }
  }
  EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), start);
  // The front-guard block went through KMFree twice, yet its 8 bytes must have been taken off just
  // once for this to balance.
  EXPECT_EQ(KMGetAllocStatistics().currentBytes, startBytes);
}

TEST_F(KmodeMemoryTest, StatisticsFollowAllocationsFreesAndSizeClasses) {
  struct ClassCase {
    uint32_t size;
    int cls;
  };
  // Class 0 is below 16 bytes, and class k from 1 holds sizes from 2^(k+3) up to but not including
  // 2^(k+4). So 1023 is in class 6 and 1024 in class 7. Class 17 takes everything from 1 MB up.
  for (const ClassCase& c : std::initializer_list<ClassCase>{{0, 0},
                                                             {15, 0},
                                                             {16, 1},
                                                             {31, 1},
                                                             {32, 2},
                                                             {1023, 6},
                                                             {1024, 7},
                                                             {4095, 8},
                                                             {1048575, 16},
                                                             {1048576, 17},
                                                             {0xFFFFFFFF, 17}})
    EXPECT_EQ(KMSizeClass(c.size), c.cls) << c.size;

  const KMAllocStatistics s0 = KMGetAllocStatistics();
  void* a = KMMalloc(100);
  void* b = KMOperatorNew(3000);
  void* c = KMMalloc(5);
  // Freeing the largest block separates the current bytes, 100 + 5 = 105, from the total and the
  // peak, 100 + 3000 + 5 = 3105.
  KMFree(b);
  const KMAllocStatistics s = KMGetAllocStatistics();
  EXPECT_EQ(s.mallocs - s0.mallocs, 3u);
  EXPECT_EQ(s.frees - s0.frees, 1u);
  EXPECT_EQ(s.currentBytes - s0.currentBytes, 105u);
  // The peak and the largest request are maxima over the runtime's whole life, so earlier
  // allocations may have set them higher and only a lower bound holds.
  EXPECT_GE(s.highWater, s0.currentBytes + 3105);
  EXPECT_GE(s.largestRequest, 3000u);
  EXPECT_EQ(s.totalAllocated - s0.totalAllocated, 3105u);
  EXPECT_EQ(s.totalFreed - s0.totalFreed, 3000u);
  EXPECT_EQ(s.liveByClass[3] - s0.liveByClass[3], 1u);  // 100 bytes
  EXPECT_EQ(s.liveByClass[0] - s0.liveByClass[0], 1u);  // 5 bytes
  EXPECT_EQ(s.liveByClass[8], s0.liveByClass[8]);       // 3000 bytes, freed
  KMFree(a);
  KMFree(c);
}

// ---- new-handler ------------------------------------------------------------------------------

std::atomic<int> gHandlerCalls{0};

// Lifts the limit on the third call, so the attempt that follows it succeeds and ends the
// retrying. A handler that never freed memory would keep operator new asking.
void ReleaseOnThirdCall() {
  if (++gHandlerCalls == 3) zkkernel::FailAllocationsAfter(-1);
}

TEST_F(KmodeMemoryTest, OperatorNewAsksTheNewHandlerUntilMemoryComes) {
  zktest::TraceCapture trace;
  gHandlerCalls = 0;
  zkkernel::FailAllocationsAfter(0);
  EXPECT_EQ(KMOperatorNew(8), nullptr);  // no handler: null at once
  // Setting a handler returns the one it replaces, null the first time.
  EXPECT_EQ(KMSetNewHandler(&ReleaseOnThirdCall), nullptr);
  EXPECT_EQ(KMMalloc(8), nullptr);  // malloc never asks the handler
  EXPECT_EQ(gHandlerCalls, 0);
  void* data = KMOperatorNew(8);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(gHandlerCalls, 3);
  EXPECT_EQ(KMSetNewHandler(nullptr), &ReleaseOnThirdCall);
  // Already lifted if the handler did its work; repeated so that a failure here does not leave
  // later tests without memory.
  zkkernel::FailAllocationsAfter(-1);
  KMFree(data);
  EXPECT_EQ(trace.Count("Memory allocation failed in malloc; size = 8."), 4u);
}

// ---- reports -----------------------------------------------------------------------------------------

TEST(KmodeReports, ShutdownReportsCountsAndTheThousandNewestLeaks) {
  std::vector<void*> blocks;
  zktest::TraceCapture trace;
  {
    RuntimeScope runtime;
    // Even numbers ask for 2000 bytes and odd ones for 20, 750 of each. The last, number 1499, is
    // a 20-byte block, and it is the one freed next, which leaves 749 of 20 and 750 of 2000.
    for (int i = 0; i < 1500; ++i) blocks.push_back(KMMalloc(i % 2 ? 20 : 2000));
    KMFree(blocks.back());
    blocks.pop_back();
  }
  const std::vector<std::string> lines = trace.Lines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("   MallocDebugReport:  counts for malloc/free\n"));
  EXPECT_TRUE(has("\tNumber of mallocs made:                   1500\n"));
  EXPECT_TRUE(has("\tNumber of frees made:                        1\n"));
  EXPECT_TRUE(has("\tTotal of all frees:                         20\n"));
  EXPECT_TRUE(has("\t# mallocs of size <    16:         0\n"));
  // The size-class lines count blocks still live, hence 749 although 750 were made.
  EXPECT_TRUE(has("\t# mallocs of size >=   16:       749\n"));
  EXPECT_TRUE(has("\t# mallocs of size >=   1K:       750\n"));
  EXPECT_TRUE(has("\t# mallocs of size >=   1M:         0\n"));
  EXPECT_TRUE(has("\tWatchdog errors - front:      0\n"));
  // (750 * 2000 + 750 * 20) / 1500 = 1010.
  EXPECT_TRUE(has("\tAverage allocation size:   1010\n"));
  EXPECT_TRUE(has(" Displaying memory leak data!\n"));
  std::vector<std::string> leaks;
  for (const std::string& line : lines)
    if (line.rfind("--Leak ", 0) == 0) leaks.push_back(line);
  // 1499 blocks are left, but the report stops after 1000.
  ASSERT_EQ(leaks.size(), 1000u);
  char first[80];
  // The list starts with the newest block, which after the pop is number 1498, of 2000 bytes.
  std::snprintf(first, sizeof first, "--Leak 1: Address %lX, Size 2000\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(blocks.back())));
  EXPECT_EQ(leaks.front(), first);
  // Blocks left at shutdown stay allocated until freed, and are no longer
  // in any list.
  EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), 1499u);
  // Works with no runtime started: the pool count falls to 0.
  for (void* b : blocks) KMFree(b);
  EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), 0u);

  trace.Clear();
  { RuntimeScope runtime; }
  // Comparing the whole output shows that a run without allocations prints neither counts nor
  // leaks.
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"   MallocDebugReport:  counts for malloc/free\n",
                                                     "Tail of linked memory list is NULL!\n"}));
}

// ---- locks and threads -----------------------------------------------------------------------------------

TEST(KmodeLibraryLock, IsMadeOnFirstUseAndSerialisesThreadsAtOnce) {
  RuntimeScope runtime;
  KMLibraryLock& lock = KMGetLibraryLock();
  EXPECT_EQ(&lock, &KMGetLibraryLock());
  // Read after the lock object was obtained, so the one semaphore more belongs to the first
  // Acquire.
  const size_t semaphores = zkkernel::LiveSemaphores();
  EXPECT_FALSE(lock.IsHeld());
  lock.Acquire();
  EXPECT_TRUE(lock.IsHeld());
  EXPECT_EQ(zkkernel::LiveSemaphores(), semaphores + 1);
  lock.Release();
  EXPECT_FALSE(lock.IsHeld());

  // A plain long on purpose: without mutual exclusion, increments would be lost and the sum would
  // fall short of 4 * 5000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        lock.Acquire();
        ++counter;
        lock.Release();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

// Values are blocks of the runtime holding the thread's key.
class KeySlot : public KMThreadSlot {
 public:
  // Atomic because several threads create and destroy values in one slot at once.
  std::atomic<int> made{0}, deleted{0};

 protected:
  // The value is a pool block owned by the slot until DeleteValue frees it, so a value lost or
  // deleted twice shows in the pool's live count or in made against deleted.
  uintptr_t NewValue() override {
    ++made;
    auto* key = static_cast<uint32_t*>(KMOperatorNew(sizeof(uint32_t)));
    *key = KMCurrentThreadKey();
    return reinterpret_cast<uintptr_t>(key);
  }
  uintptr_t DeleteValue(uintptr_t value) override {
    ++deleted;
    KMFree(reinterpret_cast<void*>(value));
    return 0;
  }
};

TEST(KmodeThreadSlot, SlotsAreNumberedAndAThreadKeepsItsFirstValue) {
  RuntimeScope runtime;
  KeySlot a;
  KeySlot b;
  EXPECT_EQ(b.Slot(), a.Slot() + 1);
  // Slot number 0 stands for no slot.
  EXPECT_EQ(KMThreadSlot(KMThreadSlot::NoSlot{}).Slot(), 0u);
  EXPECT_EQ(a.Get(), 0u);
  const uintptr_t first = a.Create();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(first), KMCurrentThreadKey());
  EXPECT_EQ(a.Get(), first);
  EXPECT_EQ(b.Get(), 0u);
  // A second Create keeps the stored value; the one just made is deleted.
  EXPECT_EQ(a.Create(), first);
  EXPECT_EQ(a.made, 2);
  EXPECT_EQ(a.deleted, 1);
  // The thread has a value already, so 7 is refused with 0; Destroy below still returns the first
  // value.
  EXPECT_EQ(KMStoreThreadValue(a.Slot(), 7), 0);
  b.Create();
  // Entries are counted per thread, not per value: two slots in use make one entry, which goes
  // with the thread's last value.
  EXPECT_EQ(KMThreadEntries(), 1u);
  // The returned value is deleted by now and may only be compared, not read through.
  EXPECT_EQ(a.Destroy(), first);
  EXPECT_EQ(a.Get(), 0u);
  EXPECT_EQ(KMThreadEntries(), 1u);  // b still there
  b.Destroy();
  EXPECT_EQ(KMThreadEntries(), 0u);
  EXPECT_EQ(KMRemoveThreadValue(a.Slot()), 0u);
}

// What shutdown does with a slot: every thread's value deleted and
// removed, the other slots' values left.
TEST(KmodeThreadSlot, DestroyAllDeletesEveryThreadsValue) {
  RuntimeScope runtime;
  const size_t blocks = zkkernel::LiveBlocks(kKMPoolTag);
  KeySlot all;
  KeySlot kept;
  kept.Create();
  std::vector<std::thread> threads;
  // The threads end without destroying their values, so four entries outlive them; this thread's
  // makes five.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { all.Create(); });
  for (std::thread& t : threads) t.join();
  all.Create();
  EXPECT_EQ(KMThreadEntries(), 5u);
  // Returns how many values it deleted, including those other threads made.
  EXPECT_EQ(all.DestroyAll(), 5u);
  EXPECT_EQ(all.deleted, 5);
  EXPECT_EQ(all.Get(), 0u);
  EXPECT_EQ(KMThreadEntries(), 1u);  // this thread still holds the other slot
  EXPECT_NE(kept.Get(), 0u);
  EXPECT_EQ(all.DestroyAll(), 0u);
  kept.Destroy();
  EXPECT_EQ(KMThreadEntries(), 0u);
  EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), blocks);
}

TEST(KmodeThreadSlot, EightThreadsStoreAndRemoveAtOnce) {
  RuntimeScope runtime;
  const size_t blocks = zkkernel::LiveBlocks(kKMPoolTag);
  KeySlot slots[3];
  // Threads only count what went wrong, and the test checks the sum after joining them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        for (KeySlot& s : slots) s.Create();
        for (KeySlot& s : slots)
          if (*reinterpret_cast<uint32_t*>(s.Get()) != KMCurrentThreadKey()) ++wrong;
        // Removing all three values drops the thread's entry, so each round makes and removes it
        // afresh while seven other threads do the same.
        for (KeySlot& s : slots) s.Destroy();
        for (KeySlot& s : slots)
          if (s.Get() != 0) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(KMThreadEntries(), 0u);
  EXPECT_EQ(zkkernel::LiveBlocks(kKMPoolTag), blocks);
  for (KeySlot& s : slots) EXPECT_EQ(s.made, s.deleted);
}

TEST(KmodeErrors, ErrorHandlerPrintsTheThreadAndMessageAndReturns) {
  // Output from earlier tests would otherwise be part of the exact comparison below.
  zkkernel::ClearDebugOutput();
  KMErrorHandler(RWError("index out of range"));
  char expected[64];
  std::snprintf(expected, sizeof expected, "(%lX) RW!FtlErr: index out of range",
                static_cast<unsigned long>(KMCurrentThreadKey()));
  EXPECT_EQ(zkkernel::DebugOutput(), expected);
  uint32_t other = 0;
  // Joined before other is read, so there is no race on it; this thread is still alive, so the two
  // keys must differ.
  std::thread([&] { other = KMCurrentThreadKey(); }).join();
  EXPECT_NE(other, KMCurrentThreadKey());
  EXPECT_EQ(KMCurrentThreadKey(), KMCurrentThreadKey());
}

}  // namespace runtime_test
}  // namespace
