// The band manager against the engine's own bitmaps and clips: band
// geometry (also for pages far larger than paper at 600 dpi), bands that
// cover the page exactly once, scaling, and clips narrowed to the band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/win/winerror.h"
#include "rw/rwerr.h"
#include "winnt/bandmgr.h"

namespace {
namespace bandmgr_test {

// Records each band handed to the device.
class Recorder : public GBandTarget {
 public:
  struct Band {
    RECTL destination;
    ULONG entries;
    ROP4 rop;
    bool whiteRows;  // the band's rows read back white
    bool isPart;     // a strip of a band
    GRasterBandPart part;
  };
  std::vector<Band> bands;
  SURFOBJ* expectedSource = nullptr;
  const GBandManager* manager = nullptr;  // to ask for the part being sent

  BOOL DrawBand(SURFOBJ* source, SURFOBJ* mask, CLIPOBJ* clip, XLATEOBJ* xlate, RECTL* dst,
                POINTL* sourceOrigin, POINTL*, BRUSHOBJ* brush, POINTL*, ROP4 rop) override {
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(brush, nullptr);
    EXPECT_TRUE(source != nullptr && (!expectedSource || source == expectedSource));
    // A strip is clipped to its whole band.
    const GRasterBandPart* part = manager ? manager->GetSentPart() : nullptr;
    EXPECT_TRUE(clip && clip->iDComplexity == DC_RECT &&
                clip->rclBounds.top == (part ? part->block.top : dst->top) &&
                clip->rclBounds.bottom == (part ? part->block.bottom : dst->bottom));
    EXPECT_TRUE(xlate && (xlate->flXlate & XO_TRIVIAL) && xlate->iSrcType == 4);
    EXPECT_TRUE(sourceOrigin && sourceOrigin->x == 0 && sourceOrigin->y == 0);
    bool white = true;
    const auto* row = static_cast<const uint8_t*>(source->pvScan0);
    const ULONG bits = source->iBitmapFormat == BMF_1BPP ? 1 : source->iBitmapFormat == BMF_8BPP ? 8 : 24;
    const LONG whole = static_cast<LONG>(source->sizlBitmap.cx * bits / 8);  // whole bytes of pixels
    for (LONG y = 0; y < dst->bottom - dst->top && white; ++y) {
      const auto* r = row + y * source->lDelta;
      for (LONG i = 0; i < whole && white; ++i) white = r[i] == 0xFF;
    }
    bands.push_back(Band{*dst, xlate ? xlate->cEntries : 99, rop, white, part != nullptr,
                         part ? *part : GRasterBandPart{}});
    return TRUE;
  }
};

TEST(BandManager, Geometry) {
  struct Case {
    const char* what;
    LONG cx, cy;
    ULONG format;
    bool wholePage;
    int32_t bandHeight, count;
    bool banding;
  };
  const Case cases[] = {
      {"A4 oversize at 600 dpi, 24 bit", 4800, 6600, BMF_24BPP, false, 2192, 4, true},
      {"same, 1 bit", 4800, 6600, BMF_1BPP, false, 2192, 4, true},
      {"letter at 600 dpi, 8 bit", 5100, 6600, BMF_8BPP, false, 2192, 4, true},
      {"whole page", 4800, 6600, BMF_24BPP, true, 6600, 1, false},
      {"banner 36 x 200 inches at 600 dpi", 21600, 120000, BMF_24BPP, false, 40000, 3, true},
      {"very long 1-bit roll", 0x7FFF0000 / 32, 0x7FFFFFF0, BMF_1BPP, false, 715827872, 4, true},
      {"two rows", 10, 2, BMF_8BPP, false, 2, 1, false},
      {"47 rows", 10, 47, BMF_8BPP, false, 16, 3, true},
      {"no page", 0, 100, BMF_8BPP, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GBandManager m;
    EXPECT_EQ(m.SetUp(nullptr, nullptr, SIZEL{c.cx, c.cy}, c.format, c.wholePage), c.banding);
    EXPECT_EQ(m.GetBandHeight(), c.bandHeight);
    EXPECT_EQ(m.GetBandCount(), c.count);
    EXPECT_EQ(m.IsBanding(), c.banding);
    if (c.count) {
      EXPECT_GE(int64_t{c.bandHeight} * c.count, c.cy);
    }
  }
}

TEST(BandManager, BitmapHasTenSpareRows) {
  GBandManager m;
  ASSERT_TRUE(m.SetUp(nullptr, nullptr, SIZEL{4800, 6600}, BMF_24BPP, false));
  POINTL origin{7, 7};
  m.StartBanding(origin);
  ASSERT_NE(m.GetBandSurface(), nullptr);
  EXPECT_EQ(m.GetBandSurface()->sizlBitmap.cx, 4800);
  EXPECT_EQ(m.GetBandSurface()->sizlBitmap.cy, 2202);
  EXPECT_EQ(m.GetBandSurface()->lDelta, 14400);
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
}

// A band bitmap that cannot be made ends the page before its first band,
// with the engine's last error saying there is no memory for it: rows the
// engine could not address (refused by the band manager itself), more
// bytes than the engine hands out, for banded and single-band pages. A
// page that fits is drawn again afterwards.
TEST(BandManager, ABandBitmapThatCannotBeMadeEndsThePage) {
  struct Case {
    const char* what;
    SIZEL size;
    bool wholePage;
    bool engineReports;  // the engine refused it, and says so
  } cases[] = {
      {"three billion bytes a row", SIZEL{1000000000, 600}, false, false},
      {"four billion bytes a band", SIZEL{100000, 40000}, false, true},
      {"a single band of four billion bytes", SIZEL{100000, 13334}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder device;
    GBandManager m;
    m.SetUp(nullptr, &device, c.size, BMF_24BPP, c.wholePage);
    RWClearInputErrors();
    EngSetLastError(0);
    POINTL origin{7, 7};
    if (c.wholePage) {
      m.StartPage(1.0f, 1.0f);
      m.FinishPage();
    } else {
      EXPECT_EQ(m.NextBand(origin), GBandManager::StepResult::Last);
      EXPECT_EQ(origin.x, -1);
      EXPECT_EQ(origin.y, -1);
    }
    EXPECT_TRUE(m.BitmapFailed());
    EXPECT_EQ(m.GetBandSurface(), nullptr);
    EXPECT_EQ(m.GetBandIndex(), 0);
    EXPECT_EQ(EngGetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(RWInputErrorCount() != 0, c.engineReports) << RWLastInputError();
    EXPECT_TRUE(device.bands.empty());

    m.SetUp(nullptr, &device, SIZEL{100, 400}, BMF_24BPP, false);
    m.StartBanding(origin);
    EXPECT_FALSE(m.BitmapFailed());
    EXPECT_NE(m.GetBandSurface(), nullptr);
    EXPECT_EQ(m.GetBandIndex(), 1);
  }
}

// Every band goes to the device once, in order, and together they cover
// the page without gaps or overlaps; each starts white.
// Bands, or strips of bands (a row limit: as few strips as it allows, of
// even height, down to one row), cover the page once, in order; each strip
// says which band it is part of and whether it starts or ends it.
TEST(BandManager, BandsCoverThePageOnce) {
  struct Case {
    LONG cx, cy;
    ULONG format;
    float scale;
    ULONG entries;  // of the band's translation: none for 8-bit bands, which hold grey levels
    int32_t stripRows = 0;  // 0: whole bands
  };
  const Case cases[] = {
      {640, 1000, BMF_1BPP, 1.0f, 2},       {333, 777, BMF_8BPP, 1.0f, 0},
      {200, 501, BMF_24BPP, 1.0f, 0},       {640, 1000, BMF_1BPP, 0.5f, 2},
      {300, 900, BMF_8BPP, 1.5f, 0},
      // Bands of 160 rows: strips that do not divide them, a limit that
      // would leave a last strip of one row (two strips of 80), strips of
      // one row; a last band shorter than a strip.
      {200, 501, BMF_24BPP, 1.0f, 0, 7},    {200, 501, BMF_24BPP, 1.0f, 0, 159},
      {200, 501, BMF_24BPP, 1.0f, 0, 1},    {300, 900, BMF_8BPP, 1.5f, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << "x" << c.cy << " scale " << c.scale << " strips of "
                                    << c.stripRows);
    Recorder device;
    GBandManager m;
    device.manager = &m;
    // The limit is in bytes of the scaled page's rows.
    const int64_t scaledRow = (int64_t{static_cast<LONG>(c.cx * c.scale)} *
                                   (c.format == BMF_1BPP ? 1 : c.format == BMF_8BPP ? 8 : 24) + 31) / 32 * 4;
    m.SetStripLimit(scaledRow * c.stripRows);
    ASSERT_TRUE(m.SetUp(nullptr, &device, SIZEL{c.cx, c.cy}, c.format, false));
    m.StartPage(c.scale, c.scale);
    const LONG height = static_cast<LONG>(static_cast<double>(c.cy) * static_cast<double>(c.scale));
    EXPECT_EQ(m.GetScaledSize().cy, height);
    POINTL origin{};
    m.StartBanding(origin);
    ASSERT_NE(m.GetBandSurface(), nullptr);
    device.expectedSource = m.GetBandSurface();
    std::vector<LONG> origins{origin.y};
    GBandManager::StepResult step;
    int guard = 0;
    do {
      // Something drawn into the band must not show in the next one.
      std::memset(m.GetBandSurface()->pvBits, 0, m.GetBandSurface()->cjBits);
      step = m.NextBand(origin);
      origins.push_back(origin.y);
    } while (step != GBandManager::StepResult::Last && ++guard < 1000);
    EXPECT_EQ(origin.x, -1);
    EXPECT_EQ(origin.y, -1);
    ASSERT_EQ(static_cast<int32_t>(device.bands.size()), m.GetStripCount());
    if (c.stripRows) {
      // A whole band takes the fewest strips of at most the limit's rows,
      // and the bitmap holds the rows of the tallest of them.
      const int32_t band = m.GetBandHeight();
      const int32_t perBand = (band + c.stripRows - 1) / c.stripRows;
      EXPECT_EQ(m.GetStripHeight(), (band + perBand - 1) / perBand);
      EXPECT_LE(m.GetStripHeight(), c.stripRows);
      EXPECT_GT(m.GetStripCount(), m.GetBandCount());
      EXPECT_EQ(m.GetBandSurface()->sizlBitmap.cy, m.GetStripHeight() + GBandManager::kExtraRows);
    } else {
      EXPECT_EQ(m.GetStripCount(), m.GetBandCount());
    }
    LONG next = 0;
    for (size_t i = 0; i < device.bands.size(); ++i) {
      const Recorder::Band& b = device.bands[i];
      EXPECT_EQ(b.destination.top, next) << i;
      EXPECT_GT(b.destination.bottom, b.destination.top) << i;
      EXPECT_LE(b.destination.bottom - b.destination.top, m.GetStripHeight()) << i;
      EXPECT_EQ(b.isPart, c.stripRows != 0) << i;
      if (b.isPart) {
        const LONG blockTop = b.destination.top / m.GetBandHeight() * m.GetBandHeight();
        const LONG blockBottom = std::min<LONG>(blockTop + m.GetBandHeight(), height);
        EXPECT_EQ(b.part.block.top, blockTop) << i;
        EXPECT_EQ(b.part.block.bottom, blockBottom) << i;
        EXPECT_EQ(b.part.block.left, 0) << i;
        EXPECT_EQ(b.part.block.right, m.GetScaledSize().cx) << i;
        EXPECT_EQ(b.part.first, b.destination.top == blockTop) << i;
        EXPECT_EQ(b.part.last, b.destination.bottom == blockBottom) << i;
      }
      EXPECT_EQ(b.destination.left, 0);
      EXPECT_EQ(b.destination.right, m.GetScaledSize().cx);
      EXPECT_EQ(b.entries, c.entries);
      EXPECT_EQ(b.rop, 0x8888u);
      EXPECT_FALSE(b.whiteRows) << i;  // what was drawn reaches the device
      // The engine draws the band in unscaled coordinates.
      EXPECT_EQ(origins[i], static_cast<LONG>(static_cast<double>(b.destination.top) /
                                               static_cast<double>(c.scale)));
      next = b.destination.bottom;
    }
    EXPECT_EQ(next, height);
  }
}

TEST(BandManager, EachBandStartsWhite) {
  for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_24BPP}) {
    SCOPED_TRACE(format);
    Recorder device;
    GBandManager m;
    ASSERT_TRUE(m.SetUp(nullptr, &device, SIZEL{100, 400}, format, false));
    POINTL origin{};
    m.StartBanding(origin);
    m.NextBand(origin);  // nothing drawn into the first band
    ASSERT_FALSE(device.bands.empty());
    EXPECT_TRUE(device.bands[0].whiteRows);
  }
}

// A band is erased only where something was drawn since the last erase:
// rows drawn through a noted clip, or, when the engine drew without one,
// the whole band. Nothing of one band or page shows in the next.
TEST(BandManager, DrawnRowsDoNotReachTheNextBandOrPage) {
  struct Case {
    const char* what;
    bool noted;          // drawn through a clip the band manager handed out
    bool unnoted;        // drawn by the engine straight on the band
    bool unnotedFirst;
  } cases[] = {{"noted", true, false, false},
               {"unnoted", false, true, false},
               {"noted, then unnoted", true, true, false},
               {"unnoted, then noted", true, true, true}};
  for (ULONG format : {BMF_1BPP, BMF_8BPP, BMF_24BPP}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << format << " " << c.what);
      Recorder device;
      GBandManager m;
      ASSERT_TRUE(m.SetUp(nullptr, &device, SIZEL{100, 400}, format, false));
      ASSERT_GE(m.GetBandCount(), 3);
      for (int page = 0; page < 2; ++page) {
        POINTL origin{};
        m.StartBanding(origin);
        SURFOBJ* band = m.GetBandSurface();
        ASSERT_NE(band, nullptr);
        RECTL rows{0, 30, 100, 40};
        if (page == 0 && c.unnoted && c.unnotedFirst) {
          EXPECT_TRUE(EngEraseSurface(band, &rows, 0));
        }
        if (page == 0 && c.noted) {
          ZKEngClip* engine = zkeng::CreateRectClip({RECTL{0, 10, 100, 20}});
          CLIPOBJ* clip = &engine->co;
          ASSERT_TRUE(m.ClipToBand(clip));
          EXPECT_TRUE(EngEraseSurface(band, &clip->rclBounds, 0));
          m.RestoreEngineClip();
          EngDeleteClip(&engine->co);
        }
        if (page == 0 && c.unnoted && !c.unnotedFirst) {
          EXPECT_TRUE(EngEraseSurface(band, &rows, 0));
        }
        int guard = 0;
        while (m.NextBand(origin) != GBandManager::StepResult::Last && ++guard < 100) {
        }
      }
      ASSERT_EQ(device.bands.size(), 2 * static_cast<size_t>(m.GetBandCount()));
      for (size_t i = 0; i < device.bands.size(); ++i) EXPECT_EQ(device.bands[i].whiteRows, i != 0) << i;
    }
  }
}

// The next band erases the rectangle its calls noted: the whole band for
// a call through the band's own clip, no more than a call's extent when
// it gave one, the part of its clip inside that extent. A pixel outside
// (put there behind the engine's back) shows what was left alone.
TEST(BandManager, ABandErasesWhatItsCallsReached) {
  struct Case {
    const char* what;
    bool narrowClip;   // drawn through a clip of rows 10 to 20, else the band's
    bool extent;       // columns 20 to 40, rows 5 to 30
    RECTL erased;      // what the call drew on, as noted
    bool outsideKept;  // the pixel at (90, 50)
  } cases[] = {{"band clip", false, false, {0, 0, 100, 60}, false},
               {"band clip, extent", false, true, {20, 5, 40, 30}, true},
               {"narrow clip, extent", true, true, {20, 10, 40, 20}, true},
               {"narrow clip", true, false, {0, 10, 100, 20}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder device;
    GBandManager m;
    ASSERT_TRUE(m.SetUp(nullptr, &device, SIZEL{100, 400}, BMF_8BPP, false));
    POINTL origin{};
    m.StartBanding(origin);
    SURFOBJ* band = m.GetBandSurface();
    ASSERT_NE(band, nullptr);
    ASSERT_GT(band->sizlBitmap.cy, 60);
    const auto at = [band](LONG x, LONG y) { return static_cast<uint8_t*>(band->pvScan0)[int64_t{band->lDelta} * y + x]; };
    static_cast<uint8_t*>(band->pvScan0)[int64_t{band->lDelta} * 50 + 90] = 0;
    if (c.extent) m.SetCallExtent(RECTL{20, 5, 40, 30});
    ZKEngClip* engine = c.narrowClip ? zkeng::CreateRectClip({RECTL{0, 10, 100, 20}}) : nullptr;
    CLIPOBJ* clip = engine ? &engine->co : nullptr;
    ASSERT_TRUE(m.ClipToBand(clip));
    // The call draws all it noted.
    RECTL drawn = c.erased;
    EXPECT_TRUE(EngEraseSurface(band, &drawn, 0));
    m.RestoreEngineClip();
    m.ClearCallExtent();
    if (engine) EngDeleteClip(&engine->co);
    m.NextBand(origin);
    EXPECT_EQ(at(c.erased.left, c.erased.top), 0xFF);
    EXPECT_EQ(at(c.erased.right - 1, c.erased.bottom - 1), 0xFF);
    EXPECT_EQ(at(90, 50), c.outsideKept ? 0 : 0xFF);
  }
}

TEST(BandManager, SinglePageBand) {
  Recorder device;
  GBandManager m;
  ASSERT_FALSE(m.SetUp(nullptr, &device, SIZEL{100, 50}, BMF_8BPP, true));
  m.StartPage(1.0f, 1.0f);
  ASSERT_NE(m.GetBandSurface(), nullptr);
  EXPECT_EQ(m.GetBandIndex(), 1);
  EXPECT_TRUE(device.bands.empty());
  m.FinishPage();
  ASSERT_EQ(device.bands.size(), 1u);
  EXPECT_EQ(device.bands[0].destination.top, 0);
  EXPECT_EQ(device.bands[0].destination.bottom, 50);
  EXPECT_EQ(m.GetBandIndex(), 0);
  m.FinishPage();  // no page open: nothing more
  EXPECT_EQ(device.bands.size(), 1u);
}

TEST(BandManager, ScalingAndTheEngineScaling) {
  GBandManager m;
  ASSERT_TRUE(m.SetUp(nullptr, nullptr, SIZEL{1000, 3000}, BMF_1BPP, false));
  m.StartPage(0.5f, 0.25f);
  EXPECT_EQ(m.GetScaledSize().cx, 500);
  EXPECT_EQ(m.GetScaledSize().cy, 750);
  EXPECT_EQ(m.GetBandHeight(), 240);  // a third of 750, in 16s
  EXPECT_TRUE(m.IsScaling());
  RECTL r{10, 10, 101, 103};
  EXPECT_TRUE(m.ScaleRectangle(r));
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 25);
  // Suspended, calls draw with scale 1, nested.
  m.SuspendScale();
  m.SuspendScale();
  EXPECT_FALSE(m.IsScaling());
  m.ResumeScale();
  EXPECT_FALSE(m.IsScaling());
  m.ResumeScale();
  EXPECT_TRUE(m.IsScaling());
  m.ResumeScale();  // one too many changes nothing
  EXPECT_TRUE(m.IsScaling());
  PERBANDINFO info{TRUE, {0, 0}, 0, 0};
  m.QueryPerBandInfo(info);
  EXPECT_EQ(info.bRepeatThisBand, TRUE);
  EXPECT_EQ(info.szlBand.cx, 1000);
  EXPECT_EQ(info.szlBand.cy, 964);  // (240 + 1) / 0.25
  EXPECT_EQ(info.ulHorzRes, 500u);
  EXPECT_EQ(info.ulVertRes, 750u);
  EXPECT_FALSE(m.IsScaling());
  RECTL same{10, 10, 20, 20};
  EXPECT_FALSE(m.ScaleRectangle(same));
  EXPECT_EQ(same.right, 20);
  // A nonsense page scale is no scale.
  GBandManager n;
  n.SetUp(nullptr, nullptr, SIZEL{100, 300}, BMF_1BPP, false);
  n.StartPage(-2.0f, 0.0f);
  EXPECT_EQ(n.GetScaledSize().cx, 100);
  EXPECT_FALSE(n.IsScaling());
}

POINTFIX Fix(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }

TEST(BandManager, ScalesPathsIntoItsOwn) {
  GBandManager m;
  m.SetUp(nullptr, nullptr, SIZEL{1000, 1000}, BMF_8BPP, false);
  PATHOBJ* path = EngCreatePath();
  ASSERT_TRUE(PATHOBJ_bMoveTo(path, Fix(10, 20)));
  POINTFIX line[] = {Fix(30, 20)};
  ASSERT_TRUE(PATHOBJ_bPolyLineTo(path, line, 1));
  POINTFIX curve[] = {Fix(30, 40), Fix(20, 40), Fix(10, 40)};
  ASSERT_TRUE(PATHOBJ_bPolyBezierTo(path, curve, 3));
  ASSERT_TRUE(PATHOBJ_bCloseFigure(path));
  PATHOBJ* p = path;
  EXPECT_FALSE(m.ScalePath(p));  // scale 1
  m.StartPage(2.0f, 0.5f);
  m.SuspendScale();
  EXPECT_FALSE(m.ScalePath(p));
  m.ResumeScale();
  ASSERT_TRUE(m.ScalePath(p));
  ASSERT_NE(p, path);
  RECTFX b;
  PATHOBJ_vGetBounds(p, &b);
  EXPECT_EQ(b.xLeft, 20 * 16);
  EXPECT_EQ(b.xRight, 60 * 16);
  EXPECT_EQ(b.yTop, 10 * 16);
  EXPECT_EQ(b.yBottom, 20 * 16);
  PATHOBJ_vEnumStart(p);
  PATHDATA d;
  PATHOBJ_bEnum(p, &d);
  EXPECT_EQ(d.flags, PD_BEGINSUBPATH);
  ASSERT_EQ(d.count, 2u);
  EXPECT_EQ(d.pptfx[1].x, 60 * 16);
  EXPECT_FALSE(PATHOBJ_bEnum(p, &d));
  EXPECT_EQ(d.flags, PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE);
  m.RestoreEngineClip();  // drops the scaled path
  EngDeletePath(path);
}

// A page 200 pixels wide of pageRows rows, scaled, in strips of stripRows
// scaled rows (0: whole bands) of 24-bit pixels.
bool StartScaledPage(GBandManager& m, Recorder& device, float scale, int32_t stripRows, LONG pageRows) {
  device.manager = &m;
  const int64_t scaledRow = (int64_t{static_cast<LONG>(200 * scale)} * 24 + 31) / 32 * 4;
  m.SetStripLimit(scaledRow * stripRows);
  if (!m.SetUp(nullptr, &device, SIZEL{200, pageRows}, BMF_24BPP, false)) return false;
  m.StartPage(scale, scale);
  return true;
}

// The engine draws a strip from a whole unscaled origin row; scaled back it
// may fall short of the strip's top (odd strip heights at 200 %, most tops
// at 150 %). A page row must still land on its own scaled rows in every
// strip, or rows are lost or doubled at the seams.
TEST(BandManager, ScaledStripsDrawAtTheirOwnRows) {
  struct Case {
    float scale;
    int32_t stripRows;
    LONG step;  // page rows whose scaled row is whole
  };
  // Whole bands at 200 % start on rows of 16, whole unscaled rows.
  const Case cases[] = {{2.0f, 99, 1}, {1.5f, 100, 2}, {1.5f, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " strips of " << c.stripRows);
    Recorder device;
    GBandManager m;
    ASSERT_TRUE(StartScaledPage(m, device, c.scale, c.stripRows, 905));
    const double scale = static_cast<double>(c.scale);
    POINTL origin{};
    m.StartBanding(origin);
    ASSERT_NE(m.GetBandSurface(), nullptr);
    int shifted = 0;
    int guard = 0;
    while (origin.y >= 0 && ++guard < 1000) {
      const int64_t top = m.GetStripTop();
      const int64_t bottom = std::min<int64_t>(top + m.GetStripHeight(), m.GetScaledSize().cy);
      if (origin.y * scale != static_cast<double>(top)) ++shifted;
      for (LONG y = origin.y; y * scale < static_cast<double>(bottom); ++y) {
        const LONG row = static_cast<LONG>(y * scale);
        if (row < top || y % c.step) continue;
        RECTL r{0, y - origin.y, 10, y - origin.y + c.step};
        ASSERT_TRUE(m.ScaleRectangle(r));
        EXPECT_EQ(r.top, row - top) << "page row " << y;
        EXPECT_EQ(r.bottom, static_cast<LONG>((y + c.step) * scale) - top) << "page row " << y;
        PATHOBJ* path = EngCreatePath();
        ASSERT_TRUE(PATHOBJ_bMoveTo(path, POINTFIX{0, (y - origin.y) * 16}));
        POINTFIX to[] = {POINTFIX{160, (y - origin.y) * 16}};
        ASSERT_TRUE(PATHOBJ_bPolyLineTo(path, to, 1));
        PATHOBJ* p = path;
        ASSERT_TRUE(m.ScalePath(p));
        RECTFX b;
        PATHOBJ_vGetBounds(p, &b);
        EXPECT_EQ(b.yTop, (row - top) * 16) << "page row " << y;
        m.RestoreEngineClip();
        EngDeletePath(path);
      }
      m.NextBand(origin);
    }
    EXPECT_EQ(origin.y, -1);
    // The cases reach the seams they are about.
    EXPECT_GT(shifted, 0);
  }
}

// The page rows a strip tells the engine hold every row whose drawing
// lands on the strip's bitmap (a scaled page's, through its scale), and
// leave most of a long page out; a band's first strip tells strings the
// band's rows too (the first band: any above the page).
TEST(BandManager, ReachedRowsHoldEveryRowAStripDraws) {
  struct Case {
    float scale;
    int32_t stripRows;  // 0: whole bands
  };
  const Case cases[] = {{1.0f, 0}, {1.0f, 37}, {0.5f, 0}, {0.37f, 41}, {1.5f, 100}, {2.0f, 99}, {4.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " strips of " << c.stripRows);
    Recorder device;
    GBandManager m;
    const LONG pageRows = 3000;
    ASSERT_TRUE(StartScaledPage(m, device, c.scale, c.stripRows, pageRows));
    POINTL origin{};
    LONG top = 0, bottom = 0, textTop = 0, textBottom = 0;
    EXPECT_FALSE(m.GetReachedRows(top, bottom, textTop, textBottom));  // no strip open
    m.StartBanding(origin);
    int strips = 0;
    while (origin.y >= 0 && ++strips < 1000) {
      ASSERT_TRUE(m.GetReachedRows(top, bottom, textTop, textBottom));
      EXPECT_LT(bottom - top, pageRows / 2);
      const LONG rows = m.GetBandSurface()->sizlBitmap.cy;
      for (LONG y = -50; y < pageRows + 50; ++y) {
        RECTL r{0, y - origin.y, 10, y - origin.y + 1};
        m.ScaleRectangle(r);
        if (r.bottom > 0 && r.top < rows) {
          EXPECT_TRUE(y >= top && y < bottom) << "page row " << y << " strip at " << origin.y;
        }
      }
      EXPECT_TRUE(textTop <= top && textBottom >= bottom);
      if (m.AtBandStart()) {
        const double s = static_cast<double>(c.scale);
        EXPECT_LE(static_cast<double>(textTop), std::floor(static_cast<double>(m.GetBandTop()) / s));
        EXPECT_GE(static_cast<double>(textBottom),
                  std::ceil(static_cast<double>(m.GetBandTop() + m.GetBandHeight()) / s));
        if (m.GetBandTop() == 0) {
          EXPECT_EQ(textTop, INT32_MIN);
        }
      } else {
        EXPECT_TRUE(textTop == top && textBottom == bottom);
      }
      m.NextBand(origin);
    }
    EXPECT_GT(strips, 2);
  }
  // The engine scaling the page: not known.
  Recorder device;
  GBandManager m;
  ASSERT_TRUE(m.SetUp(nullptr, &device, SIZEL{200, 3000}, BMF_24BPP, false));
  m.StartPage(0.5f, 0.5f);
  PERBANDINFO info{};
  m.QueryPerBandInfo(info);
  POINTL origin{};
  m.StartBanding(origin);
  LONG top = 0, bottom = 0, textTop = 0, textBottom = 0;
  EXPECT_FALSE(m.GetReachedRows(top, bottom, textTop, textBottom));
}

struct ClipCase {
  const char* what;
  std::vector<RECTL> rects;  // none: a trivial clip
  bool drawable;
  RECTL narrowed;
};

TEST(BandManager, ClipsNarrowedToTheBand) {
  const ClipCase cases[] = {
      {"trivial", {}, true, {0, 0, 200, 96}},
      {"inside", {{10, 10, 50, 50}}, true, {10, 10, 50, 50}},
      {"reaching out", {{-5, -7, 500, 500}}, true, {0, 0, 200, 96}},
      {"below the band", {{0, 96, 10, 120}}, false, {}},
      {"above the band", {{0, -30, 10, -1}}, false, {}},
      {"ends at the band's top", {{0, -30, 10, 0}}, false, {}},
      {"complex", {{0, 0, 10, 10}, {20, 50, 40, 200}}, true, {0, 0, 40, 96}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    GBandManager m;
    ASSERT_TRUE(m.SetUp(nullptr, nullptr, SIZEL{200, 300}, BMF_8BPP, false));
    POINTL origin;
    m.StartBanding(origin);
    ASSERT_EQ(m.GetBandHeight(), 96);
    ZKEngClip* engine = c.rects.empty() ? nullptr : zkeng::CreateRectClip(c.rects);
    CLIPOBJ* original = engine ? &engine->co : nullptr;
    CLIPOBJ before{};
    if (original) before = *original;
    CLIPOBJ* clip = original;
    EXPECT_EQ(m.ClipToBand(clip), c.drawable);
    if (c.drawable) {
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->rclBounds.left, c.narrowed.left);
      EXPECT_EQ(clip->rclBounds.top, c.narrowed.top);
      EXPECT_EQ(clip->rclBounds.right, c.narrowed.right);
      EXPECT_EQ(clip->rclBounds.bottom, c.narrowed.bottom);
      if (original) {
        EXPECT_EQ(clip, original);
        EXPECT_EQ(clip->fjOptions & 1, 1);
      } else {
        EXPECT_EQ(clip->iDComplexity, DC_RECT);
      }
    }
    m.RestoreEngineClip();
    if (original) {
      EXPECT_EQ(std::memcmp(original, &before, sizeof before), 0);
      EngDeleteClip(original);
    }
  }
}

// In a strip, calls are clipped to the whole band (in the strip's rows,
// reaching above and below them) and marked as band clips, so that the
// engine lays drawing out as on the whole band; calls that reach none of
// the strip's rows are not drawn.
TEST(BandManager, StripsClipToTheirWholeBand) {
  GBandManager m;
  // 8-bit rows of 200 bytes, at most 40 rows a strip: bands of 96 rows
  // take three strips of 32.
  m.SetStripLimit(200 * 40);
  ASSERT_TRUE(m.SetUp(nullptr, nullptr, SIZEL{200, 300}, BMF_8BPP, false));
  ASSERT_EQ(m.GetBandHeight(), 96);
  ASSERT_EQ(m.GetStripHeight(), 32);
  POINTL origin{};
  m.StartBanding(origin);
  ASSERT_EQ(m.NextBand(origin), GBandManager::StepResult::Continue);  // rows 32 to 63
  EXPECT_EQ(origin.y, 32);
  EXPECT_EQ(m.GetBandTop(), 0);
  EXPECT_FALSE(m.AtBandStart());
  const RECTL& band = m.GetBandRectangle();
  EXPECT_EQ(band.top, -32);
  EXPECT_EQ(band.bottom, 64);
  CLIPOBJ* trivial = nullptr;
  ASSERT_TRUE(m.ClipToBand(trivial));
  EXPECT_EQ(trivial->rclBounds.top, -32);
  EXPECT_EQ(trivial->rclBounds.bottom, 64);
  EXPECT_EQ(trivial->fjOptions & OC_BANK_CLIP, OC_BANK_CLIP);
  m.RestoreEngineClip();
  struct {
    RECTL rect;  // in the strip's rows
    bool drawable;
    LONG top, bottom;
  } cases[] = {{{0, -30, 10, 20}, true, -30, 20},
               {{0, -60, 10, 100}, true, -32, 64},
               {{0, -30, 10, -5}, false, 0, 0},
               {{0, 32, 10, 50}, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.top << " to " << c.rect.bottom);
    ZKEngClip* engine = zkeng::CreateRectClip({c.rect});
    CLIPOBJ* clip = &engine->co;
    EXPECT_EQ(m.ClipToBand(clip), c.drawable);
    if (c.drawable) {
      EXPECT_EQ(clip->rclBounds.top, c.top);
      EXPECT_EQ(clip->rclBounds.bottom, c.bottom);
      EXPECT_EQ(clip->fjOptions & OC_BANK_CLIP, OC_BANK_CLIP);
    }
    m.RestoreEngineClip();
    EngDeleteClip(&engine->co);
  }
  ASSERT_EQ(m.NextBand(origin), GBandManager::StepResult::Continue);  // rows 64 to 95
  EXPECT_EQ(m.GetBandRectangle().top, -64);
  ASSERT_EQ(m.NextBand(origin), GBandManager::StepResult::Continue);  // the next band
  EXPECT_EQ(origin.y, 96);
  EXPECT_TRUE(m.AtBandStart());
  EXPECT_EQ(m.GetBandRectangle().top, 0);
  EXPECT_EQ(m.GetBandRectangle().bottom, 96);
}

std::vector<RECTL> Clips(GBandManager& m, CLIPOBJ* clip) {
  std::vector<RECTL> out;
  GBandClipEnum e(m, clip);
  for (int guard = 0; guard < 100; ++guard) {
    CLIPOBJ* c = e.Next();
    if (!c) break;
    out.push_back(c->rclBounds);
  }
  e.End();
  m.RestoreEngineClip();
  return out;
}

bool Same(const RECTL& a, const RECTL& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(BandManager, ClipEnumeration) {
  struct Case {
    const char* what;
    float scale;
    std::vector<RECTL> rects;  // none: no clip
    std::vector<RECTL> expected;
  };
  const Case cases[] = {
      {"no clip", 1.0f, {}, {{0, 0, 400, 192}}},
      {"rectangle, not scaled", 1.0f, {{5, 6, 7, 8}}, {{5, 6, 7, 8}}},
      {"complex inside the band", 1.0f, {{0, 0, 10, 10}, {0, 20, 30, 40}}, {{0, 0, 30, 40}}},
      {"complex past the band: runs", 1.0f,
       {{0, 0, 10, 10}, {10, 0, 20, 30}, {40, 0, 50, 5}, {0, 150, 400, 300}},
       {{0, 0, 20, 30}, {40, 0, 50, 5}, {0, 150, 400, 192}}},
      {"scaled, two tops: two clips, the last rectangle second", 2.0f,
       {{0, 0, 10, 10}, {5, 20, 15, 30}},
       {{0, 0, 20, 20}, {10, 40, 30, 60}}},
      {"scaled, one row merged", 2.0f, {{0, 0, 10, 10}, {10, 0, 20, 8}, {15, 0, 30, 4}},
       {{0, 0, 60, 20}}},
      {"scaled, out of the band skipped", 2.0f, {{0, 0, 10, 10}, {0, 500, 10, 600}},
       {{0, 0, 20, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GBandManager m;
    const float inverse = 1.0f / c.scale;
    ASSERT_TRUE(m.SetUp(nullptr, nullptr,
                        SIZEL{static_cast<LONG>(400.0f * inverse), static_cast<LONG>(600.0f * inverse)},
                        BMF_8BPP, false));
    m.StartPage(c.scale, c.scale);
    POINTL origin;
    m.StartBanding(origin);
    ASSERT_EQ(m.GetBandHeight(), 192);
    ZKEngClip* engine = c.rects.empty() ? nullptr : zkeng::CreateRectClip(c.rects);
    const std::vector<RECTL> got = Clips(m, engine ? &engine->co : nullptr);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(Same(got[i], c.expected[i]))
          << i << ": " << got[i].left << "," << got[i].top << "," << got[i].right << ","
          << got[i].bottom;
    }
    if (engine) EngDeleteClip(&engine->co);
  }
}

TEST(BandManager, Routing) {
  struct Case {
    bool device;
    USHORT type;
    int32_t mode;
    uint32_t kind;
    bool bandSurface;
    GDrawRoute route;
  };
  const Case cases[] = {
      {true, STYPE_BITMAP, 3, 4, true, GDrawRoute::kEngine},
      {false, STYPE_DEVICE, 3, 4, true, GDrawRoute::kDevice},
      {true, STYPE_DEVICE, 3, 0, true, GDrawRoute::kDevice},
      {true, STYPE_DEVICE, 2, 2, true, GDrawRoute::kDevice},  // text in mode 2
      {true, STYPE_DEVICE, 3, 2, true, GDrawRoute::kBand},
      {true, STYPE_DEVICE, 3, 1, true, GDrawRoute::kBand},
      {true, STYPE_DEVICE, 1, 4, true, GDrawRoute::kDevice},
      {true, STYPE_DEVICE, 2, 3, true, GDrawRoute::kBand},
      {true, STYPE_DEVICE, 2, 5, true, GDrawRoute::kBand},
      {true, STYPE_DEVICE, 2, 4, false, GDrawRoute::kNone},
      {true, STYPE_DEVICE, 2, 9, true, GDrawRoute::kDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " kind " << c.kind);
    SURFOBJ page{};
    page.iType = c.type;
    SURFOBJ band{};
    SURFOBJ* surface = &page;
    EXPECT_EQ(RouteDrawingCall(c.device, c.mode, c.bandSurface ? &band : nullptr, surface, c.kind),
              c.route);
    EXPECT_EQ(surface, c.route == GDrawRoute::kBand ? &band : &page);
  }
}

TEST(BandManager, NewSizeOrFormatDropsTheBitmap) {
  GBandManager m;
  m.SetUp(nullptr, nullptr, SIZEL{100, 300}, BMF_8BPP, false);
  POINTL origin;
  m.StartBanding(origin);
  ASSERT_NE(m.GetBandSurface(), nullptr);
  m.SetUp(nullptr, nullptr, SIZEL{100, 300}, BMF_8BPP, false);
  EXPECT_NE(m.GetBandSurface(), nullptr);
  m.SetUp(nullptr, nullptr, SIZEL{100, 300}, BMF_24BPP, false);
  EXPECT_EQ(m.GetBandSurface(), nullptr);
  m.StartBanding(origin);
  ASSERT_NE(m.GetBandSurface(), nullptr);
  EXPECT_EQ(m.GetBandSurface()->iBitmapFormat, BMF_24BPP);
  m.SetUp(nullptr, nullptr, SIZEL{101, 300}, BMF_24BPP, false);
  EXPECT_EQ(m.GetBandSurface(), nullptr);
}

TEST(BandManager, TakesTheGeometryOfAnotherWhenKnown) {
  GBandManager fresh;
  GBandManager known;
  known.SetUp(nullptr, nullptr, SIZEL{1000, 3000}, BMF_8BPP, false);
  known.StartPage(0.5f, 0.5f);
  GBandManager m;
  m.SetUp(nullptr, nullptr, SIZEL{200, 300}, BMF_1BPP, true);
  m.TakeGeometry(fresh);  // nothing known: nothing taken
  EXPECT_EQ(m.GetPageSize().cx, 200);
  EXPECT_EQ(m.GetBandCount(), 1);
  m.TakeGeometry(known);
  EXPECT_EQ(m.GetPageSize().cx, 1000);
  EXPECT_EQ(m.GetScaledSize().cy, 1500);
  EXPECT_EQ(m.GetFormat(), static_cast<ULONG>(BMF_8BPP));
  EXPECT_EQ(m.GetBandHeight(), known.GetBandHeight());
  EXPECT_EQ(m.GetBandCount(), known.GetBandCount());
  EXPECT_TRUE(m.IsBanding());
}

}  // namespace bandmgr_test
}  // namespace
