// Locks and thread slots: unnamed semaphores (the lock object of the
// operating-system services) and thread-local storage slots.
#pragma once

#include "platform/win/wintypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// A semaphore with the given counts (0 <= initial <= maximum, maximum > 0);
// null (last error ERROR_INVALID_PARAMETER) otherwise. Security attributes
// and names are not supported: a non-null name is refused.
HANDLE CreateSemaphoreW(void* attributes, LONG initial, LONG maximum, LPCWSTR name);
// Takes one count, waiting at most milliseconds (INFINITE: no limit).
// WAIT_FAILED for a handle that is not a live semaphore.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Gives back count units; FALSE (ERROR_TOO_MANY_POSTS) when that would pass
// the maximum, and nothing changes.
BOOL ReleaseSemaphore(HANDLE handle, LONG count, LPLONG previous);
// Closes a semaphore; FALSE (ERROR_INVALID_HANDLE) for an unknown handle.
BOOL CloseHandle(HANDLE handle);

constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
constexpr DWORD TLS_MINIMUM_AVAILABLE = 64;

// A slot index every thread sees null in; TLS_OUT_OF_INDEXES when all 1088
// slots are taken.
DWORD TlsAlloc();
// The calling thread's value (null when never set, or set before the slot
// was last freed). A slot not allocated answers null with
// ERROR_INVALID_PARAMETER; a stored null answers null with ERROR_SUCCESS.
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
BOOL TlsFree(DWORD index);
