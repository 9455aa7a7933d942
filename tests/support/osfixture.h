// Operating-system services over a temporary printer store, with a
// user-interface driver object of their own, for the tests of the driver
// services.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "services/drvsrvcs.h"
#include "services/prtident.h"
#include "support/teststore.h"
#include "winnt40/uiosfact.h"

namespace zktest {

// A user-interface driver object: the names of its identity and, when
// given, a printer handle of the current call.
class TestDriver : public GDriverServicesNT {
 public:
  explicit TestDriver(const GPrinterIdentity& identity);
  explicit TestDriver(const std::u16string& printer, HANDLE handle = nullptr);
  ~TestDriver() override;

  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void InvalidateCaches(const GPrinterIdentity* identity) override;
  void OnPark() override { ++parks; }
  int32_t FreeMemory() override { return freesMemory ? 1 : 0; }
  GPrinterIdentity* GetIdentity() override;
  HANDLE GetPrinterHandle() override { return handle_; }

  int parks = 0;
  bool freesMemory = false;
  static std::atomic<int> live;  // objects alive

 private:
  HANDLE handle_ = nullptr;
};

// The services of a user-interface library whose user-interface objects
// are TestDrivers. Registers itself as the process's instance.
class TestFactory : public GUIOSFactoryNT {
 public:
  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override;
  std::atomic<int> made{0};
};

// A driver data file: a root composite with a peripheral under 353 and
// form and tray mappings under 191 and 84. wrongKind puts a mapping list
// where the peripheral belongs.
void WriteDataFile(const std::string& path, bool wrongKind = false);

// Installs a driver and a printer for it in the current store.
void InstallPrinter(const std::u16string& printer, const std::u16string& driver,
                    const std::string& dataFile);

}  // namespace zktest
