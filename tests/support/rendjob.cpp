/*
 * Prints a test job through the rendering library and gives back its bytes. DevMode turns the
 * wanted settings into a device mode, Open loads the library and enables a device on the printer
 * handle taken by the constructor, and JobBytes reads the file the spooler wrote under the host's
 * job id.
 */
#include "support/rendjob.h"

#include "model/install.h"
#include "platform/spooler/winspool.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"
#include "support/bytes.h"
#include "support/refstore.h"
#include "support/teststore.h"

namespace zktest {

RenderingJob::RenderingJob() {
  std::u16string name = TestStore::kPrinter;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(name.data(), &handle_, &defaults)) handle_ = nullptr;
}

RenderingJob::~RenderingJob() {
  // The host goes first: its device was enabled with handle_, so the handle must stay open until
  // the library is unloaded.
  host_.Unload();
  if (handle_) ClosePrinter(handle_);
}

std::vector<uint8_t> RenderingJob::DevMode(const std::vector<SettingChange>& changes,
                                           const std::vector<FieldChange>& fields) {
  auto* services = dynamic_cast<GDriverServicesNT*>(printer_.Services());
  if (!services || !services->UseDevMode(nullptr) || !services->GetPrinterSettings()) return {};
  GPrinterSettings* settings = services->GetPrinterSettings();
  if (!fields.empty()) {
    std::vector<uint8_t> dm(zkdm::kTotalSize, 0);
    if (settings->CopyTo(dm.data()) != 1) return {};
    // New bits are added to the mask the settings already report, so fields marked before stay
    // marked. A value of -2 is stored as 0xFFFE.
    uint32_t mask = zkdm::Get32(dm.data(), zkdm::kFields);
    for (const FieldChange& change : fields) {
      zkdm::Put16(dm.data(), change.offset, static_cast<uint16_t>(change.value));
      mask |= change.field;
    }
    zkdm::Put32(dm.data(), zkdm::kFields, mask);
    if (!settings->MergeFrom(dm.data())) return {};
  }
  return DevModeWithChanges(settings, changes);
}

bool RenderingJob::Open(const std::vector<uint8_t>& devmode) {
  if (!host_.Load(RenderingLibraryPath())) return false;
  zkeng::DeviceSpec device;
  device.printer = handle_;
  device.deviceName = TestStore::kPrinter;
  device.logicalAddress = u"FILE:";
  device.devmode = devmode;
  return host_.Enable(device);
}

std::string RenderingJob::JobBytes() const {
  return ReadFile(zkspool::JobFilePath(host_.JobId()));
}

std::vector<SettingChange> GraphicsSettings(int16_t mode) { return {{364, 255, mode}}; }

}  // namespace zktest
