// The rendering device on the reference printer, in process: its call-state
// guard, the capability records it gives the engine, the document and page
// flow into a memory channel, and a device reset in the middle of a job.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/valattr.h"
#include "jobstream/rasterop.h"
#include "platform/engine/ddi.h"
#include "platform/spooler/winspool.h"
#include "platform/win/winerror.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"
#include "support/refstore.h"
#include "support/teststore.h"
#include "winnt/rdevice.h"
#include "winnt/rdosfact.h"

namespace {
namespace rdevice_test {

using zktest::TestStore;

// ------------------------------------------------------------ the guard

struct GuardRow {
  const char* name;
  GRenderDevice::CallState state;
  // Kinds 1 to 19: P passes, 1 gives 401, 3 gives 403.
  const char* expected;
};

// Each string holds 19 characters, one for each call kind, and a kind is looked up at index kind -
// 1. The row "constructed" therefore lets kinds 1 to 4 and 18 pass and gives 401 for the rest,
// while "enabled" adds kinds 5 and 6. A new kind needs one more character in each row and a higher
// loop limit.
TEST(RenderDeviceGuard, EveryCallKindInEveryState) {
  const GuardRow rows[] = {
      {"constructed", {0, 0, false, false, false, false}, "PPPP1111111111111P1"},
      {"enabled", {2, 0, false, false, false, false}, "PPPPPP11111111111P1"},
      {"completed", {2, 1, false, false, false, false}, "PPPP1PPPP1111111PP1"},
      {"surface", {2, 2, false, false, false, false}, "PPPP11111PP11111PP1"},
      {"between pages", {4, 2, false, true, false, false}, "PPPP111P111PP1P1PP1"},
      {"in a page", {4, 2, true, false, false, false}, "PPPP111111111PP1PPP"},
      {"banding", {4, 2, true, false, true, false}, "PPPP11111111111PPPP"},
      {"continued after a reset", {4, 2, false, false, false, true}, "PPPP111111PP1111PP1"},
      {"reset, surface gone", {4, 1, false, true, false, false}, "PPPP111PP11PP1P1PP1"},
      {"failed", {3, 2, true, false, false, false}, "33333P333P3P3P33333"},
      {"left behind", {1, 2, false, false, false, false}, "PPPP11111P1111111P1"},
  };
  for (const GuardRow& row : rows) {
    for (int32_t kind = 1; kind <= 19; ++kind) {
      const char want = row.expected[kind - 1];
      const uint16_t code = want == 'P' ? 0 : want == '1' ? 401 : 403;
      EXPECT_EQ(GRenderDevice::CheckCallState(kind, row.state), code)
          << row.name << ", kind " << kind;
    }
  }
}

TEST(RenderDeviceCodes, MixesAndRasterOperations) {
  // The table is indexed by mix - 1 because mixes count from 1: R2_NOP is 11 and finds 0xAA at
  // index 10, R2_COPYPEN is 13 and finds 0xF0 at index 12.
  const uint8_t rops[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                            0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  for (uint32_t mix = 1; mix <= 16; ++mix) {
    EXPECT_EQ(GRenderDevice::MixToRop(mix), rops[mix - 1]) << mix;
    uint32_t back = 0;
    ASSERT_TRUE(GRenderDevice::RopToMix(rops[mix - 1], back)) << mix;
    EXPECT_EQ(back, mix);
  }
  for (uint32_t outside : {0u, 17u, 0xFFu}) EXPECT_EQ(GRenderDevice::MixToRop(outside), 0xF0) << outside;
  uint32_t mix = 99;
  // 0xCC copies the source, which a mix of pen and destination cannot express, so there is no mix
  // to give back.
  EXPECT_FALSE(GRenderDevice::RopToMix(0xCC, mix));

  // Background mix in the second byte, foreground in the first.
  std::unique_ptr<GRasterOperation> op(GRenderDevice::RasterOperationFromMix(R2_COPYPEN | (R2_NOP << 8)));
  // Each byte is translated by itself and keeps its place: R2_NOP becomes 0xAA in the high byte
  // and R2_COPYPEN becomes 0xF0 in the low byte.
  EXPECT_EQ(op->GetOperation(), 0xAAF0);
  EXPECT_EQ(op->GetValue(), GRasterOperation::kMix);
}

TEST(RenderDeviceCodes, FrameworkCodesBecomeLastErrors) {
  const struct {
    uint16_t code;
    uint32_t error;
  } rows[] = {{2, 112},  {3, 8},      {4, 1223},   {5, 1223},  {7, 87},  {8, 55},
              {101, 14}, {102, 1001}, {103, 1450}, {403, 1906}, {6, 31}, {401, 31}};
  for (const auto& row : rows) {
    // Neighbouring rows such as 4 and 5 expect the same error, so without this reset the value
    // left by one row could satisfy the check of the next.
    SetLastError(0);
    EXPECT_EQ(GRenderDevice::SetLastErrorFromCode(row.code), row.error) << row.code;
    EXPECT_EQ(GetLastError(), row.error) << row.code;
  }
  SetLastError(1234);
  EXPECT_EQ(GRenderDevice::SetLastErrorFromCode(0), 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

// ------------------------------------------------------------ a device of the reference printer

constexpr const char16_t* kPrinter = zktest::kReferencePrinter;

// The reference printer installed in a store of its own, and the
// rendering library's operating-system services.
struct ReferenceStore {
  // The result is only remembered, since a fatal gtest assertion cannot be used in a constructor.
  // The fixture's SetUp asserts it before a test body runs.
  ReferenceStore() { installed = zktest::InstallReferencePrinter(store); }
  TestStore store;
  bool installed = false;
  GRenderOSFactoryNT factory;
};

// The device with the flag word of the job in the test's hands.
class TestDevice : public GRenderDevice {
 public:
  using GRenderDevice::GRenderDevice;
  using GDriverServices::SetAppFlags;
};

// One rendering device of the reference printer, enabled as the entry
// points enable it.
struct Device {
  // The reference printer has to be installed already, as the constructor opens it by name and
  // loads its driver data. A failure does not stop the construction: loaded keeps the outcome,
  // which SetUp asserts for one_ and the reset test for its second device.
  Device() {
    std::u16string name = kPrinter;
    OpenPrinterW(name.data(), &printer, nullptr);
    device = std::make_unique<TestDevice>(printer, RWWString(kPrinter),
                                             RWWString(u"ZK Reference"), RWWString(u"FILE:"), 7);
    loaded = GDriverServer::LoadDriverData(device.get()) == 1;
    // The record holds a plain pointer and the unique_ptr keeps ownership. After ResetPDEV a
    // record may name the device that another Device object owns.
    record.device = device.get();
    record.serverHandle = 42;
  }
  // The order matters. The surface is unlocked while the device that made it still exists, and
  // device.reset() is called by hand because members are otherwise destroyed only after this body,
  // when the printer handle the device was built on would already be closed.
  ~Device() {
    if (surfaceObject) EngUnlockSurface(surfaceObject);
    if (record.palette) EngDeletePalette(record.palette);
    device.reset();
    if (printer) ClosePrinter(printer);
  }

  int32_t EnablePDEV(ULONG gdiSize = sizeof(GDIINFO), ULONG devSize = sizeof(DEVINFO)) {
    std::u16string address = u"out.prn";
    std::u16string name = kPrinter;
    HSURF patterns[HS_DDI_MAX];
    // Filled with a non-null value so that the loop after the call can tell cleared patterns from
    // untouched ones; a single survivor turns patternsCleared false.
    for (HSURF& p : patterns) p = reinterpret_cast<HSURF>(&record);
    const int32_t result = device->EnablePDEV(&record, nullptr, address.data(), HS_DDI_MAX, patterns,
                                              gdiSize, reinterpret_cast<ULONG*>(gdiBytes.data()),
                                              devSize, reinterpret_cast<DEVINFO*>(devBytes.data()),
                                              hdev, name.data(), printer);
    patternsCleared = true;
    for (HSURF p : patterns) patternsCleared = patternsCleared && p == nullptr;
    // The whole structure is copied even after a call with a short size. With gdiSize 8, gdi holds
    // the device's data in its first 8 bytes and the 0xAB filling in the rest.
    std::memcpy(&gdi, gdiBytes.data(), sizeof gdi);
    std::memcpy(&dev, devBytes.data(), sizeof dev);
    return result;
  }

  // Enables, then enables again with the job's flag word, colour setting
  // (296) and two-colour setting (518 of group 365): a second enable keeps
  // the job's settings and flags.
  ::testing::AssertionResult EnableWith(uint32_t flags, int16_t colour, int16_t two) {
    if (EnablePDEV() != 1) return ::testing::AssertionFailure() << "first enable";
    device->SetAppFlags(flags);
    auto* value = dynamic_cast<GValueAttribute*>(device->JobSetting(296));
    MPersistentObject* group = device->SettingsGroup(365);
    if (!value || !group) return ::testing::AssertionFailure() << "no colour setting or group 365";
    value->SetValue(colour);
    // RemoveByKey hands the old attribute back and the test deletes it; deleting null does nothing
    // if the key was not there. The new attribute is left with the group, so one value stands
    // under the key.
    delete group->RemoveByKey(518);
    group->Add(new GValueAttribute(two, 518));
    // The first enable left a palette in the record. It is released before the second enable fills
    // the record again, and the null keeps the destructor from deleting it twice should that
    // enable leave the record alone.
    if (record.palette) EngDeletePalette(record.palette);
    record.palette = nullptr;
    if (EnablePDEV() != 1) return ::testing::AssertionFailure() << "second enable";
    return ::testing::AssertionSuccess();
  }

  // EnablePDEV, CompletePDEV and EnableSurface.
  bool Enable() {
    // Each step needs the one before: EnableSurface gives null until CompletePDEV has run. The
    // surface stays locked in surfaceObject, which StartPage takes, until DisableSurface or the
    // destructor unlocks it.
    if (EnablePDEV() != 1) return false;
    device->CompletePDEV(hdev);
    surface = device->EnableSurface();
    if (surface) surfaceObject = EngLockSurface(surface);
    return surface != nullptr;
  }

  // The engine unlocks its view of the surface before the driver deletes it.
  void DisableSurface() {
    if (surfaceObject) EngUnlockSurface(surfaceObject);
    surfaceObject = nullptr;
    device->DisableSurface();
  }

  BOOL Page() {
    // A refused StartPage ends the call and SendPage is not tried. Nothing is drawn in between, so
    // tests that count pages count blank ones.
    if (!device->StartPage(surfaceObject)) return FALSE;
    return device->SendPage();
  }

  HANDLE printer = nullptr;
  std::unique_ptr<TestDevice> device;
  DeviceRecord record;
  bool loaded = false;
  // Only the address is used. It gives each Device its own non-null engine handle, so the reset
  // test can tell whose handle a device holds.
  char engineDevice = 0;
  HDEV hdev = &engineDevice;
  // The engine's buffers, with room behind them to see stray writes.
  std::vector<uint8_t> gdiBytes = std::vector<uint8_t>(sizeof(GDIINFO) + 64, 0xAB);
  std::vector<uint8_t> devBytes = std::vector<uint8_t>(sizeof(DEVINFO) + 64, 0xAB);
  GDIINFO gdi{};
  DEVINFO dev{};
  bool patternsCleared = false;
  HSURF surface = nullptr;
  SURFOBJ* surfaceObject = nullptr;
};

// Members are built in the order provider, store, device and destroyed the other way round. That
// order must stay: the device opens a printer the store has installed, and it is torn down while
// the store and the memory channel still exist.
class RenderDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.installed);
    ASSERT_TRUE(one_.loaded);
  }

  // This is a reference into the log, so it shows bytes written later as well. A test that
  // compares before and after has to copy the string first.
  const std::string& Bytes() const { return provider_.log->bytes; }

  zktest::MemoryProvider provider_;
  ReferenceStore store_;
  Device one_;
};

TEST_F(RenderDevice, CapabilityRecordsOfTheReferencePrinter) {
  ASSERT_EQ(one_.EnablePDEV(), 1);
  const GDIINFO& gdi = one_.gdi;
  EXPECT_EQ(gdi.ulTechnology, DT_RASPRINTER);
  EXPECT_EQ(gdi.ulLogPixelsX, 600u);
  EXPECT_EQ(gdi.ulLogPixelsY, 600u);
  // The diagonal of the two resolutions, cut to a whole number: the square root of 600 * 600 + 600
  // * 600 is 848.5.
  EXPECT_EQ(gdi.ulAspectXY, 848u);
  EXPECT_EQ(gdi.denStyleStep, 24);
  EXPECT_EQ(gdi.xStyleStep, 1);
  EXPECT_EQ(gdi.ulDevicePelsDPI, 600u);
  EXPECT_EQ(gdi.flHTFlags, HT_FLAG_HAS_BLACK_DYE);
  EXPECT_EQ(gdi.cPlanes, 1u);
  EXPECT_GT(gdi.ulHorzRes, 0u);
  // Millimetres from pixels at 600 to an inch of 25.4 mm, in whole numbers: 4800 pixels would give
  // 4800 * 254 / 6000 = 203.
  EXPECT_EQ(gdi.ulHorzSize, gdi.ulHorzRes * 254 / 6000);
  EXPECT_EQ(gdi.ulVertSize, gdi.ulVertRes * 254 / 6000);
  EXPECT_GE(gdi.szlPhysSize.cx, static_cast<LONG>(gdi.ulHorzRes));
  // Vector mode.
  EXPECT_EQ(gdi.ulHTOutputFormat, 2u);
  EXPECT_EQ(gdi.ulHTPatternSize, 5u);
  // The reference printer prints colour.
  EXPECT_EQ(gdi.cBitsPixel, 24u);
  EXPECT_EQ(gdi.ulNumColors, 16777215u);

  const DEVINFO& dev = one_.dev;
  const FLONG vector = GCAPS_BEZIERS | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HALFTONE |
                       GCAPS_OPAQUERECT;
  EXPECT_EQ(dev.flGraphicsCaps & vector, vector);
  // No EMFEnable in the printer's data: never journaled.
  EXPECT_NE(dev.flGraphicsCaps & GCAPS_DONTJOURNAL, 0u);
  // A negative height in a LOGFONT is the character height: 83 pixels at 600 to the inch are 83 *
  // 72 / 600 = 9.96 points.
  EXPECT_EQ(dev.lfDefaultFont.lfHeight, -83);
  EXPECT_EQ(dev.lfDefaultFont.lfWeight, 400);
  EXPECT_EQ(dev.lfDefaultFont.lfPitchAndFamily, 0x31);
  EXPECT_EQ(std::u16string(dev.lfDefaultFont.lfFaceName), u"Courier");
  EXPECT_EQ(dev.lfAnsiVarFont.lfPitchAndFamily, 0x22);
  EXPECT_EQ(std::u16string(dev.lfAnsiVarFont.lfFaceName), u"Helvetica");
  EXPECT_EQ(std::u16string(dev.lfAnsiFixFont.lfFaceName), u"Courier");
  EXPECT_EQ(dev.iDitherFormat, BMF_24BPP);
  EXPECT_EQ(dev.cxDither, 0);
  ASSERT_NE(dev.hpalDefault, nullptr);
  // One palette is held in two places, so it may be deleted only once; the fixture does that
  // through the record.
  EXPECT_EQ(one_.record.palette, dev.hpalDefault);
  EXPECT_TRUE(one_.patternsCleared);
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateReady);
  EXPECT_EQ(one_.device->GetSurfaceState(), 0);
  // Without a palette table an index is its own colour.
  EXPECT_EQ(one_.device->MapPaletteIndex(256), 256u);
}

// Each row enables a device of its own, then compares what the engine is told with the surface the
// device makes. Bits and dither are separate columns: the grey row reports 1 bit a pixel and yet
// has an 8-bit surface. The whole-page row differs from the colour row by flag 0x2000000 alone,
// which adds 0x2000 to the capabilities.
TEST_F(RenderDevice, RasterModesAndTheirPalettes) {
  const struct {
    const char* name;
    uint32_t flags;  // 0x200000: everything rasterised; 0x80000: grey levels
    int16_t colour;  // job setting 296: 0 colour, 1 grey, 3 monochrome
    int16_t two;     // device setting 518: two colours only
    ULONG bits;
    ULONG htFormat;
    ULONG registers;
    ULONG colors;
    ULONG dither;
    FLONG caps;
    // MapPaletteIndex of 0, 1, 128, 255 and 256.
    uint32_t mapped[5];
  } rows[] = {
      {"colour", 0x200000, 0, 0, 24, 6, 0, 0xFFFFFF, BMF_24BPP, 0x430, {0, 1, 128, 255, 256}},
      {"two colours stay 24-bit colour", 0x200000, 0, 1, 24, 6, 0, 0xFFFFFF, BMF_24BPP, 0x430,
       {0, 1, 128, 255, 256}},
      {"monochrome: two levels", 0x200000, 3, 0, 1, 0, 2, 2, BMF_1BPP, 0x430,
       {0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
      // Grey levels are drawn a byte a pixel on the 256 greys, which the
      // engine reaches through the job's grey conversion.
      {"monochrome with grey levels", 0x280000, 3, 0, 8, 4, 256, 256, BMF_8BPP, 0x430,
       {0, 0x010101, 0x808080, 0xFFFFFF, 0xFFFFFF}},
      {"grey", 0x200000, 1, 0, 1, 4, 256, 256, BMF_8BPP, 0x430, {0, 0x010101, 0x808080, 0xFFFFFF, 0xFFFFFF}},
      {"whole page", 0x2200000, 0, 0, 24, 6, 0, 0xFFFFFF, BMF_24BPP, 0x2430, {0, 1, 128, 255, 256}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Device device;
    ASSERT_TRUE(device.EnableWith(row.flags, row.colour, row.two));
    EXPECT_EQ(device.gdi.cBitsPixel, row.bits);
    EXPECT_EQ(device.gdi.ulHTOutputFormat, row.htFormat);
    EXPECT_EQ(device.gdi.ulHTPatternSize, 15u);
    EXPECT_EQ(device.gdi.ulNumPalReg, row.registers);
    EXPECT_EQ(device.gdi.ulNumColors, row.colors);
    EXPECT_EQ(device.gdi.ciDevice.Red.x, 6810);
    EXPECT_EQ(device.gdi.ciDevice.AlignmentWhite.Y, 10000);
    EXPECT_EQ(device.gdi.ciDevice.MagentaInYellowDye, 248);
    EXPECT_EQ(device.dev.flGraphicsCaps, row.caps);
    EXPECT_EQ(device.dev.iDitherFormat, row.dither);
    EXPECT_EQ(device.dev.cxDither, 16);
    EXPECT_EQ(device.device->GetPaletteCount(), row.registers);
    const uint32_t indices[5] = {0, 1, 128, 255, 256};
    for (int i = 0; i < 5; ++i) {
      // With 256 registers an index repeats its byte in all three channels, so 128 gives 0x808080,
      // and 256, just past the table, gives white. With two registers the indices from 1 on give
      // white. Without registers the index comes back unchanged.
      EXPECT_EQ(device.device->MapPaletteIndex(indices[i]), row.mapped[i]) << indices[i];
    }
    // The surface has the format the engine was told.
    device.device->CompletePDEV(device.hdev);
    // The surface is made directly and not through Device::Enable, so surfaceObject stays null and
    // the test has to unlock and disable the surface itself.
    HSURF surface = device.device->EnableSurface();
    ASSERT_NE(surface, nullptr);
    SURFOBJ* so = EngLockSurface(surface);
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->iBitmapFormat, row.dither);
    EngUnlockSurface(so);
    device.device->DisableSurface();
  }
}

// In vector mode the job's colour setting gives the depth the engine is
// told of; setting 518 of the device settings only the colour count.
TEST_F(RenderDevice, VectorDepthFollowsTheJobsColour) {
  // The last two rows show the settings apart: with 518 set the colour count drops to 2, but the
  // depth stays 24 for colour and 1 for monochrome.
  const struct {
    const char* name;
    uint32_t flags;  // 0x80000: grey levels
    int16_t colour;  // job setting 296
    int16_t two;     // device setting 518
    ULONG bits;
    ULONG colors;
  } rows[] = {
      {"colour", 0, 0, 0, 24, 16777215},
      {"grey", 0, 1, 0, 1, 256},
      {"monochrome", 0, 3, 0, 1, 256},
      {"monochrome with grey levels", 0x80000, 3, 0, 8, 256},
      {"colour in two colours", 0, 0, 1, 24, 2},
      {"monochrome in two colours", 0, 3, 1, 1, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Device device;
    ASSERT_TRUE(device.EnableWith(row.flags, row.colour, row.two));
    ASSERT_EQ(device.device->GetGraphicsMode(), 1);
    EXPECT_EQ(device.gdi.cBitsPixel, row.bits);
    EXPECT_EQ(device.gdi.ulNumColors, row.colors);
    EXPECT_EQ(device.gdi.ulHTOutputFormat, 2u);
  }
}

TEST_F(RenderDevice, AllTextBlackReportsTwoColours) {
  ASSERT_EQ(one_.EnablePDEV(), 1);
  EXPECT_EQ(one_.gdi.ulNumColors, 16777215u);
  MPersistentObject* group = one_.device->SettingsGroup(364);
  ASSERT_NE(group, nullptr);
  delete group->RemoveByKey(585);
  group->Add(new GValueAttribute(1, 585));
  if (one_.record.palette) EngDeletePalette(one_.record.palette);
  ASSERT_EQ(one_.EnablePDEV(), 1);
  EXPECT_EQ(one_.gdi.cBitsPixel, 24u);
  EXPECT_EQ(one_.gdi.ulNumColors, 2u);
}

TEST_F(RenderDevice, ShortEngineBuffersGetOnlyWhatFits) {
  // Eight bytes reach just to the end of ulTechnology, the second 32-bit field of GDIINFO. That
  // field must therefore be right, while byte 8 must still hold the filling.
  ASSERT_EQ(one_.EnablePDEV(8, 4), 1);
  EXPECT_EQ(one_.gdi.ulTechnology, DT_RASPRINTER);
  // Nothing past the sizes the engine gave.
  for (size_t i = 8; i < one_.gdiBytes.size(); ++i) ASSERT_EQ(one_.gdiBytes[i], 0xAB) << i;
  for (size_t i = 4; i < one_.devBytes.size(); ++i) ASSERT_EQ(one_.devBytes[i], 0xAB) << i;
  // The whole records stop at their ends.
  Device two;
  ASSERT_EQ(two.EnablePDEV(), 1);
  for (size_t i = sizeof(GDIINFO); i < two.gdiBytes.size(); ++i) ASSERT_EQ(two.gdiBytes[i], 0xAB);
  for (size_t i = sizeof(DEVINFO); i < two.devBytes.size(); ++i) ASSERT_EQ(two.devBytes[i], 0xAB);
}

TEST_F(RenderDevice, SurfaceStatesFollowTheEngine) {
  ASSERT_EQ(one_.EnablePDEV(), 1);
  // The surface needs CompletePDEV first.
  EXPECT_EQ(one_.device->EnableSurface(), nullptr);
  one_.device->CompletePDEV(one_.hdev);
  EXPECT_EQ(one_.device->GetSurfaceState(), 1);
  EXPECT_EQ(one_.device->GetEngineDevice(), one_.hdev);
  HSURF surface = one_.device->EnableSurface();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(one_.device->GetSurfaceState(), 2);
  SURFOBJ* so = EngLockSurface(surface);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  // The surface carries the address of the record, not of the device. When a reset puts another
  // device into the record, the surface's handle leads to that one.
  EXPECT_EQ(so->dhsurf, &one_.record);
  EXPECT_EQ(so->sizlBitmap.cx, static_cast<LONG>(one_.gdi.ulHorzRes));
  EXPECT_EQ(so->sizlBitmap.cy, static_cast<LONG>(one_.gdi.ulVertRes));
  EngUnlockSurface(so);
  // PDEV cannot go while the surface is there.
  EXPECT_EQ(one_.device->DisablePDEV(), GRenderDevice::kWrongCallState);
  one_.device->DisableSurface();
  EXPECT_EQ(one_.device->GetSurfaceState(), 1);
  EXPECT_EQ(one_.device->GetDeviceSurface(), nullptr);
  EXPECT_EQ(one_.device->DisablePDEV(), 0);
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateNone);
}

TEST_F(RenderDevice, DocumentStartWaitsForTheFirstPage) {
  ASSERT_TRUE(one_.Enable());
  // A page outside a document is refused and changes nothing.
  EXPECT_FALSE(one_.device->StartPage(one_.surfaceObject));
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateReady);

  ASSERT_TRUE(one_.device->StartDoc(nullptr, 12));
  // StartDoc takes the job identifier at once but writes nothing: the bytes are still empty after
  // it, and the null name has been replaced by Untitled.
  EXPECT_EQ(one_.device->GetJobId(), 12u);
  EXPECT_EQ(Bytes(), "");
  EXPECT_EQ(one_.device->GetDocumentName(), RWWString(u"Untitled"));
  // A second start between pages of the same document fails the guard.
  EXPECT_FALSE(one_.device->StartDoc(nullptr, 13));
  ASSERT_TRUE(one_.Page());
  ASSERT_TRUE(one_.device->EndDoc(0));
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateReady);
  const zktest::PclReading reading = zktest::ReadPcl(Bytes());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  ASSERT_FALSE(reading.pjl.empty());
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Untitled\"");
  EXPECT_EQ(reading.pages.size(), 1u);
  EXPECT_EQ(provider_.log->ended, 1);
}

TEST_F(RenderDevice, DocumentWithoutPagesSendsNothing) {
  ASSERT_TRUE(one_.Enable());
  std::u16string name = u"Empty";
  ASSERT_TRUE(one_.device->StartDoc(name.data(), 1));
  EXPECT_TRUE(one_.device->EndDoc(0));
  EXPECT_EQ(Bytes(), "");
  EXPECT_EQ(provider_.log->opened, 0);
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateReady);
  EXPECT_EQ(one_.device->IsDocumentPending(), 0);
  // The device takes the next document.
  ASSERT_TRUE(one_.device->StartDoc(name.data(), 2));
  ASSERT_TRUE(one_.Page());
  EXPECT_TRUE(one_.device->EndDoc(0));
  EXPECT_EQ(zktest::ReadPcl(Bytes()).pages.size(), 1u);
}

TEST_F(RenderDevice, AbortWithAPageOpenEndsThePageFirst) {
  ASSERT_TRUE(one_.Enable());
  std::u16string name = u"Aborted";
  ASSERT_TRUE(one_.device->StartDoc(name.data(), 1));
  ASSERT_TRUE(one_.device->StartPage(one_.surfaceObject));
  // SendPage has not been called, so EndDoc has to close the page itself before it aborts the
  // channel. The page can then be read back from the bytes, while none of the job lines is an EOJ.
  EXPECT_TRUE(one_.device->EndDoc(ED_ABORTDOC));
  EXPECT_FALSE(one_.device->IsInPage());
  EXPECT_EQ(provider_.log->aborted, 1);
  const zktest::PclReading reading = zktest::ReadPcl(Bytes());
  EXPECT_EQ(reading.pages.size(), 1u);
  for (const std::string& line : reading.pjl) EXPECT_EQ(line.find("@PJL EOJ"), std::string::npos);
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateReady);
}

TEST_F(RenderDevice, FailedPageEndFailsTheJob) {
  ASSERT_TRUE(one_.Enable());
  std::u16string name = u"Refused";
  ASSERT_TRUE(one_.device->StartDoc(name.data(), 1));
  ASSERT_TRUE(one_.device->StartPage(one_.surfaceObject));
  // From here on the channel refuses every write (code 5).
  provider_.log->failFrom = provider_.log->writes + 1;
  SetLastError(0);
  EXPECT_FALSE(one_.device->SendPage());
  EXPECT_EQ(GetLastError(), 1223u);
  EXPECT_EQ(one_.device->GetDocumentState(), GRenderDevice::kStateFailed);

  SetLastError(0);
  EXPECT_FALSE(one_.device->StartPage(one_.surfaceObject));
  // The two page calls differ in a failed job: StartPage returns FALSE and leaves the last error
  // alone, while SendPage sets 1906, the error of code 403.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_FALSE(one_.device->SendPage());
  EXPECT_EQ(GetLastError(), 1906u);
  const std::string before = Bytes();
  const int writes = provider_.log->writes;
  // A failed document can still be closed: EndDoc answers success without writing again, and
  // surface and PDEV can then go in the usual order.
  EXPECT_TRUE(one_.device->EndDoc(0));
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(provider_.log->writes, writes);
  one_.DisableSurface();
  EXPECT_EQ(one_.device->GetSurfaceState(), 1);
  EXPECT_EQ(one_.device->DisablePDEV(), 0);
}

// ResetPDEV is called on the device that has the job, with the new device as its argument. The job
// and its name stay with the old object, which takes over the new record and engine handle, while
// the old surface passes to the fresh one. The test checks this exchange, takes the fresh device
// down and prints the second page with the old one.
TEST_F(RenderDevice, ResetInTheMiddleOfADocumentContinuesTheJob) {
  ASSERT_TRUE(one_.Enable());
  std::u16string name = u"Reset";
  ASSERT_TRUE(one_.device->StartDoc(name.data(), 5));
  ASSERT_TRUE(one_.Page());

  // The engine enables a device for the new device mode and resets.
  Device two;
  ASSERT_TRUE(two.loaded);
  two.record.serverHandle = 43;
  ASSERT_EQ(two.EnablePDEV(), 1);
  two.device->CompletePDEV(two.hdev);
  GRenderDevice* old = one_.device.get();
  GRenderDevice* fresh = two.device.get();
  // The old surface goes with the device left behind.
  EngUnlockSurface(one_.surfaceObject);
  // Cleared because the surface is going to be deleted through the fresh device, and the
  // destructor would otherwise unlock it a second time.
  one_.surfaceObject = nullptr;
  ASSERT_TRUE(old->ResetPDEV(fresh));

  // The record the engine keeps names the device with the job.
  EXPECT_EQ(two.record.device, old);
  EXPECT_EQ(two.record.serverHandle, 42u);
  EXPECT_EQ(one_.record.device, fresh);
  EXPECT_EQ(one_.record.serverHandle, 43u);
  EXPECT_EQ(old->GetRecord(), &two.record);
  EXPECT_EQ(old->GetServerHandle(), 42u);
  // The second device had been completed but had no surface, and the old device takes over that
  // state in exchange for its own 2.
  EXPECT_EQ(old->GetSurfaceState(), 1);
  EXPECT_EQ(old->GetEngineDevice(), two.hdev);
  EXPECT_EQ(fresh->GetDocumentState(), GRenderDevice::kStateLeftBehind);
  EXPECT_EQ(fresh->GetSurfaceState(), 2);

  // The device left behind lets the engine take its surface and PDEV.
  fresh->DisableSurface();
  // For a device left behind the state drops to 0, not to 1 as after an ordinary DisableSurface,
  // and DisablePDEV is allowed again.
  EXPECT_EQ(fresh->GetSurfaceState(), 0);
  EXPECT_EQ(fresh->GetDocumentState(), GRenderDevice::kStateReady);
  EXPECT_EQ(fresh->DisablePDEV(), 0);

  // The continuing device: a new surface, the same document.
  HSURF surface = old->EnableSurface();
  ASSERT_NE(surface, nullptr);
  SURFOBJ* so = EngLockSurface(surface);
  // A null name gives Untitled for a new document, but this one continues, so Reset is kept and
  // the channel is not opened a second time.
  ASSERT_TRUE(old->StartDoc(nullptr, 5));
  EXPECT_EQ(old->GetDocumentName(), RWWString(u"Reset"));
  ASSERT_TRUE(old->StartPage(so));
  ASSERT_TRUE(old->SendPage());
  ASSERT_TRUE(old->EndDoc(0));
  EngUnlockSurface(so);
  old->DisableSurface();

  const zktest::PclReading reading = zktest::ReadPcl(Bytes());
  ASSERT_TRUE(reading.Ok()) << reading.error;
  EXPECT_EQ(reading.pages.size(), 2u);
  ASSERT_FALSE(reading.pjl.empty());
  EXPECT_EQ(reading.pjl.front(), "@PJL JOB NAME=\"Reset\"");
  EXPECT_EQ(reading.pjl.back(), "@PJL EOJ NAME=\"Reset\"");
  EXPECT_EQ(provider_.log->opened, 1);
}

TEST_F(RenderDevice, PortNameComesFromTheSpoolerWhileTheServicesKeepTheAddress) {
  ASSERT_EQ(one_.EnablePDEV(), 1);
  // The static type chooses which GetPortName runs: through this base reference the object answers
  // out.prn, while asked as a device it answers FILE:. The identity carries the services' value.
  GDriverServices& services = *one_.device;
  // EnablePDEV keeps the engine's logical address as the services' port.
  EXPECT_EQ(services.GetPortName(), RWWString(u"out.prn"));
  EXPECT_EQ(one_.device->GetPortName(), RWWString(u"FILE:"));
  std::unique_ptr<GPrinterIdentity> identity(one_.device->GetIdentity());
  EXPECT_EQ(identity->GetPortName(), RWWString(u"out.prn"));
  EXPECT_EQ(one_.device->FindStoredEntry(1), nullptr);
}

}  // namespace rdevice_test
}  // namespace
