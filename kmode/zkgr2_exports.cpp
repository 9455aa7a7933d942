// The plain C names libZKGR2.so exports: the kernel-mode rendering library.
// DrvEnableDriver is its entry point: the runtime comes up there, then the
// library's static initialisers run (the build moves their list out of the
// loader's sight, see cmake/zkgr2.cmake), then its services and the shared
// start. The destructors those initialisers register go to the runtime's
// exit table, which DrvDisableDriver runs at its end. The services stay
// until the library is unloaded.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>

#include <iterator>
#include <new>
#include <span>

#include "kmode/kmfile.h"
#include "kmode/kmident.h"
#include "kmode/kmlazylock.h"
#include "kmode/kmosfact.h"
#include "kmode/kmruntime.h"
#include "kmode/zkgr2_thread.h"
#include "services/newhndlr.h"
#include "services/osfactry.h"
#include "winnt/drvenbl.h"

#define ZKGR2_EXPORT extern "C" __attribute__((visibility("default")))

// The library's initialiser list, as the build renamed it.
extern "C" {
extern const KMInitialiser __start_zkgr2_init_array[] __attribute__((weak, visibility("hidden")));
extern const KMInitialiser __stop_zkgr2_init_array[] __attribute__((weak, visibility("hidden")));
}

namespace {

GKMOSFactory* g_services = nullptr;
RWErrorHandler g_previousHandler = nullptr;
bool g_started = false;  // between an enable and its disable
GCriticalTerminator g_previousTerminator = nullptr;

// A kernel-mode driver cannot end the process: a critical error has been
// composed (and the driver server told to shut down) by the time this
// runs, and the call that met it fails instead.
void ReturnFromCriticalError(int32_t, uint16_t, const char*) {}

GPrinterIdentity* MakeIdentity(HANDLE printer, const RWWString& name, int32_t value, HDEV hdev) {
  // The driver data file is read while the device is made, before it knows
  // its engine device.
  if (g_services) g_services->NoteEngineDevice(printer, hdev);
  return new (std::nothrow) GPrinterIdentity(KMPrinterIdentity(printer, name, value));
}

// The destructors of the static objects made by the initialisers, in the
// order they were registered; the runtime's exit table runs them all, last
// first, as one of its functions.
struct StaticDestructor {
  void (*function)(void*);
  void* object;
};
StaticDestructor* g_destructors = nullptr;
size_t g_destructorCount = 0;
size_t g_destructorCapacity = 0;
bool g_initialising = false;

void RunStaticDestructors() {
  while (g_destructorCount) {
    const StaticDestructor d = g_destructors[--g_destructorCount];
    d.function(d.object);
  }
  KMFree(g_destructors);
  g_destructors = nullptr;
  g_destructorCapacity = 0;
}

int RegisterStaticDestructor(void (*function)(void*), void* object) {
  if (g_destructorCount == g_destructorCapacity) {
    const size_t grown = g_destructorCapacity ? g_destructorCapacity * 2 : 256;
    auto* table = static_cast<StaticDestructor*>(KMMalloc(grown * sizeof(StaticDestructor)));
    if (!table) return -1;
    for (size_t i = 0; i < g_destructorCount; ++i) table[i] = g_destructors[i];
    if (!g_destructors && KMAtExit(&RunStaticDestructors) != 0) {
      KMFree(table);
      return -1;
    }
    KMFree(g_destructors);
    g_destructors = table;
    g_destructorCapacity = grown;
  }
  g_destructors[g_destructorCount++] = StaticDestructor{function, object};
  return 0;
}

void RunStaticInitialisers() {
  g_initialising = true;
  for (const KMInitialiser* at = __start_zkgr2_init_array; at && at != __stop_zkgr2_init_array; ++at)
    if (*at) (*at)();
  g_initialising = false;
}

// ---- statics inside functions ----
// They are made on first use, each behind a guard word. While the library
// runs, their destructors go to the exit table like every other static
// object's, and their guards are kept: at shutdown, once the destructors
// have run, the guards are cleared, so that the next enable makes the
// objects again instead of using ones already destroyed.
// All zero, as their initialiser macros make them here.
pthread_mutex_t g_guardLock{};
pthread_cond_t g_guardDone{};
// The kept guards: room for the library's own in static storage, grown
// from the runtime's blocks past that.
constexpr size_t kGuardRoom = 2048;
long long* g_guardRoom[kGuardRoom];
long long** g_guards = g_guardRoom;
size_t g_guardCount = 0;
size_t g_guardCapacity = kGuardRoom;

// Byte 0 of a guard tells the compiled code the object is made; byte 1
// marks one being made.
uint8_t* GuardBytes(long long* guard) { return reinterpret_cast<uint8_t*>(guard); }

void FreeGuardTable() {
  if (g_guards != g_guardRoom) KMFree(g_guards);
  g_guards = g_guardRoom;
  g_guardCapacity = kGuardRoom;
}

// Under the guard lock. Only a table that cannot grow past the static room
// (no memory) leaves a guard unkept: its object then stays made, and would
// be used destroyed after the next enable.
void KeepGuard(long long* guard) {
  if (g_guardCount == g_guardCapacity) {
    const size_t grown = g_guardCapacity * 2;
    auto* table = static_cast<long long**>(KMMalloc(grown * sizeof(long long*)));
    if (!table) return;
    for (size_t i = 0; i < g_guardCount; ++i) table[i] = g_guards[i];
    FreeGuardTable();
    g_guards = table;
    g_guardCapacity = grown;
  }
  g_guards[g_guardCount++] = guard;
}

void ClearGuards() {
  pthread_mutex_lock(&g_guardLock);
  for (size_t i = 0; i < g_guardCount; ++i) *g_guards[i] = 0;
  g_guardCount = 0;
  FreeGuardTable();
  pthread_mutex_unlock(&g_guardLock);
}

// Registered before anything else: the runtime runs it last.
void OpenGuards() { KMAtExit(&ClearGuards); }

// The guards open before the lazy locks, these before the per-thread states
// and these before the static objects are made, so that each ends after
// what came later.
const KMInitialiser kImage[] = {&KMFileInit, &OpenGuards, &KMOpenLazyLocks, &KMOpenThreadStates,
                                &RunStaticInitialisers};

}  // namespace

// Every destructor the library's code registers comes here: while the
// library runs (its initialisers included) they go to the exit table;
// others stay with the C runtime and run when the library is unloaded.
extern "C" int __cxa_atexit(void (*function)(void*), void* object, void* dso) {
  if (g_initialising || g_started) return RegisterStaticDestructor(function, object);
  using AtExit = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<AtExit>(dlsym(RTLD_NEXT, "__cxa_atexit"));
  return next ? next(function, object, dso) : -1;
}

// The guards of the library's statics inside functions (its C++ runtime
// is its own, so these replace the runtime's).
extern "C" int __cxa_guard_acquire(long long* guard) {
  uint8_t* bytes = GuardBytes(guard);
  if (__atomic_load_n(bytes, __ATOMIC_ACQUIRE)) return 0;
  pthread_mutex_lock(&g_guardLock);
  for (;;) {
    if (__atomic_load_n(bytes, __ATOMIC_ACQUIRE)) break;
    if (!bytes[1]) {
      bytes[1] = 1;
      pthread_mutex_unlock(&g_guardLock);
      return 1;
    }
    pthread_cond_wait(&g_guardDone, &g_guardLock);
  }
  pthread_mutex_unlock(&g_guardLock);
  return 0;
}

extern "C" void __cxa_guard_release(long long* guard) {
  uint8_t* bytes = GuardBytes(guard);
  pthread_mutex_lock(&g_guardLock);
  bytes[1] = 0;
  __atomic_store_n(bytes, 1, __ATOMIC_RELEASE);
  if (g_initialising || g_started) KeepGuard(guard);
  pthread_cond_broadcast(&g_guardDone);
  pthread_mutex_unlock(&g_guardLock);
}

extern "C" void __cxa_guard_abort(long long* guard) {
  pthread_mutex_lock(&g_guardLock);
  GuardBytes(guard)[1] = 0;
  pthread_cond_broadcast(&g_guardDone);
  pthread_mutex_unlock(&g_guardLock);
}

ZKGR2_EXPORT BOOL DrvEnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data) {
  if (!g_started) {
    KMRuntimeStartup(std::span<const KMInitialiser>(std::begin(kImage), std::end(kImage)));
    g_previousHandler = RWSetErrorHandler(&KMErrorHandler);
    g_previousTerminator = SetCriticalErrorTerminator(&ReturnFromCriticalError);
    // The memory handler's reserve is pool memory: giving it back makes
    // room where the allocations fail.
    zknewhandler::SetReserveAllocator(&KMMalloc, &KMFree);
    g_started = true;
  }
  // Made once; the services outlive the runtime's shutdown and go when the
  // library is unloaded, as every library's services do.
  if (!g_services) g_services = new (std::nothrow) GKMOSFactory;
  if (!g_services) return FALSE;
  zkgr3::SetIdentityMaker(&MakeIdentity);
  return zkgr3::EnableKernelDriver(engineVersion, size, data, g_services);
}

ZKGR2_EXPORT void DrvDisableDriver() {
  zkgr3::DisableDriver();
  if (!g_started) return;
  RWSetErrorHandler(g_previousHandler);
  SetCriticalErrorTerminator(g_previousTerminator);
  zknewhandler::SetReserveAllocator(nullptr, nullptr);
  KMRuntimeShutdown();
  g_started = false;
  // The static objects are gone, the services' holder among them.
  if (GetOSFactory() != g_services) g_services = nullptr;
}

// The driver's services for its extensions.
#define ZK_DRV_EXPORT ZKGR2_EXPORT
#include "winnt/drvexport.h"
