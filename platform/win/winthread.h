// Threads: CreateThread, the pseudo-handle of the calling thread and its
// duplicate, Sleep, and FreeLibraryAndExitThread, by which a thread running
// code of a library gives back its own reference to that library and ends.
//
// A thread handle is waitable with WaitForSingleObject: the wait succeeds
// once the thread has ended. Duplicating the pseudo-handle of a thread that
// CreateThread did not make gives a handle signalled when that thread ends.
#pragma once

#include "platform/win/winsync.h"
#include "platform/win/wintypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD DUPLICATE_SAME_ACCESS = 2;

// A new running thread; its id in *threadId. Null when it cannot be made.
HANDLE CreateThread(void* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
DWORD GetCurrentThreadId();
// Only thread handles (the pseudo-handle of the calling thread, or a real
// one) within the current process.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);
void Sleep(DWORD milliseconds);
namespace zkwin {
// A clock for tests: Sleep calls sleep instead of waiting (null: waits
// again). Answers the one it replaces.
using SleepFn = void (*)(DWORD milliseconds);
SleepFn SetSleepForTests(SleepFn sleep);
}  // namespace zkwin
// Frees the module and ends the calling thread with the code. A thread of
// CreateThread leaves the library's frames first, so the library may be
// unloaded under it.
[[noreturn]] void FreeLibraryAndExitThread(HMODULE module, DWORD code);
