#pragma once

#include <string>

#include "support/tempdir.h"

namespace zktest {

// A printer store of its own in a temporary directory, with one driver and
// one printer installed; the process's store directory points at it while
// the object lives.
class TestStore {
 public:
  static constexpr const char16_t* kPrinter = u"Test Printer";
  static constexpr const char16_t* kDriver = u"ZK Test Driver";
  static constexpr const char16_t* kPort = u"FILE:";

  // dataFile is the driver data file the driver names (may not exist).
  explicit TestStore(const std::string& dataFile = "");
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  const std::string& Directory() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Installs another driver / printer.
  static bool AddDriver(const std::u16string& name, const std::string& dataFile);
  static bool AddPrinter(const std::u16string& name, const std::u16string& driver,
                         const std::u16string& port);

 private:
  TempDir dir_;
};

}  // namespace zktest
