/*
 * Keeps one last-error code per thread, starting at ERROR_SUCCESS.
 */
#include "platform/win/winerror.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }
