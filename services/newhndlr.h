// The memory-exhaustion handler: installed as the C++ new-handler, it keeps
// a reserve block. When an allocation fails it gives the reserve back, asks
// the driver server to free memory and lets the allocation retry once; the
// next install takes a new reserve. With nothing to free, or the reserve
// spent, critical error 101 is reported (it ends the process unless its
// terminator is replaced) and the allocation fails.
#pragma once

#include <cstddef>
#include <cstdint>

// Installs the handler (once) and takes a new reserve block; a size of 0
// keeps the current reserve size. Does nothing without operating-system
// services.
void InstallNewHandler(int32_t reserveSize);
// Puts back the handler that was in place before and frees the reserve.
void RemoveNewHandler();
// The handler's work; 1 lets the allocation retry, 0 gives up (the
// installed handler then throws std::bad_alloc).
int32_t NewHandlerCallback();
// Asks the driver server to free memory; 1 when it did. When it cannot,
// the server shuts down and critical error 101 is reported.
int32_t FreeDriverMemory();

namespace zknewhandler {

// The reserve's allocator, replaceable by tests (null restores malloc/free).
using AllocateFn = void* (*)(size_t);
using FreeFn = void (*)(void*);
void SetReserveAllocator(AllocateFn allocate, FreeFn free);
// For tests: whether a reserve is held, and its size.
bool HasReserve();
int32_t ReserveSize();

}  // namespace zknewhandler
