// The printer identity of the kernel-mode library, filled through the
// engine's EngGetPrinter instead of the spooler.
#pragma once

#include "services/prtident.h"

// The handle, the name and the flag; with a handle, the engine's printer
// name (when the given one is empty or differs in more than case), driver
// name and port name. Without them, empty driver and port names.
GPrinterIdentity KMPrinterIdentity(HANDLE printer, const RWWString& printerName, int32_t value);
