// The plain C names libZKGR2.so exports: the kernel-mode rendering library.
// DrvEnableDriver is its entry point: the runtime, the library's own
// initialisers and its services come up there, before the shared start;
// DrvDisableDriver ends with the runtime's shutdown, which runs the exit
// table. The services stay until the library is unloaded.
#include <iterator>
#include <new>

#include "kmode/kmfile.h"
#include "kmode/kmident.h"
#include "kmode/kmosfact.h"
#include "kmode/kmruntime.h"
#include "services/extmgr.h"
#include "winnt/drvenbl.h"

#define ZKGR2_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

GKMOSFactory* g_services = nullptr;
RWErrorHandler g_previousHandler = nullptr;
bool g_started = false;  // between an enable and its disable

GPrinterIdentity* MakeIdentity(HANDLE printer, const RWWString& name, int32_t value, HDEV hdev) {
  // The driver data file is read while the device is made, before it knows
  // its engine device.
  if (g_services) g_services->NoteEngineDevice(printer, hdev);
  return new (std::nothrow) GPrinterIdentity(KMPrinterIdentity(printer, name, value));
}

const KMInitialiser kImage[] = {&KMFileInit};

}  // namespace

ZKGR2_EXPORT BOOL DrvEnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data) {
  if (!g_started) {
    KMRuntimeStartup(std::span<const KMInitialiser>(std::begin(kImage), std::end(kImage)));
    g_previousHandler = RWSetErrorHandler(&KMErrorHandler);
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
  KMRuntimeShutdown();
  g_started = false;
}

// The driver's services for its extensions.
ZKGR2_EXPORT uint16_t ZKDrv_QueryInterface(uint32_t version, ZKDrvServices* table) {
  return zkext::DriverQueryInterface(version, table);
}

ZKGR2_EXPORT uint16_t ZKDrv_GetValue(uint32_t valueId, uint16_t* out, void* manager) {
  return zkext::GetValue(valueId, out, manager);
}

ZKGR2_EXPORT uint16_t ZKDrv_GetExtSettings(void* buffer, uint32_t length, const char* name,
                                           void* manager) {
  return zkext::GetExtSettings(buffer, length, name, manager);
}

ZKGR2_EXPORT uint16_t ZKDrv_SetExtSettings(const void* data, uint32_t length, const char* name,
                                           void* manager) {
  return zkext::SetExtSettings(data, length, name, manager);
}
