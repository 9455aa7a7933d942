/*
 * Runs the user-interface library inside the test program and puts a scripted driver object in its
 * way. The factory makes ScriptedDriver objects, and these read static members, so a test can
 * script an object it does not create itself. The statics outlive a test, which is why SetUp
 * empties them before it starts the library. TearDown stops the library first and only then
 * unloads the pages module, deletes the store and restores the module directory.
 */
#include "winnt40/uifixture.h"

#include <cstdlib>
#include <filesystem>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/win/module.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"
#include "services/svctree.h"
#include "winnt40/nt40qddi.h"

namespace zktest {

std::vector<int32_t> ScriptedDriver::eventAnswers;
std::vector<int32_t> ScriptedDriver::eventCodes;
std::vector<std::string> ScriptedDriver::extensions;
ScriptedDriver* ScriptedDriver::last = nullptr;
std::vector<std::pair<uint32_t, int16_t>> ScriptedDriver::settingValues;
void (*ScriptedDriver::onQueryDevice)() = nullptr;

uint16_t ScriptedDriver::QueryDevice(int32_t flag) {
  if (onQueryDevice) onQueryDevice();
  return GNTUIDriver::QueryDevice(flag);
}

int32_t ScriptedDriver::DocumentEvent(HANDLE, void*, int32_t code, uint32_t, void*, uint32_t, void*) {
  // The index is taken before the push, so the first call reads eventAnswers[0]. With two answers
  // scripted, the third call has index 2 and gets 1.
  const size_t call = eventCodes.size();
  eventCodes.push_back(code);
  return call < eventAnswers.size() ? eventAnswers[call] : 1;
}

MPersistentObject* ScriptedDriver::GetCurrentSettings() {
  MPersistentObject* settings = GNTUIDriver::GetCurrentSettings();
  last = this;
  // The test's extensions stand in for the model's own list.
  MPersistentObject* own = settings ? settings->FindByKey(63) : nullptr;
  MPersistentObject* first = nullptr;
  // The comma expression keeps the child and then returns false, which ends the walk at the first
  // one.
  zksvc::ForEachChild(own, [&](MPersistentObject* child) { return first = child, false; });
  // Only the first name is compared, which is enough to know the list from an earlier call and not
  // build it again. A change to a later name alone does not rebuild it.
  const bool listed = first && first->IsKindOf(GStringAttribute::kClassId) && !extensions.empty() &&
                      static_cast<GStringAttribute*>(first)->GetValue() == RWCString(extensions[0].c_str());
  if (settings && !extensions.empty() && !listed) {
    // The old list leaves before the new one enters under the same key, so a lookup of 63 finds
    // the test's list.
    if (own) MPersistentObject::DeleteIfUnheld(settings->RemoveByKey(63));
    auto* list = new GAttributeComposite(63);
    for (const std::string& name : extensions) list->Add(new GStringAttribute(RWCString(name.c_str()), 0));
    settings->Add(list);
  }
  for (const auto& [key, value] : settingValues) {
    if (!settings) break;
    // The cast gives null for a missing key and for an object of another class, and both cases add
    // a new value.
    if (auto* found = dynamic_cast<GValueAttribute*>(settings->FindByKey(key))) {
      found->SetValue(value);
    } else {
      settings->Add(new GValueAttribute(value, key));
    }
  }
  return settings;
}

GDriverServices* ScriptedFactory::CreateUIObject(GPrinterIdentity* identity) {
  return new ScriptedDriver(identity->GetPrinterHandle(), identity->GetPrinterName(), identity->GetDriverName(),
                            identity->GetPortName(), 1);
}

void UIFixture::SetUp() {
  namespace fs = std::filesystem;
  // std::string must not be built from a null pointer, so an unset variable becomes an empty text.
  // copy_file throws when its source does not exist.
  const std::string lib = std::getenv("ZK_DRIVER_DIR") ? std::getenv("ZK_DRIVER_DIR") : "";
  const std::string mods = std::getenv("ZK_TEST_MODULES") ? std::getenv("ZK_TEST_MODULES") : "";
  fs::copy_file(lib + "/ZKUIRES.so", modules_.File("ZKUIRES.so"));
  fs::copy_file(mods + "/zkuipages.so", modules_.File("zkuipages.so"));
  savedDirectory_ = zkwin::GetModuleDirectory();
  zkwin::SetModuleDirectory(modules_.Path());
  ScriptedDriver::eventAnswers.clear();
  ScriptedDriver::eventCodes.clear();
  ScriptedDriver::extensions.clear();
  ScriptedDriver::settingValues.clear();
  ScriptedDriver::onQueryDevice = nullptr;
  ScriptedDriver::last = nullptr;
  zkui::SetLibraryAppFlags(0);
  zkui::SetUserModeDriverModel(1);
  new ScriptedFactory;
  store_ = new ReferenceStore;
  ASSERT_TRUE(store_->Ok());
  ASSERT_TRUE(zkui::LibraryMain(FakeModule(), 1, nullptr));
  DropObjects();
  pagesModule_ = LoadLibraryW(u"zkuipages.dll");
  ASSERT_NE(pagesModule_, nullptr);
  using ControlFn = ZkUIPagesControl* (*)();
  auto control = reinterpret_cast<ControlFn>(GetProcAddress(pagesModule_, "ZkUIPagesControlBlock"));
  ASSERT_NE(control, nullptr);
  pages_ = control();
  *pages_ = ZkUIPagesControl{};
  // This has to follow the reset of the block, which would clear it.
  pages_->self = pagesModule_;
}

void UIFixture::TearDown() {
  zkui::LibraryMain(FakeModule(), 0, nullptr);
  // The handle is still null when an assertion ended SetUp early, as googletest runs TearDown even
  // then.
  if (pagesModule_) FreeLibrary(pagesModule_);
  delete store_;
  store_ = nullptr;
  zkwin::SetModuleDirectory(savedDirectory_);
}

void UIFixture::DropObjects() {
  if (GDriverServer* server = zkui::LibraryServer()) server->DropSpares();
}

}  // namespace zktest
