/*
 * Gives the kernel-mode library its own small runtime: a guarded and counted heap, an exit table,
 * per-thread values, a library lock and tracing. KMRuntimeStartup must run first, because the
 * heap, the exit table and the new-handler load their semaphores without making them; the thread
 * table, slot counter and library lock make theirs on first use. Blocks carry a header that links
 * them into one list, which KMFree checks and KMLeakReport walks. KMRuntimeShutdown runs the exit
 * functions newest first, reports what is still allocated, unlinks those blocks and then deletes
 * the semaphores.
 */
#include "kmode/kmruntime.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// ---- semaphores made on first use ---------------------------------------------------

HSEMAPHORE EnsureSemaphore(std::atomic<HSEMAPHORE>& slot) {
  // Threads may race here: each makes a semaphore, one exchange wins, and the losers delete
  // theirs. The failed exchange loads the winner's semaphore into current. Null means the engine
  // could not make one.
  HSEMAPHORE current = slot.load(std::memory_order_acquire);
  if (current) return current;
  HSEMAPHORE made = EngCreateSemaphore();
  if (!made) return nullptr;
  if (slot.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made;
  EngDeleteSemaphore(made);  // another thread made it first
  return current;
}

void DeleteSemaphore(std::atomic<HSEMAPHORE>& slot) {
  // The slot is emptied in the same step that reads it, so a later EnsureSemaphore makes a new
  // semaphore and does not return the deleted one.
  EngDeleteSemaphore(slot.exchange(nullptr, std::memory_order_acq_rel));
}

using Held = KMSemaphoreHold;

// ---- tracing --------------------------------------------------------------------------

std::atomic<KMTraceHook> gTraceHook{nullptr};

// Goes straight to the engine's debug output, whether or not a trace hook is set.
void DebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  EngDebugPrint("", format, args);
  va_end(args);
}

// ---- exit table -------------------------------------------------------------------------

constexpr size_t kExitGrowth = 32;

std::atomic<HSEMAPHORE> gExitLock{nullptr};
// Entries from gExitBegin up to gExitNext are registered and those up to gExitEnd are free. With
// no table the three are null, which reads as a full table, so the first KMAtExit allocates one.
KMExitFunction* gExitBegin = nullptr;
KMExitFunction* gExitEnd = nullptr;
KMExitFunction* gExitNext = nullptr;

// ---- blocks ------------------------------------------------------------------------------

// The header of every block; the caller's data follows it, 16-byte aligned
// as the engine's blocks are.
struct BlockHeader {
  // Holds kFrontGuard while the block is live; KMFree sets it to 0.
  uint32_t frontGuard;
  // The size the caller asked for, before DataRoom raises it; the statistics and the rear guard's
  // position are derived from it.
  uint32_t size;
  // The return address of the code that called KMMalloc or KMOperatorNew.
  void* caller;
  BlockHeader* older;
  BlockHeader* newer;
};
// The header's size keeps the caller's data on the engine's 16-byte alignment, since the data
// starts right behind it. A field added here must keep to this.
static_assert(sizeof(BlockHeader) == 32 && sizeof(BlockHeader) % 16 == 0);

constexpr uint32_t kFrontGuard = 0xAAAAAAAA;
constexpr uint32_t kRearGuard = 0x55555555;
// Even a request for 0 bytes gets this much room between header and rear guard.
constexpr uint32_t kMinimumData = 4;
// The largest size whose block size still fits in 32 bits.
constexpr size_t kLargestSize = 0xFFFFFFFFu - sizeof(BlockHeader) - sizeof(uint32_t);
// Bounds the leak report, so a very long list cannot flood the trace.
constexpr int kLeakLines = 1000;

std::atomic<HSEMAPHORE> gBlockLock{nullptr};
// The list and the counters change together under the block-list lock.
BlockHeader* gNewest = nullptr;
BlockHeader* gOldest = nullptr;
KMAllocStatistics gStats;

// Valid only for addresses that Allocate returned; it steps back over one header.
BlockHeader* HeaderOf(void* data) { return static_cast<BlockHeader*>(data) - 1; }
uint32_t DataRoom(uint32_t size) { return size < kMinimumData ? kMinimumData : size; }

// A block is in the list when both neighbours (or the list's ends) point
// back at it.
bool IsLinked(const BlockHeader* block) {
  // A block unlinked at shutdown has null neighbours and is neither end of the list, so it fails
  // here and KMFree leaves the list alone.
  const bool olderOk = block->older ? block->older->newer == block : gOldest == block;
  const bool newerOk = block->newer ? block->newer->older == block : gNewest == block;
  return olderOk && newerOk;
}

void CountAllocation(uint32_t size) {
  KMAllocStatistics& s = gStats;
  ++s.mallocs;
  if (size > s.largestRequest) s.largestRequest = size;
  // The count sticks at 0xFFFFFFFF once it would overflow. From then on neither allocations nor
  // frees change it, because the true figure is lost.
  if (s.currentBytes != 0xFFFFFFFFu)
    s.currentBytes = size > 0xFFFFFFFFu - s.currentBytes ? 0xFFFFFFFFu : s.currentBytes + size;
  if (s.currentBytes > s.highWater) s.highWater = s.currentBytes;
  // Tests for the wrap before adding: a total of 0xFFFFFFF0 plus 0x20 counts one wrap and leaves
  // 0x10.
  if (size > 0xFFFFFFFFu - s.totalAllocated) ++s.totalWraps;
  s.totalAllocated += size;
  ++s.liveByClass[KMSizeClass(size)];
}

// ---- new-handler ----------------------------------------------------------------------------

std::atomic<HSEMAPHORE> gNewHandlerLock{nullptr};
std::atomic<KMNewHandler> gNewHandler{nullptr};

// Returns the handler after the lock is released, so a handler may itself call KMSetNewHandler.
KMNewHandler CurrentNewHandler() {
  HSEMAPHORE lock = gNewHandlerLock.load(std::memory_order_acquire);
  EngAcquireSemaphore(lock);
  KMNewHandler handler = gNewHandler.load(std::memory_order_acquire);
  EngReleaseSemaphore(lock);
  return handler;
}

void DeleteNewHandlerSlot() {
  gNewHandler.store(nullptr);
  DeleteSemaphore(gNewHandlerLock);
}

// The new-handler slot is made like any other static object of the image:
// inside start-up, its clean-up in the exit table.
void MakeNewHandlerSlot() {
  EnsureSemaphore(gNewHandlerLock);
  // Start-up registers this before the image's initialisers run, so in the newest-first order it
  // is called after the functions they registered.
  KMAtExit(&DeleteNewHandlerSlot);
}

__attribute__((noinline)) void* Allocate(size_t size, void* caller) {
  // Keeps the sum below from overflowing 32 bits, which would yield a block smaller than asked
  // for.
  if (size > kLargestSize) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(size);
  // Header, data and rear guard: 10 bytes need 32 + 10 + 4 = 46, and 0 bytes need 32 + 4 + 4 = 40.
  const ULONG total = static_cast<ULONG>(sizeof(BlockHeader) + DataRoom(bytes) + sizeof(kRearGuard));
  auto* block = static_cast<BlockHeader*>(EngAllocMem(0, total, kKMPoolTag));
  if (!block) {
    // The failure is traced only when a handler is installed. The handler is not run here;
    // KMOperatorNew does that.
    if (CurrentNewHandler())
      KMTrace("Memory allocation failed in malloc; size = %lu.", static_cast<unsigned long>(bytes));
    return nullptr;
  }
  char* data = reinterpret_cast<char*>(block + 1);
  block->frontGuard = kFrontGuard;
  block->size = bytes;
  block->caller = caller;
  block->newer = nullptr;
  // Copied bytewise because the guard follows the data directly and may be unaligned, for instance
  // at offset 10.
  std::memcpy(data + DataRoom(bytes), &kRearGuard, sizeof kRearGuard);
  // The block is complete before the lock is taken; linking and counting then happen as one step
  // for other threads.
  Held held(gBlockLock.load(std::memory_order_acquire));
  block->older = gNewest;
  if (gNewest)
    gNewest->newer = block;
  else
    gOldest = block;
  gNewest = block;
  CountAllocation(bytes);
  return data;
}

// ---- per-thread table -----------------------------------------------------------------------

struct ValueNode {
  uint32_t slot;
  uintptr_t value;
  ValueNode* next;
};

// An entry exists only while its thread has at least one value; removing the last value frees the
// entry too.
struct ThreadEntry {
  uint32_t key;
  ValueNode* values;
  ThreadEntry* next;
};

std::atomic<HSEMAPHORE> gThreadTableLock{nullptr};
ThreadEntry* gThreads = nullptr;
std::atomic<HSEMAPHORE> gSlotCounterLock{nullptr};
// Starts at 1 and only counts up, so slot numbers are not given out twice until the counter wraps.
uint32_t gNextSlot = 1;

// The entry of a thread, and the one before it (table locked).
ThreadEntry* FindEntry(uint32_t key, ThreadEntry** before) {
  // The predecessor is what a caller needs to unlink the entry; it is null for the first one, and
  // before is left untouched when nothing matches.
  ThreadEntry* previous = nullptr;
  for (ThreadEntry* e = gThreads; e; previous = e, e = e->next)
    if (e->key == key) {
      if (before) *before = previous;
      return e;
    }
  return nullptr;
}

// ---- object-library lock ------------------------------------------------------------------------

std::atomic<HSEMAPHORE> gLibrarySemaphore{nullptr};
// Tells that some thread has the library lock, not which one.
std::atomic<int> gLibraryHeld{0};
KMLibraryLock gLibraryLock;

}  // namespace

// ---- start-up and shutdown ----------------------------------------------------------------------

int KMRuntimeStartup(std::span<const KMInitialiser> image) {
  gExitBegin = gExitEnd = gExitNext = nullptr;
  gNewest = gOldest = nullptr;
  gStats = KMAllocStatistics{};
  // The exit lock has to exist before MakeNewHandlerSlot, which registers its clean-up through
  // KMAtExit. The block lock has to exist before the initialisers, which may allocate.
  EnsureSemaphore(gExitLock);
  EnsureSemaphore(gBlockLock);
  EnsureSemaphore(gThreadTableLock);
  MakeNewHandlerSlot();
  // Run in the order given, with null entries skipped.
  for (KMInitialiser initialiser : image)
    if (initialiser) initialiser();
  return 1;
}

int KMRuntimeShutdown() {
  HSEMAPHORE exitLock = gExitLock.load(std::memory_order_acquire);
  EngAcquireSemaphore(exitLock);
  // An exit function may register another: it runs too, in its turn.
  while (gExitNext && gExitNext != gExitBegin) {
    // The entry is taken off before its function runs, and the lock is dropped meanwhile because
    // the function may call KMAtExit, which takes it and may move the table. With A and B
    // registered, B runs first; a C registered by B runs before A.
    KMExitFunction function = *--gExitNext;
    EngReleaseSemaphore(exitLock);
    if (function) function();
    EngAcquireSemaphore(exitLock);
  }
  EngFreeMem(gExitBegin);
  gExitBegin = gExitEnd = gExitNext = nullptr;
  // The reports follow the exit functions, so what those free is not listed as leaked.
  KMMemoryReport();
  KMLeakReport();
  {
    // The blocks left stay allocated but leave the list: a later free of
    // one must find it unlinked, not follow links to blocks freed since.
    Held held(gBlockLock.load(std::memory_order_acquire));
    for (BlockHeader* b = gNewest; b;) {
      BlockHeader* older = b->older;
      b->older = b->newer = nullptr;
      b = older;
    }
    gNewest = gOldest = nullptr;
  }
  DeleteSemaphore(gBlockLock);
  // Made again on first use: a library unloaded after its shutdown must
  // not keep one behind.
  DeleteSemaphore(gThreadTableLock);
  DeleteSemaphore(gSlotCounterLock);
  DeleteSemaphore(gLibrarySemaphore);
  // Released before the deletion below, since this thread still holds it from the loop.
  EngReleaseSemaphore(exitLock);
  DeleteSemaphore(gExitLock);
  return 1;
}

int KMAtExit(KMExitFunction function) {
  Held held(gExitLock.load(std::memory_order_acquire));
  // A full table is replaced by one 32 entries larger, so 32 entries grow to 64. If that fails the
  // answer is -1 and the old table stays valid. The table comes from the engine directly, so it
  // does not appear among the tracked blocks.
  if (gExitNext == gExitEnd) {
    const size_t capacity = static_cast<size_t>(gExitEnd - gExitBegin);
    const size_t grown = capacity + kExitGrowth;
    auto* table = static_cast<KMExitFunction*>(
        EngAllocMem(0, static_cast<ULONG>(grown * sizeof(KMExitFunction)), kKMPoolTag));
    if (!table) return -1;
    if (capacity) std::memcpy(table, gExitBegin, capacity * sizeof(KMExitFunction));
    EngFreeMem(gExitBegin);
    gExitBegin = table;
    gExitNext = table + capacity;
    gExitEnd = table + grown;
  }
  *gExitNext++ = function;
  return 0;
}

// ---- memory ------------------------------------------------------------------------------------------

__attribute__((noinline)) void* KMMalloc(size_t size) {
  // The return address is the caller's only because this function is not inlined; inlined, it
  // would name an outer caller.
  return Allocate(size, __builtin_return_address(0));
}

__attribute__((noinline)) void* KMOperatorNew(size_t size) {
  void* const caller = __builtin_return_address(0);
  // Tries again after each handler call, so a handler must free memory, install another handler or
  // remove itself for the loop to end. Without a handler the answer is null and nothing is thrown.
  for (;;) {
    if (void* data = Allocate(size, caller)) return data;
    KMNewHandler handler = CurrentNewHandler();
    if (!handler) return nullptr;
    handler();
  }
}

void KMFree(void* data) {
  if (!data) return;
  BlockHeader* block = HeaderOf(data);
  {
    Held held(gBlockLock.load(std::memory_order_acquire));
    KMAllocStatistics& s = gStats;
    ++s.frees;
    if (block->frontGuard != kFrontGuard) {
      // Whatever ran over the guard may have changed the size and links
      // too: following them could corrupt the list. The block leaks.
      ++s.frontGuardErrors;
      KMTrace("\tFront Watchdog Altered!\n");
      return;
    }
    const uint32_t size = block->size;
    uint32_t& live = s.liveByClass[KMSizeClass(size)];
    if (live) --live;
    s.totalFreed += size;
    // A block larger than the bytes in use has a doubtful size, so the byte count is left alone
    // and the rear guard, whose position depends on that size, is not read.
    if (s.currentBytes < size) {
      KMTrace("\tSuspicious delete size: %lu!\n", static_cast<unsigned long>(size));
    } else {
      if (s.currentBytes != 0xFFFFFFFFu) s.currentBytes -= size;
      uint32_t rear;
      std::memcpy(&rear, static_cast<char*>(data) + DataRoom(size), sizeof rear);
      // A changed rear guard is counted and traced, but the block is still unlinked and freed,
      // unlike one with a changed front guard.
      if (rear != kRearGuard) {
        ++s.rearGuardErrors;
        KMTrace("\tRear Watchdog Altered!  %lX\n", static_cast<unsigned long>(rear));
      }
    }
    // Blocks that outlived a shutdown are no longer in the list, and unlinking them would
    // overwrite the list's ends.
    if (IsLinked(block)) {
      if (block->newer)
        block->newer->older = block->older;
      else
        gNewest = block->older;
      if (block->older)
        block->older->newer = block->newer;
      else
        gOldest = block->newer;
    }
    // Marks the header as dead, so it no longer passes the front-guard test above.
    block->frontGuard = 0;
  }
  EngFreeMem(block);
}

// Answers the handler replaced, so a caller can put it back later.
KMNewHandler KMSetNewHandler(KMNewHandler handler) {
  HSEMAPHORE lock = gNewHandlerLock.load(std::memory_order_acquire);
  EngAcquireSemaphore(lock);
  KMNewHandler previous = gNewHandler.exchange(handler, std::memory_order_acq_rel);
  EngReleaseSemaphore(lock);
  return previous;
}

KMAllocStatistics KMGetAllocStatistics() {
  Held held(gBlockLock.load(std::memory_order_acquire));
  return gStats;
}

int KMSizeClass(uint32_t size) {
  // A chain of comparisons: 0-15 is class 0, each power of two after 16
  // one more, 1 MB and more class 17.
  int cls = 0;
  // 100 passes the bounds 16, 32 and 64 and is class 3. The class limit ends the loop at 17, well
  // before bound could shift out to 0.
  for (uint32_t bound = 16; cls < KMAllocStatistics::kClasses - 1 && size >= bound; bound <<= 1)
    ++cls;
  return cls;
}

void KMMemoryReport() {
  // Works on a copy taken under the lock, so the figures belong together and the trace hook runs
  // without the lock.
  const KMAllocStatistics s = KMGetAllocStatistics();
  auto u = [](uint32_t v) { return static_cast<unsigned long>(v); };
  KMTrace("   MallocDebugReport:  counts for malloc/free\n");
  // Also protects the average at the end from a division by zero.
  if (s.mallocs == 0) return;
  KMTrace("\tNumber of mallocs made:              %9lu\n", u(s.mallocs));
  KMTrace("\tNumber of frees made:                %9lu\n", u(s.frees));
  KMTrace("\tMemory currently allocated:          %9lu\n", u(s.currentBytes));
  KMTrace("\tAllocated memory high watermark:     %9lu\n", u(s.highWater));
  KMTrace("\tMaximum size requested:              %9lu\n", u(s.largestRequest));
  if (s.totalWraps) {
    KMTrace("\tTimes the total wrapped (too large): %9lu\n", u(s.totalWraps));
    KMTrace("\tTotal of all frees (wrapped):        %9lu\n", u(s.totalFreed));
  } else {
    KMTrace("\tTotal of all frees:                  %9lu\n", u(s.totalFreed));
  }
  KMTrace("\n");
  // The first entry is an upper bound and the rest are lower bounds, which is why 16 appears
  // twice.
  static const char* const kBounds[KMAllocStatistics::kClasses] = {
      "16", "16", "32", "64", "128", "256", "512", "1K", "2K",
      "4K", "8K", "16K", "32K", "64K", "128K", "256K", "512K", "1M"};
  // These are the blocks still live in each class, since KMFree takes its block out again,
  // although the text speaks of mallocs.
  KMTrace("\t# mallocs of size <  %4s: %9lu\n", kBounds[0], u(s.liveByClass[0]));
  for (int i = 1; i < KMAllocStatistics::kClasses; ++i)
    KMTrace("\t# mallocs of size >= %4s: %9lu\n", kBounds[i], u(s.liveByClass[i]));
  KMTrace("\n");
  KMTrace("\tWatchdog errors - front: %6lu\n", u(s.frontGuardErrors));
  KMTrace("\tWatchdog errors - rear:  %6lu\n", u(s.rearGuardErrors));
  KMTrace("\tAverage allocation size: %6lu\n", u(s.totalAllocated / s.mallocs));
  KMTrace("\tNOT Resetting counts!\n");
}

void KMLeakReport() {
  // Held for the whole walk, trace calls included, so a trace hook must not allocate or free
  // tracked blocks.
  Held held(gBlockLock.load(std::memory_order_acquire));
  if (!gNewest) {
    KMTrace("Tail of linked memory list is NULL!\n");
    return;
  }
  KMTrace(" Displaying memory leak data!\n");
  int n = 0;
  for (const BlockHeader* b = gNewest; b && n < kLeakLines; b = b->older) {
    ++n;
    KMTrace("--Leak %d: Address %lX, Size %d\n", n,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b + 1)),
            static_cast<int>(b->size));
  }
}

// ---- tracing ---------------------------------------------------------------------------------------

void KMTrace(const char* format, ...) {
  // Loaded once, so a hook removed between the test and the call cannot lead to a null call.
  KMTraceHook hook = gTraceHook.load(std::memory_order_acquire);
  if (!hook) return;
  // Formatting into a fixed array needs no allocation, which matters because KMFree traces while
  // holding the block lock. Longer text is cut to 511 characters.
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  hook(line);
}

KMTraceHook KMSetTraceHook(KMTraceHook hook) { return gTraceHook.exchange(hook); }

// ---- object-library lock ------------------------------------------------------------------------------

HSEMAPHORE KMLibraryLock::Semaphore() { return EnsureSemaphore(gLibrarySemaphore); }

void KMLibraryLock::Acquire() {
  EngAcquireSemaphore(Semaphore());
  // Set after the semaphore is acquired and cleared before it is released, so the flag changes
  // only in the hands of the holder.
  gLibraryHeld.store(1, std::memory_order_relaxed);
}

void KMLibraryLock::Release() {
  gLibraryHeld.store(0, std::memory_order_relaxed);
  EngReleaseSemaphore(gLibrarySemaphore.load(std::memory_order_acquire));
}

bool KMLibraryLock::IsHeld() const { return gLibraryHeld.load(std::memory_order_relaxed) != 0; }

KMLibraryLock& KMGetLibraryLock() { return gLibraryLock; }

// ---- threads ---------------------------------------------------------------------------------------------

uint32_t KMCurrentThreadKey() {
  // Thread ids are cut to 32 bits to serve as the table key.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(PsGetCurrentThreadId()));
}

int KMStoreThreadValue(uint32_t slot, uintptr_t value) {
  const uint32_t key = KMCurrentThreadKey();
  Held held(EnsureSemaphore(gThreadTableLock));
  ThreadEntry* entry = FindEntry(key, nullptr);
  if (entry) {
    // A thread's value is not overwritten: storing to a slot it already uses answers 0, and the
    // value must be removed first.
    for (ValueNode* n = entry->values; n; n = n->next)
      if (n->slot == slot) return 0;
  }
  // Allocated before the entry, so running out of memory never leaves an entry without values. The
  // table lock is held here and the block lock taken inside, so code holding the block lock must
  // not enter the table.
  auto* node = static_cast<ValueNode*>(KMOperatorNew(sizeof(ValueNode)));
  if (!node) return 0;
  *node = ValueNode{slot, value, nullptr};
  if (!entry) {
    entry = static_cast<ThreadEntry*>(KMOperatorNew(sizeof(ThreadEntry)));
    if (!entry) {
      KMFree(node);
      return 0;
    }
    *entry = ThreadEntry{key, node, nullptr};
    ThreadEntry** end = &gThreads;
    while (*end) end = &(*end)->next;
    *end = entry;
    return 1;
  }
  ValueNode** end = &entry->values;
  while (*end) end = &(*end)->next;
  *end = node;
  return 1;
}

uintptr_t KMGetThreadValue(uint32_t slot) {
  const uint32_t key = KMCurrentThreadKey();
  Held held(EnsureSemaphore(gThreadTableLock));
  if (const ThreadEntry* entry = FindEntry(key, nullptr))
    for (const ValueNode* n = entry->values; n; n = n->next)
      if (n->slot == slot) return n->value;
  // 0 also comes back when 0 itself was stored, so the two cases look alike.
  return 0;
}

uintptr_t KMRemoveThreadValue(uint32_t slot) {
  const uint32_t key = KMCurrentThreadKey();
  Held held(EnsureSemaphore(gThreadTableLock));
  ThreadEntry* before = nullptr;
  ThreadEntry* entry = FindEntry(key, &before);
  if (!entry) return 0;
  // link addresses the pointer that leads to the node, so the first node is unlinked the same way
  // as a later one.
  for (ValueNode** link = &entry->values; *link; link = &(*link)->next) {
    if ((*link)->slot != slot) continue;
    ValueNode* node = *link;
    const uintptr_t value = node->value;
    *link = node->next;
    KMFree(node);
    // With its last value gone the entry goes too; otherwise the table would keep growing as
    // threads come and go.
    if (!entry->values) {
      (before ? before->next : gThreads) = entry->next;
      KMFree(entry);
    }
    return value;
  }
  return 0;
}

namespace {

// Takes some thread's value of the slot out of the table: false when no
// thread holds one.
bool TakeAnyThreadValue(uint32_t slot, uintptr_t& value) {
  Held held(EnsureSemaphore(gThreadTableLock));
  ThreadEntry* before = nullptr;
  for (ThreadEntry* entry = gThreads; entry; before = entry, entry = entry->next) {
    for (ValueNode** link = &entry->values; *link; link = &(*link)->next) {
      if ((*link)->slot != slot) continue;
      ValueNode* node = *link;
      value = node->value;
      *link = node->next;
      KMFree(node);
      if (!entry->values) {
        (before ? before->next : gThreads) = entry->next;
        KMFree(entry);
      }
      // Returns straight after the removal, because entry may just have been freed. DestroyAll
      // calls again and starts from the head.
      return true;
    }
  }
  return false;
}

}  // namespace

size_t KMThreadEntries() {
  Held held(EnsureSemaphore(gThreadTableLock));
  size_t n = 0;
  for (const ThreadEntry* e = gThreads; e; e = e->next) ++n;
  return n;
}

KMThreadSlot::KMThreadSlot() {
  Held held(EnsureSemaphore(gSlotCounterLock));
  slot_ = gNextSlot++;
}

uintptr_t KMThreadSlot::Create() {
  const uintptr_t value = NewValue();
  // Storing fails when the thread already has a value or when memory runs out; in the second case
  // Get below answers 0.
  if (KMStoreThreadValue(slot_, value)) return value;
  // The thread keeps the value it had; the new one would be lost.
  DeleteValue(value);
  return Get();
}

uintptr_t KMThreadSlot::Get() const { return KMGetThreadValue(slot_); }

uintptr_t KMThreadSlot::Destroy() {
  const uintptr_t value = Get();
  // Deleted while still in the table, so clean-up code that calls Get finds it. The value returned
  // has therefore already been deleted.
  DeleteValue(value);
  KMRemoveThreadValue(slot_);
  return value;
}

size_t KMThreadSlot::DestroyAll() {
  // Each value is deleted outside the table's lock: its destructor may
  // reach the table again.
  size_t n = 0;
  // The end is told by the answer and not by the value, so a stored 0 does not stop the loop
  // early.
  for (uintptr_t value = 0; TakeAnyThreadValue(slot_, value); ++n) DeleteValue(value);
  return n;
}

// ---- errors --------------------------------------------------------------------------------------------------

void KMErrorHandler(const RWError& error) {
  // Prints the thread's key in hexadecimal ahead of the error's text, then returns to the caller.
  DebugPrint("(%lX) ", static_cast<unsigned long>(KMCurrentThreadKey()));
  DebugPrint("RW!FtlErr: %s", error.Text());
}
