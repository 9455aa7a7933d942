// The kernel-mode runtime: what the C and C++ runtimes give the other
// libraries, made from the graphics engine's services alone. Start-up and
// shutdown with the table of exit functions, memory with guard words,
// statistics and a list of live blocks, the new-handler, the object
// library's lock, per-thread values keyed by the current kernel thread, and
// an error handler that returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel/kernel.h"
#include "rw/rwerr.h"

// Pool tag of every block of the runtime: "Qrtz" in memory.
constexpr ULONG kKMPoolTag = 0x7A747251;

using KMExitFunction = void (*)();
using KMInitialiser = void (*)();
using KMNewHandler = void (*)();

// Makes the exit table and the block list, then runs the runtime's own
// initialisers (the new-handler slot, the file layer) and the image's, in
// order. Answers 1.
int KMRuntimeStartup(std::span<const KMInitialiser> image = {});
// Runs the exit functions, the last registered first, writes the memory
// and leak reports and takes the runtime down; live blocks stay allocated.
// Answers 1.
int KMRuntimeShutdown();
// Registers a function for shutdown: 0, or -1 when the table cannot grow.
int KMAtExit(KMExitFunction function);

// Blocks of memory: data 16-byte aligned behind a header, with a guard word
// behind the data. Null when the engine has no memory or the size cannot be
// served.
void* KMMalloc(size_t size);
// Checks the guards (a block whose front guard is gone is counted and left
// alone: its links cannot be trusted), unlinks it and gives it back.
void KMFree(void* data);
// KMMalloc that asks the new-handler and tries again until it succeeds or
// no handler is installed; the caller's address is recorded.
void* KMOperatorNew(size_t size);
// Installs a new-handler; answers the previous one.
KMNewHandler KMSetNewHandler(KMNewHandler handler);

// The allocator's counters (bytes currently allocated saturate at
// 0xFFFFFFFF).
struct KMAllocStatistics {
  static constexpr int kClasses = 18;
  uint32_t mallocs = 0;
  uint32_t frees = 0;
  uint32_t currentBytes = 0;
  uint32_t highWater = 0;
  uint32_t largestRequest = 0;
  uint32_t totalAllocated = 0;
  uint32_t totalWraps = 0;
  uint32_t totalFreed = 0;
  uint32_t frontGuardErrors = 0;
  uint32_t rearGuardErrors = 0;
  uint32_t liveByClass[kClasses] = {};
};
KMAllocStatistics KMGetAllocStatistics();
// The size class (0 for 0-15 bytes, then one a power of two up to 17 for
// 1 MB and more).
int KMSizeClass(uint32_t size);
// The memory report and the leak report (at most 1000 blocks, newest
// first), through the trace operation; shutdown writes both.
void KMMemoryReport();
void KMLeakReport();

// Every trace line of the runtime and the file layer goes through here; it
// discards them unless a test installed a hook, which receives each
// formatted line.
void KMTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
using KMTraceHook = void (*)(const char* line);
KMTraceHook KMSetTraceHook(KMTraceHook hook);

// Holds an engine semaphore for a scope; a null one holds nothing.
class KMSemaphoreHold {
 public:
  explicit KMSemaphoreHold(HSEMAPHORE semaphore) : semaphore_(semaphore) {
    EngAcquireSemaphore(semaphore_);
  }
  ~KMSemaphoreHold() { EngReleaseSemaphore(semaphore_); }
  KMSemaphoreHold(const KMSemaphoreHold&) = delete;
  KMSemaphoreHold& operator=(const KMSemaphoreHold&) = delete;

 private:
  HSEMAPHORE semaphore_;
};

// The object library's global lock: an engine semaphore made on first use.
class KMLibraryLock {
 public:
  void Acquire();
  void Release();
  bool IsHeld() const;

 private:
  friend int KMRuntimeShutdown();
  HSEMAPHORE Semaphore();
};
KMLibraryLock& KMGetLibraryLock();

// The identifier of the current kernel thread.
uint32_t KMCurrentThreadKey();

// A value per thread, in the runtime's table keyed by thread. Subclasses
// say how a value is made and deleted.
class KMThreadSlot {
 public:
  // A fresh slot number (1 for the first slot made).
  KMThreadSlot();
  // Slot 0: a placeholder that holds nothing until given a number.
  struct NoSlot {};
  explicit KMThreadSlot(NoSlot) : slot_(0) {}
  virtual ~KMThreadSlot() = default;
  KMThreadSlot(const KMThreadSlot&) = delete;
  KMThreadSlot& operator=(const KMThreadSlot&) = delete;

  uint32_t Slot() const { return slot_; }
  // Makes the current thread's value and stores it; a thread that already
  // holds one keeps it. Answers the value made.
  uintptr_t Create();
  // The current thread's value, 0 when none.
  uintptr_t Get() const;
  // Deletes and removes the current thread's value; answers it.
  uintptr_t Destroy();
  // Deletes and removes every thread's value; answers how many there were.
  size_t DestroyAll();

 protected:
  virtual uintptr_t NewValue() { return 0; }
  virtual uintptr_t DeleteValue(uintptr_t) { return 0; }

 private:
  uint32_t slot_;
};

// The per-thread table itself: store (1, or 0 when the thread already has
// the slot, or the table could not grow), read and remove.
int KMStoreThreadValue(uint32_t slot, uintptr_t value);
uintptr_t KMGetThreadValue(uint32_t slot);
uintptr_t KMRemoveThreadValue(uint32_t slot);
// Threads with at least one value in the table.
size_t KMThreadEntries();

// The object library's error handler here: prints the thread and the
// message to the debug port and returns.
void KMErrorHandler(const RWError& error);
