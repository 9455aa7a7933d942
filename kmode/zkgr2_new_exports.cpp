// The kernel-mode library's global allocation operators: every block its
// code takes with new, and every block its C++ runtime takes (the runtime
// is linked into the library, see cmake/zkgr2.cmake), comes from the
// kernel-mode runtime's allocator and goes back to it. Compiled into
// libZKGR2.so alone: the host and its own C++ runtime never see these
// operators, and the host's services hand the library no block of theirs
// to free (platform/win/hosttext.h).
#include <cstddef>
#include <cstdint>
#include <new>

#include "kmode/kmruntime.h"

namespace {

// The runtime's blocks are 16-byte aligned; a larger alignment takes a
// larger block with the aligned data inside and the block's address just
// before it.
constexpr size_t kBlockAlignment = 16;

void* NewOrNull(size_t size, std::align_val_t alignment) noexcept {
  const size_t align = static_cast<size_t>(alignment);
  if (align <= kBlockAlignment) return KMOperatorNew(size);
  if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
  void* block = KMOperatorNew(size + align + sizeof(void*));
  if (!block) return nullptr;
  const uintptr_t data = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + align - 1) & ~(align - 1);
  reinterpret_cast<void**>(data)[-1] = block;
  return reinterpret_cast<void*>(data);
}

void Delete(void* data, std::align_val_t alignment) noexcept {
  if (data && static_cast<size_t>(alignment) > kBlockAlignment) data = static_cast<void**>(data)[-1];
  KMFree(data);
}

// A failed allocation goes to the library's new-handler (the memory
// handler: it gives back its reserve, asks the driver server to free
// memory, and throws when it gives up), then is tried again.
void* New(size_t size, std::align_val_t alignment = std::align_val_t{kBlockAlignment}) {
  for (;;) {
    if (void* data = NewOrNull(size, alignment)) return data;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* NewNoThrow(size_t size, std::align_val_t alignment = std::align_val_t{kBlockAlignment}) noexcept {
  try {
    return New(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t size) { return New(size); }
void* operator new[](size_t size) { return New(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NewNoThrow(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NewNoThrow(size); }
void* operator new(size_t size, std::align_val_t alignment) { return New(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return New(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewNoThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewNoThrow(size, alignment);
}

void operator delete(void* data) noexcept { KMFree(data); }
void operator delete[](void* data) noexcept { KMFree(data); }
void operator delete(void* data, size_t) noexcept { KMFree(data); }
void operator delete[](void* data, size_t) noexcept { KMFree(data); }
void operator delete(void* data, const std::nothrow_t&) noexcept { KMFree(data); }
void operator delete[](void* data, const std::nothrow_t&) noexcept { KMFree(data); }
void operator delete(void* data, std::align_val_t alignment) noexcept { Delete(data, alignment); }
void operator delete[](void* data, std::align_val_t alignment) noexcept { Delete(data, alignment); }
void operator delete(void* data, size_t, std::align_val_t alignment) noexcept { Delete(data, alignment); }
void operator delete[](void* data, size_t, std::align_val_t alignment) noexcept { Delete(data, alignment); }
void operator delete(void* data, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Delete(data, alignment);
}
void operator delete[](void* data, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  Delete(data, alignment);
}

namespace __gnu_cxx {
void __freeres() noexcept;
}

// The C++ runtime's reserve for exceptions thrown when memory runs out is
// taken with the C library's malloc when the library is loaded; it goes
// back when the library is unloaded, or it would be lost with the image.
__attribute__((destructor)) static void FreeRuntimeReserve() { __gnu_cxx::__freeres(); }
