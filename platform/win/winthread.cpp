#include "platform/win/winthread.h"

#include <pthread.h>
#include <setjmp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/module.h"
#include "platform/win/winerror.h"

namespace {

constexpr LONG kSignalled = 0x3FFFFFFF;

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

std::atomic<DWORD> g_nextId{1};

// The calling thread's end-of-thread handle, made on first need; it is
// signalled when the thread's storage goes.
struct ThreadEnd {
  HANDLE handle = nullptr;
  ~ThreadEnd() {
    if (handle) ReleaseSemaphore(handle, kSignalled, nullptr);
  }
};

thread_local ThreadEnd t_end;
thread_local DWORD t_id = 0;
// Set while a thread of CreateThread runs its routine: where
// FreeLibraryAndExitThread goes back to.
thread_local jmp_buf* t_exit = nullptr;
thread_local HMODULE t_exitModule = nullptr;
thread_local DWORD t_exitCode = 0;

struct Start {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  HANDLE end;
  DWORD id;
};

// Runs the routine; a FreeLibraryAndExitThread comes back here, out of the
// library's frames, before the module is freed.
DWORD RunRoutine(Start* start) {
  jmp_buf exit;
  t_exit = &exit;
  volatile DWORD code = 0;
  if (setjmp(exit) == 0) {
    code = start->routine(start->parameter);
  } else {
    if (t_exitModule) FreeLibrary(t_exitModule);
    code = t_exitCode;
  }
  t_exit = nullptr;
  return code;
}

void* Trampoline(void* p) {
  auto* start = static_cast<Start*>(p);
  t_id = start->id;
  t_end.handle = start->end;
  RunRoutine(start);
  delete start;
  return nullptr;
}

}  // namespace

HANDLE CreateThread(void* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (attributes || flags || !routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The end handle: one owned by the thread, one given to the caller.
  HANDLE end = CreateSemaphoreW(nullptr, 0, kSignalled, nullptr);
  if (!end) return nullptr;
  auto* start = new Start{routine, parameter, end, g_nextId.fetch_add(1)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A small stack asked for is raised to what this system needs.
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN) + (256u << 10);
  pthread_attr_setstacksize(&attr, stackSize > minimum ? stackSize : minimum);
  pthread_t thread;
  const int made = pthread_create(&thread, &attr, &Trampoline, start);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    CloseHandle(end);
    delete start;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = start->id;
  return end;
}

HANDLE GetCurrentThread() { return kCurrentThread; }
HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentThreadId() {
  if (t_id == 0) t_id = g_nextId.fetch_add(1);
  return t_id;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD, BOOL, DWORD) {
  if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (source != kCurrentThread) {
    // A real handle stays itself: the end handle is shared.
    *target = source;
    return TRUE;
  }
  if (!t_end.handle) t_end.handle = CreateSemaphoreW(nullptr, 0, kSignalled, nullptr);
  if (!t_end.handle) return FALSE;
  *target = t_end.handle;
  return TRUE;
}

namespace {
std::atomic<zkwin::SleepFn> g_sleep{nullptr};
}  // namespace

zkwin::SleepFn zkwin::SetSleepForTests(SleepFn sleep) { return g_sleep.exchange(sleep); }

void Sleep(DWORD milliseconds) {
  if (zkwin::SleepFn sleep = g_sleep.load()) {
    sleep(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void FreeLibraryAndExitThread(HMODULE module, DWORD code) {
  if (t_exit) {
    t_exitModule = module;
    t_exitCode = code;
    longjmp(*t_exit, 1);
  }
  FreeLibrary(module);
  pthread_exit(nullptr);
}
