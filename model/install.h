// A printer of a driver data file installed in the printer store, and the
// user-interface side's driver object that reads the printer's data and
// makes its device modes, as the printing dialog would. Shared by the
// programs, the benchmarks and the tests that print through the libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"
#include "winnt40/uiosfact.h"

class GDriverServer;
class GDriverServices;
class GDriverServicesNT;
class GPrinterSettings;
class MPersistentObject;

namespace zkmodel {

// The user-interface module a driver names when none is given.
constexpr const char16_t* kUIModule = u"/usr/lib/zkprint/ZKUI3.so";

// Installs a driver whose data file is dataFile; false, with the last
// error set, when the store refuses it.
// module is the rendering library, uiModule the user-interface module.
bool AddDriver(const std::u16string& name, const std::string& dataFile,
               const std::u16string& module = kUIModule, const std::u16string& uiModule = kUIModule);
// Installs a printer of driver on port; false, with the last error set,
// when the store refuses it.
bool AddPrinter(const std::u16string& name, const std::u16string& driver,
                const std::u16string& port);

// Sets the 16-bit value key of a settings group, adding it when the group
// has none; false when there is no group or the key holds another kind.
bool SetValue(MPersistentObject* group, uint32_t key, int16_t value);

// An output bin of the printer's installed output units: its code (the
// document's output-bin setting) and its name.
struct OutputBin {
  int16_t id = 0;
  std::string name;
};
// The bins of the installed output units, in the configuration's order.
std::vector<OutputBin> OutputBins(GDriverServicesNT& object);
// The same for a printer of the store by name; empty when it cannot be read.
std::vector<OutputBin> OutputBins(const std::u16string& printer);

// The operating-system services of a program whose user-interface driver
// objects only read the printer's data and make device modes; they draw
// nothing. Registers itself as the process's services.
class SettingsFactory : public GUIOSFactoryNT {
 public:
  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override;
};

// The user-interface driver object of an open printer, acquired through a
// driver server of its own and released with this object; its settings
// are the printer's default device mode. Makes its own SettingsFactory.
class SettingsSession {
 public:
  explicit SettingsSession(HANDLE printer);
  ~SettingsSession();
  SettingsSession(const SettingsSession&) = delete;
  SettingsSession& operator=(const SettingsSession&) = delete;

  // Both null when the printer's data did not load.
  GDriverServicesNT* Object() const { return settings_ ? object_ : nullptr; }
  GPrinterSettings* Settings() const { return settings_; }

 private:
  SettingsFactory* factory_;
  GDriverServer* server_;
  int32_t handle_ = 0;
  GDriverServices* services_ = nullptr;
  GDriverServicesNT* object_ = nullptr;
  GPrinterSettings* settings_ = nullptr;
};

}  // namespace zkmodel
