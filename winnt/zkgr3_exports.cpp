// The plain C names libZKGR3.so exports; nothing else leaves the library.
#include "services/extmgr.h"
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
ZKGR3_EXPORT uint16_t ZKDrv_QueryInterface(uint32_t version, ZKDrvServices* table) {
  return zkext::DriverQueryInterface(version, table);
}

ZKGR3_EXPORT uint16_t ZKDrv_GetValue(uint32_t valueId, uint16_t* out, void* manager) {
  return zkext::GetValue(valueId, out, manager);
}

ZKGR3_EXPORT uint16_t ZKDrv_GetExtSettings(void* buffer, uint32_t length, const char* name,
                                           void* manager) {
  return zkext::GetExtSettings(buffer, length, name, manager);
}

ZKGR3_EXPORT uint16_t ZKDrv_SetExtSettings(const void* data, uint32_t length, const char* name,
                                           void* manager) {
  return zkext::SetExtSettings(data, length, name, manager);
}
