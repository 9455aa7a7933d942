// The record of the print-job query (DevQueryPrintEx), in the natural
// layout of this host: whether a job's device mode prints on the printer
// as installed, and why not.
#pragma once

#include <cstdint>

#include "platform/win/wintypes.h"

struct DEVQUERYPRINT_INFO {
  WORD cbSize = sizeof(DEVQUERYPRINT_INFO);
  WORD Level = 1;
  HANDLE hPrinter = nullptr;
  const uint8_t* pDevMode = nullptr;  // the job's, untrusted
  char16_t* pszErrorStr = nullptr;
  DWORD cchErrorStr = 0;  // characters; the top bit is not part of it
  DWORD cchNeeded = 0;
};
