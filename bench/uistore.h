// The reference printer in a store of its own for the life of a benchmark
// program, with the user-interface library started in the program over it.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/install.h"
#include "model/refmodel.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "winnt40/nt40qddi.h"

namespace zkbench {

struct UIStore {
  static constexpr const char16_t* kPrinter = u"Reference";

  // defaults: how the printer is opened (null: for use only).
  explicit UIStore(const PRINTER_DEFAULTSW* defaults = nullptr) {
    char pattern[] = "/tmp/zkbench-ui-XXXXXX";
    directory = mkdtemp(pattern);
    zkspool::SetStoreDirectory(directory + "/store");
    const std::string data = directory + "/reference.zkd";
    zkmodel::WriteReferenceModel(data);
    zkmodel::AddDriver(u"ZK Reference", data);
    zkmodel::AddPrinter(kPrinter, u"ZK Reference", u"FILE:");
    std::u16string name = kPrinter;
    OpenPrinterW(name.data(), &printer, defaults);
    zkui::LibraryMain(Module(), 1, nullptr);
  }
  ~UIStore() {
    zkui::LibraryMain(Module(), 0, nullptr);
    if (printer) ClosePrinter(printer);
    zkspool::SetStoreDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
  UIStore(const UIStore&) = delete;
  UIStore& operator=(const UIStore&) = delete;

  static HMODULE Module() { return reinterpret_cast<HMODULE>(uintptr_t{0x7A5E0000}); }

  std::string directory;
  HANDLE printer = nullptr;
};

}  // namespace zkbench
