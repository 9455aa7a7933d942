/*
 * Exercises the driver's device mode: the public fields, the private header behind them, and the
 * compressed settings stream that carries the settings tree. A test usually takes a copy of the
 * current bytes, changes fields by offset, merges or validates the copy, and then reads the tree
 * by numeric key or the exported bytes again. Settings objects and the services share one
 * reference printer per test, so a change to its configuration has to come before the settings
 * object that should see it. Later tests cover forms in the spooler, registry switches and the
 * device mode stored with the printer.
 */
#include "services/devmode.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/custmed.h"
#include "config/gconfig.h"
#include "config/media.h"
#include "config/valattr.h"
#include "persist/lzw.h"
#include "persist/memstream.h"
#include "persist/zlibcodec.h"
#include "persist/pobject.h"
#include "platform/spooler/registry.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "rw/rwerr.h"
#include "services/drvsrvcs.h"
#include "support/osfixture.h"
#include "support/refprinter.h"

namespace {
namespace devmode_test {

using namespace zkdm;
using zktest::ReferencePrinter;

using Bytes = std::vector<uint8_t>;

// A missing key, a null tree or a node of another class records a failure and yields -9999, so the
// calling test carries on and its own comparison fails too instead of crashing.
int16_t ValueAt(MPersistentObject* tree, uint32_t key) {
  auto* v = tree ? dynamic_cast<GValueAttribute*>(tree->FindByKey(key)) : nullptr;
  if (!v) ADD_FAILURE() << "no value " << key;
  return v ? v->GetValue() : -9999;
}

// Changes the tree alone. The device mode bytes follow only after Store, which is why tests that
// compare bytes call Store(nullptr) afterwards. The assertion leaves just this helper, so a test
// goes on after a missing key.
void SetValue(MPersistentObject* tree, uint32_t key, int16_t value) {
  auto* v = dynamic_cast<GValueAttribute*>(tree->FindByKey(key));
  ASSERT_NE(v, nullptr) << key;
  v->SetValue(value);
}

// Owns the printer and borrows the other two pointers: services comes from the printer and
// settings from services, so neither is deleted here.
class DevModeTest : public ::testing::Test {
 protected:
  // UseDevMode(nullptr) runs before the settings object is fetched, so the tests start from the
  // defaults. A failed assertion here keeps the test body from running with null pointers.
  void SetUp() override {
    services = dynamic_cast<GDriverServicesNT*>(printer.Services());
    ASSERT_NE(services, nullptr);
    ASSERT_EQ(services->UseDevMode(nullptr), 1);
    settings = services->GetPrinterSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(settings->GetSettings(), nullptr);
  }

  // The 0xEE fill makes a byte that CopyTo leaves unwritten show up as 0xEE rather than as a
  // plausible zero.
  Bytes Current() {
    Bytes out(kTotalSize, 0xEE);
    EXPECT_EQ(settings->CopyTo(out.data()), 1);
    return out;
  }

  ReferencePrinter printer;
  GDriverServicesNT* services = nullptr;
  GPrinterSettings* settings = nullptr;
};

// Pins the numbers that stored device modes depend on. They fit together: 220 public bytes plus
// 952 of driver extra give 1172, and within the driver extra the stream area starts at 50 and
// holds 902, which again ends at 952.
TEST_F(DevModeTest, LayoutOfTheDefaultDeviceMode) {
  const Bytes dm = Current();
  struct Row {
    uint32_t offset;
    uint16_t value;
  };
  const Row rows[] = {
      {kSpecVersionAt, 0x401}, {kDriverVersionAt, 24}, {kSizeAt, 220},   {kDriverExtraAt, 952},
      {kPrivSize, 1172},       {kPrivHeaderSize, 46},  {kLayout, 4},     {kDataOffset, 50},
      {kDataCapacity, 902},    {kScale, 100},          {kJobFlags, 0},   {kTimeZone, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(Get16(dm.data(), row.offset), row.value) << row.offset;
  // The settings of the defaults are stored and their stream fits its area.
  const uint16_t length = Get16(dm.data(), kDataLength);
  EXPECT_GT(length, 0);
  EXPECT_LE(length, kStreamCapacity);
  // A zero first byte counts as "no stream", as the malformed cases further down rely on, so a
  // stored stream has to begin with something else.
  EXPECT_NE(dm[kStream], 0);
  EXPECT_EQ(Get16(dm.data(), kDeviceName), services->GetPrinterName().Data()[0]);
  EXPECT_EQ(settings->GetNarrowDriverName(), services->GetDriverName().ToMultibyte());
}

TEST_F(DevModeTest, DefaultDeviceModePassesItsOwnValidation) {
  const Bytes dm = Current();
  // Starts with bits set to show that a successful validation clears the mask instead of leaving
  // the caller's value in it.
  uint32_t mask = 0xFFFF;
  EXPECT_EQ(settings->ValidateDevMode(nullptr, dm.data(), 1, mask), 1);
  EXPECT_EQ(mask, 0u);
}

// The third argument chooses the mode: 0 stops at the first bad field, 1 goes on and collects
// them. With orientation 7 and colour 9 the mask is DM_ORIENTATION alone in the first mode and
// both bits in the second. Copies is valid at 1 and must stay out of the mask although its bit is
// on in dmFields.
TEST_F(DevModeTest, ValidationMasksFirstOrEveryFailure) {
  Bytes dm = Current();
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_ORIENTATION | DM_COLOR | DM_COPIES);
  Put16(dm.data(), kOrientation, 7);
  Put16(dm.data(), kColor, 9);
  Put16(dm.data(), kCopies, 1);
  uint32_t mask = 0;
  EXPECT_EQ(settings->ValidateDevMode(nullptr, dm.data(), 0, mask), 0);
  EXPECT_EQ(mask, DM_ORIENTATION);
  EXPECT_EQ(settings->ValidateDevMode(nullptr, dm.data(), 1, mask), 0);
  EXPECT_EQ(mask, DM_ORIENTATION | DM_COLOR);
}

TEST_F(DevModeTest, OwnDeviceModeRoundTripsThroughMerge) {
  const Bytes before = Current();
  // A decoded tree belongs to the caller, who releases it through DeleteIfUnheld. The decode is
  // tried on its own first, so that a broken stream is told apart from a broken merge.
  MPersistentObject* tree = settings->DecodeSettings(before.data(), 0);
  ASSERT_NE(tree, nullptr);
  MPersistentObject::DeleteIfUnheld(tree);
  EXPECT_EQ(settings->MergeFrom(before.data()), 1);
  const Bytes after = Current();
  // Stops at the first differing byte, since one shift in the stream would otherwise report
  // hundreds of failures.
  for (uint32_t i = 0; i < kTotalSize; ++i) {
    if (after[i] != before[i]) {
      ADD_FAILURE() << "byte " << i << " " << int(before[i]) << " -> " << int(after[i]);
      break;
    }
  }
  // The same device mode again keeps the object.
  GPrinterSettings* held = services->GetPrinterSettings();
  EXPECT_EQ(services->UseDevMode(before.data()), 1);
  EXPECT_EQ(services->UseDevMode(before.data()), 1);
  EXPECT_EQ(services->GetPrinterSettings(), held);
}

// The defaults carry the About box's display strings within the room; a
// device mode stored before they were there still loads as it was.
TEST_F(DevModeTest, ADeviceModeWithoutTheAboutBoxStringsStillLoads) {
  const uint16_t withStrings = Get16(Current().data(), kDataLength);
  MPersistentObject* tree = settings->GetSettings()->DeepCopy();
  for (uint32_t key : {515u, 516u, 517u}) {
    // RemoveByKey takes the node out of the tree and leaves it to the caller, hence the release
    // below once its class has been checked.
    MPersistentObject* text = tree->RemoveByKey(key);
    ASSERT_NE(text, nullptr) << key;
    ASSERT_EQ(text->ClassId(), GDisplayStringAttribute::kClassId) << key;
    MPersistentObject::DeleteIfUnheld(text);
  }
  // Copies is set to 4, away from the default of 1, so that the check on the fresh object proves
  // the stream was really loaded and not replaced by defaults.
  SetValue(tree, 291, 4);
  ASSERT_EQ(settings->Store(tree), 1);
  MPersistentObject::DeleteIfUnheld(tree);
  const Bytes old = Current();
  EXPECT_LT(Get16(old.data(), kDataLength), withStrings);
  GPrinterSettings fresh(services, nullptr);
  ASSERT_EQ(fresh.MergeFrom(old.data()), 1);
  EXPECT_EQ(ValueAt(fresh.GetSettings(), 291), 4);
  // The merge must not fill the gap from the defaults: a key absent from the stream stays absent
  // in the tree.
  EXPECT_EQ(fresh.GetSettings()->FindByKey(515), nullptr);
}

// Public values and settings use different codes. Landscape, dmOrientation 2, becomes an angle of
// 90; dmDuplex 3 becomes 2; copies pass unchanged as 5. The way back has to give the original
// public codes again.
TEST_F(DevModeTest, PublicFieldsReachTheSettingsAndComeBack) {
  Bytes dm = Current();
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_COPIES | DM_ORIENTATION | DM_DUPLEX);
  Put16(dm.data(), kCopies, 5);
  Put16(dm.data(), kOrientation, 2);
  Put16(dm.data(), kDuplex, 3);
  ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
  MPersistentObject* tree = settings->GetSettings();
  EXPECT_EQ(ValueAt(tree, 291), 5);
  EXPECT_EQ(ValueAt(tree, 265), 90);
  EXPECT_EQ(ValueAt(tree, 253), 2);
  const Bytes after = Current();
  EXPECT_EQ(Get16(after.data(), kCopies), 5);
  EXPECT_EQ(Get16(after.data(), kOrientation), 2);
  EXPECT_EQ(Get16(after.data(), kDuplex), 3);
  // The stream says the same as the public fields.
  MPersistentObject* stored = settings->DecodeSettings(after.data(), 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(ValueAt(stored, 291), 5);
  MPersistentObject::DeleteIfUnheld(stored);
}

// Covers the direction from tree to public fields for values a merge would not produce itself: 180
// degrees is still portrait (1) and 270 is still landscape (2), so two angles share one public
// code. Duplex 0 comes out as 1.
TEST_F(DevModeTest, ExportTable) {
  struct Row {
    uint32_t key;
    int16_t value;
    uint32_t offset;
    int16_t field;
  };
  const Row rows[] = {
      {265, 180, kOrientation, 1}, {265, 270, kOrientation, 2}, {291, 7, kCopies, 7},
      {253, 0, kDuplex, 1},
  };
  for (const Row& row : rows) {
    // Each row works on its own deep copy, so the held tree stays at its defaults and no row sees
    // the value of the one before.
    MPersistentObject* tree = settings->GetSettings()->DeepCopy();
    SetValue(tree, row.key, row.value);
    Bytes dm = Current();
    EXPECT_EQ(settings->ExportToDevMode(tree, dm.data()), 1);
    EXPECT_EQ(static_cast<int16_t>(Get16(dm.data(), row.offset)), row.field) << row.key << "=" << row.value;
    MPersistentObject::DeleteIfUnheld(tree);
  }
}

// Collation differs from a plain "field absent, setting kept" rule: a merge without DM_COLLATE
// sets it to 0. With the bit on, a dmCollate of 2, which is neither DMCOLLATE_TRUE nor
// DMCOLLATE_FALSE, leaves the setting at 1.
TEST_F(DevModeTest, CollationWithoutTheBitSwitchesOff) {
  SetValue(settings->GetSettings(), 292, 1);
  // Brings the bytes in line with the tree before they are copied; a null argument stores the tree
  // the object already holds.
  ASSERT_EQ(settings->Store(nullptr), 1);
  Bytes dm = Current();
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_COLLATE);
  Put16(dm.data(), kCollate, 2);
  ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
  EXPECT_EQ(ValueAt(settings->GetSettings(), 292), 1);
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) & ~DM_COLLATE);
  ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
  EXPECT_EQ(ValueAt(settings->GetSettings(), 292), 0);
}

// dmPrintQuality is signed, and negative values name levels instead of dots per inch: DMRES_DRAFT
// (-1) selects 300 and DMRES_HIGH (-4) selects 600.
TEST_F(DevModeTest, PrintQualityLevelsSelectTheirResolution) {
  Bytes dm = Current();
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_PRINTQUALITY);
  Put16(dm.data(), kPrintQuality, static_cast<uint16_t>(-1));
  ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
  EXPECT_EQ(ValueAt(settings->GetSettings(), 323), 300);
  Put16(dm.data(), kPrintQuality, static_cast<uint16_t>(-4));
  ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
  EXPECT_EQ(ValueAt(settings->GetSettings(), 323), 600);
}

// Malformed device modes: the settings are kept, the public fields within
// dmSize are taken, nothing is read beyond what the sender vouches for.
TEST_F(DevModeTest, MalformedDeviceModesAreReadWithinTheirBounds) {
  const Bytes good = Current();
  struct Row {
    const char* what;
    void (*spoil)(Bytes&);
  };
  // Several rows sit just past a limit. 903 is one more than the capacity of 902; driver extra 45
  // is one less than the 46-byte header, giving 220 + 45 = 265 bytes in all. The second row keeps
  // the stored length but ends the buffer ten bytes into the stream. The garbage starts with 0 * 7
  // + 1 = 1, so it is not mistaken for the missing stream, whose first byte is 0.
  const Row rows[] = {
      {"stream length beyond the area", [](Bytes& d) { Put16(d.data(), kDataLength, 903); }},
      {"stream length beyond the extent", [](Bytes& d) { d.resize(kStream + 10); Put16(d.data(), kDriverExtraAt, kStream + 10 - 220); }},
      {"no stream", [](Bytes& d) { d[kStream] = 0; }},
      {"short driver extra", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 45); d.resize(265); }},
      {"prefix of the driver name", [](Bytes& d) { d[kDriverName + 3] = 0; }},
      {"garbage stream", [](Bytes& d) { for (uint32_t i = 0; i < 40; ++i) d[kStream + i] = static_cast<uint8_t>(i * 7 + 1); }},
      {"older public part only", [](Bytes& d) { Put16(d.data(), kSizeAt, 156); Put16(d.data(), kDriverExtraAt, 0); d.resize(156); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes dm = good;
    Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_COPIES);
    Put16(dm.data(), kCopies, 3);
    // The row is applied last, after the copies field is in place, so that resizing cannot cut off
    // a write made here.
    row.spoil(dm);
    // Exactly the bytes vouched for, so that a read beyond them is caught.
    Bytes exact(dm.begin(), dm.begin() + Extent(dm.data()));
    // Resets the held copies to 1, since the row before has left 3 there and the check below would
    // pass without a merge.
    SetValue(settings->GetSettings(), 291, 1);
    // A stream that cannot be used is no failure of the merge: it still answers 1 and takes the
    // public copies.
    EXPECT_EQ(settings->MergeFrom(exact.data()), 1);
    EXPECT_EQ(ValueAt(settings->GetSettings(), 291), 3);
  }
}

TEST_F(DevModeTest, PublicFieldsBeyondDmSizeAreNotRead) {
  Bytes dm = Current();
  // The mask claims copies and collation although dmSize ends before them, so dmFields alone must
  // not decide what is read.
  Put32(dm.data(), kFields, DM_COPIES | DM_COLLATE);
  Put16(dm.data(), kCopies, 9);
  Put16(dm.data(), kSizeAt, kCopies);  // ends before dmCopies
  Put16(dm.data(), kDriverExtraAt, 0);
  // The buffer ends exactly where dmCopies would start, so a read of that field leaves the
  // allocation. The 9 written above is gone with it, and the held value of 2 has to survive.
  Bytes exact(dm.begin(), dm.begin() + kCopies);
  SetValue(settings->GetSettings(), 291, 2);
  EXPECT_EQ(settings->MergeFrom(exact.data()), 1);
  EXPECT_EQ(ValueAt(settings->GetSettings(), 291), 2);
}

// Store must be all or nothing: a stream too long for its area changes neither the stored length
// nor the public copies, even though the tree passed in asks for 42.
TEST_F(DevModeTest, AStoreThatDoesNotFitLeavesEverythingAsItWas) {
  const Bytes before = Current();
  MPersistentObject* tree = settings->GetSettings()->DeepCopy();
  // Texts that do not compress: far more than the stream can hold.
  uint32_t seed = 1;
  // Sixty texts of 40 letters make 2400 characters. Evenly spread over 26 letters each carries
  // about 4.7 bits, so some 1400 bytes remain at best, well above the 902 available. The fixed
  // seed gives the same texts on every run.
  for (uint32_t key = 0; key < 60; ++key) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      seed = seed * 1103515245u + 12345u;
      text.push_back(static_cast<char>('A' + (seed >> 16) % 26));
    }
    tree->Add(new GStringAttribute(text.c_str(), 20000 + key));
  }
  SetValue(tree, 291, 42);
  EXPECT_EQ(settings->Store(tree), 0);
  MPersistentObject::DeleteIfUnheld(tree);
  // The public fields still say what the stream says.
  const Bytes after = Current();
  EXPECT_EQ(Get16(after.data(), kCopies), Get16(before.data(), kCopies));
  EXPECT_EQ(Get16(after.data(), kDataLength), Get16(before.data(), kDataLength));
}

TEST_F(DevModeTest, OlderLayoutsAreConverted) {
  // The older form: the saved-object text form compressed with zlib.
  Bytes dm = Current();
  MPersistentObject* tree = settings->GetSettings()->DeepCopy();
  SetValue(tree, 291, 4);
  ASSERT_EQ(settings->CodecFlag(), 0);
  // EncodeSettings writes the stream into the buffer and returns its length, but the length field
  // is left to the caller, as the Put16 below shows.
  const uint16_t length = settings->EncodeSettings(dm.data(), tree);
  MPersistentObject::DeleteIfUnheld(tree);
  ASSERT_GT(length, 0);
  Put16(dm.data(), kDataLength, length);
  // Without this the public copies field would be merged over the tree and hide the 4 that has to
  // come out of the stream.
  Put32(dm.data(), kFields, Get32(dm.data(), kFields) & ~DM_COPIES);
  MPersistentObject* old = settings->DecodeSettings(dm.data(), 1);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(ValueAt(old, 291), 4);
  MPersistentObject::DeleteIfUnheld(old);
  // A stream that is neither layout leaves the held tree.
  EXPECT_EQ(settings->DecodeSettings(dm.data(), 5), nullptr);

  // The oldest form: the same text compressed with LZW, converted on merge.
  std::vector<char> text(4096);
  // Turns the zlib stream back into its text and packs the same text with LZW, so both forms carry
  // identical settings and the codec alone differs.
  GMemoryInStream zin(dm.data() + kStream, length);
  GMemoryOutStream zout(text.data(), text.size());
  GZlibCodec zlib;
  ASSERT_EQ(zlib.Decompress(zin, zout), 1);
  std::vector<uint8_t> packed(kStreamCapacity);
  // tellp gives the number of bytes really written; the rest of the text buffer is padding and
  // must not be compressed with it.
  GMemoryInStream lin(text.data(), static_cast<size_t>(zout.tellp()));
  GMemoryOutStream lout(packed.data(), packed.size());
  GLZWCodec lzw;
  ASSERT_EQ(lzw.Compress(lin, lout), 1);
  // Leftovers of the longer or shorter zlib stream may remain behind the new one, so the length
  // field below has to be updated to mark where it ends.
  std::memcpy(dm.data() + kStream, packed.data(), static_cast<size_t>(lout.tellp()));
  Put16(dm.data(), kDataLength, static_cast<uint16_t>(lout.tellp()));
  // Decoding as layout 0 refuses the LZW bytes. It is MergeFrom that falls back to the older form,
  // and the held copies are set to 1 first so that a 4 can come only from there.
  EXPECT_EQ(settings->DecodeSettings(dm.data(), 0), nullptr);
  SetValue(settings->GetSettings(), 291, 1);
  ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
  EXPECT_EQ(ValueAt(settings->GetSettings(), 291), 4);
  // Stored again in the current form.
  const Bytes after = Current();
  MPersistentObject* current = settings->DecodeSettings(after.data(), 0);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(ValueAt(current, 291), 4);
  MPersistentObject::DeleteIfUnheld(current);
}

// A user-interface object whose application is flagged for the short
// device mode.
class FlaggedDriver : public zktest::TestDriver {
 public:
  FlaggedDriver(uint32_t flags) : TestDriver(zktest::TestStore::kPrinter), flags_(flags) {}

 protected:
  uint32_t LoadedAppFlags() override { return flags_; }

 private:
  uint32_t flags_;
};

// Creates the key when it is absent and opens it otherwise, so a test can set a value without
// preparing the path.
void SetDword(HKEY hive, const char16_t* path, const char16_t* name, uint32_t value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(hive, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  BYTE data[4];
  Put32(data, 0, value);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, data, 4), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Writes the per-user device mode first when one is given, then reads back whatever is stored, so
// a null argument is a plain read. The checks are EXPECT because ASSERT needs a void function.
Bytes PerUserDevMode(const Bytes* write) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Printers\\DevModes2", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (write) RegSetValueExW(key, zktest::TestStore::kPrinter, 0, REG_BINARY, write->data(), static_cast<DWORD>(write->size()));
  Bytes out(2000);
  DWORD type = 0;
  // In and out: it goes in as the room available, 2000 and thus more than a full 1172, and comes
  // back as the size of the stored value, to which the result is trimmed.
  DWORD size = static_cast<DWORD>(out.size());
  EXPECT_EQ(RegQueryValueExW(key, zktest::TestStore::kPrinter, nullptr, &type, out.data(), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  out.resize(size);
  return out;
}

TEST_F(DevModeTest, FlaggedApplicationsGetTheShortDeviceMode) {
  FlaggedDriver flagged(0x100);
  flagged.RefreshAppFlags();
  EXPECT_EQ(flagged.GetAppFlags(), 0x100u);
  // With the flag on, only the copy handed out is short: dmDriverExtra reads 0 and the byte at
  // offset 220 keeps its 0xEE fill, while the object's own buffer still announces the full private
  // part.
  GPrinterSettings short_(&flagged, nullptr);
  Bytes out(kTotalSize, 0xEE);
  ASSERT_EQ(short_.CopyTo(out.data()), 1);
  EXPECT_EQ(Get16(out.data(), kSizeAt), 220);
  EXPECT_EQ(Get16(out.data(), kDriverExtraAt), 0);
  EXPECT_EQ(out[kPublicSize], 0xEE);
  EXPECT_EQ(Get16(short_.GetBuffer(), kDriverExtraAt), kPrivateSize);

  // The per-user copy is cut to its public part; one of 220 bytes is left.
  Bytes full = Current();
  EXPECT_EQ(flagged.GetDevModeSize(0), 220);
  EXPECT_EQ(PerUserDevMode(&full).size(), kTotalSize);
  // Called with 1 this also rewrites the stored per-user copy from 1172 bytes to 220. Called again
  // it finds the short copy and has to leave it identical.
  EXPECT_EQ(flagged.GetDevModeSize(1), 220);
  const Bytes cut = PerUserDevMode(nullptr);
  ASSERT_EQ(cut.size(), kPublicSize);
  EXPECT_EQ(Get16(cut.data(), kSizeAt), 220);
  EXPECT_EQ(Get16(cut.data(), kDriverExtraAt), 0);
  // Compared up to dmSize only, because dmDriverExtra follows it and has been changed from 952 to
  // 0.
  EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + kSizeAt, full.begin()));
  EXPECT_EQ(flagged.GetDevModeSize(1), 220);
  EXPECT_EQ(PerUserDevMode(nullptr), cut);
}

// The per-user value wins over the machine value: with 1 for the machine the flag 0x40000 gives
// 220 bytes, and with 0 for the user it no longer does, although the machine value is still 1.
TEST_F(DevModeTest, TheUserHiveSwitchesTheShortDeviceModeOff) {
  SetDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Norvale\\ZK FA Drivers", u"EnableDevmodeAppflag", 1);
  FlaggedDriver machine(0x40000);
  machine.RefreshAppFlags();
  EXPECT_EQ(machine.GetDevModeSize(0), 220);
  SetDword(HKEY_CURRENT_USER, u"SOFTWARE\\Norvale\\ZK FA Drivers", u"EnableDevmodeAppflag", 0);
  // Both short-mode bits, 0x40000 and 0x100, must be dropped while the unrelated 0x80 survives, so
  // the result is 0x80 and the size is the full 1172.
  FlaggedDriver user(0x40100 | 0x80);
  user.RefreshAppFlags();
  EXPECT_EQ(user.GetAppFlags(), 0x80u);
  EXPECT_EQ(user.GetDevModeSize(1), 1172);
}

TEST_F(DevModeTest, CopyFromAndCopyToKeepTheWholeDeviceMode) {
  GPrinterSettings other(services, nullptr);
  SetValue(settings->GetSettings(), 291, 6);
  // CopyFrom is compared by bytes, so the changed copies value has to be in the buffer before it
  // is copied.
  ASSERT_EQ(settings->Store(nullptr), 1);
  ASSERT_EQ(other.CopyFrom(*settings), 1);
  Bytes a(kTotalSize), b(kTotalSize);
  settings->CopyTo(a.data());
  other.CopyTo(b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(other.CopyTo(nullptr), 0);
}

// The base answers the layout's sizes; the settings stream moves between
// device modes through its byte copy, and a copy answers what that said.
TEST_F(DevModeTest, BaseSlotsAnswerTheLayoutAndMoveTheStream) {
  // Asked through a reference to the base, so the virtual answers are what is tested. The parts
  // add up: 220 + 46 + 906 = 1172, where 906 is the driver extra of 952 less the 46-byte header.
  const GDevModeBase& base = *settings;
  EXPECT_EQ(base.GetTotalSize(), 1172u);
  EXPECT_EQ(base.GetPublicSize(), 220u);
  EXPECT_EQ(base.GetPrivateHeaderSize(), 46u);
  EXPECT_EQ(base.GetDataAreaSize(), 906u);
  EXPECT_EQ(base.GetSize(), 1172u);
  // Counts the bytes sent through CopyBytes and replaces its answer. The qualified call to the
  // base does the real copy without calling itself again. Both members are initialised after the
  // base constructor has run, so the count starts at 0 for the first CopyFrom.
  class Counting : public GPrinterSettings {
   public:
    using GPrinterSettings::GPrinterSettings;
    int32_t CopyBytes(uint8_t* to, const uint8_t* from, uint32_t count) override {
      copied += count;
      GDevModeBase::CopyBytes(to, from, count);
      return answer;
    }
    uint32_t copied = 0;
    int32_t answer = 1;
  };
  Counting other(services, nullptr);
  ASSERT_EQ(settings->Store(nullptr), 1);
  const uint32_t capacity = Get16(settings->GetBuffer(), kDataCapacity);
  ASSERT_GT(capacity, 0u);
  EXPECT_EQ(other.CopyFrom(*settings), 1);
  // The whole capacity is moved and not just the used length of the stream, so the bytes behind
  // the stream match as well.
  EXPECT_EQ(other.copied, capacity);
  // The copy is still made, but an answer of 0 has to reach the callers of both CopyFrom and
  // CopyTo.
  other.answer = 0;
  EXPECT_EQ(other.CopyFrom(*settings), 0);
  Bytes out(kTotalSize);
  EXPECT_EQ(other.CopyTo(out.data()), 0);
  const uint8_t from[3] = {7, 8, 9};
  uint8_t to[3] = {};
  EXPECT_EQ(settings->CopyBytesAgain(to, from, 3), 1);
  EXPECT_EQ(std::memcmp(to, from, 3), 0);
}

// Form indexes start at 1, and ids above 0x4000 are offset by 0x3FFF: 0x4005 - 0x3FFF = 6. The id
// 0x4000 is the exception; it stands for the custom size and pairs with 256 in both directions.
// Index 0 and an index one past the last form are refused.
TEST_F(DevModeTest, FormsAndPaperIds) {
  uint16_t form = 0;
  ASSERT_EQ(services->PaperIdToFormIndex(0x4005, form), 1);
  EXPECT_EQ(form, 6);
  ASSERT_EQ(services->PaperIdToFormIndex(0x4000, form), 1);
  EXPECT_EQ(form, 256);
  int16_t paper = 0;
  ASSERT_EQ(services->FormIndexToPaperId(256, paper), 1);
  EXPECT_EQ(paper, 0x4000);
  EXPECT_EQ(services->FormIndexToPaperId(0, paper), 0);
  uint32_t count = 0;
  FORM_INFO_1W* forms = services->EnumForms(count);
  ASSERT_NE(forms, nullptr);
  EXPECT_GT(count, 1u);
  // The list from EnumForms is the caller's and goes back through FreeFormList, not through
  // delete.
  GDriverServicesNT::FreeFormList(forms);
  EXPECT_EQ(services->FormIndexToPaperId(static_cast<uint16_t>(count + 1), paper), 0);
  // Letter is a built-in form that maps to paper id 1 and back.
  ASSERT_EQ(services->PaperIdToFormIndex(1, form), 1);
  ASSERT_EQ(services->FormIndexToPaperId(form, paper), 1);
  EXPECT_EQ(paper, 1);
}

// The result counts the forms offered, including the one at which the callback answered 0, so
// stopping at once gives 1 and not 0.
TEST_F(DevModeTest, EnumUsableFormsStopsWhenTheCallbackSaysSo) {
  MPersistentObject* current = services->GetCurrentSettings();
  ASSERT_NE(current, nullptr);
  auto stop = [](int32_t, int16_t, const RWWString&, void*) -> int32_t { return 0; };
  EXPECT_EQ(services->EnumFormsWith(stop, nullptr, 0, current), 1);
  auto go = [](int32_t, int16_t, const RWWString&, void*) -> int32_t { return 1; };
  EXPECT_GT(services->EnumFormsWith(go, nullptr, 0, current), 1);
}

// Another process adding forms while the list is read: the list grows
// between asking its size and filling it, and must still be read whole
// (an empty answer drops the chosen custom paper back to Letter).
TEST_F(DevModeTest, TheFormListIsReadWholeWhileAnotherWriterAddsForms) {
  uint32_t first = 0;
  GDriverServicesNT::FreeFormList(services->EnumForms(first));
  ASSERT_GT(first, 0u);
  HANDLE printer = services->GetPrinterHandle();
  std::atomic<bool> done{false};
  // Captures by reference, so the thread must be joined before the locals go away. The reading
  // loop therefore has no ASSERT: leaving the function with the thread still joinable would end
  // the process.
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      // Gives each of the 200 forms its own name, since the spooler keys forms by name: i = 0 is
      // "Added Aa" and i = 199 is "Added Hr" (199 / 26 = 7, 199 % 26 = 17). The string lives until
      // AddFormW returns, as the form only points to it.
      const std::u16string name = u"Added " + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                  std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
      FORM_INFO_1W form{};
      form.Flags = FORM_USER;
      form.pName = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(name.c_str()));
      form.Size.cx = 150000;
      form.Size.cy = 200000;
      form.ImageableArea = RECTL{0, 0, form.Size.cx, form.Size.cy};
      AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form));
    }
    done = true;
  });
  uint32_t last = first;
  int empty = 0;
  while (!done) {
    uint32_t count = 0;
    FORM_INFO_1W* forms = services->EnumForms(count);
    // Forms are only ever added here, so a count below the previous one is as wrong as no list at
    // all. After a failed read the last good count is kept for the next comparison.
    if (!forms || count < last) ++empty;
    if (forms) last = count;
    GDriverServicesNT::FreeFormList(forms);
  }
  writer.join();
  EXPECT_EQ(empty, 0);
  GDriverServicesNT::FreeFormList(services->EnumForms(last));
  // Counted once more after the join, because the last loop pass may have read the list before the
  // writer's final forms.
  EXPECT_EQ(last, first + 200);
}

TEST_F(DevModeTest, UserFormsComeAndGoThroughTheSpooler) {
  MPersistentObject* current = services->GetCurrentSettings();
  ASSERT_NE(current, nullptr);
  MPersistentObject* list = current->FindByKey(276);
  ASSERT_NE(list, nullptr);
  uint32_t before = 0;
  GDriverServicesNT::FreeFormList(services->EnumForms(before));
  // 150 x 200 mm: within the custom-size bounds of the model.
  auto* size = new GCustomMediaSize(0, "Card 150", 3, 150000, 200000, 0);
  ASSERT_EQ(services->AddUserForm(size, list), 1);
  uint32_t count = 0;
  FORM_INFO_1W* forms = services->EnumForms(count);
  // Fatal on purpose: the lines below index the list at count - 1, where the new form is expected.
  ASSERT_EQ(count, before + 1);
  EXPECT_EQ(forms[count - 1].Size.cx, 150000);
  EXPECT_EQ(forms[count - 1].Flags, FORM_USER);
  GDriverServicesNT::FreeFormList(forms);
  // AddUserForm has given the object its paper id, index plus 0x3FFF. With seven forms the new one
  // would be 7 + 0x3FFF = 0x4006. The two conversions that follow must agree with that id.
  EXPECT_EQ(size->GetId(), static_cast<int16_t>(count + 0x3FFF));
  uint16_t form = 0;
  ASSERT_EQ(services->PaperIdToFormIndex(size->GetId(), form), 1);
  EXPECT_EQ(form, count);
  int16_t paper = 0;
  ASSERT_EQ(services->FormIndexToPaperId(form, paper), 1);
  EXPECT_EQ(paper, size->GetId());
  // A user form that fits is listed as a custom size; the same name again
  // updates the spooler's form.
  EXPECT_GE(services->RebuildCustomMediaList(current), 1);
  auto* again = new GCustomMediaSize(0, "Card 150", 3, 160000, 200000, 0);
  ASSERT_EQ(services->AddUserForm(again, list), 1);
  FORM_INFO_1W* card = services->GetForm(RWWString(u"Card 150"));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->Size.cx, 160000);
  GDriverServicesNT::FreeFormList(card);
  // The answers tell the three cases apart: 2 for a user form, 1 for a built-in one and 0 for an
  // unknown name.
  EXPECT_EQ(services->CheckNamedForm(RWWString(u"Card 150"), 1), 2);
  EXPECT_EQ(services->CheckNamedForm(RWWString(u"Letter"), 1), 1);
  EXPECT_EQ(services->CheckNamedForm(RWWString(u"No Such Form"), 1), 0);
  // Built-in forms cannot be changed.
  const GCustomMediaSize letter(0, "Letter", 3, 100000, 100000, 0);
  EXPECT_EQ(services->AddOrUpdateForm(services->GetPrinterHandle(), letter, 0, 1), 0);
  // Deleting it leaves the spooler and the list without it.
  ASSERT_EQ(services->DeleteUserForm(again, list), 1);
  EXPECT_EQ(services->GetForm(RWWString(u"Card 150")), nullptr);
  GDriverServicesNT::FreeFormList(services->EnumForms(count));
  EXPECT_EQ(count, before);
}

TEST_F(DevModeTest, BuiltinFormNamesStopWhenTheCallbackSaysSo) {
  struct Seen {
    int calls = 0;
    RWWString first;
  } seen;
  auto once = [](const RWWString& name, void* data) -> int32_t {
    auto* s = static_cast<Seen*>(data);
    if (s->calls++ == 0) s->first = name;
    return 0;
  };
  // The lambda has to become a function pointer first; it captures nothing, so this conversion
  // exists, whereas a lambda object cannot be cast to void* directly.
  GDriverServicesNT::BuiltinFormCallback callback = once;
  // Unlike EnumFormsWith, a stopped enumeration answers 0 here, so the number of calls is taken
  // from the callback's own data.
  EXPECT_EQ(services->EnumBuiltinFormNames(reinterpret_cast<void*>(callback), &seen), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.first, RWWString(u"Letter"));
}

TEST_F(DevModeTest, CustomSizesAreHeldWithinTheModelsBounds) {
  GMedia* smallest = services->GetMediaPool()->FindMedia(GDriverServices::kSmallestCustomMedia, 0, 600, 600);
  GMedia* largest = services->GetMediaPool()->FindMedia(GDriverServices::kLargestCustomMedia, 0, 600, 600);
  ASSERT_NE(smallest, nullptr);
  ASSERT_NE(largest, nullptr);
  // Converts dots to tenths of a millimetre, the unit of dmPaperWidth and dmPaperLength: an inch
  // is 254 of them, so 600 dots at 600 dpi give 600 * 254 / 600 = 254. The integer division drops
  // fractions.
  auto tenths = [](GMedia* m, bool width) {
    return width ? m->GetPageSize()->x * 254 / m->GetXResolution() : m->GetPageSize()->y * 254 / m->GetYResolution();
  };
  struct Row {
    int16_t width, length;
    int32_t wantWidth, wantLength;
  };
  const Row rows[] = {
      {1, 1, tenths(smallest, true), tenths(smallest, false)},
      {32000, 32000, tenths(largest, true), tenths(largest, false)},
      {1500, 2000, 1500, 2000},
  };
  // Guards the third row, which is meant to pass unchanged: were 1500 or 2000 outside the model's
  // range, the row would test clamping instead.
  ASSERT_LT(tenths(smallest, true), 1500);
  ASSERT_GT(tenths(largest, false), 2000);
  for (const Row& row : rows) {
    Bytes dm = Current();
    Put32(dm.data(), kFields, Get32(dm.data(), kFields) | DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH);
    // 256 selects the custom form and becomes 0x4000 in the settings, so the width and length
    // fields are used. Sizes out of range are pulled to the nearest bound and the merge still
    // succeeds: a width of 1 turns into the smallest one.
    Put16(dm.data(), kPaperSize, 256);
    Put16(dm.data(), kPaperWidth, static_cast<uint16_t>(row.width));
    Put16(dm.data(), kPaperLength, static_cast<uint16_t>(row.length));
    ASSERT_EQ(settings->MergeFrom(dm.data()), 1);
    EXPECT_EQ(ValueAt(settings->GetSettings(), 260), 0x4000);
    EXPECT_EQ(ValueAt(settings->GetSettings(), 1260), row.wantWidth) << row.width;
    EXPECT_EQ(ValueAt(settings->GetSettings(), 1261), row.wantLength) << row.length;
    // Exported back as the custom form with its size.
    const Bytes after = Current();
    EXPECT_EQ(Get16(after.data(), kPaperSize), 256);
    EXPECT_EQ(Get16(after.data(), kPaperWidth), row.wantWidth);
  }
}

TEST_F(DevModeTest, DefaultDeviceModeOfAColourMatchingPrinter) {
  GConfiguration* configuration = services->GetPrinterConfiguration();
  for (auto [key, value] : {std::pair<uint32_t, int16_t>{298, 1}, {350, 2}, {351, 3}}) {
    auto* v = dynamic_cast<GValueAttribute*>(configuration->FindByKey(key));
    ASSERT_NE(v, nullptr);
    v->SetValue(value);
  }
  // Made after the configuration has been changed, since the default device mode is built from it
  // in the constructor. With 2 and 3 at keys 350 and 351, the public ICM method reads 3 and the
  // intent 4, and both bits are on in dmFields.
  GPrinterSettings made(services, nullptr);
  const uint8_t* dm = made.GetBuffer();
  EXPECT_EQ(Get32(dm, kICMMethod), 3u);
  EXPECT_EQ(Get32(dm, kICMIntent), 4u);
  EXPECT_EQ(Get32(dm, kFields) & (DM_ICMMETHOD | DM_ICMINTENT), DM_ICMMETHOD | DM_ICMINTENT);
}

// With codec flag 1 the settings travel in the configuration codec's short
// form, and an incoming header is not compared, only its size and name.
TEST_F(DevModeTest, ShortCodecForm) {
  MPersistentObject* flag = services->GetPrinterConfiguration()->FindByKey(359)->FindByKey(366)->FindByKey(940);
  ASSERT_NE(dynamic_cast<GValueAttribute*>(flag), nullptr);
  static_cast<GValueAttribute*>(flag)->SetValue(1);
  // A second object is needed: the fixture's settings were made before the flag was switched and
  // keep to the ordinary form, which the last two checks use for contrast.
  GPrinterSettings coded(services, nullptr);
  ASSERT_EQ(coded.CodecFlag(), 1);
  MPersistentObject* tree = settings->GetSettings()->DeepCopy();
  SetValue(tree, 291, 12);
  ASSERT_EQ(coded.Store(tree), 1);
  MPersistentObject::DeleteIfUnheld(tree);
  Bytes dm(kTotalSize);
  ASSERT_EQ(coded.CopyTo(dm.data()), 1);
  EXPECT_GT(Get16(dm.data(), kDataLength), 0);
  EXPECT_LE(Get16(dm.data(), kDataLength), kStreamCapacity);
  MPersistentObject* back = coded.DecodeSettings(dm.data(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ValueAt(back, 291), 12);
  MPersistentObject::DeleteIfUnheld(back);
  // Not the saved-object form.
  EXPECT_EQ(coded.DecodeSettings(dm.data(), 1), nullptr);
  // Layout 3 instead of 4 leaves the sizes and the name intact, so the coded object accepts it
  // while the ordinary one refuses it.
  Put16(dm.data(), kLayout, 3);
  EXPECT_EQ(coded.IsCompatible(dm.data()), 1);
  EXPECT_EQ(settings->IsCompatible(dm.data()), 0);
}

// The two checks ask different questions. IsCompatible wants the exact driver name and a matching
// header but accepts a driver extra from 50 up and another spec version. IsStrictDevMode wants the
// full 952 bytes and the current spec version but does not look at the name.
TEST_F(DevModeTest, CompatibilityTable) {
  const Bytes good = Current();
  struct Row {
    const char* what;
    void (*change)(Bytes&);
    int32_t compatible;
    int32_t strict;
  };
  // The name rows cover a shorter name, an empty one and one that is longer by a "2"; each is a
  // mismatch. A byte behind the terminator is not part of the name and changes nothing.
  const Row rows[] = {
      {"own", [](Bytes&) {}, 1, 1},
      {"driver extra 45", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 45); }, 0, 0},
      // The private header runs to the data capacity: 50 bytes.
      {"driver extra 46", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 46); }, 0, 0},
      {"driver extra 49", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 49); }, 0, 0},
      {"driver extra 50", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 50); }, 1, 0},
      {"driver extra 951", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 951); }, 1, 0},
      {"prefix of the name", [](Bytes& d) { d[kDriverName + 2] = 0; }, 0, 1},
      {"empty name", [](Bytes& d) { d[kDriverName] = 0; }, 0, 1},
      {"our name as its prefix",
       [](Bytes& d) { d[kDriverName + strnlen(reinterpret_cast<char*>(d.data() + kDriverName), 31)] = '2'; }, 0, 1},
      {"bytes after the name", [](Bytes& d) { d[kDriverName + 31] = 'X'; }, 1, 1},
      {"layout 3", [](Bytes& d) { Put16(d.data(), kLayout, 3); }, 0, 0},
      {"capacity 901", [](Bytes& d) { Put16(d.data(), kDataCapacity, 901); }, 0, 0},
      {"spec version 0x400", [](Bytes& d) { Put16(d.data(), kSpecVersionAt, 0x400); }, 1, 0},
  };
  for (const Row& row : rows) {
    Bytes dm = good;
    row.change(dm);
    // Only the bytes the sizes vouch for, so that a read beyond them is caught.
    dm.resize(std::min<size_t>(dm.size(), Extent(dm.data())));
    EXPECT_EQ(settings->IsCompatible(dm.data()), row.compatible) << row.what;
    EXPECT_EQ(settings->IsStrictDevMode(dm.data()), row.strict) << row.what;
  }
}

// Makes dm (or none) the printer's own device mode, with the data type.
void SetPrinterDevMode(HANDLE printer, Bytes* dm, const char16_t* datatype) {
  DWORD needed = 0;
  // Expected to fail: with no buffer it reports the size needed, which the second call uses.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  Bytes block(needed);
  ASSERT_TRUE(GetPrinterW(printer, 2, block.data(), needed, &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block.data());
  info->pDevMode = reinterpret_cast<DEVMODEW*>(dm ? dm->data() : nullptr);
  std::u16string type(datatype);
  info->pDatatype = reinterpret_cast<LPWSTR>(type.data());
  ASSERT_TRUE(SetPrinterW(printer, 2, block.data(), 0));
}

TEST_F(DevModeTest, ThePrintersOwnDeviceModeIsTakenOnlyWhenItIsOurs) {
  SetValue(settings->GetSettings(), 291, 8);
  ASSERT_EQ(settings->Store(nullptr), 1);
  const Bytes stored = Current();
  struct Row {
    const char* what;
    void (*change)(Bytes&);
    int32_t loaded;
  };
  // The printer's copy must have exactly the right size: 951 is refused here although IsCompatible
  // accepts it. The 953 row appends a byte so that the buffer is as long as its sizes claim.
  const Row rows[] = {
      {"own", [](Bytes&) {}, 1},
      {"driver extra 951", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 951); }, 0},
      {"driver extra 953", [](Bytes& d) { Put16(d.data(), kDriverExtraAt, 953); d.push_back(0); }, 0},
      {"layout 3", [](Bytes& d) { Put16(d.data(), kLayout, 3); }, 0},
  };
  HANDLE printerHandle = services->GetPrinterHandle();
  ASSERT_NE(printerHandle, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes dm = stored;
    row.change(dm);
    SetPrinterDevMode(printerHandle, &dm, u"NT EMF 1.008");
    GPrinterSettings fromPrinter(services, printerHandle);
    EXPECT_EQ(fromPrinter.IsLoaded(), row.loaded);
    // The data type is judged apart from the device mode, so it counts even when the bytes are
    // refused. Copies then falls back to the default of 1 instead of the stored 8.
    EXPECT_EQ(fromPrinter.IsEmfSpooling(), 1);
    ASSERT_NE(fromPrinter.GetSettings(), nullptr);
    EXPECT_EQ(ValueAt(fromPrinter.GetSettings(), 291), row.loaded ? 8 : 1);
  }
  // A store whose device mode holds fewer bytes than its sizes say (edited
  // behind the spooler's back) gives none; all of it is still taken.
  for (const int bytes : {0, 71, 72, 600, 1171, 1172}) {
    SCOPED_TRACE(bytes);
    Bytes dm = stored;
    SetPrinterDevMode(printerHandle, &dm, u"RAW");
    // Edits the store directly, after the spooler has accepted a complete device mode. substr
    // counts from 1, so the first bytes are kept.
    const std::string cut = "UPDATE printers SET devmode = substr(devmode, 1, " + std::to_string(bytes) + ")";
    ASSERT_EQ(sqlite3_exec(zkspool::Connection(), cut.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    GPrinterSettings fromPrinter(services, printerHandle);
    EXPECT_EQ(fromPrinter.IsLoaded(), bytes == 1172 ? 1 : 0);
    EXPECT_EQ(ValueAt(fromPrinter.GetSettings(), 291), bytes == 1172 ? 8 : 1);
  }
  // The trailing space makes it a different data type, so the name has to match exactly and not
  // merely by its beginning.
  SetPrinterDevMode(printerHandle, nullptr, u"NT EMF 1.008 ");
  GPrinterSettings raw(services, printerHandle);
  EXPECT_EQ(raw.IsEmfSpooling(), 0);
  EXPECT_EQ(raw.IsLoaded(), 0);
}

// The groups are loaded separately and each result is the caller's to release. GetCurrentSettings
// shows group 365 next to the device mode's settings, but the stream must stay without it, as its
// room is limited to 902 bytes.
TEST_F(DevModeTest, SettingsGroupsLiveInPrinterData) {
  for (uint32_t key : {365u, 366u, 368u}) {
    MPersistentObject* group = services->LoadSettingsGroup(key);
    ASSERT_NE(group, nullptr) << key;
    EXPECT_EQ(group->GetKey(), key);
    MPersistentObject::DeleteIfUnheld(group);
  }
  // They never reach the device mode's stream.
  const Bytes dm = Current();
  MPersistentObject* tree = settings->DecodeSettings(dm.data(), 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->FindByKey(365), nullptr);
  EXPECT_EQ(tree->FindByKey(283), nullptr);
  MPersistentObject::DeleteIfUnheld(tree);
  MPersistentObject* current = services->GetCurrentSettings();
  ASSERT_NE(current, nullptr);
  EXPECT_NE(current->FindByKey(365), nullptr);
}

}  // namespace devmode_test
}  // namespace
