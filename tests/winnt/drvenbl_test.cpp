// The rendering library's entry side in process: the table of graphics
// entry points, the driver-information query, the refusals of the module's
// start, and what the guarded entries do without a device of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "drawdev.h"
#include "jobstream/ttflpool.h"
#include "model/refmodel.h"
#include "platform/engine/ddi.h"
#include "platform/win/winerror.h"
#include "services/drvrsrvr.h"
#include "winnt/drvenbl.h"
#include "winnt/rdevice.h"

namespace {
namespace drvenbl_test {

// Checks the driver's entry side by fetching entry points from the function table by index and
// calling them as the engine would. As finds the function and casts it to the signature its caller
// names; the tests then pass it a bitmap, a hand-made device surface or nulls. Refusals are proved
// by putting markers in the outputs first and finding them intact afterwards. Two tests look at
// process-wide state, the face-name flag and the font-file pool, so each sets that state itself
// and does not rely on test order.
template <typename F>
F As(ULONG index) {
  ULONG count = 0;
  const DRVFN* table = zkgr3::GetDrvFnTable(count);
  for (ULONG i = 0; i < count; ++i) {
    if (table[i].iFunc == index) return reinterpret_cast<F>(table[i].pfn);
  }
  return nullptr;
}

TEST(DriverEntry, TableHoldsTheEntriesInOrder) {
  // The comparison is by position, not by index value: 7 stands second and 35 comes before 34. An
  // entry added to the table needs its index here at the same place, and both counts of 28 raised.
  const ULONG order[] = {0, 7, 1, 2, 3, 4, 35, 34, 33, 32, 12, 14, 15, 16,
                         17, 18, 20, 19, 69, 23, 43, 47, 24, 25, 57, 58, 13, 75};
  ULONG count = 0;
  const DRVFN* table = zkgr3::GetDrvFnTable(count);
  // Stops on a different count, since the loop reads order[i] up to count and the array ends at
  // 28.
  ASSERT_EQ(count, 28u);
  std::set<PFN> distinct;
  for (ULONG i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].iFunc, order[i]) << i;
    EXPECT_NE(table[i].pfn, nullptr) << i;
    distinct.insert(table[i].pfn);
  }
  // Fewer than 28 distinct pointers would mean that two indices share one function, which the
  // checks per entry cannot see.
  EXPECT_EQ(distinct.size(), 28u);
}

TEST(DriverEntry, QueryDriverInfo) {
  // The buffer must hold a DWORD: 4 and 8 bytes pass, 3 bytes or a null pointer fail. The last row
  // pairs a good buffer with an unknown mode, so the mode alone causes its error.
  const struct {
    DWORD mode;
    DWORD size;
    bool buffer;
    BOOL result;
    DWORD error;  // 0: none expected
  } rows[] = {
      {DRVQUERY_USERMODE, 4, true, TRUE, 0},
      {DRVQUERY_USERMODE, 8, true, TRUE, 0},
      {DRVQUERY_USERMODE, 3, true, FALSE, ERROR_INSUFFICIENT_BUFFER},
      {DRVQUERY_USERMODE, 4, false, FALSE, ERROR_INSUFFICIENT_BUFFER},
      {2, 4, true, FALSE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.mode << "/" << row.size << "/" << row.buffer);
    DWORD value = 0xCDCDCDCD;
    DWORD needed = 0;
    // Cleared for each row, so an error from the row before cannot pass for this one's and a
    // success is seen to set none.
    SetLastError(0);
    EXPECT_EQ(zkgr3::QueryDriverInfo(row.mode, row.buffer ? &value : nullptr, row.size, &needed),
              row.result);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(value, row.result ? 1u : 0xCDCDCDCDu);
    // The size is reported for the user-mode query even when it fails, so a caller can retry with
    // 4 bytes.
    EXPECT_EQ(needed, row.mode == DRVQUERY_USERMODE ? 4u : 0u);
  }
}

TEST(DriverEntry, EnableDriverRefusesOldEnginesAndShortRecords) {
  const struct {
    ULONG version;
    // The first row pairs a full-sized record with version 0x1FFFF, so only the version can cause
    // the refusal; the next two raise it by one and shorten the record.
    ULONG size;
  } rows[] = {{0x1FFFF, sizeof(DRVENABLEDATA)}, {0x20000, 11}, {0x20000, 12}, {0, 0}};
  for (const auto& row : rows) {
    DRVENABLEDATA data;
    std::memset(&data, 0xCD, sizeof data);
    EXPECT_FALSE(zkgr3::EnableDriver(row.version, row.size, &data)) << row.version << "/" << row.size;
    // Nothing written.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
    for (size_t i = 0; i < sizeof data; ++i) ASSERT_EQ(bytes[i], 0xCD) << i;
  }
  // LastDeviceReleasedEmptiesTheFontFilePool succeeds with the same version and size, which leaves
  // the null record as the reason here.
  EXPECT_FALSE(zkgr3::EnableDriver(0x30000, sizeof(DRVENABLEDATA), nullptr));
  EXPECT_TRUE(zkgr3::LibraryMain(nullptr, 1, nullptr));
}

// An engine bitmap, locked.
struct Bitmap {
  explicit Bitmap(LONG width = 8, LONG height = 8) {
    handle = EngCreateBitmap(SIZEL{width, height}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
    surface = handle ? EngLockSurface(handle) : nullptr;
  }
  ~Bitmap() {
    // The lock is given back before the surface it belongs to is deleted; either step is skipped
    // if construction did not get that far.
    if (surface) EngUnlockSurface(surface);
    if (handle) EngDeleteSurface(handle);
  }
  const uint8_t* Pixel(LONG x, LONG y) const {
    // Rows lie lDelta bytes apart and a pixel takes 3 bytes, so (2, 3) is 3 * lDelta + 6 bytes
    // past pvScan0. The coordinates are not checked.
    return static_cast<const uint8_t*>(surface->pvScan0) + y * surface->lDelta + x * 3;
  }
  HBITMAP handle = nullptr;
  SURFOBJ* surface = nullptr;
};

TEST(DriverEntry, EntriesWithoutADeviceDoNothing) {
  Bitmap bitmap;
  ASSERT_NE(bitmap.surface, nullptr);
  SURFOBJ* so = bitmap.surface;
  RECTL rect{0, 0, 4, 4};
  POINTL origin{0, 0};
  // Every entry that finds its device through a surface: a bitmap is no
  // device surface.
  const std::vector<std::pair<const char*, std::function<ULONG()>>> calls = {
      {"StrokePath", [&] { return As<PFN_DrvStrokePath>(INDEX_DrvStrokePath)(so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, R2_COPYPEN); }},
      {"FillPath", [&] { return As<PFN_DrvFillPath>(INDEX_DrvFillPath)(so, nullptr, nullptr, nullptr, nullptr, R2_COPYPEN, FP_ALTERNATEMODE); }},
      {"StrokeAndFillPath", [&] { return As<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath)(so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, R2_COPYPEN, FP_ALTERNATEMODE); }},
      {"Paint", [&] { return As<PFN_DrvPaint>(INDEX_DrvPaint)(so, nullptr, nullptr, nullptr, R2_COPYPEN); }},
      {"BitBlt", [&] { return As<PFN_DrvBitBlt>(INDEX_DrvBitBlt)(so, nullptr, nullptr, nullptr, nullptr, &rect, nullptr, nullptr, nullptr, nullptr, 0xCCCC); }},
      {"StretchBlt", [&] { return As<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt)(so, so, nullptr, nullptr, nullptr, nullptr, nullptr, &rect, &rect, nullptr, COLORONCOLOR); }},
      {"StretchBltROP", [&] { return As<PFN_DrvStretchBltROP>(INDEX_DrvStretchBltROP)(so, so, nullptr, nullptr, nullptr, nullptr, nullptr, &rect, &rect, nullptr, COLORONCOLOR, nullptr, 0xCCCC); }},
      {"TextOut", [&] { return As<PFN_DrvTextOut>(INDEX_DrvTextOut)(so, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &origin, R2_COPYPEN); }},
      {"RealizeBrush", [&] { return As<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush)(nullptr, so, nullptr, nullptr, nullptr, 0); }},
      {"StartDoc", [&] { return As<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(so, nullptr, 1); }},
      {"StartPage", [&] { return As<PFN_DrvStartPage>(INDEX_DrvStartPage)(so); }},
      {"SendPage", [&] { return As<PFN_DrvSendPage>(INDEX_DrvSendPage)(so); }},
      {"EndDoc", [&] { return As<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(so, 0); }},
      {"StartBanding", [&] { return As<PFN_DrvStartBanding>(INDEX_DrvStartBanding)(so, &origin); }},
      {"NextBand", [&] { return As<PFN_DrvNextBand>(INDEX_DrvNextBand)(so, &origin); }},
      {"Escape", [&] { return As<PFN_DrvEscape>(INDEX_DrvEscape)(so, QUERYESCSUPPORT, 0, nullptr, 0, nullptr); }},
      {"ResetPDEV", [&] { return As<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(nullptr, nullptr); }},
      {"EnableSurface", [&] { return As<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(nullptr) ? 1u : 0u; }},
  };
  // EnableSurface returns a handle, which its lambda maps to 1 or 0 to fit the common ULONG
  // result. The lambdas capture so, rect and origin by reference, so they must run while those
  // locals live.
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), 0u) << name;
  // Entries without an answer take a missing record in their stride.
  As<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(nullptr, nullptr);
  As<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(nullptr);
  As<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(nullptr);
}

// A device whose operations throw, behind a device surface of its own.
class ThrowingDevice : public GRenderDevice {
 public:
  ThrowingDevice() : GRenderDevice(nullptr, RWWString(u"P"), RWWString(u"D"), RWWString(u"F:"), 0) {}
  using GRenderDevice::Escape;
  using GRenderDevice::StartDoc;
  // Plain ints are thrown, so a guard that caught only std::exception would let them through.
  BOOL StartDoc(LPWSTR, DWORD) override { throw 1; }
  BOOL FillPath(PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) override { throw 2; }
  ULONG Escape(ULONG, ULONG, PVOID, ULONG, PVOID) override { throw 3; }
};

TEST(DriverEntry, ExceptionsLeaveTheHeldResult) {
  ThrowingDevice device;
  // The surface leads to this record and the record to the device, so all three must outlive the
  // calls.
  DeviceRecord record{1, &device, nullptr};
  SURFOBJ surface{};
  surface.iType = STYPE_DEVICE;
  surface.dhpdev = &record;
  // The last check finds 77 again, which shows that none of the three calls changed the error
  // while its exception was swallowed.
  SetLastError(77);
  // Document calls hold FALSE, drawing calls TRUE once the device is found.
  EXPECT_FALSE(As<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(&surface, nullptr, 1));
  EXPECT_TRUE(As<PFN_DrvFillPath>(INDEX_DrvFillPath)(&surface, nullptr, nullptr, nullptr, nullptr,
                                                      R2_COPYPEN, FP_ALTERNATEMODE));
  EXPECT_EQ(As<PFN_DrvEscape>(INDEX_DrvEscape)(&surface, 1, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 77u);
}

TEST(DriverEntry, DitherColorAlwaysHalftones) {
  using DitherColor = ULONG (*)(DHPDEV, ULONG, ULONG, ULONG*);
  ULONG out[16] = {};
  for (ULONG rgb : {0x000000u, 0xFFFFFFu, 0x123456u}) {
    EXPECT_EQ(As<DitherColor>(INDEX_DrvDitherColor)(nullptr, 0, rgb, out), DCR_HALFTONE) << rgb;
  }
}

TEST(DriverEntry, CopyingOutOfThePageReadsWhite) {
  Bitmap target;
  ASSERT_NE(target.surface, nullptr);
  std::memset(target.surface->pvBits, 0, target.surface->cjBits);
  // Right and bottom are exclusive: columns 2 to 4 and rows 3 to 5, nine pixels, turn white and
  // the other 55 stay black.
  RECTL rect{2, 3, 5, 6};
  POINTL from{0, 0};
  EXPECT_TRUE(As<PFN_DrvCopyBits>(INDEX_DrvCopyBits)(target.surface, nullptr, nullptr, nullptr,
                                                      &rect, &from));
  for (LONG y = 0; y < 8; ++y) {
    for (LONG x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 6;
      const uint8_t* p = target.Pixel(x, y);
      const int want = inside ? 0xFF : 0;
      EXPECT_TRUE(p[0] == want && p[1] == want && p[2] == want) << x << "," << y;
    }
  }
}

// The answer is the flag the last enabled device stored, whatever the tests
// before this one enabled: each case enables a device of its back end first.
TEST(DriverEntry, FontManagementWithoutASurfaceAnswersOnlyTheFaceNameQuery) {
  using FontManagement = ULONG (*)(SURFOBJ*, FONTOBJ*, ULONG, ULONG, PVOID, ULONG, PVOID);
  auto call = As<FontManagement>(INDEX_DrvFontManagement);
  const struct {
    zkmodel::BackEndKind backEnd;
    ULONG faceName;  // the answer to the face-name query
  } cases[] = {{zkmodel::BackEndKind::kPcl5, 0}, {zkmodel::BackEndKind::kPostScript, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.backEnd));
    {
      // The fixture lives only in this block, so its device is gone when the queries run and the
      // answer must come from what it left behind.
      zktest::DrawingFixture last(static_cast<int>(c.backEnd));
      ASSERT_EQ(last.Open(), "");
    }
    DWORD query = 0x201;
    EXPECT_EQ(call(nullptr, nullptr, QUERYESCSUPPORT, 4, &query, 0, nullptr), c.faceName);
    DWORD other = 0x202;
    EXPECT_EQ(call(nullptr, nullptr, QUERYESCSUPPORT, 4, &other, 0, nullptr), 0u);
    EXPECT_EQ(call(nullptr, nullptr, QUERYESCSUPPORT, 4, nullptr, 0, nullptr), 0u);
  }
}

// The driver's start sets what the server does when the last rendering
// device goes: the font-file pool lets every file go and numbers from 0.
TEST(DriverEntry, LastDeviceReleasedEmptiesTheFontFilePool) {
  class NumberingPool : public GTTFontFilePool {
   public:
    GTTFontFile* FindOrCreate(GTTFontId) override { return nullptr; }
  };
  DRVENABLEDATA data{};
  // Must come before the hook is read, because a successful start installs it.
  ASSERT_TRUE(zkgr3::EnableDriver(0x30000, sizeof data, &data));
  const GDriverServer::Hook hook = GDriverServer::LastDeviceReleasedHook();
  ASSERT_NE(hook, nullptr);
  // Drops a pool an earlier test may have left, so that the new one becomes the instance.
  GTTFontFilePool::DeletePool();
  auto* pool = new NumberingPool;  // the process's pool from here; the driver's end deletes it
  ASSERT_EQ(GTTFontFilePool::Instance(), pool);
  pool->NextFileId();
  // Reaching 1 shows that the numbering has moved on, so the 0 after the hook proves a restart.
  EXPECT_EQ(pool->NextFileId(), 1u);
  hook();
  EXPECT_EQ(pool->NextFileId(), 0u);
  // Deletes the pool, so the local pointer must not be used or deleted after this.
  zkgr3::DisableDriver();
  EXPECT_EQ(GTTFontFilePool::Instance(), nullptr);
}

}  // namespace drvenbl_test
}  // namespace
