#include "support/refstore.h"

#include <cstdlib>

#include "model/refmodel.h"
#include "platform/spooler/winspool.h"

namespace zktest {

std::string RenderingLibraryPath() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return std::string(dir ? dir : "") + "/libZKGR3.so";
}

bool InstallReferencePrinter(const TestStore& store) {
  const std::string data = store.File("driver.zkd");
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

}  // namespace zktest
