// The reference printer in a printer store of its own for the life of the
// program, and the rendering library that prints on it, shared by the
// benchmarks that print through libZKGR3.so.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/install.h"
#include "model/refmodel.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "persist/pobject.h"
#include "process.h"
#include "services/devmode.h"

namespace zkbench {

// libZKGR3.so of the build, or of ZK_DRIVER_DIR.
inline std::string RenderingLibraryPath() {
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  return std::string(dir ? dir : ZK_DEFAULT_DRIVER_DIR) + "/libZKGR3.so";
}

class ReferenceStore {
 public:
  static constexpr const char16_t* kPrinter = u"Reference";
  // The PCL XL variant, a printer of its own in the same store.
  static constexpr const char16_t* kXLPrinter = u"Reference XL";
  // The PostScript variant, a printer of its own in the same store.
  static constexpr const char16_t* kPSPrinter = u"Reference PS";
  static constexpr const char16_t* kPort = u"FILE:";

  // The one store of the program, made the process's store: a benchmark
  // of another file may have named its own since.
  static ReferenceStore& Get() {
    static ReferenceStore store;
    if (!store.dir_.empty()) SelectStore(store.dir_ + "/store");
    return store;
  }

  ~ReferenceStore() {
    if (!dir_.empty()) SelectStore(dir_ + "/store");
    if (printer_) ClosePrinter(printer_);
    if (xlPrinter_) ClosePrinter(xlPrinter_);
    if (psPrinter_) ClosePrinter(psPrinter_);
    zkspool::SetStoreDirectory("");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  ReferenceStore(const ReferenceStore&) = delete;
  ReferenceStore& operator=(const ReferenceStore&) = delete;

  bool Ok() const { return printer_ != nullptr; }
  HANDLE Printer() const { return printer_; }
  // Loads the rendering library into host and enables a device of the
  // printer with devmode (the printer's default when empty).
  bool Enable(zkeng::Host& host, const std::vector<uint8_t>& devmode = {}, bool xl = false) const {
    return Enable(host, devmode, xl ? zkmodel::BackEndKind::kPclXL : zkmodel::BackEndKind::kPcl5);
  }
  bool Enable(zkeng::Host& host, const std::vector<uint8_t>& devmode, zkmodel::BackEndKind kind) const {
    zkeng::DeviceSpec device;
    device.printer = PrinterOf(kind);
    device.deviceName = kind == zkmodel::BackEndKind::kPclXL       ? kXLPrinter
                        : kind == zkmodel::BackEndKind::kPostScript ? kPSPrinter
                                                                    : kPrinter;
    device.logicalAddress = kPort;
    device.devmode = devmode;
    return Ok() && device.printer && host.Load(RenderingLibraryPath()) && host.Enable(device);
  }
  HANDLE XLPrinter() const { return xlPrinter_; }
  HANDLE PSPrinter() const { return psPrinter_; }
  HANDLE PrinterOf(zkmodel::BackEndKind kind) const {
    return kind == zkmodel::BackEndKind::kPclXL       ? xlPrinter_
           : kind == zkmodel::BackEndKind::kPostScript ? psPrinter_
                                                       : printer_;
  }

 private:
  ReferenceStore() {
    char pattern[] = "/tmp/zkrefbenchXXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    SelectStore(dir_ + "/store");
    const std::string data = dir_ + "/driver.zkd";
    if (zkmodel::WriteReferenceModel(data) != 1 || !zkmodel::AddDriver(u"ZK Reference", data) ||
        !zkmodel::AddPrinter(kPrinter, u"ZK Reference", kPort)) {
      return;
    }
    std::u16string name = kPrinter;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name.data(), &printer_, &defaults)) printer_ = nullptr;
    // A variant of its own: driver data, driver and printer.
    const auto variant = [&](zkmodel::BackEndKind kind, const char* file, const char16_t* driver,
                             const char16_t* printer) -> HANDLE {
      const std::string path = dir_ + file;
      std::u16string printerName = printer;
      HANDLE handle = nullptr;
      if (zkmodel::WriteReferenceModel(path, kind) != 1 || !zkmodel::AddDriver(driver, path) ||
          !zkmodel::AddPrinter(printer, driver, kPort) || !OpenPrinterW(printerName.data(), &handle, &defaults)) {
        return nullptr;
      }
      return handle;
    };
    xlPrinter_ = variant(zkmodel::BackEndKind::kPclXL, "/driver-xl.zkd", u"ZK Reference XL", kXLPrinter);
    psPrinter_ = variant(zkmodel::BackEndKind::kPostScript, "/driver-ps.zkd", u"ZK Reference PS", kPSPrinter);
  }

  std::string dir_;
  HANDLE printer_ = nullptr;
  HANDLE xlPrinter_ = nullptr;
  HANDLE psPrinter_ = nullptr;
};

// The printer's device mode (colour, its default, or black and white)
// with the graphics mode in the job's settings and the resolution chosen
// by print quality, as a printing dialog gives it.
inline std::vector<uint8_t> DevMode(HANDLE printer, int16_t mode, int16_t dpi, bool mono = false) {
  zkmodel::SettingsSession session(printer);
  GPrinterSettings* settings = session.Settings();
  std::vector<uint8_t> dm;
  if (settings) {
    dm.assign(zkdm::kTotalSize, 0);
    settings->CopyTo(dm.data());
    // The model's print qualities: draft -1 at 300 dpi, normal -3 at 600.
    zkdm::Put16(dm.data(), zkdm::kPrintQuality, static_cast<uint16_t>(dpi == 300 ? -1 : -3));
    zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_PRINTQUALITY);
    if (mono) {
      zkdm::Put16(dm.data(), zkdm::kColor, 1);
      zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_COLOR);
    }
    if (settings->MergeFrom(dm.data())) {
      MPersistentObject* tree = settings->GetSettings();
      zkmodel::SetValue(tree ? tree->FindByKey(364) : nullptr, 255, mode);
    }
    if (settings->Store(nullptr) != 1 || !settings->CopyTo(dm.data())) dm.clear();
  }
  return dm;
}

}  // namespace zkbench
