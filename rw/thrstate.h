// The framework's per-thread state that holds memory. Each piece is reached
// through an accessor that its own source defines weak, over a thread_local
// made on the thread's first use and deleted when the thread ends. The
// kernel-mode library links strong accessors over them (kmode/zkgr2_thread_exports.cpp)
// that keep the values in the kernel-mode runtime's per-thread slots and
// delete every thread's at shutdown, so that nothing of the library
// outlives its runtime; from then until the library starts again they
// answer null, and the callers go without.
#pragma once

#include <cstdint>
#include <string>

#define ZK_THREAD_STATE __attribute__((weak))

class RWWriteObjectTable;
class RWReadObjectTable;

// The last outermost save's and restore's tables, kept emptied for the
// thread's next operation.
struct RWSpareTables {
  RWWriteObjectTable* writeTable = nullptr;
  RWReadObjectTable* readTable = nullptr;
  RWSpareTables() = default;
  RWSpareTables(const RWSpareTables&) = delete;
  RWSpareTables& operator=(const RWSpareTables&) = delete;
  ~RWSpareTables();
};
RWSpareTables* RWThreadSpareTables();

// The input errors the thread's restores reported.
struct RWInputErrors {
  std::string last;
  uint32_t count = 0;
};
RWInputErrors* RWThreadInputErrors();
