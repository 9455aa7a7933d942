// The reference printer installed under its own names in a store of its
// own and opened, as the tests of the rendering library enable it through
// the engine host.
#pragma once

#include <string>

#include "platform/engine/enghost.h"
#include "support/teststore.h"

namespace zktest {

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

 private:
  TestStore store_;
  HANDLE printer_ = nullptr;
};

}  // namespace zktest
