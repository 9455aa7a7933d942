// What the spooler tells the driver about the life of a printer.
#include "winnt40/ntuidrv.h"

BOOL GNTUIDriver::PrinterEvent(const char16_t* printerName, int32_t event, uint32_t flags, LPARAM parameter) {
  switch (event) {
    case 1: return OnAddConnection(printerName, flags);
    case 2: return OnDeleteConnection(printerName, flags);
    case 3: return InitializePrinter(printerName, flags);
    case 4: return OnDelete(printerName, flags);
    case 5: return OnCacheRefresh(printerName, flags);
    case 6: return OnCacheDelete(printerName, flags);
    default: return OnOtherEvent(printerName, event, flags, parameter);
  }
}

// A connection and a refreshed cache still want the point-and-print files,
// which are not copied yet.
BOOL GNTUIDriver::OnAddConnection(const char16_t*, uint32_t) { return FALSE; }
BOOL GNTUIDriver::OnCacheRefresh(const char16_t*, uint32_t) { return FALSE; }
BOOL GNTUIDriver::InitializePrinter(const char16_t*, uint32_t) { return FALSE; }

BOOL GNTUIDriver::OnDeleteConnection(const char16_t*, uint32_t) { return TRUE; }
BOOL GNTUIDriver::OnDelete(const char16_t*, uint32_t) { return TRUE; }
BOOL GNTUIDriver::OnCacheDelete(const char16_t*, uint32_t) { return TRUE; }
BOOL GNTUIDriver::OnOtherEvent(const char16_t*, int32_t, uint32_t, LPARAM) { return FALSE; }
