// The reference printer installed in a temporary printer store, and its
// user-interface driver object acquired through the driver server: the
// model is loaded from the driver data file exactly as the libraries load
// it.
#pragma once

#include <cstdint>
#include <memory>

#include "support/osfixture.h"

class GDriverServer;
class GDriverServices;

namespace zktest {

class ReferencePrinter {
 public:
  // factory: the operating-system services to use (taken over); a
  // TestFactory when null. It is made after the store.
  using FactoryMaker = TestFactory* (*)();
  explicit ReferencePrinter(FactoryMaker makeFactory = nullptr);
  ~ReferencePrinter();
  ReferencePrinter(const ReferencePrinter&) = delete;
  ReferencePrinter& operator=(const ReferencePrinter&) = delete;

  // Null when the model did not load.
  GDriverServices* Services() const { return services_; }
  TestFactory& Factory() const { return *factory_; }
  const TestStore& Store() const { return store_; }

 private:
  TestStore store_;
  TestFactory* factory_ = nullptr;
  GDriverServer* server_ = nullptr;
  int32_t handle_ = 0;
  HANDLE printerHandle_ = nullptr;
  GDriverServices* services_ = nullptr;
};

}  // namespace zktest
