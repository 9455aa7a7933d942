// GRenderOSFactoryNT: the operating-system services of the rendering
// library. It answers the system version without asking the system, and
// the printer-bound answers come from the services object's rendering
// device.
#pragma once

#include <atomic>

#include "services/osfactnt.h"

class GBitmapFontManager;

class GRenderOSFactoryNT : public GOSFactoryNT {
 public:
  // A new rendering device for the identity's printer.
  GDriverServices* CreateRenderDevice(GPrinterIdentity* identity) override;
  // Platform code 13; version 0x40000 below engine version 0x30000, else
  // 0x50000; the engine version as build.
  GOSVersionInfo GetOSVersion() override;
  // Keeps 0x30000 whatever the engine says.
  void SetEngineVersion(uint32_t version) override;
  RWWString GetDriverDataFile(GDriverServices* services) override;
  HANDLE GetPrinterHandle(GDriverServices* services) override;
  // A spooler channel on the printer handle of the requester's device.
  GOutputChannel* CreateSpoolerChannel(GDriverServices* requester, const RWWString& outputName,
                                       uint32_t bits) override;
  // Converts through the platform's code pages.
  GCodePageConverter* CreateCodePageConverter() override;
  // The bitmap font manager of a new renderer font record.
  GBitmapFontManager* CreateBitmapFontManager();
  // A rendering device's font cache, kept in step with the engine font
  // registry; owner: the device.
  GFontCache* CreateFontCache(void* owner) override;
  // The renderer's provider (GFontMetricsNT) for a new font record.
  GFontProvider* CreateFontProvider(GFontImp* record) override;

 private:
  std::atomic<uint32_t> engineVersion_{0};
};
