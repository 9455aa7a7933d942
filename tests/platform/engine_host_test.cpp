#include "platform/engine/enghost.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <limits>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/grayconv.h"
#include "modules/zktestdrv.h"
#include "platform/engine/engobj.h"
#include "platform/spooler/winspool.h"
#include "rw/rwerr.h"
#include "support/ftref.h"
#include "support/teststore.h"

namespace {
namespace engine_host_test {

using zkeng::BrushSpec;
using zkeng::ClipSpec;
using zkeng::Host;
using zkeng::Image;
using zkeng::PathSpec;
using zktest::TestStore;

std::string DriverPath() {
  const char* dir = std::getenv("ZK_TEST_MODULES");
  return std::string(dir ? dir : "") + "/zktestdrv.so";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EngineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held open by the test, so that the driver's state outlives the host's
    // loading and unloading.
    module_ = dlopen(DriverPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    auto state = reinterpret_cast<ZkTestDriverControlFn>(dlsym(module_, "ZkTestDriverState"));
    ASSERT_NE(state, nullptr);
    control_ = state();
    const ZkTestDriverControl defaults = *control_;
    *control_ = ZkTestDriverControl{};
    control_->failIndex = INDEX_LAST;
    control_->drawResult = TRUE;
    control_->format = BMF_24BPP;
    control_->width = 200;
    control_->height = 300;
    control_->hooks = defaults.hooks;
    ASSERT_TRUE(OpenPrinterW(TestStore::kPrinter, &printer_, nullptr));
  }
  void TearDown() override {
    host_.Unload();
    ClosePrinter(printer_);
    if (module_) dlclose(module_);
  }

  std::string Log() const { return std::string(control_->log, control_->logLength); }
  void ClearLog() {
    control_->logLength = 0;
    control_->log[0] = 0;
  }
  zkeng::DeviceSpec Device() const {
    zkeng::DeviceSpec d;
    d.printer = printer_;
    d.deviceName = TestStore::kPrinter;
    d.logicalAddress = u"FILE:";
    return d;
  }
  bool Open() { return host_.Load(DriverPath()) && host_.Enable(Device()); }
  std::string Job() const { return ReadFile(zkspool::JobFilePath(host_.JobId())); }
  // A pixel of the driver's 24-bit surface.
  int Pixel(LONG x, LONG y) const {
    const SURFOBJ* so = host_.Surface();
    const uint8_t* p = static_cast<uint8_t*>(so->pvScan0) + so->lDelta * y + 3 * x;
    return p[0] | (p[1] << 8) | (p[2] << 16);
  }

  TestStore store_;
  HANDLE printer_ = nullptr;
  void* module_ = nullptr;
  ZkTestDriverControl* control_ = nullptr;
  Host host_;
};

TEST_F(EngineHostTest, CallsTheEntryPointsInTheEnginesOrderAndSpoolsTheJob) {
  ASSERT_TRUE(Open()) << host_.Failure();
  ASSERT_TRUE(host_.StartDoc(u"Two pages"));
  for (int page = 0; page < 2; ++page) {
    ASSERT_TRUE(host_.StartPage());
    ASSERT_TRUE(host_.EndPage());
  }
  ASSERT_TRUE(host_.EndDoc());
  const DWORD job = host_.JobId();
  host_.Disable();
  host_.Unload();
  EXPECT_EQ(Log(),
            "EnableDriver;EnablePDEV;CompletePDEV;EnableSurface;StartDoc;StartPage;SendPage;"
            "StartPage;SendPage;EndDoc;DisableSurface;DisablePDEV;DisableDriver;");
  EXPECT_EQ(control_->jobId, job);
  EXPECT_TRUE(control_->startDocOnDevice);
  EXPECT_EQ(ReadFile(zkspool::JobFilePath(job)), "PAGE{}PAGE{}END");
  EXPECT_EQ(zkspool::JobPageCount(job), 2u);
  EXPECT_EQ(control_->printer, printer_);
  EXPECT_EQ(control_->capsSize, sizeof(GDIINFO));
  EXPECT_EQ(control_->devInfoSize, sizeof(DEVINFO));
}

// A step the driver fails ends the document as failed: nothing after it is
// reported as success and the driver's document ends as aborted.
TEST_F(EngineHostTest, ADriverFailureEndsTheJobAndIsNeverReportedAsSuccess) {
  struct Case {
    ULONG index;
    const char* log;  // the calls from DrvStartDoc on
  };
  const Case cases[] = {
      {INDEX_DrvStartDoc, "StartDoc;"},
      {INDEX_DrvStartPage, "StartDoc;StartPage;EndDoc(abort);"},
      {INDEX_DrvSendPage, "StartDoc;StartPage;SendPage;EndDoc(abort);"},
      {INDEX_DrvEndDoc, "StartDoc;StartPage;SendPage;EndDoc;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    control_->failIndex = c.index;
    ASSERT_TRUE(Open());
    ClearLog();
    bool ok = host_.StartDoc(u"Doc");
    if (ok) ok = host_.StartPage() && host_.EndPage();
    if (c.index != INDEX_DrvStartDoc) {
      // A further page of the failed document is refused.
      if (c.index != INDEX_DrvEndDoc) {
        EXPECT_FALSE(host_.StartPage());
      }
      EXPECT_FALSE(host_.EndDoc());
    }
    EXPECT_FALSE(ok && c.index != INDEX_DrvEndDoc);
    EXPECT_FALSE(host_.Failure().empty());
    EXPECT_EQ(Log(), c.log);
    host_.Unload();
  }
}

TEST_F(EngineHostTest, ResetBetweenPagesCarriesTheJobOnTheNewDevice) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ASSERT_TRUE(host_.EndPage());
  ClearLog();
  zkeng::DeviceSpec landscape = Device();
  landscape.devmode.assign(220, 0);
  landscape.devmode[68] = 220;
  ASSERT_TRUE(host_.ResetDevice(landscape)) << host_.Failure();
  EXPECT_EQ(control_->devmodeBytes, 220u);
  ASSERT_TRUE(host_.StartPage());
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
  EXPECT_EQ(Log(),
            "EnablePDEV;CompletePDEV;ResetPDEV;DisableSurface;DisablePDEV;EnableSurface;StartDoc;"
            "StartPage;SendPage;EndDoc;");
  EXPECT_EQ(control_->jobId, host_.JobId());
  EXPECT_TRUE(control_->startDocOnDevice);
  EXPECT_EQ(Job(), "PAGE{}PAGE{}END");
  host_.Unload();

  // A refused reset keeps the old device and fails the document.
  control_->failIndex = INDEX_DrvResetPDEV;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ClearLog();
  EXPECT_FALSE(host_.ResetDevice(Device()));
  EXPECT_EQ(Log(), "EnablePDEV;CompletePDEV;ResetPDEV;DisablePDEV;");
  EXPECT_FALSE(host_.StartPage());
  EXPECT_FALSE(host_.EndDoc());
  EXPECT_NE(host_.Surface(), nullptr);
}

TEST_F(EngineHostTest, FailuresToEnableLeaveNothingBehind) {
  control_->failIndex = INDEX_DrvEnablePDEV;
  ASSERT_TRUE(host_.Load(DriverPath()));
  EXPECT_FALSE(host_.Enable(Device()));
  EXPECT_EQ(host_.Surface(), nullptr);
  host_.Unload();
  control_->failIndex = INDEX_DrvEnableSurface;
  ClearLog();
  ASSERT_TRUE(host_.Load(DriverPath()));
  EXPECT_FALSE(host_.Enable(Device()));
  EXPECT_FALSE(host_.StartDoc(u"Doc"));
  host_.Unload();
  EXPECT_EQ(Log(), "EnableDriver;EnablePDEV;CompletePDEV;EnableSurface;DisablePDEV;DisableDriver;");
}

TEST_F(EngineHostTest, RefusesDriversWhoseTableCannotBeTrusted) {
  control_->failEnableDriver = TRUE;
  EXPECT_FALSE(host_.Load(DriverPath()));
  control_->failEnableDriver = FALSE;
  control_->malformedTable = TRUE;
  EXPECT_FALSE(host_.Load(DriverPath()));
  EXPECT_NE(host_.Failure().find("malformed"), std::string::npos);
  control_->malformedTable = FALSE;
  control_->missingSendPage = TRUE;
  EXPECT_FALSE(host_.Load(DriverPath()));
  control_->missingSendPage = FALSE;
  EXPECT_FALSE(host_.Load(DriverPath() + ".missing"));
  EXPECT_NE(host_.Failure().find("cannot load"), std::string::npos);
  EXPECT_TRUE(host_.Load(DriverPath()));
  // Unknown indices in the table are passed over.
  EXPECT_EQ(host_.Entry(0x7FFFFFFF), nullptr);
}

TEST_F(EngineHostTest, DeviceModeSizesMustAgreeWithItsBytes) {
  ASSERT_TRUE(host_.Load(DriverPath()));
  struct Case {
    size_t bytes;
    uint16_t size, extra;
    bool ok;
  };
  const Case cases[] = {
      {220 + 16, 220, 16, true}, {300, 220, 16, true},   {220 + 15, 220, 16, false},
      {71, 0, 0, false},         {220, 60, 0, false},     {72, 72, 0, true},
      {1172, 220, 952, true},    {1172, 0xFFFF, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    zkeng::DeviceSpec d = Device();
    d.devmode.assign(c.bytes, 0);
    if (c.bytes >= 72) {
      d.devmode[68] = static_cast<uint8_t>(c.size), d.devmode[69] = static_cast<uint8_t>(c.size >> 8);
      d.devmode[70] = static_cast<uint8_t>(c.extra), d.devmode[71] = static_cast<uint8_t>(c.extra >> 8);
    }
    ClearLog();
    control_->devmodeBytes = 0;
    EXPECT_EQ(host_.Enable(d), c.ok);
    if (c.ok) {
      // The driver is handed exactly the device mode's own bytes.
      EXPECT_EQ(control_->devmodeBytes, uint32_t{c.size} + c.extra);
      host_.Disable();
    } else {
      EXPECT_EQ(Log().find("EnablePDEV"), std::string::npos);
    }
  }
}

TEST_F(EngineHostTest, CapabilityBuffersShorterThanTheRecordsKeepTheirSize) {
  ASSERT_TRUE(host_.Load(DriverPath()));
  zkeng::DeviceSpec d = Device();
  d.gdiInfoSize = 20;  // up to ulHorzRes
  d.devInfoSize = 4;   // flGraphicsCaps alone
  ASSERT_TRUE(host_.Enable(d));
  EXPECT_EQ(control_->capsSize, 20u);
  EXPECT_EQ(control_->devInfoSize, 4u);
  EXPECT_EQ(host_.GdiInfo().ulHorzRes, 200u);
  EXPECT_EQ(host_.GdiInfo().ulVertRes, 0u);
  EXPECT_NE(host_.DevInfo().flGraphicsCaps, 0u);
  EXPECT_EQ(host_.DevInfo().hpalDefault, nullptr);
}

TEST_F(EngineHostTest, DrawingGoesToHookedEntriesAndElseToTheEngine) {
  control_->bitmapSurface = TRUE;
  control_->hooks = HOOK_FILLPATH;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  PathSpec square;
  square.Rectangle(10, 10, 20, 20);
  EXPECT_TRUE(host_.FillPath(square, nullptr, BrushSpec::Solid(0x0000FF)));
  ClipSpec clip = ClipSpec::Rects({RECTL{30, 30, 40, 40}});
  EXPECT_TRUE(host_.Paint(clip, BrushSpec::Solid(0x00FF00)));
  // Stroke-and-fill is not hooked: the engine breaks it into a fill (hooked)
  // and a stroke (drawn by the engine).
  PathSpec line;
  line.MoveTo(50 * 16, 50 * 16).LineTo(60 * 16, 50 * 16);
  zkeng::PenSpec pen;
  EXPECT_TRUE(host_.StrokeAndFillPath(line, nullptr, BrushSpec::Solid(0xFF0000), pen,
                                      BrushSpec::Solid(0xFF0000)));
  EXPECT_EQ(Log(), "FillPath(10,10);FillPath(50,50);");
  EXPECT_EQ(Pixel(15, 15), 0x0000FF);
  EXPECT_EQ(Pixel(35, 35), 0x00FF00);
  EXPECT_EQ(Pixel(55, 50), 0xFF0000);
  EXPECT_EQ(Pixel(25, 25), 0xFFFFFF);
  EXPECT_TRUE(host_.EndPage());
  EXPECT_TRUE(host_.EndDoc());
}

// Calls the surface does not hook go to the transfer it hooks, as the
// engine breaks them down.
TEST_F(EngineHostTest, TransfersAreBrokenDownToWhatTheDriverHooks) {
  control_->bitmapSurface = TRUE;
  control_->hooks = HOOK_BITBLT;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  Image two;  // 2 x 1: red, blue
  two.width = 2;
  two.height = 1;
  two.format = BMF_24BPP;
  two.bits = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_TRUE(host_.StretchBlt(two, RECTL{10, 10, 14, 12}, RECTL{0, 0, 2, 1}, nullptr));
  EXPECT_TRUE(host_.CopyBits(two, RECTL{20, 20, 22, 21}, POINTL{0, 0}, nullptr));
  EXPECT_TRUE(host_.Paint(ClipSpec::Rects({RECTL{30, 30, 32, 32}}), BrushSpec::Solid(0x00FF00)));
  // The background mix goes over too, as the high byte.
  EXPECT_TRUE(host_.Paint(ClipSpec::Rects({RECTL{40, 40, 42, 42}}), BrushSpec::Solid(0x00FF00),
                          R2_COPYPEN | (R2_NOP << 8)));
  EXPECT_EQ(Log(), "BitBlt(CCCC);BitBlt(CCCC);BitBlt(F0F0);BitBlt(AAF0);");
  EXPECT_EQ(Pixel(11, 11), 0xFF0000);
  EXPECT_EQ(Pixel(12, 10), 0x0000FF);
  EXPECT_EQ(Pixel(21, 20), 0x0000FF);
  EXPECT_EQ(Pixel(31, 31), 0x00FF00);
  EXPECT_TRUE(host_.EndPage());
  EXPECT_TRUE(host_.EndDoc());
}

// A stroke the driver refuses (a curve or a wide pen under a clip it cannot
// take) is painted by the engine as a refused fill is: the pixels the pen
// covers, within the clip.
TEST_F(EngineHostTest, RefusedStrokesArePaintedOverTheirVisiblePen) {
  control_->bitmapSurface = TRUE;
  control_->hooks = HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_PAINT | HOOK_BITBLT;
  control_->failIndex = INDEX_DrvStrokePath;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  // A line 8 pixels wide along y = 20, under a clip of two rectangles.
  PathSpec line;
  line.MoveTo(10 * 16, 20 * 16).LineTo(60 * 16, 20 * 16);
  zkeng::PenSpec pen;
  pen.geometric = true;
  pen.width = 8.0f;
  const ClipSpec clip = ClipSpec::Rects({RECTL{0, 0, 30, 60}, RECTL{40, 0, 70, 60}});
  EXPECT_TRUE(host_.StrokePath(line, &clip, BrushSpec::Solid(0x0000FF), pen));
  EXPECT_EQ(Log(), "StrokePath;Paint;");
  EXPECT_EQ(Pixel(12, 18), 0x0000FF);
  EXPECT_EQ(Pixel(50, 22), 0x0000FF);
  EXPECT_EQ(Pixel(35, 20), 0xFFFFFF) << "between the clip's rectangles";
  EXPECT_EQ(Pixel(20, 28), 0xFFFFFF) << "beyond the pen";
  EXPECT_EQ(Pixel(5, 20), 0xFFFFFF) << "before the butt end";
  EXPECT_TRUE(host_.EndPage());
  EXPECT_TRUE(host_.EndDoc());
}

// A fill the driver refuses is painted by the engine: the region the path
// covers within the clip, through the paint entry, or a pattern transfer
// when paint is not hooked.
TEST_F(EngineHostTest, RefusedFillsArePaintedOverTheirVisibleRegion) {
  struct Case {
    FLONG hooks;
    const char* log;
  } cases[] = {{HOOK_FILLPATH | HOOK_PAINT | HOOK_BITBLT, "FillPath(10,10);Paint;"},
               {HOOK_FILLPATH | HOOK_BITBLT, "FillPath(10,10);BitBlt(F0F0);"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    control_->bitmapSurface = TRUE;
    control_->hooks = c.hooks;
    control_->failIndex = INDEX_DrvFillPath;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(host_.StartDoc(u"Doc"));
    ASSERT_TRUE(host_.StartPage());
    ClearLog();
    // A triangle under a clip of two rectangles.
    PathSpec triangle;
    triangle.MoveTo(10 * 16, 10 * 16).LineTo(50 * 16, 10 * 16).LineTo(10 * 16, 50 * 16).Close();
    const ClipSpec clip = ClipSpec::Rects({RECTL{0, 0, 20, 60}, RECTL{30, 0, 60, 60}});
    EXPECT_TRUE(host_.FillPath(triangle, &clip, BrushSpec::Solid(0x0000FF)));
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Pixel(12, 12), 0x0000FF);
    EXPECT_EQ(Pixel(32, 12), 0x0000FF);
    EXPECT_EQ(Pixel(25, 12), 0xFFFFFF) << "between the clip's rectangles";
    EXPECT_EQ(Pixel(45, 45), 0xFFFFFF) << "outside the triangle";
    EXPECT_TRUE(host_.EndPage());
    EXPECT_TRUE(host_.EndDoc());
    host_.Unload();
  }
}

TEST_F(EngineHostTest, DrawingResultsOfTheDriver) {
  struct Case {
    BOOL result;
    bool call;
    bool doc;
  };
  const Case cases[] = {{TRUE, true, true}, {FALSE, false, true}, {DDI_ERROR, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    control_->drawResult = c.result;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(host_.StartDoc(u"Doc"));
    ASSERT_TRUE(host_.StartPage());
    PathSpec square;
    square.Rectangle(0, 0, 5, 5);
    EXPECT_EQ(host_.FillPath(square, nullptr, BrushSpec::Solid(0)), c.call);
    EXPECT_EQ(host_.EndPage(), c.doc);
    EXPECT_EQ(host_.EndDoc(), c.doc);
    EXPECT_NE(Job().find(c.doc ? "END" : "ABORT"), std::string::npos);
    host_.Unload();
  }
}

TEST_F(EngineHostTest, BandedPagesReplayTheirDrawingForEveryBand) {
  control_->bandHeight = 100;  // three bands of a 300-row page
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.Banding());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  PathSpec square;
  square.Rectangle(10, 150, 20, 160);
  ASSERT_TRUE(host_.FillPath(square, nullptr, BrushSpec::Solid(0)));
  EXPECT_EQ(Log(), "");  // kept for the bands
  ASSERT_TRUE(host_.EndPage());
  // Each band sees the drawing moved by its origin; the driver sends the
  // page itself after the last band.
  EXPECT_EQ(Log(),
            "StartBanding;FillPath(10,150);NextBand;FillPath(10,50);NextBand;FillPath(10,-50);"
            "NextBand;SendPage;");
  ASSERT_TRUE(host_.EndDoc());
  EXPECT_EQ(Job(), "PAGE{}END");
  host_.Unload();

  // An escape made between drawing calls answers at once and is played
  // again in its place on every band, so that one that brackets drawing
  // (the watermark's) is in force around it there; one that asks for an
  // answer, or whose data the device took at once, is not played again
  // (the printer would get that data once more a band).
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  std::vector<uint8_t> none, answer(4), input{1, 2, 3};
  EXPECT_EQ(host_.Escape(7, input, none), 0u);
  ASSERT_TRUE(host_.FillPath(square, nullptr, BrushSpec::Solid(0)));
  EXPECT_EQ(host_.Escape(8, none, none), 0u);
  EXPECT_EQ(host_.Escape(9, none, answer), 0u);
  EXPECT_EQ(host_.Escape(10, input, none), 3u);
  EXPECT_EQ(Log(), "Escape(7);Escape(8);Escape(9);Escape(10);");
  ClearLog();
  ASSERT_TRUE(host_.EndPage());
  EXPECT_EQ(Log(),
            "StartBanding;DrawEscape(7,3);FillPath(10,150);DrawEscape(8,0);NextBand;DrawEscape(7,3);FillPath(10,50);"
            "DrawEscape(8,0);NextBand;DrawEscape(7,3);FillPath(10,-50);DrawEscape(8,0);NextBand;SendPage;");
  ASSERT_TRUE(host_.EndDoc());
  host_.Unload();

  // A driver that tells each band's rows has a call replayed only on the
  // bands it can reach: the fill's path (a pixel to spare each way), a
  // transfer's destination, a stroke's pen beyond its points, a clip's
  // bounds; text and escapes on every band.
  control_->tellRows = TRUE;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  ASSERT_TRUE(host_.FillPath(square, nullptr, BrushSpec::Solid(0)));
  PathSpec seam;
  seam.Rectangle(10, 180, 20, 199);  // within a pixel of the third band
  ASSERT_TRUE(host_.FillPath(seam, nullptr, BrushSpec::Solid(0)));
  const ClipSpec top = ClipSpec::Rects({RECTL{0, 0, 200, 50}});
  PathSpec tall;
  tall.Rectangle(30, 20, 40, 280);
  ASSERT_TRUE(host_.FillPath(tall, &top, BrushSpec::Solid(0)));
  zkeng::PenSpec wide;
  wide.width = 30;
  PathSpec line;
  line.MoveTo(0, 220 * 16).LineTo(100 * 16, 220 * 16);
  ASSERT_TRUE(host_.StrokePath(line, nullptr, BrushSpec::Solid(0), wide));
  EXPECT_EQ(host_.Escape(8, none, none), 0u);
  ClearLog();
  ASSERT_TRUE(host_.EndPage());
  EXPECT_EQ(Log(),
            "StartBanding;FillPath(30,20);DrawEscape(8,0);NextBand;FillPath(10,50);FillPath(10,80);StrokePath;"
            "DrawEscape(8,0);NextBand;FillPath(10,-20);StrokePath;DrawEscape(8,0);NextBand;SendPage;");
  ASSERT_TRUE(host_.EndDoc());
  host_.Unload();

  // Strings go by the rows the driver gives strings (here reaching 100
  // rows below each band's), their glyphs' boxes two pixels to spare; a
  // call keeps its number on every band that replays it.
  control_->textRows = 100;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = 20;
  ASSERT_TRUE(host_.FillPath(square, nullptr, BrushSpec::Solid(0)));
  for (const LONG baseline : {40, 195, 250}) {
    ASSERT_TRUE(host_.TextOut(spec, u"A", POINTL{10, baseline}, BrushSpec::Solid(0)));
  }
  ASSERT_TRUE(host_.EndPage());
  EXPECT_EQ(Log(),
            "StartBanding;TextOut(1,40);Call(1);Glyphs(10);TextOut(1,195);Call(2);Glyphs(10);NextBand;"
            "FillPath(10,50);TextOut(1,95);Call(2);Glyphs(10);TextOut(1,150);Call(3);Glyphs(10);NextBand;"
            "TextOut(1,50);Call(3);Glyphs(10);NextBand;SendPage;");
  ASSERT_TRUE(host_.EndDoc());
  host_.Unload();
  control_->textRows = 0;
  control_->tellRows = FALSE;

  // A driver that never ends its bands fails the page instead of holding
  // the engine for ever.
  control_->endlessBands = TRUE;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  EXPECT_FALSE(host_.EndPage());
  EXPECT_NE(host_.Failure().find("does not end"), std::string::npos);
  EXPECT_FALSE(host_.EndDoc());
}

TEST_F(EngineHostTest, PicturesOnGreyBandsTakeTheGreysOfTheDevicesConversion) {
  // A banded page of greys the engine draws on, one band of the whole page.
  control_->format = BMF_8BPP;
  control_->bitmapSurface = TRUE;
  control_->hooks = 0;
  control_->bandHeight = 300;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.Banding());
  // Weights that neither keep a grey as it is nor treat red and blue alike:
  // greys converted twice, or a picture read in the wrong order, show.
  GGrayConversion weighted;
  const uint8_t weights[4] = {8, 200, 30, 100};
  ASSERT_EQ(weighted.Choose(GGrayConversion::kWeighted, weights, 4), GGrayConversion::kWeighted);
  ASSERT_TRUE(ZKEngSetPaletteGray(control_->palette, &weighted));
  // Large enough to be kept as greys until the band is drawn, and one
  // small enough to stay in colour: both come out the same.
  auto picture = [](LONG w, LONG h, int seed) {
    auto image = std::make_shared<Image>();
    image->width = w;
    image->height = h;
    image->format = BMF_24BPP;
    image->stride = (w * 3 + 3) / 4 * 4;
    image->bits.resize(static_cast<size_t>(image->stride) * static_cast<size_t>(h));
    for (size_t i = 0; i < image->bits.size(); ++i) image->bits[i] = static_cast<uint8_t>(i * 37 + seed * (i / 3));
    return image;
  };
  const auto large = picture(120, 60, 1), small = picture(20, 10, 2);
  ASSERT_GE(large->bits.size(), size_t{16} << 10);
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ASSERT_TRUE(host_.StretchBlt(large, RECTL{10, 20, 130, 80}, RECTL{0, 0, 120, 60}, nullptr, COLORONCOLOR));
  // Scaled, and drawn again from the same picture.
  ASSERT_TRUE(host_.StretchBlt(large, RECTL{10, 100, 70, 130}, RECTL{0, 0, 120, 60}, nullptr, COLORONCOLOR));
  ASSERT_TRUE(host_.StretchBlt(large, RECTL{10, 140, 130, 200}, RECTL{0, 0, 120, 60}, nullptr, COLORONCOLOR));
  ASSERT_TRUE(host_.StretchBlt(small, RECTL{150, 20, 170, 30}, RECTL{0, 0, 20, 10}, nullptr, COLORONCOLOR));
  ASSERT_TRUE(host_.EndPage());
  const SURFOBJ* so = host_.Surface();
  auto at = [so](LONG x, LONG y) { return static_cast<const uint8_t*>(so->pvScan0)[so->lDelta * y + x]; };
  auto grey = [&weighted](const Image& image, LONG x, LONG y) {
    const uint8_t* p = image.bits.data() + static_cast<size_t>(image.stride) * static_cast<size_t>(y) + 3 * static_cast<size_t>(x);
    return static_cast<uint8_t>(weighted.Gray(p[2], p[1], p[0]));
  };
  for (LONG y = 0; y < 60; ++y) {
    for (LONG x = 0; x < 120; ++x) {
      ASSERT_EQ(at(10 + x, 20 + y), grey(*large, x, y)) << x << "," << y;
      ASSERT_EQ(at(10 + x, 140 + y), grey(*large, x, y)) << x << "," << y;
    }
  }
  for (LONG y = 0; y < 30; ++y) {
    for (LONG x = 0; x < 60; ++x) ASSERT_EQ(at(10 + x, 100 + y), grey(*large, 2 * x, 2 * y)) << x << "," << y;
  }
  for (LONG y = 0; y < 10; ++y) {
    for (LONG x = 0; x < 20; ++x) ASSERT_EQ(at(150 + x, 20 + y), grey(*small, x, y)) << x << "," << y;
  }
  host_.EndDoc();
}

TEST_F(EngineHostTest, APackedPictureDrawsEachBandAsItsPixelsWould) {
  // Three bands whose rows the driver tells; the engine draws on a bitmap
  // of the page, each band's rows moved to its top.
  control_->bitmapSurface = TRUE;
  control_->hooks = 0;
  control_->bandHeight = 100;
  control_->tellRows = TRUE;
  ASSERT_TRUE(Open());
  // A flattened area's kind of picture: stripes of flat colour (packed
  // well), large enough to be held packed.
  auto picture = [](bool packable) {
    auto image = std::make_shared<Image>();
    image->width = 320;
    image->height = 300;
    image->stride = 960;
    image->packable = packable;
    image->bits.resize(960 * 300);
    for (size_t y = 0; y < 300; ++y) {
      for (size_t x = 0; x < 320; ++x) {
        uint8_t* p = image->bits.data() + 960 * y + 3 * x;
        p[0] = static_cast<uint8_t>(y / 7 * 29);
        p[1] = static_cast<uint8_t>(x / 40 * 31 + y);
        p[2] = static_cast<uint8_t>(x < 160 ? 200 : y * 3);
      }
    }
    return image;
  };
  // The last band's rows land at the bitmap's top: they take the rows of
  // the picture its band reaches, and the rows earlier bands unpacked.
  // The page's first such picture is held as it is, the second packed.
  auto lastBand = [this](const std::shared_ptr<Image>& image, const RECTL& dst) {
    EXPECT_TRUE(host_.StartPage());
    EXPECT_TRUE(host_.StretchBlt(image, dst, RECTL{0, 0, 320, 300}, nullptr, COLORONCOLOR));
    EXPECT_TRUE(host_.StretchBlt(image, dst, RECTL{0, 0, 320, 300}, nullptr, COLORONCOLOR));
    EXPECT_TRUE(host_.EndPage());
    const SURFOBJ* so = host_.Surface();
    const auto* rows = static_cast<const uint8_t*>(so->pvScan0);
    return std::vector<uint8_t>(rows, rows + so->lDelta * 100);
  };
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  const struct {
    const char* what;
    RECTL dst;
  } cases[] = {
      {"the page's height", {0, 0, 200, 300}},
      {"shrunk into the last band", {10, 205, 190, 290}},
      {"enlarged past the page", {0, -150, 200, 450}},
      {"upside down", {0, 300, 200, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> held = lastBand(picture(false), c.dst);
    const std::vector<uint8_t> packed = lastBand(picture(true), c.dst);
    EXPECT_TRUE(held == packed);
  }
  host_.EndDoc();
}

TEST_F(EngineHostTest, BitBlockSourcesWhoseFieldsDisagreeAreRefused) {
  control_->bitmapSurface = TRUE;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  Image good;
  good.width = 4;
  good.height = 2;
  good.format = BMF_8BPP;
  good.bits.assign(8, 1);
  good.palette = {0x000000, 0xFF0000};
  struct Case {
    const char* what;
    void (*spoil)(Image&);
  };
  const Case cases[] = {
      {"stride short", [](Image& i) { i.stride = 3; }},
      {"bytes short", [](Image& i) { i.bits.resize(7); }},
      {"palette too large", [](Image& i) { i.palette.assign(257, 0); }},
      {"no palette", [](Image& i) { i.palette.clear(); }},
      {"palette on direct colour", [](Image& i) { i.format = BMF_24BPP, i.stride = 12, i.bits.resize(24); }},
      {"unknown format", [](Image& i) { i.format = BMF_8RLE; }},
      {"huge", [](Image& i) { i.width = 0x7FFFFFFF; }},
      {"negative stride", [](Image& i) { i.stride = -4; }},
  };
  ClearLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image bad = good;
    c.spoil(bad);
    const uint32_t errors = RWInputErrorCount();
    EXPECT_FALSE(host_.BitBlt(&bad, RECTL{0, 0, 4, 2}, POINTL{0, 0}, nullptr, nullptr, 0xCCCC));
    EXPECT_FALSE(host_.StretchBlt(bad, RECTL{0, 0, 8, 4}, RECTL{0, 0, 4, 2}, nullptr));
    const uint32_t copied = RWInputErrorCount();
    EXPECT_GT(copied, errors);
    // A shared picture is checked as a copied one.
    EXPECT_FALSE(host_.StretchBlt(std::make_shared<const Image>(bad), RECTL{0, 0, 8, 4}, RECTL{0, 0, 4, 2}, nullptr));
    EXPECT_GT(RWInputErrorCount(), copied);
  }
  EXPECT_FALSE(host_.StretchBlt(std::shared_ptr<const Image>(), RECTL{0, 0, 8, 4}, RECTL{0, 0, 4, 2}, nullptr));
  EXPECT_EQ(Log(), "");
  // The sound image is drawn, and the page goes on.
  EXPECT_TRUE(host_.BitBlt(&good, RECTL{0, 0, 4, 2}, POINTL{0, 0}, nullptr, nullptr, 0xCCCC));
  EXPECT_EQ(Pixel(0, 0), 0xFF0000);
  EXPECT_TRUE(host_.StretchBlt(std::make_shared<const Image>(good), RECTL{10, 0, 18, 4}, RECTL{0, 0, 4, 2}, nullptr));
  EXPECT_EQ(Pixel(17, 3), 0xFF0000);
  EXPECT_EQ(Pixel(18, 3), 0xFFFFFF);
  EXPECT_TRUE(host_.EndPage());
  EXPECT_TRUE(host_.EndDoc());
}

TEST_F(EngineHostTest, BrushesAreRealisedByTheDriverOnRequest) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  // The driver asks for its realisation of a hatch: an 8 x 8 pattern with
  // two colours.
  EXPECT_TRUE(host_.Paint(ClipSpec::Rects({RECTL{0, 0, 8, 8}}),
                          BrushSpec::Hatch(HS_CROSS, 0xFF0000, 0xFFFFFF)));
  EXPECT_EQ(Log(), "Paint;RealizeBrush(4,2);");
  // A brush that cannot be made leaves its call undrawn; the page goes on.
  EXPECT_FALSE(host_.Paint(ClipSpec::Rects({RECTL{0, 0, 8, 8}}), BrushSpec::Hatch(9, 0)));
  EXPECT_NE(host_.Failure().find("hatch"), std::string::npos);
  EXPECT_EQ(Log(), "Paint;RealizeBrush(4,2);");
  EXPECT_TRUE(host_.EndPage());
  EXPECT_TRUE(host_.EndDoc());
}

// Between pages the host keeps its most recently used realisations and
// hands the others to the driver to forget: a long document's fonts do not
// pile up for the job.
TEST_F(EngineHostTest, RealisationsBeyondTheKeptOnesGoBetweenPages) {
  control_->bitmapSurface = TRUE;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  const auto sized = [&](LONG em) {
    zkeng::FontSpec s = spec;
    s.emHeight = em;
    return s;
  };
  const LONG more = static_cast<LONG>(zkeng::Host::kKeptFonts) + 2;
  std::vector<std::shared_ptr<zkeng::Font>> made;
  for (LONG em = 10; em < 10 + more; ++em) made.push_back(host_.RealiseFont(sized(em)));
  ASSERT_TRUE(made.front() && made.back());
  EXPECT_EQ(host_.RealiseFont(sized(10)), made.front());  // used again: the most recent
  ClearLog();
  ASSERT_TRUE(host_.EndPage());
  EXPECT_EQ(Log(), "SendPage;DestroyFont(font);DestroyFont(font);");  // after the page is sent
  ASSERT_TRUE(host_.StartPage());
  EXPECT_EQ(host_.RealiseFont(sized(10)), made.front());
  EXPECT_EQ(host_.RealiseFont(sized(10 + more - 1)), made.back());
  EXPECT_NE(host_.RealiseFont(sized(11)), made[1]);  // let go, made again
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
}

TEST_F(EngineHostTest, TextInAFontFollowsTheAdvancesAndIsDrawnByTheEngine) {
  control_->bitmapSurface = TRUE;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = 40;
  EXPECT_TRUE(host_.TextOut(spec, u"Hi", POINTL{20, 50}, BrushSpec::Solid(0)));
  // The same font again is the same realisation; another size a new one.
  EXPECT_TRUE(host_.TextOut(spec, u"H", POINTL{20, 90}, BrushSpec::Solid(0)));
  zkeng::FontSpec big = spec;
  big.emHeight = 60;
  EXPECT_TRUE(host_.TextOut(big, u"H", POINTL{20, 150}, BrushSpec::Solid(0)));
  auto font = host_.RealiseFont(spec);
  ASSERT_TRUE(font);
  fttest::Face ref(font->Location().path, font->Location().index);
  ref.Set(40, 0.0);
  const int advance = static_cast<int>((ref.Advance(ref.GlyphOf(u'H')).x + 32) >> 6);
  EXPECT_EQ(Log(), "TextOut(2,50);Glyphs(20," + std::to_string(20 + advance) + ");TextOut(1,90);Glyphs(20);"
                   "TextOut(1,150);Glyphs(20);");
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
  ClearLog();
  host_.Disable();
  EXPECT_EQ(Log().find("DestroyFont(font);DestroyFont(font);"), 0u) << Log();
  EXPECT_EQ(Log().find("DestroyFont(font);DestroyFont(font);DestroyFont"), std::string::npos) << Log();
  host_.Unload();

  // Not hooked: the engine draws the font's glyph image where the baseline puts it.
  control_->hooks = HOOK_BITBLT;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  EXPECT_TRUE(host_.TextOut(spec, u"H", POINTL{20, 50}, BrushSpec::Solid(0)));
  const fttest::Image h = fttest::ImageOf(font->Glyph(font->GlyphOf(u'H'), FO_GLYPHBITS)->gdf.pgb);
  ASSERT_GT(h.rows, 0);
  int ink = 0;
  for (LONG y = -5; y < h.rows + 5; ++y) {
    for (LONG x = -5; x < h.width + 5; ++x) {
      const bool on = y >= 0 && y < h.rows && x >= 0 && x < h.width &&
                      ((h.bytes[y * ((h.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1);
      ink += on;
      EXPECT_EQ(Pixel(20 + h.left + x, 50 + h.top + y), on ? 0 : 0xFFFFFF) << x << "," << y;
    }
  }
  EXPECT_GT(ink, 50);
  // A family that is not installed fails the call, with the reason.
  zkeng::FontSpec none = spec;
  none.family = u"No Such Family";
  EXPECT_FALSE(host_.TextOut(none, u"x", POINTL{0, 0}, BrushSpec::Solid(0)));
  EXPECT_NE(host_.Failure().find("No Such Family"), std::string::npos);
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
}

TEST_F(EngineHostTest, ASurrogatePairIsOneGlyph) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = 40;
  auto font = host_.RealiseFont(spec);
  ASSERT_TRUE(font);
  fttest::Face ref(font->Location().path, font->Location().index);
  ref.Set(40, 0.0);
  // U+1F600, a smiling face, lies beyond 16 bits.
  const FT_UInt bold = ref.GlyphOf(0x1F600);
  ASSERT_NE(bold, 0u);
  // Places from the advances' sum, fractions carried.
  const FT_Pos a = ref.Advance(ref.GlyphOf(u'A')).x, b = ref.Advance(bold).x, missing = ref.Advance(0).x;
  const int x1 = 20 + static_cast<int>((a + 32) >> 6), x2 = 20 + static_cast<int>((a + b + 32) >> 6);
  const int x3 = 20 + static_cast<int>((a + missing + 32) >> 6);
  struct Row {
    const char* name;
    std::u16string text;
    std::string log;
  } rows[] = {
      {"pair", u"A\U0001F600B",
       "TextOut(3,50);Glyphs(20," + std::to_string(x1) + "," + std::to_string(x2) + ");"},
      // A lone surrogate is a character of its own (the missing glyph).
      {"lone", std::u16string(u"A") + char16_t{0xD83D} + u"B",
       "TextOut(3,50);Glyphs(20," + std::to_string(x1) + "," + std::to_string(x3) + ");"},
  };
  for (const Row& r : rows) {
    ClearLog();
    EXPECT_TRUE(host_.TextOut(spec, r.text, POINTL{20, 50}, BrushSpec::Solid(0))) << r.name;
    EXPECT_EQ(Log(), r.log) << r.name;
  }
  // Positions are one a character, the pair counting once.
  zkeng::Host::TextOptions given;
  given.positions = {POINTL{1, 50}, POINTL{30, 50}, POINTL{60, 50}};
  ClearLog();
  EXPECT_TRUE(host_.TextOut(spec, u"A\U0001F600B", POINTL{0, 0}, BrushSpec::Solid(0), given));
  EXPECT_EQ(Log(), "TextOut(3,50);Glyphs(1,30,60);");
  given.positions.push_back(POINTL{90, 50});
  EXPECT_FALSE(host_.TextOut(spec, u"A\U0001F600B", POINTL{0, 0}, BrushSpec::Solid(0), given));
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
}

TEST_F(EngineHostTest, TextGoesToTheDriverOrPaintsItsBackground) {
  control_->bitmapSurface = TRUE;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  const std::vector<POINTL> at = {{10, 20}, {18, 20}, {26, 20}};
  const RECTL box{8, 10, 34, 24};
  EXPECT_TRUE(host_.TextOut(u"abc", at, box, BrushSpec::Solid(0), &box, nullptr));
  EXPECT_EQ(Log(), "TextOut(3,20);");
  EXPECT_FALSE(host_.TextOut(u"ab", at, box, BrushSpec::Solid(0), nullptr, nullptr));
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
  host_.Unload();
  // Not hooked: the engine paints the background rectangle.
  control_->hooks = HOOK_BITBLT;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  const BrushSpec grey = BrushSpec::Solid(0x808080);
  EXPECT_TRUE(host_.TextOut(u"abc", at, box, BrushSpec::Solid(0), &box, &grey));
  EXPECT_EQ(Pixel(9, 12), 0x808080);
  ASSERT_TRUE(host_.EndPage());
  ASSERT_TRUE(host_.EndDoc());
}

// Glyph positions are moved by each band's origin in wide arithmetic and
// held within the engine's coordinates, however far off the page they lie.
TEST_F(EngineHostTest, GlyphPositionsFarOffThePageAreHeldInRange) {
  control_->bandHeight = 100;  // three bands of a 300-row page
  ASSERT_TRUE(Open());
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  ASSERT_TRUE(host_.StartPage());
  ClearLog();
  const std::vector<POINTL> at = {{5, std::numeric_limits<LONG>::min() + 50}};
  ASSERT_TRUE(host_.TextOut(u"a", at, RECTL{0, 0, 10, 10}, BrushSpec::Solid(0), nullptr, nullptr));
  ASSERT_TRUE(host_.EndPage());
  EXPECT_EQ(Log(),
            "StartBanding;TextOut(1,-536870912);NextBand;TextOut(1,-536870912);NextBand;"
            "TextOut(1,-536870912);NextBand;SendPage;");
  ASSERT_TRUE(host_.EndDoc());
}

TEST_F(EngineHostTest, TheDriverSeesTheApplicationsAbort) {
  ASSERT_TRUE(Open());
  EXPECT_FALSE(EngCheckAbort(host_.Surface()));
  host_.SetAbort(true);
  EXPECT_TRUE(EngCheckAbort(host_.Surface()));
  host_.SetAbort(false);
  EXPECT_FALSE(EngCheckAbort(host_.Surface()));
}

TEST_F(EngineHostTest, PageCallsOutsideTheirBracketsAreRefused) {
  ASSERT_TRUE(Open());
  PathSpec square;
  square.Rectangle(0, 0, 10, 10);
  EXPECT_FALSE(host_.StartPage());
  EXPECT_FALSE(host_.FillPath(square, nullptr, BrushSpec::Solid(0)));
  ASSERT_TRUE(host_.StartDoc(u"Doc"));
  EXPECT_FALSE(host_.StartDoc(u"Doc"));
  EXPECT_FALSE(host_.EndPage());
  EXPECT_FALSE(host_.EndDoc());  // the misuse failed the document
}

}  // namespace engine_host_test
}  // namespace
