// Every allocation of the allocation-counting benchmark program is counted
// in g_allocations (allocount.cpp replaces the allocation operators for the
// whole program, so no benchmark that is not to be counted belongs in it).
#pragma once

#include <atomic>
#include <cstdint>

namespace zkbench {

extern std::atomic<uint64_t> g_allocations;

}  // namespace zkbench
