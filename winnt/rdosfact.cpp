/*
 * Creates the platform objects of the rendering library and answers its questions about the system
 * and the printer. Printer questions go from the services object to its rendering device, which
 * supplies the printer's name and handle; without such a device the answer is empty or null.
 * Objects are allocated without exceptions, so callers must expect null. The only state kept here
 * is the engine version, which GetOSVersion reads.
 */
#include "winnt/rdosfact.h"

#include <new>

#include "services/drvsrvcs.h"
#include "services/prtident.h"
#include "winnt/bmfontmg.h"
#include "winnt/ntfntmtr.h"
#include "winnt/rdfntcch.h"
#include "winnt/rdevice.h"
#include "winnt/spoolprv.h"

namespace {

GDriverServicesNT* DeviceOf(GDriverServices* services) {
  // A dynamic_cast of null gives null, so missing services, a missing device and a device of
  // another type end alike.
  GDriverServices* device = services ? services->GetRenderDevice() : nullptr;
  return dynamic_cast<GDriverServicesNT*>(device);
}

}  // namespace

GDriverServices* GRenderOSFactoryNT::CreateRenderDevice(GPrinterIdentity* identity) {
  if (!identity) return nullptr;
  return new (std::nothrow)
      GRenderDevice(identity->GetPrinterHandle(), identity->GetPrinterName(),
                    identity->GetDriverName(), identity->GetPortName(), identity->GetValue());
}

GOSVersionInfo GRenderOSFactoryNT::GetOSVersion() {
  // Loaded once, so the version and the build in one answer agree even if SetEngineVersion runs
  // meanwhile.
  const uint32_t engine = engineVersion_.load();
  return GOSVersionInfo(13, engine < 0x30000 ? 0x40000 : 0x50000, engine);
}

void GRenderOSFactoryNT::SetEngineVersion(uint32_t) { engineVersion_.store(0x30000); }

RWWString GRenderOSFactoryNT::GetDriverDataFile(GDriverServices* services) {
  GDriverServicesNT* device = DeviceOf(services);
  return device ? DriverDataFileOf(device->GetPrinterName(), device->GetPrinterHandle())
                : RWWString();
}

HANDLE GRenderOSFactoryNT::GetPrinterHandle(GDriverServices* services) {
  GDriverServicesNT* device = DeviceOf(services);
  return device ? device->GetPrinterHandle() : nullptr;
}

GCodePageConverter* GRenderOSFactoryNT::CreateCodePageConverter() {
  return new (std::nothrow) GEngineCodePageConverter;
}

GOutputChannel* GRenderOSFactoryNT::CreateSpoolerChannel(GDriverServices* requester,
                                                         const RWWString& outputName, uint32_t) {
  return new (std::nothrow) GSpoolerChannel(GetPrinterHandle(requester), outputName);
}

GBitmapFontManager* GRenderOSFactoryNT::CreateBitmapFontManager() {
  return new (std::nothrow) GBitmapFontManagerNT;
}

GFontCache* GRenderOSFactoryNT::CreateFontCache(void* owner) { return new (std::nothrow) GRenderFontCache(owner); }

GFontProvider* GRenderOSFactoryNT::CreateFontProvider(GFontImp*) { return new (std::nothrow) GFontMetricsNT; }
