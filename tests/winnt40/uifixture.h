// The user-interface library started in the test program over the
// reference printer: a driver object whose document events and page
// extensions a test scripts, and a module directory holding the library's
// resource module and the test page extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/zkuipgctl.h"
#include "support/refstore.h"
#include "support/tempdir.h"
#include "winnt40/ntuidrv.h"
#include "winnt40/uiosfact.h"

namespace zktest {

// A driver object whose document events answer what the test says and
// whose current settings name the page extensions the test lists.
class ScriptedDriver : public GNTUIDriver {
 public:
  using GNTUIDriver::GNTUIDriver;
  int32_t DocumentEvent(HANDLE printer, void* dc, int32_t code, uint32_t inputSize, void* input,
                        uint32_t outputSize, void* output) override;
  MPersistentObject* GetCurrentSettings() override;
  using GNTUIDriver::QueryDevice;
  uint16_t QueryDevice(int32_t flag) override;

  // The answers of DocumentEvent in order (then 1), and the calls seen.
  static std::vector<int32_t> eventAnswers;
  static std::vector<int32_t> eventCodes;
  static std::vector<std::string> extensions;
  // Values the current settings are given at their top (key, value).
  static std::vector<std::pair<uint32_t, int16_t>> settingValues;
  // Called at each device query, before it runs.
  static void (*onQueryDevice)();
  static ScriptedDriver* last;
};

class ScriptedFactory : public GUIOSFactoryNT {
 public:
  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override;
};

class UIFixture : public ::testing::Test {
 protected:
  // The fake module handle the library is started with.
  static HMODULE FakeModule() { return reinterpret_cast<HMODULE>(uintptr_t{0x7A5E0000}); }

  void SetUp() override;
  void TearDown() override;

  HANDLE Printer() const { return store_->Printer(); }
  // Parked objects go: the next acquire makes a new object.
  void DropObjects();
  ZkUIPagesControl* Pages() const { return pages_; }

  std::string savedDirectory_;
  TempDir modules_;
  ReferenceStore* store_ = nullptr;
  HMODULE pagesModule_ = nullptr;
  ZkUIPagesControl* pages_ = nullptr;
};

}  // namespace zktest
