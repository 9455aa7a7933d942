// GDriverServices: the per-printer services object that the driver server
// hands out. This is the part the driver server, the operating-system
// services and the printer-data store rely on: the printer's names, the
// four trees of the driver data file and the operations the server calls.
// GDriverServicesNT adds the spooler handle of the current call.
#pragma once

#include <cstdint>

#include "config/cfgdefs.h"
#include "platform/win/wintypes.h"
#include "rw/wstring.h"

class GConfiguration;
class GPeripheral;
class GPrinterIdentity;
class GResourceMappingList;
class MPersistentObject;

class GDriverServices : public GCodecDefaults {
 public:
  GDriverServices() = default;
  GDriverServices(const GDriverServices&) = delete;
  GDriverServices& operator=(const GDriverServices&) = delete;
  // Deletes the configuration root and the three mappings.
  ~GDriverServices() override;

  // The rendering device of a rendering object (null otherwise), and the
  // user-interface driver object of a user-interface object (null otherwise).
  virtual GDriverServices* GetRenderDevice() = 0;
  virtual GDriverServices* GetUIDriver() = 0;
  // Called with the new identity when a parked object is handed out again:
  // the object's caches are stale from then on.
  virtual void InvalidateCaches(const GPrinterIdentity* identity);
  // Drops what the object holds for its current job before it is parked.
  virtual void OnPark() = 0;
  // Frees what memory it can; 1 when something was freed.
  virtual int32_t FreeMemory();
  // A new identity of this object's printer, owned by the caller.
  virtual GPrinterIdentity* GetIdentity() = 0;

  // GCodecDefaults: no default settings here; the printer configuration is
  // the configuration of the printer node (child 76 of the root).
  MPersistentObject* CreateDefaultSettings() override;
  MPersistentObject* GetPrinterConfiguration() override;

  const RWWString& GetPrinterName() const { return printerName_; }
  const RWWString& GetDriverName() const { return driverName_; }
  const RWWString& GetPortName() const { return portName_; }
  uint32_t GetAppFlags() const { return appFlags_; }

  GPeripheral* GetConfigurationRoot() const { return root_; }
  GResourceMappingList* GetFormMapping() const { return formMapping_; }
  GResourceMappingList* GetTrayMapping() const { return trayMapping_; }
  GResourceMappingList* GetMediaTypeMapping() const { return mediaTypeMapping_; }
  // Each setter deletes what was held before and keeps the new object.
  void SetConfigurationRoot(GPeripheral* root);
  void SetFormMapping(GResourceMappingList* mapping);
  void SetTrayMapping(GResourceMappingList* mapping);
  void SetMediaTypeMapping(GResourceMappingList* mapping);
  GPeripheral* GetPrinterNode() const;

  // The stale mark of the cached settings value.
  int32_t AreCachesStale() const { return cachesStale_; }

 protected:
  void SetNames(const RWWString& printer, const RWWString& driver, const RWWString& port);
  void SetAppFlags(uint32_t flags) { appFlags_ = flags; }

 private:
  RWWString printerName_;
  RWWString driverName_;
  RWWString portName_;
  uint32_t appFlags_ = 0;
  GPeripheral* root_ = nullptr;
  int32_t cachesStale_ = 1;
  GResourceMappingList* formMapping_ = nullptr;
  GResourceMappingList* trayMapping_ = nullptr;
  GResourceMappingList* mediaTypeMapping_ = nullptr;
};

class GDriverServicesNT : public virtual GDriverServices {
 public:
  // The spooler handle of the current call; null when it has none.
  virtual HANDLE GetPrinterHandle() = 0;
};
