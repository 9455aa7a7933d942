/*
 * Lets a test register an extension with a new printer and look at the settings that result. SetUp
 * sets the module directory, loads both modules and takes a pointer to the control block inside
 * each; Fresh then builds a printer and puts both blocks back to known values. A test changes the
 * blocks, calls Register or Unregister, and reads the outcome through Records, Blocks and SlotOf.
 */
#include "support/extfixture.h"

#include <cstdlib>

#include "config/gconfig.h"
#include "config/valattr.h"
#include "platform/win/module.h"
#include "services/drvsrvcs.h"
#include "services/extmgr.h"

namespace zktest {

void ExtensionFixture::SetUp() {
  // Saved before the first assertion can leave SetUp, because TearDown runs even then and puts
  // this value back.
  savedDirectory_ = zkwin::GetModuleDirectory();
  const char* directory = std::getenv("ZK_TEST_MODULES");
  ASSERT_NE(directory, nullptr);
  zkwin::SetModuleDirectory(directory);
  driverModule_ = LoadLibraryW(u"zkextdrv.dll");
  uiModule_ = LoadLibraryW(u"zkextui.dll");
  ASSERT_NE(driverModule_, nullptr);
  ASSERT_NE(uiModule_, nullptr);
  driver_ = reinterpret_cast<ZkExtDriverControlFn>(GetProcAddress(driverModule_, "ZkExtDriver"))();
  ui_ = reinterpret_cast<ZkExtUIControlFn>(GetProcAddress(uiModule_, "ZkExtUI"))();
  Fresh();
}

void ExtensionFixture::TearDown() {
  // The printer goes first, so that its destructor runs while the modules' code is still loaded.
  printer_.reset();
  if (driverModule_) FreeLibrary(driverModule_);
  if (uiModule_) FreeLibrary(uiModule_);
  zkwin::SetModuleDirectory(savedDirectory_);
}

void ExtensionFixture::Fresh() {
  // The assignment alone would construct the new printer while the old one still existed; the
  // reset ends the old one first.
  printer_.reset();
  printer_ = std::make_unique<ReferencePrinter>();
  services_ = printer_->Services();
  ASSERT_NE(services_, nullptr);
  auto* support = dynamic_cast<GValueAttribute*>(services_->GetPrinterConfiguration()->FindByKey(984));
  ASSERT_NE(support, nullptr);
  support->SetValue(1);

  *driver_ = ZkExtDriverControl{};
  Put(driver_->info.aboutText, "About the test extension");
  Put(driver_->info.nameSuffix, "1.0");
  Put(driver_->info.uiModule, "zkextui.dll");
  Put(driver_->info.driverModule, "zkextdrv.dll");
  Put(driver_->info.supportText, "none");
  Put(driver_->info.fourthLine, "fourth line");
  driver_->info.flags = ZKEXT_HAS_DRIVER_MODULE;
  Name("Ext A");
  *ui_ = ZkExtUIControl{};
  ui_->interfaceVersion = 2;
}

void ExtensionFixture::Name(const char* name) { Put(driver_->info.name, name); }

uint16_t ExtensionFixture::Register(const char16_t* module) {
  return services_->RegisterExtension(RWWString(module), 0);
}

uint16_t ExtensionFixture::Unregister(const char16_t* module) {
  return services_->RegisterExtension(RWWString(module), 1);
}

MPersistentObject* ExtensionFixture::Records() {
  MPersistentObject* group = services_->GetCurrentSettings()->FindByKey(368);
  return group ? group->FindByKey(987) : nullptr;
}

MPersistentObject* ExtensionFixture::Blocks() {
  MPersistentObject* group = services_->GetCurrentSettings()->FindByKey(367);
  return group ? group->FindByKey(997) : nullptr;
}

uint32_t ExtensionFixture::RecordCount() {
  MPersistentObject* list = Records();
  return list ? list->GetChildCount() : 0;
}

uint32_t ExtensionFixture::BlockCount() {
  MPersistentObject* list = Blocks();
  return list ? list->GetChildCount() : 0;
}

// The loop runs on after a match, so of several records with this name the last one gives the
// slot. The list of records must exist.
int32_t ExtensionFixture::SlotOf(const char* name) {
  int32_t slot = -1;
  std::unique_ptr<GCompositeIterator> it(Records()->CreateIterator());
  while (it->Advance()) {
    auto* text = dynamic_cast<GStringAttribute*>(it->Current()->FindByKey(989));
    if (text && text->GetValue() == RWCString(name)) slot = ExtensionSlotOf(it->Current());
  }
  return slot;
}

}  // namespace zktest
