/*
 * Checks the helpers that change a settings value, add a printer and open a printer's settings.
 * The value test works on a small tree built in place, while the others run against a store
 * fixture that must outlive the printer handles and sessions taken from it.
 */
#include "model/install.h"

#include <gtest/gtest.h>

#include "config/valattr.h"
#include "persist/pcomposite.h"
#include "platform/spooler/winspool.h"
#include "services/devmode.h"
#include "support/refstore.h"
#include "support/teststore.h"

namespace {
namespace install_test {

TEST(SettingsValue, SetsAddsOrRefuses) {
  MPersistentComposite group(364);
  group.Add(new GValueAttribute(1, 255));
  group.Add(new GStringAttribute("text", 256));
  struct Case {
    const char* what;
    MPersistentObject* group;
    uint32_t key;
    // Serves both as the expected return value and as whether the object under the key is a value
    // attribute afterwards.
    bool set;
  };
  // The cases share one group but use different keys, so none depends on an earlier one. Key 256
  // holds a string, which must still be there after the refusal.
  const Case cases[] = {
      {"a value replaced", &group, 255, true},
      {"an absent value added", &group, 257, true},
      {"another kind under the key", &group, 256, false},
      {"no group", nullptr, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zkmodel::SetValue(c.group, c.key, 7), c.set);
    if (!c.group) continue;
    MPersistentObject* found = group.FindByKey(c.key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->IsKindOf(GValueAttribute::kClassId), c.set);
    if (c.set) {
      EXPECT_EQ(static_cast<GValueAttribute*>(found)->GetValue(), 7);
    }
  }
}

TEST(PrinterInstall, PrinterOfAnUnknownDriverIsRefused) {
  zktest::TestStore store;
  EXPECT_FALSE(zkmodel::AddPrinter(u"Other", u"No Such Driver", zktest::TestStore::kPort));
  // The same name and port now succeed with the store's driver, so the refusal above came from the
  // driver name.
  EXPECT_TRUE(zkmodel::AddPrinter(u"Other", zktest::TestStore::kDriver, zktest::TestStore::kPort));
}

TEST(SettingsSession, ReadsThePrinterSettingsOrNothing) {
  {
    // The block ends the session and then the reference store before the test store is set up.
    zktest::ReferenceStore reference;
    ASSERT_TRUE(reference.Ok());
    zkmodel::SettingsSession session(reference.Printer());
    ASSERT_NE(session.Object(), nullptr);
    ASSERT_NE(session.Settings(), nullptr);
    EXPECT_NE(session.Settings()->GetSettings(), nullptr);
  }
  // The test store's driver names a data file that is not there.
  zktest::TestStore store;
  std::u16string name = zktest::TestStore::kPrinter;
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  {
    // The inner scope destroys the session before its printer handle is closed.
    zkmodel::SettingsSession session(printer);
    EXPECT_EQ(session.Object(), nullptr);
    EXPECT_EQ(session.Settings(), nullptr);
  }
  ClosePrinter(printer);
}

}  // namespace install_test
}  // namespace
