#include "services/newhndlr.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "services/osfactry.h"

namespace {

constexpr const char* kNewhndlrSource = "newhndlr";

GMutex* handlerLock = nullptr;
bool installed = false;
std::new_handler previous = nullptr;
int32_t reserveSize = 0;
void* reserve = nullptr;

std::atomic<zknewhandler::AllocateFn> allocateFn{&std::malloc};
std::atomic<zknewhandler::FreeFn> freeFn{&std::free};

// The reserve is taken with malloc, not operator new, so that taking it
// never re-enters the handler.
void* TakeBlock(int32_t size) {
  return size > 0 ? allocateFn.load()(static_cast<size_t>(size)) : nullptr;
}

void GiveBack(void* block) {
  if (block) freeFn.load()(block);
}

// A handler that gave up makes the allocation fail, as operator new does
// without a handler: nothrow new answers null.
void Handler() {
  if (!NewHandlerCallback()) throw std::bad_alloc();
}

class HandlerLocked {
 public:
  HandlerLocked() { AcquireOrReport(handlerLock, kNewhndlrSource, __LINE__); }
  ~HandlerLocked() { ReleaseOrReport(handlerLock, kNewhndlrSource, __LINE__); }
  HandlerLocked(const HandlerLocked&) = delete;
  HandlerLocked& operator=(const HandlerLocked&) = delete;
};

// Keeps block as the reserve, freeing one another thread stored meanwhile.
void KeepReserve(void* block) {
  void* old = nullptr;
  {
    HandlerLocked lock;
    old = reserve;
    reserve = block;
  }
  GiveBack(old);
}

}  // namespace

void InstallNewHandler(int32_t size) {
  if (!handlerLock) {
    GOSFactory* factory = GetOSFactory();
    if (!factory) return;
    factory->CreateLock(&handlerLock);
  }
  int32_t wanted = 0;
  {
    HandlerLocked lock;
    if (!installed) {
      previous = std::set_new_handler(&Handler);
      installed = true;
    }
    if (size != 0) reserveSize = size;
    wanted = reserveSize;
  }
  KeepReserve(TakeBlock(wanted));
}

void RemoveNewHandler() {
  if (!handlerLock) return;
  void* block = nullptr;
  {
    HandlerLocked lock;
    if (installed) {
      std::set_new_handler(previous);
      previous = nullptr;
      installed = false;
    }
    block = reserve;
    reserve = nullptr;
  }
  GiveBack(block);
  delete handlerLock;
  handlerLock = nullptr;
}

int32_t NewHandlerCallback() {
  void* block = nullptr;
  {
    HandlerLocked lock;
    block = reserve;
    reserve = nullptr;
  }
  if (!block) {
    // The reserve is spent: retaking it here would only make room for it
    // again and send the allocation round for ever.
    ReportCriticalError(kCriticalShutdown, kErrorMemoryExhausted, kNewhndlrSource, __LINE__, "");
    return 0;
  }
  GiveBack(block);
  FreeDriverMemory();
  return 1;
}

namespace zknewhandler {

void SetReserveAllocator(AllocateFn allocate, FreeFn free) {
  allocateFn.store(allocate ? allocate : &std::malloc);
  freeFn.store(free ? free : &std::free);
}

bool HasReserve() {
  HandlerLocked lock;
  return reserve != nullptr;
}

int32_t ReserveSize() { return reserveSize; }

}  // namespace zknewhandler
