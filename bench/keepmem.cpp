// The allocator of the program of the benchmarks that keep freed memory in
// the process: zlib's work areas and the trees' blocks would otherwise be
// handed back to the kernel on every call, and the figures would measure
// page faults (dear on a virtual machine), not the code. Process-wide, and
// not to be undone: the other benchmarks run in programs without it.
#include <malloc.h>

namespace {

const bool kAllocatorKeepsMemory = [] {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  return true;
}();

}  // namespace
