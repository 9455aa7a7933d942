// The reference printer in a store of its own for the life of a benchmark
// program, with the user-interface library started in the program over it
// (once, however many of these the program's benchmarks make).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/install.h"
#include "model/refmodel.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "process.h"
#include "winnt40/nt40qddi.h"

namespace zkbench {

struct UIStore {
  static constexpr const char16_t* kPrinter = u"Reference";

  // defaults: how the printer is opened (null: for use only).
  explicit UIStore(const PRINTER_DEFAULTSW* defaults = nullptr) {
    char pattern[] = "/tmp/zkbench-ui-XXXXXX";
    directory = mkdtemp(pattern);
    Select();
    const std::string data = directory + "/reference.zkd";
    zkmodel::WriteReferenceModel(data);
    zkmodel::AddDriver(u"ZK Reference", data);
    zkmodel::AddPrinter(kPrinter, u"ZK Reference", u"FILE:");
    std::u16string name = kPrinter;
    OpenPrinterW(name.data(), &printer, defaults);
    if (Users()++ == 0) zkui::LibraryMain(Module(), 1, nullptr);
  }
  ~UIStore() {
    if (--Users() == 0) zkui::LibraryMain(Module(), 0, nullptr);
    Select();
    if (printer) ClosePrinter(printer);
    zkspool::SetStoreDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(directory, ec);
  }
  UIStore(const UIStore&) = delete;
  UIStore& operator=(const UIStore&) = delete;

  static HMODULE Module() { return reinterpret_cast<HMODULE>(uintptr_t{0x7A5E0000}); }
  // Makes this store the process's: a benchmark of another file may have
  // named its own since.
  void Select() const { SelectStore(directory + "/store"); }

  std::string directory;
  HANDLE printer = nullptr;

 private:
  static int& Users() {
    static int users = 0;
    return users;
  }
};

}  // namespace zkbench
