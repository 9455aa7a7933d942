// The reference printer installed under its own names in a store of its
// own and opened, as the tests of the rendering library enable it through
// the engine host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "support/teststore.h"

class GPrinterSettings;

namespace zktest {

// A settings value to change: attribute key of settings group group (0:
// the top of the settings tree).
struct SettingChange {
  uint32_t group;
  uint32_t key;
  int16_t value;
};

constexpr const char16_t* kReferencePrinter = u"Reference";
constexpr const char16_t* kReferenceDriver = u"ZK Reference";

// libZKGR3.so of the build (ZK_DRIVER_DIR).
std::string RenderingLibraryPath();

// Writes the reference model into store and installs its driver and
// printer; false when any step fails.
bool InstallReferencePrinter(const TestStore& store);

class ReferenceStore {
 public:
  ReferenceStore();
  ~ReferenceStore();
  ReferenceStore(const ReferenceStore&) = delete;
  ReferenceStore& operator=(const ReferenceStore&) = delete;

  // Installed and open.
  bool Ok() const { return printer_ != nullptr; }
  HANDLE Printer() const { return printer_; }
  // A device of the printer on its port, with the printer's default
  // device mode.
  zkeng::DeviceSpec Device() const;
  // The printer's device mode with the settings values changed; empty
  // when it cannot be made.
  std::vector<uint8_t> DevMode(const std::vector<SettingChange>& changes) const;
  // Names the folder the printer's jobs spool pages in (printer data
  // "TempDirectoryLocation", which the kernel-mode library reads).
  bool SetTempDirectory(const std::u16string& folder) const;

 private:
  TestStore store_;
  HANDLE printer_ = nullptr;
};

// The settings with the changes made to their tree, as a device mode;
// empty if a change or the store fails.
std::vector<uint8_t> DevModeWithChanges(GPrinterSettings* settings, const std::vector<SettingChange>& changes);

}  // namespace zktest
