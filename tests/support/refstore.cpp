/*
 * Installs a printer in a store of its own, opens it, and makes device descriptions and device
 * modes from the handle. The constructor installs before it opens, and a failure of either leaves
 * printer_ null, which Ok reports. DevMode opens a settings session on that handle and leaves the
 * editing and serialising to DevModeWithChanges.
 */
#include "support/refstore.h"

#include <cstdlib>

#include "model/install.h"
#include "model/refmodel.h"
#include "persist/pobject.h"
#include "platform/spooler/winspool.h"
#include "services/devmode.h"

namespace zktest {

std::string RenderingLibraryPath() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return std::string(dir ? dir : "") + "/libZKGR3.so";
}

bool InstallReferencePrinter(const TestStore& store) {
  const std::string data = store.File("driver.zkd");
  // Stops at the first failure: the driver is added only once its data file is written, and the
  // printer only once its driver is there.
  return zkmodel::WriteReferenceModel(data) == 1 && TestStore::AddDriver(kReferenceDriver, data) &&
         TestStore::AddPrinter(kReferencePrinter, kReferenceDriver, TestStore::kPort);
}

ReferenceStore::ReferenceStore() {
  std::u16string name = kReferencePrinter;
  if (!InstallReferencePrinter(store_) || !OpenPrinterW(name.data(), &printer_, nullptr)) {
    printer_ = nullptr;
  }
}

ReferenceStore::~ReferenceStore() {
  if (printer_) ClosePrinter(printer_);
}

zkeng::DeviceSpec ReferenceStore::Device() const {
  zkeng::DeviceSpec device;
  device.printer = printer_;
  device.deviceName = kReferencePrinter;
  device.logicalAddress = TestStore::kPort;
  return device;
}

std::vector<uint8_t> ReferenceStore::DevMode(const std::vector<SettingChange>& changes) const {
  zkmodel::SettingsSession session(printer_);
  return DevModeWithChanges(session.Settings(), changes);
}

std::vector<uint8_t> DevModeWithChanges(GPrinterSettings* settings, const std::vector<SettingChange>& changes) {
  MPersistentObject* tree = settings ? settings->GetSettings() : nullptr;
  if (!tree) return {};
  // Applied in order, so the last change to a key wins; one that fails discards the whole result.
  for (const SettingChange& change : changes) {
    MPersistentObject* group = change.group == 0 ? tree : tree->FindByKey(change.group);
    if (!zkmodel::SetValue(group, change.key, change.value)) return {};
  }
  std::vector<uint8_t> dm(zkdm::kTotalSize, 0);
  // CopyTo runs only after Store has returned 1; a failure gives an empty vector, not a zeroed
  // device mode.
  if (settings->Store(nullptr) != 1 || settings->CopyTo(dm.data()) != 1) return {};
  return dm;
}

bool ReferenceStore::SetTempDirectory(const std::u16string& folder) const {
  std::u16string value = folder;
  // The byte count passed below includes this terminator: "/tmp" is 5 units, so 10 bytes.
  value.push_back(u'\0');
  std::u16string name = u"TempDirectoryLocation";
  return SetPrinterDataW(printer_, name.data(), REG_SZ, reinterpret_cast<BYTE*>(value.data()),
                         static_cast<DWORD>(value.size() * 2)) == ERROR_SUCCESS;
}

}  // namespace zktest
