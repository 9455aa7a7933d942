// The plain C names libZKGR3.so exports; nothing else leaves the library.
#include "winnt/drvenbl.h"

#define ZKGR3_EXPORT extern "C" __attribute__((visibility("default")))

ZKGR3_EXPORT BOOL DllMain(HMODULE module, DWORD reason, PVOID reserved) {
  return zkgr3::LibraryMain(module, reason, reserved);
}

ZKGR3_EXPORT BOOL DrvEnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data) {
  return zkgr3::EnableDriver(engineVersion, size, data);
}

ZKGR3_EXPORT void DrvDisableDriver() { zkgr3::DisableDriver(); }

ZKGR3_EXPORT BOOL DrvQueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, DWORD* needed) {
  return zkgr3::QueryDriverInfo(mode, buffer, size, needed);
}

// The driver's services for its extensions.
#define ZK_DRV_EXPORT ZKGR3_EXPORT
#include "winnt/drvexport.h"
