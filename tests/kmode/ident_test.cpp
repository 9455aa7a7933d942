// The kernel-mode printer identity through the engine.
#include "kmode/kmident.h"

#include <gtest/gtest.h>

#include "platform/spooler/winspool.h"
#include "support/teststore.h"

namespace {
namespace ident_test {

using zktest::TestStore;

// Opens the test store's printer and hands its handle to KMPrinterIdentity with differing names,
// then compares the result with the store's own names.
TEST(KmodePrinterIdentity, NamesComeFromTheEngineUnlessOnlyTheirCaseDiffers) {
  TestStore store;
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &printer, nullptr));
  struct Case {
    const char16_t* given;
    const char16_t* expected;
  };
  // An empty or different name gives way to the engine's; one equal but for case stays as the
  // caller spelt it. Driver and port come from the engine in all three cases.
  const Case cases[] = {
      {u"", TestStore::kPrinter},
      {u"test printer", u"test printer"},  // the same but for case: kept
      {u"Other Name", TestStore::kPrinter},
  };
  for (const Case& c : cases) {
    const GPrinterIdentity id = KMPrinterIdentity(printer, RWWString(c.given), 3);
    EXPECT_EQ(id.GetPrinterName(), RWWString(c.expected));
    EXPECT_EQ(id.GetDriverName(), RWWString(TestStore::kDriver));
    EXPECT_EQ(id.GetPortName(), RWWString(TestStore::kPort));
    EXPECT_EQ(id.GetPrinterHandle(), printer);
    EXPECT_EQ(id.GetValue(), 3);
  }
  ClosePrinter(printer);

  // Without a printer the engine is not asked.
  const GPrinterIdentity none = KMPrinterIdentity(nullptr, RWWString(u"Name"), 0);
  // With a null handle the given name stays as it is, and driver and port stay empty.
  EXPECT_EQ(none.GetPrinterName(), RWWString(u"Name"));
  EXPECT_EQ(none.GetDriverName(), RWWString());
  EXPECT_EQ(none.GetPortName(), RWWString());
}

}  // namespace ident_test
}  // namespace
