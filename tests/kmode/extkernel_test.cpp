// Driver-extension registration in the kernel-mode library: there no
// extension module is loaded, and registering, unregistering and the
// exchanges of trays and bins with an extension do nothing and answer 1.
#include <gtest/gtest.h>

#include "services/drvsrvcs.h"
#include "services/extmgr.h"
#include "services/zkext.h"
#include "support/extfixture.h"

namespace {
namespace extkernel_test {

// The library's choice, made here per test: this program's framework loads
// modules unless a test says otherwise (the libraries it loads keep their
// own answer).
bool loadsModules = true;

}  // namespace extkernel_test
}  // namespace

namespace zkext {
bool LoadsExtensionModules() { return extkernel_test::loadsModules; }
}  // namespace zkext

namespace {
namespace extkernel_test {

class KernelModeExtensions : public zktest::ExtensionFixture {
 protected:
  void TearDown() override {
    loadsModules = true;
    ExtensionFixture::TearDown();
  }
};

int calls = 0;
uint16_t Groups(const void** groups, uint16_t* count, uint32_t) {
  ++calls;
  *groups = nullptr;
  *count = 0;
  return 0;
}

TEST_F(KernelModeExtensions, RegistrationDoesNothingAndAnswersOne) {
  ASSERT_EQ(Register(), 0);  // as the user-mode libraries do
  ASSERT_EQ(RecordCount(), 1u);
  GExtensionManager* manager = services_->GetExtensionManager();
  ASSERT_NE(manager, nullptr);
  manager->CollectValues(nullptr);
  ASSERT_EQ(manager->GetCount(), 1);

  loadsModules = false;
  Name("Ext B");
  EXPECT_EQ(Register(), 1);
  EXPECT_EQ(manager->GetCount(), 0);
  EXPECT_EQ(RecordCount(), 1u);
  EXPECT_EQ(SlotOf("Ext B"), -1);
  Name("Ext A");
  EXPECT_EQ(Unregister(), 1);
  EXPECT_EQ(RecordCount(), 1u);
  EXPECT_EQ(SlotOf("Ext A"), 0);

  ZKExtTable0 table{};
  table.GetTrays = &Groups;
  table.GetBins = &Groups;
  EXPECT_EQ(manager->MergeExtensionMaps(table, ZKEXT_HAS_TRAYS | ZKEXT_HAS_BINS), 1);
  EXPECT_EQ(manager->RemoveExtensionMaps(table, ZKEXT_HAS_TRAYS | ZKEXT_HAS_BINS), 1);
  EXPECT_EQ(calls, 0);
  manager->NotifyCommand(nullptr);
}

}  // namespace extkernel_test
}  // namespace
