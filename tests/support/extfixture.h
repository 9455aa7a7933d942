// The reference printer with extension support on, and the test extension
// modules loaded so that their control blocks can be set and read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "modules/zkextctl.h"
#include "platform/win/wintypes.h"
#include "support/refprinter.h"

class GDriverServices;
class MPersistentObject;

namespace zktest {

class ExtensionFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // A new printer store and printer, with support level 1 and the default
  // extension "Ext A" (a driver module, no trays or bins).
  void Fresh();
  // The control's extension, under another name.
  void Name(const char* name);
  uint16_t Register(const char16_t* module = u"zkextdrv.dll");
  uint16_t Unregister(const char16_t* module = u"zkextdrv.dll");
  // List 987 of group 368 (or 997 of 367) of the current settings.
  MPersistentObject* Records();
  MPersistentObject* Blocks();
  uint32_t RecordCount();
  uint32_t BlockCount();
  // The slot index of the record named name, -1 without one.
  int32_t SlotOf(const char* name);

  std::unique_ptr<ReferencePrinter> printer_;
  GDriverServices* services_ = nullptr;
  HMODULE driverModule_ = nullptr;
  HMODULE uiModule_ = nullptr;
  ZkExtDriverControl* driver_ = nullptr;
  ZkExtUIControl* ui_ = nullptr;
  std::string savedDirectory_;
};

// Copies text into a fixed field.
template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

}  // namespace zktest
