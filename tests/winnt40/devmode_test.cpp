// The device-mode operations of GNTUIDriver: sizes, the private block of
// the path without a sheet, conversion, and the printer handles.
#include <cstring>
#include <vector>

#include "platform/win/winerror.h"
#include "services/devmode.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace devmode_test {

// Checks how device modes are sized, filled, merged, converted and stored, partly through the
// exported calls and partly on the driver object itself. Device modes are raw byte buffers, read
// and edited by offset with the zkdm helpers. Tests that need the object get it from the library's
// server with Acquire, and TearDown gives it back before the fixture closes down. Objects keep
// their flags and settings between calls, so a test that changes flags or stored data calls
// DropObjects to have the next call build a new one.
class DeviceModes : public UIFixture {
 protected:
  // The object of the printer, held until the test ends.
  GNTUIDriver* Acquire() {
    auto* identity = new GPrinterIdentity(Printer(), RWWString(), 0);
    // The server fills handle_, which the later release needs. The cast gives null for an object
    // of another class, so callers check the result before using it.
    object_ = dynamic_cast<GNTUIDriver*>(zkui::LibraryServer()->AcquireUIObject(identity, handle_));
    return object_;
  }
  void TearDown() override {
    // A test that releases the object itself must also clear object_, or it would be released a
    // second time here.
    if (object_) zkui::LibraryServer()->ReleaseUIObject(handle_);
    UIFixture::TearDown();
  }
  // The object's settings, from its defaults, with 7 copies.
  static bool LoadSevenCopies(GNTUIDriver& object) {
    // The defaults are loaded and copied out first, because that gives a buffer with valid sizes
    // and a private part. Only the copies are then changed before it is loaded back.
    if (object.LoadSettings(nullptr) != 1) return false;
    std::vector<uint8_t> dm(1172, 0);
    if (object.GetPrinterSettings()->CopyTo(dm.data()) != 1) return false;
    zkdm::Put16(dm.data(), zkdm::kCopies, 7);
    // A public field counts only when its bit is set in the fields word, so value and bit are
    // changed together.
    zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_COPIES);
    return object.LoadSettings(dm.data()) == 1;
  }
  GNTUIDriver* object_ = nullptr;
  int32_t handle_ = 0;
};

TEST_F(DeviceModes, SizesAnswerTheApplicationsDeviceMode) {
  // Either 0x100 or 0x40000 cuts the answer to the 220-byte public part, while 0x1 leaves it at
  // 1172.
  struct Row {
    uint32_t appFlags;
    int32_t size;
  } rows[] = {{0, 1172}, {0x100, 220}, {0x40000, 220}, {0x1, 1172}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.appFlags);
    zkui::SetLibraryAppFlags(row.appFlags);
    DropObjects();  // a new object takes the flags
    EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, nullptr, nullptr, 0), row.size);
    std::vector<uint8_t> out(1172, 0);
    // Mode 0 asks for the size even when a buffer is passed; with DM_OUT_BUFFER the same call
    // answers 1.
    EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), nullptr, 0), row.size);
    EXPECT_EQ(zkui::DrvAdvancedDocumentProperties(nullptr, Printer(), kReferencePrinter, nullptr, nullptr),
              row.size);
  }
}

TEST_F(DeviceModes, DefaultsAndMergedFieldsComeBackWhole) {
  std::vector<uint8_t> dm(1172, 0);
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, dm.data(), nullptr,
                                        zkui::DM_OUT_BUFFER),
            1);
  EXPECT_EQ(zkdm::Get16(dm.data(), zkdm::kSizeAt), 220);
  EXPECT_EQ(zkdm::Get16(dm.data(), zkdm::kDriverExtraAt), 952);
  // An application changes a public field and merges.
  zkdm::Put16(dm.data(), zkdm::kCopies, 3);
  zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_COPIES);
  // The output starts as zeros, so both the 3 copies and the 952 must have been written by the
  // merge.
  std::vector<uint8_t> out(1172, 0);
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), dm.data(),
                                        zkui::DM_IN_BUFFER | zkui::DM_OUT_BUFFER),
            1);
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kCopies), 3);
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kDriverExtraAt), 952);
}

TEST_F(DeviceModes, PrivateBlockStaysWithinTheAnsweredSize) {
  // Whole device mode: the block follows the 220-byte public part.
  std::vector<uint8_t> whole(1172, 0xEE);
  // The buffer is filled with 0xEE, so the zeros checked below were really written.
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, whole.data(), nullptr,
                                        zkui::kPrivateBlockMode),
            1);
  EXPECT_EQ(zkdm::Get16(whole.data(), zkdm::kDriverExtraAt), 952);
  EXPECT_EQ(zkdm::Get32(whole.data(), 220), 0x5A4B5A4Bu);
  // The block is 152 bytes long: it starts at 220 and 220 + 152 = 372, where the loop of zeros
  // ends.
  EXPECT_EQ(zkdm::Get16(whole.data(), 224), 152);
  for (uint32_t i = 226; i < 372; ++i) ASSERT_EQ(whole[i], 0) << i;
  // Under the application flags the caller's buffer is 220 bytes: nothing
  // is written past it (the sanitizers watch the heap block's end).
  zkui::SetLibraryAppFlags(0x40100);
  DropObjects();
  auto* shortBuffer = new uint8_t[220];
  std::memset(shortBuffer, 0xEE, 220);
  // This is the order a caller follows: ask for the size, allocate that much, then ask for the
  // contents.
  EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, nullptr, nullptr, 0), 220);
  EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, shortBuffer, nullptr,
                                        zkui::kPrivateBlockMode),
            1);
  EXPECT_EQ(zkdm::Get16(shortBuffer, zkdm::kSizeAt), 220);
  // A private size of 0 tells readers that nothing follows the public part.
  EXPECT_EQ(zkdm::Get16(shortBuffer, zkdm::kDriverExtraAt), 0);
  delete[] shortBuffer;
}

TEST_F(DeviceModes, ConvertDevModeAnswersAndLastErrors) {
  std::vector<uint8_t> defaults(1172, 0);
  LONG size = 1172;
  // The driver's defaults need no input device mode. The size goes in as the room available and
  // comes back as the size needed.
  ASSERT_TRUE(zkui::DrvConvertDevMode(kReferencePrinter, nullptr, defaults.data(), &size, zkui::CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 1172);
  EXPECT_EQ(zkdm::Get16(defaults.data(), zkdm::kDriverExtraAt), 952);

  // The target names its own sizes; what it held before is replaced.
  std::vector<uint8_t> out = defaults;
  // Nine copies make the target differ from the defaults, so the comparison at the end shows that
  // the conversion replaced it. It also shows that the refused rows left the target alone.
  zkdm::Put16(out.data(), zkdm::kCopies, 9);
  // All zeros means the declared sizes are zero too, so this buffer is refused with 87 (invalid
  // parameter) as input or as output.
  std::vector<uint8_t> blank(1172, 0);
  struct Row {
    const char* name;
    const uint8_t* input;
    uint8_t* output;
    LONG size;
    DWORD mode;
    BOOL result;
    DWORD lastError;  // 1234: unchanged; 0: not looked at (a success)
    LONG sizeAfter;
  } rows[] = {
      {"convert", defaults.data(), out.data(), 1172, zkui::CDM_CONVERT, TRUE, 0, 1172},
      {"3.51 conversion", defaults.data(), out.data(), 1172, zkui::CDM_CONVERT351, FALSE, 1234, 1172},
      {"unknown mode", defaults.data(), out.data(), 1172, 64, FALSE, 1234, 1172},
      {"short output", nullptr, out.data(), 100, zkui::CDM_DRIVER_DEFAULT, FALSE, 122, 1172},
      {"input without a header", blank.data(), defaults.data(), 1172, zkui::CDM_CONVERT, FALSE, 87, 1172},
      {"output without a header", defaults.data(), blank.data(), 1172, zkui::CDM_CONVERT, FALSE, 87, 1172},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last error outlives a call, so it is reset for each row. Finding 1234 afterwards means
    // the call failed without setting one.
    SetLastError(1234);
    // The call writes the needed size back, so each row works on a copy. The short row goes in
    // with 100, fails with 122 (buffer too small) and comes back with 1172.
    LONG inOut = row.size;
    EXPECT_EQ(zkui::DrvConvertDevMode(kReferencePrinter, row.input, row.output, &inOut, row.mode), row.result);
    if (row.lastError != 0) {
      EXPECT_EQ(GetLastError(), row.lastError);
    }
    EXPECT_EQ(inOut, row.sizeAfter);
  }
  EXPECT_EQ(std::memcmp(out.data(), defaults.data(), 1172), 0) << "the defaults convert to themselves";
}

TEST_F(DeviceModes, AdministratorHandleIsUsedOnlyWhileOpenAndAskedFor) {
  GNTUIDriver* object = Acquire();
  ASSERT_NE(object, nullptr);
  // Kept for comparison: each later step must yield either this handle or the administrator's.
  HANDLE ordinary = object->GetPrinterHandle();
  EXPECT_EQ(ordinary, Printer());
  object->UseAdminHandle(1);  // none open: nothing changes
  EXPECT_EQ(object->IsUsingAdminHandle(), 0);
  ASSERT_EQ(object->OpenAdminHandle(), 1);
  // Opening the administrator handle does not select it; that takes UseAdminHandle(1).
  EXPECT_EQ(object->GetPrinterHandle(), ordinary);
  object->UseAdminHandle(1);
  EXPECT_NE(object->GetPrinterHandle(), ordinary);
  EXPECT_EQ(object->GetPrinterHandle(), object->GetAdminHandle());
  // A value other than 1, such as 7, switches back to the ordinary handle, so the argument is not
  // a plain true or false.
  object->UseAdminHandle(7);
  EXPECT_EQ(object->GetPrinterHandle(), ordinary);
  object->UseAdminHandle(1);
  // Closing the handle while it is in use also ends its use, so the object never hands out a
  // closed one.
  EXPECT_EQ(object->CloseAdminHandle(), 1);
  EXPECT_EQ(object->IsUsingAdminHandle(), 0);
  EXPECT_EQ(object->GetPrinterHandle(), ordinary);
  EXPECT_EQ(object->EnsurePrinterDataAccess(), 1);
}

TEST_F(DeviceModes, StoredDefaultDeviceModeIsWhatTheNextObjectReads) {
  GNTUIDriver* object = Acquire();
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(LoadSevenCopies(*object));
  EXPECT_NE(object->StoreDefaultDevMode(), 0);
  // The object must be gone before the next call, or its settings in memory could supply the 7.
  // Released and dropped, it has to be rebuilt from what was stored.
  zkui::LibraryServer()->ReleaseUIObject(handle_);
  object_ = nullptr;
  DropObjects();
  std::vector<uint8_t> out(1172, 0);
  ASSERT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, out.data(), nullptr,
                                        zkui::DM_OUT_BUFFER),
            1);
  EXPECT_EQ(zkdm::Get16(out.data(), zkdm::kCopies), 7);
}

TEST_F(DeviceModes, RebindKeepsSettingsForTheSamePrinterOnly) {
  GNTUIDriver* object = Acquire();
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(LoadSevenCopies(*object));
  // Settings are fetched anew on each call because Rebind can drop them. It must not be called
  // while there are none, as just after the rebind to "Other".
  const auto copies = [&] { return zkdm::Get16(object->GetPrinterSettings()->GetBuffer(), zkdm::kCopies); };
  ASSERT_EQ(copies(), 7);
  // The names match but the handle is null: the settings stay and the object's own handle becomes
  // null. The names therefore decide whether it is the same printer, not the handle.
  GPrinterIdentity same(nullptr, object->GetPrinterName(), object->GetDriverName(), object->GetPortName(), 0);
  object->Rebind(&same);
  EXPECT_EQ(copies(), 7);
  EXPECT_EQ(object->GetOwnPrinterHandle(), nullptr);
  // Another printer's settings are dropped and read from that printer at
  // the next use (here through the handle of the reference printer, whose
  // stored copies are 1).
  GPrinterIdentity other(Printer(), RWWString(u"Other"), object->GetDriverName(), object->GetPortName(), 0);
  object->Rebind(&other);
  EXPECT_EQ(object->GetPrinterSettings(), nullptr);
  EXPECT_EQ(object->HeldCurrentSettings(), nullptr);
  // Loading without a device mode reads the printer's stored settings again, so the copies go from
  // 7 back to 1.
  ASSERT_EQ(object->LoadSettings(nullptr), 1);
  EXPECT_EQ(copies(), 1);
  EXPECT_EQ(object->GetPrinterName(), RWWString(u"Other"));
  EXPECT_EQ(object->GetOwnPrinterHandle(), Printer());
  RWWString name;
  HANDLE handle = nullptr;
  // Starting at 5 shows that the call really writes the 0 expected below.
  int32_t flag = 5;
  object->GetIdentityParts(name, handle, flag);
  EXPECT_EQ(name, RWWString(u"Other"));
  EXPECT_EQ(handle, Printer());
  EXPECT_EQ(flag, 0);
}

}  // namespace devmode_test
}  // namespace
}  // namespace zktest
