// The engine's rendering against cairo's own rendering of the same drawing,
// on the bitmap formats and orientations the drivers use.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "config/grayconv.h"
#include "platform/engine/engobj.h"
#include "platform/engine/engraster.h"

namespace {
namespace engine_render_test {

constexpr LONG kW = 97, kH = 61;

struct Format {
  ULONG format;
  FLONG flags;
  ULONG white, ink;  // pixel values
};

const Format kFormats[] = {
    {BMF_1BPP, BMF_TOPDOWN, 1, 0},        {BMF_1BPP, 0, 1, 0},
    {BMF_8BPP, BMF_TOPDOWN, 255, 0x40},   {BMF_8BPP, 0, 255, 0x40},
    {BMF_24BPP, BMF_TOPDOWN, 0xFFFFFF, 0x123456}, {BMF_24BPP, 0, 0xFFFFFF, 0x123456},
};

struct Canvas {
  HBITMAP bm;
  SURFOBJ* so;
  ULONG format;
  explicit Canvas(const Format& f, LONG w = kW, LONG h = kH) : format(f.format) {
    bm = EngCreateBitmap(SIZEL{w, h}, 0, f.format, f.flags, nullptr);
    so = EngLockSurface(bm);
    RECTL all{0, 0, w, h};
    EngEraseSurface(so, &all, f.white);
  }
  ~Canvas() { EngDeleteSurface(bm); }
  uint32_t At(LONG x, LONG y) const {
    const uint8_t* row = static_cast<const uint8_t*>(so->pvScan0) + int64_t{so->lDelta} * y;
    switch (format) {
      case BMF_1BPP: return (row[x / 8] >> (7 - x % 8)) & 1;
      case BMF_8BPP: return row[x];
      default: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    }
  }
};

// The reference: cairo draws the same figure on its own A8 surface with the
// engine's conventions (no antialiasing, lines through pixel centres).
std::vector<uint8_t> Reference(const std::function<void(cairo_t*)>& draw, LONG w = kW, LONG h = kH) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<uint8_t> covered(static_cast<size_t>(w) * h);
  const int stride = cairo_image_surface_get_stride(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) covered[y * w + x] = data[y * stride + x] >= 128;
  }
  cairo_surface_destroy(s);
  return covered;
}

// Pixels where the canvas and the reference disagree.
int Differences(const Canvas& c, const Format& f, const std::vector<uint8_t>& reference, LONG w = kW,
                LONG h = kH) {
  int diff = 0;
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const uint32_t want = reference[y * w + x] ? f.ink : f.white;
      diff += c.At(x, y) != want;
    }
  }
  return diff;
}

PATHOBJ* Shape() {
  // A star crossing itself, with a curved side: even-odd and winding
  // differ in its middle.
  PATHOBJ* p = EngCreatePath();
  const POINTFIX pts[] = {{48 * 16, 2 * 16}, {76 * 16, 58 * 16}, {8 * 16 + 8, 22 * 16}, {88 * 16, 22 * 16 + 8}};
  PATHOBJ_bMoveTo(p, POINTFIX{20 * 16, 58 * 16});
  POINTFIX lines[4] = {pts[0], pts[1], pts[2], pts[3]};
  PATHOBJ_bPolyLineTo(p, lines, 4);
  POINTFIX curve[3] = {{70 * 16, 50 * 16}, {40 * 16, 70 * 16}, {20 * 16, 58 * 16}};
  PATHOBJ_bPolyBezierTo(p, curve, 3);
  PATHOBJ_bCloseFigure(p);
  return p;
}

void ShapeInCairo(cairo_t* cr) {
  cairo_move_to(cr, 20, 58);
  cairo_line_to(cr, 48, 2);
  cairo_line_to(cr, 76, 58);
  cairo_line_to(cr, 8.5, 22);
  cairo_line_to(cr, 88, 22.5);
  cairo_curve_to(cr, 70, 50, 40, 70, 20, 58);
  cairo_close_path(cr);
}

TEST(EngineRenderTest, FillsMatchCairoInEveryFormatAndRule) {
  for (const Format& f : kFormats) {
    for (FLONG rule : {FP_ALTERNATEMODE, FP_WINDINGMODE}) {
      SCOPED_TRACE(testing::Message() << f.format << " " << f.flags << " rule " << rule);
      Canvas c(f);
      PATHOBJ* p = Shape();
      zkeng::Brush* b = zkeng::CreateBrush();
      b->bo.iSolidColor = f.ink;
      ASSERT_TRUE(EngFillPath(c.so, p, nullptr, &b->bo, nullptr, R2_COPYPEN, rule));
      const auto ref = Reference([&](cairo_t* cr) {
        ShapeInCairo(cr);
        cairo_set_fill_rule(cr, rule == FP_WINDINGMODE ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
      });
      EXPECT_LE(Differences(c, f, ref), 2);
      zkeng::DeleteBrush(b);
      EngDeletePath(p);
    }
  }
}

TEST(EngineRenderTest, StrokesMatchCairo) {
  FLOAT_LONG dashes[2];
  dashes[0].e = 9.0f;
  dashes[1].e = 4.0f;
  struct Case {
    FLONG fl;
    ULONG join, cap;
    float width;
    bool dashed;
  };
  const Case cases[] = {
      {LA_GEOMETRIC, JOIN_ROUND, ENDCAP_ROUND, 5.0f, false},
      {LA_GEOMETRIC, JOIN_MITER, ENDCAP_SQUARE, 3.0f, false},
      // Miter tips reach well beyond the path's points.
      {LA_GEOMETRIC, JOIN_MITER, ENDCAP_SQUARE, 7.0f, false},
      {LA_GEOMETRIC, JOIN_BEVEL, ENDCAP_BUTT, 4.0f, true},
      {0, 0, 0, 1.0f, false},
  };
  for (const Format& f : kFormats) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << f.format << " " << f.flags << " width " << k.width);
      Canvas c(f);
      PATHOBJ* p = Shape();
      zkeng::Brush* b = zkeng::CreateBrush();
      b->bo.iSolidColor = f.ink;
      LINEATTRS la{};
      la.fl = k.fl;
      la.iJoin = k.join;
      la.iEndCap = k.cap;
      if (k.fl & LA_GEOMETRIC) {
        la.elWidth.e = k.width;
      } else {
        la.elWidth.l = 1;
      }
      la.eMiterLimit = 10.0f;
      if (k.dashed) {
        la.cstyle = 2;
        la.pstyle = dashes;
      }
      ASSERT_TRUE(EngStrokePath(c.so, p, nullptr, nullptr, &b->bo, nullptr, &la, R2_COPYPEN));
      const auto ref = Reference([&](cairo_t* cr) {
        cairo_translate(cr, 0.5, 0.5);
        ShapeInCairo(cr);
        cairo_identity_matrix(cr);
        cairo_set_line_width(cr, static_cast<double>(k.width));
        cairo_set_line_join(cr, !(k.fl & LA_GEOMETRIC) ? CAIRO_LINE_JOIN_MITER
                                : k.join == JOIN_ROUND ? CAIRO_LINE_JOIN_ROUND
                                : k.join == JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(cr, !(k.fl & LA_GEOMETRIC) ? CAIRO_LINE_CAP_BUTT
                               : k.cap == ENDCAP_ROUND ? CAIRO_LINE_CAP_ROUND
                               : k.cap == ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
        if (k.dashed) {
          const double d[2] = {9.0, 4.0};
          cairo_set_dash(cr, d, 2, 0.0);
        }
        cairo_stroke(cr);
      });
      EXPECT_LE(Differences(c, f, ref), 3);
      zkeng::DeleteBrush(b);
      EngDeletePath(p);
    }
  }
}

TEST(EngineRenderTest, ClipsLimitWhatIsDrawn) {
  const Format& f = kFormats[4];
  Canvas c(f);
  PATHOBJ* p = EngCreatePath();
  PATHOBJ_bMoveTo(p, POINTFIX{0, 0});
  POINTFIX pts[] = {{kW * 16, 0}, {kW * 16, kH * 16}, {0, kH * 16}};
  PATHOBJ_bPolyLineTo(p, pts, 3);
  PATHOBJ_bCloseFigure(p);
  std::vector<RECTL> rects;
  for (int i = 0; i < 120; ++i) rects.push_back(RECTL{(i % 12) * 8, (i / 12) * 6, (i % 12) * 8 + 3, (i / 12) * 6 + 2});
  ZKEngClip* clip = zkeng::CreateRectClip(rects);
  zkeng::Brush* b = zkeng::CreateBrush();
  b->bo.iSolidColor = f.ink;
  ASSERT_TRUE(EngFillPath(c.so, p, &clip->co, &b->bo, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
  int wrong = 0;
  for (LONG y = 0; y < kH; ++y) {
    for (LONG x = 0; x < kW; ++x) {
      bool in = false;
      for (const RECTL& r : rects) in = in || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      wrong += c.At(x, y) != (in ? f.ink : f.white);
    }
  }
  EXPECT_EQ(wrong, 0);
  zkeng::DeleteBrush(b);
  EngDeleteClip(&clip->co);
  EngDeletePath(p);
}

TEST(EngineRenderTest, HugeCoordinatesAndDegeneratePathsAreDrawnSafely) {
  const Format& f = kFormats[2];
  Canvas c(f);
  zkeng::Brush* b = zkeng::CreateBrush();
  b->bo.iSolidColor = f.ink;
  // A triangle far larger than the page that covers all of it.
  PATHOBJ* p = EngCreatePath();
  PATHOBJ_bMoveTo(p, POINTFIX{-0x7FFFFFF0, -0x7FFFFFF0});
  POINTFIX pts[] = {{0x7FFFFFF0, 0}, {-0x7FFFFFF0, 0x7FFFFFF0}};
  PATHOBJ_bPolyLineTo(p, pts, 2);
  PATHOBJ_bCloseFigure(p);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(EngFillPath(c.so, p, nullptr, &b->bo, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
  EXPECT_EQ(c.At(0, 0), f.ink);
  EXPECT_EQ(c.At(kW - 1, kH - 1), f.ink);
  LINEATTRS la{};
  la.fl = LA_GEOMETRIC;
  la.elWidth.e = 3.0f;
  ASSERT_TRUE(EngStrokePath(c.so, p, nullptr, nullptr, &b->bo, nullptr, &la, R2_COPYPEN));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EngDeletePath(p);
  // Empty paths and paths of single points draw nothing.
  Canvas blank(f);
  PATHOBJ* empty = EngCreatePath();
  EXPECT_TRUE(EngFillPath(blank.so, empty, nullptr, &b->bo, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
  EXPECT_TRUE(EngStrokePath(blank.so, empty, nullptr, nullptr, &b->bo, nullptr, &la, R2_COPYPEN));
  PATHOBJ_bMoveTo(empty, POINTFIX{160, 160});
  EXPECT_TRUE(EngFillPath(blank.so, empty, nullptr, &b->bo, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
  for (LONG y = 0; y < kH; ++y) {
    for (LONG x = 0; x < kW; ++x) ASSERT_EQ(blank.At(x, y), f.white);
  }
  EngDeletePath(empty);
  zkeng::DeleteBrush(b);
}

// Pen width and dash count are each bounded, and a stroke must also not
// sweep far more than it can cover: a pen wider than the page dashed a
// million times is refused at once, while wide or finely dashed pens alone
// are drawn.
TEST(EngineRenderTest, StrokesSweepingFarMoreThanThePageAreRefused) {
  const Format& f = kFormats[2];
  zkeng::Brush* b = zkeng::CreateBrush();
  b->bo.iSolidColor = f.ink;
  struct Row {
    float width, dash;
    bool drawn;
  } rows[] = {
      {65536.0f, 0.0001f, false},  // about a million dashes, each across the page
      {65536.0f, 8.0f, true},
      {2.0f, 0.01f, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.width << " wide, dashes of " << row.dash);
    Canvas c(f);
    PATHOBJ* p = EngCreatePath();
    PATHOBJ_bMoveTo(p, POINTFIX{0, 30 * 16});
    POINTFIX end{96 * 16, 30 * 16};
    PATHOBJ_bPolyLineTo(p, &end, 1);
    FLOAT_LONG style[2];
    style[0].e = style[1].e = row.dash;
    LINEATTRS la{};
    la.fl = LA_GEOMETRIC;
    la.elWidth.e = row.width;
    la.cstyle = 2;
    la.pstyle = style;
    EXPECT_EQ(EngStrokePath(c.so, p, nullptr, nullptr, &b->bo, nullptr, &la, R2_COPYPEN) != FALSE,
              row.drawn);
    // What is drawn reaches the page's middle row.
    if (row.drawn) {
      EXPECT_EQ(c.At(1, 30), f.ink);
    }
    EngDeletePath(p);
  }
  zkeng::DeleteBrush(b);
}

// Translations a driver fills in itself (as for a band of its own) are
// read from their fields: trivial, or a table whose indices are checked.
TEST(EngineRenderTest, TranslationsOfTheDriversOwn) {
  Canvas c(kFormats[2], 4, 1);
  HBITMAP src = EngCreateBitmap(SIZEL{4, 1}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* s = EngLockSurface(src);
  const uint8_t pixels[4] = {0, 1, 2, 200};
  std::memcpy(s->pvScan0, pixels, 4);
  RECTL all{0, 0, 4, 1};
  POINTL at{0, 0};
  XLATEOBJ trivial{0, XO_TRIVIAL, 4, 4, 0, nullptr};
  ASSERT_TRUE(EngCopyBits(c.so, s, nullptr, &trivial, &all, &at));
  EXPECT_EQ(c.At(3, 0), 200u);
  ULONG table[3] = {10, 20, 30};
  XLATEOBJ indexed{0, XO_TABLE, PAL_INDEXED, PAL_INDEXED, 3, table};
  ASSERT_TRUE(EngCopyBits(c.so, s, nullptr, &indexed, &all, &at));
  EXPECT_EQ(c.At(1, 0), 20u);
  EXPECT_EQ(c.At(3, 0), 0u);  // beyond the table
  XLATEOBJ huge{0, XO_TABLE, PAL_INDEXED, PAL_INDEXED, 0x7FFFFFFF, table};
  EXPECT_FALSE(EngCopyBits(c.so, s, nullptr, &huge, &all, &at));
  EngDeleteSurface(src);
}

TEST(EngineRenderTest, CopiesWithinOneBitmapOverlapSafely) {
  for (const Format& f : {kFormats[2], kFormats[5]}) {
    Canvas c(f, 4, 6);
    for (LONG y = 0; y < 6; ++y) {
      RECTL row{0, y, 4, y + 1};
      EngEraseSurface(c.so, &row, static_cast<ULONG>(y + 1));
    }
    RECTL down{0, 2, 4, 6};
    POINTL from{0, 0};
    ASSERT_TRUE(EngCopyBits(c.so, c.so, nullptr, nullptr, &down, &from));
    for (LONG y = 2; y < 6; ++y) EXPECT_EQ(c.At(1, y), static_cast<uint32_t>(y - 1)) << y;
  }
}

// A band-wide string's mask goes one to one through a 1-bit source, a
// mask and a brush: the blit works it in pieces of a few rows and of at
// most 2048 columns, and every pixel, at the pieces' edges too, takes the
// operation: the brush where the source is black, the band where it is
// white, and outside the mask the band untouched.
TEST(EngineRenderTest, LargeOneToOneBlitsTakeEveryPixelAcrossTheirPieces) {
  constexpr LONG kWidth = 2100, kHeight = 300;
  std::mt19937 random(11);
  HBITMAP srcBm = EngCreateBitmap(SIZEL{kWidth + 5, kHeight + 3}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  HBITMAP maskBm = EngCreateBitmap(SIZEL{kWidth, kHeight}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* src = EngLockSurface(srcBm);
  SURFOBJ* mask = EngLockSurface(maskBm);
  for (SURFOBJ* so : {src, mask}) {
    auto* bits = static_cast<uint8_t*>(so->pvBits);
    for (ULONG i = 0; i < so->cjBits; ++i) bits[i] = static_cast<uint8_t>(random());
  }
  const auto bit = [](SURFOBJ* so, LONG x, LONG y) {
    return (static_cast<const uint8_t*>(so->pvScan0)[int64_t{so->lDelta} * y + x / 8] >> (7 - x % 8)) & 1;
  };
  Canvas c(kFormats[5], kWidth + 10, kHeight + 10);  // 24 bits, bottom-up
  for (LONG y = 0; y < kHeight + 10; ++y) {
    RECTL row{0, y, kWidth + 10, y + 1};
    EngEraseSurface(c.so, &row, 0x010203u * static_cast<ULONG>(y % 50));
  }
  Canvas before(kFormats[5], kWidth + 10, kHeight + 10);
  RECTL all{0, 0, kWidth + 10, kHeight + 10};
  POINTL origin{0, 0};
  ASSERT_TRUE(EngCopyBits(before.so, c.so, nullptr, nullptr, &all, &origin));
  zkeng::Brush* ink = zkeng::CreateBrush();
  ink->bo.iSolidColor = 0x123456;
  ULONG colours[2] = {0x000000, 0xFFFFFF};
  XLATEOBJ xlate{};
  xlate.flXlate = XO_TABLE;
  xlate.iSrcType = PAL_INDEXED;
  xlate.iDstType = PAL_BGR;
  xlate.cEntries = 2;
  xlate.pulXlate = colours;
  RECTL dst{4, 6, 4 + kWidth, 6 + kHeight};
  POINTL from{5, 3}, maskAt{0, 0};
  ASSERT_TRUE(EngBitBlt(c.so, src, mask, nullptr, &xlate, &dst, &from, &maskAt, &ink->bo, nullptr, 0xAAB8));
  int wrong = 0;
  for (LONG y = 0; y < kHeight + 10; ++y) {
    for (LONG x = 0; x < kWidth + 10; ++x) {
      uint32_t want = before.At(x, y);
      const bool inside = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
      if (inside && bit(mask, x - dst.left, y - dst.top) && !bit(src, x - dst.left + 5, y - dst.top + 3)) {
        want = 0x123456;
      }
      if (c.At(x, y) != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
  zkeng::DeleteBrush(ink);
  EngDeleteSurface(maskBm);
  EngDeleteSurface(srcBm);
}

TEST(EngineRenderTest, HugeRectanglesAreWorkedOnlyWhereVisible) {
  Canvas c(kFormats[2]);
  zkeng::Brush* b = zkeng::CreateBrush();
  b->bo.iSolidColor = 7;
  RECTL huge{-(1 << 28), -(1 << 28), 1 << 28, 1 << 28};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(EngBitBlt(c.so, nullptr, nullptr, nullptr, nullptr, &huge, nullptr, nullptr, &b->bo,
                        nullptr, 0xF0F0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(c.At(5, 5), 7u);
  // Rectangles whose extent does not fit the engine's arithmetic are refused.
  RECTL beyond{INT32_MIN, 0, INT32_MAX, 10};
  EXPECT_FALSE(EngBitBlt(c.so, nullptr, nullptr, nullptr, nullptr, &beyond, nullptr, nullptr,
                         &b->bo, nullptr, 0xF0F0));
  POINTL far{INT32_MAX, 0};
  RECTL small{0, 0, 4, 4};
  EXPECT_FALSE(EngBitBlt(c.so, c.so, nullptr, nullptr, nullptr, &small, &far, nullptr, nullptr,
                         nullptr, 0xCCCC));
  zkeng::DeleteBrush(b);
}

TEST(EngineRenderTest, TextPaintsBackgroundGlyphsAndExtraRectangles) {
  const Format& f = kFormats[2];
  Canvas c(f, 16, 16);
  // A glyph of 3 x 2 pixels: 101 / 010.
  std::vector<uint8_t> store(sizeof(GLYPHBITS) + 8, 0);
  auto* bits = reinterpret_cast<GLYPHBITS*>(store.data());
  bits->ptlOrigin = POINTL{0, -2};
  bits->sizlBitmap = SIZEL{3, 2};
  bits->aj[0] = 0xA0;
  bits->aj[1] = 0x40;
  GLYPHDEF def{bits};
  zkeng::String* s = zkeng::CreateString(u"x", {POINTL{4, 8}}, RECTL{2, 2, 10, 10});
  s->glyphs[0].pgdf = &def;
  zkeng::Brush* ink = zkeng::CreateBrush();
  ink->bo.iSolidColor = 0;
  zkeng::Brush* back = zkeng::CreateBrush();
  back->bo.iSolidColor = 100;
  RECTL opaque{2, 2, 10, 10};
  RECTL extra[2] = {{2, 12, 10, 13}, {0, 0, 0, 0}};
  ASSERT_TRUE(EngTextOut(c.so, &s->so, nullptr, nullptr, extra, &opaque, &ink->bo, &back->bo, nullptr,
                         R2_COPYPEN));
  EXPECT_EQ(c.At(3, 3), 100u);
  EXPECT_EQ(c.At(4, 6), 0u);
  EXPECT_EQ(c.At(5, 6), 100u);
  EXPECT_EQ(c.At(6, 6), 0u);
  EXPECT_EQ(c.At(5, 7), 0u);
  EXPECT_EQ(c.At(5, 12), 0u);
  EXPECT_EQ(c.At(5, 14), 255u);
  // A glyph beyond any sane size is passed over.
  bits->sizlBitmap = SIZEL{0x7FFFFFFF, 2};
  EXPECT_TRUE(EngTextOut(c.so, &s->so, nullptr, nullptr, nullptr, nullptr, &ink->bo, nullptr, nullptr,
                         R2_COPYPEN));
  STROBJ forged{};
  EXPECT_FALSE(EngTextOut(c.so, &forged, nullptr, nullptr, nullptr, nullptr, &ink->bo, nullptr,
                          nullptr, R2_COPYPEN));
  zkeng::DeleteString(s);
  zkeng::DeleteBrush(ink);
  zkeng::DeleteBrush(back);
}

TEST(EngineRenderTest, StretchMirrorsAndTranslatesColours) {
  // A 1-bit 4 x 2 source: row 0 black, row 1 white.
  HBITMAP src = EngCreateBitmap(SIZEL{4, 2}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* s = EngLockSurface(src);
  static_cast<uint8_t*>(s->pvScan0)[0] = 0x00;
  static_cast<uint8_t*>(s->pvScan0)[s->lDelta] = 0xF0;
  ULONG mono[2] = {0x000000, 0xFFFFFF};
  HPALETTE srcPal = EngCreatePalette(PAL_INDEXED, 2, mono, 0, 0, 0);
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  zkeng::Xlate* x = zkeng::CreateXlate(zkeng::FindPalette(srcPal), zkeng::FindPalette(bgr));
  for (const Format& f : {kFormats[4], kFormats[5]}) {
    Canvas c(f, 8, 4);
    RECTL dst{0, 4, 8, 0};  // mirrored vertically, twice the size
    RECTL srcRect{0, 0, 4, 2};
    ASSERT_TRUE(EngStretchBlt(c.so, s, nullptr, nullptr, &x->xo, nullptr, nullptr, &dst, &srcRect,
                              nullptr, COLORONCOLOR));
    for (LONG y = 0; y < 4; ++y) {
      for (LONG xx = 0; xx < 8; ++xx) EXPECT_EQ(c.At(xx, y), y < 2 ? 0xFFFFFFu : 0u) << xx << "," << y;
    }
    // A plain copy of the source onto the 24-bit page.
    RECTL copy{2, 1, 6, 3};
    POINTL at{0, 0};
    ASSERT_TRUE(EngCopyBits(c.so, s, nullptr, &x->xo, &copy, &at));
    EXPECT_EQ(c.At(2, 1), 0u);
    EXPECT_EQ(c.At(5, 2), 0xFFFFFFu);
  }
  // A source rectangle outside the source is refused.
  Canvas c(kFormats[4], 8, 4);
  RECTL dst{0, 0, 8, 4};
  RECTL outside{0, 0, 5, 2};
  EXPECT_FALSE(EngStretchBlt(c.so, s, nullptr, nullptr, &x->xo, nullptr, nullptr, &dst, &outside,
                             nullptr, COLORONCOLOR));
  zkeng::DeleteXlate(x);
  EngDeletePalette(srcPal);
  EngDeletePalette(bgr);
  EngDeleteSurface(src);
}

// Sources of every depth, read from a pixel that is not the first of its
// byte, each pixel the translation of the source's own value: scaled by two
// and copied one to one.
TEST(EngineRenderTest, SourcesOfEveryDepthTranslateEachPixel) {
  struct Case {
    ULONG format;
    ULONG bits;
    ULONG mode;
  };
  const Case cases[] = {{BMF_1BPP, 1, PAL_INDEXED}, {BMF_4BPP, 4, PAL_INDEXED}, {BMF_8BPP, 8, PAL_INDEXED},
                        {BMF_24BPP, 24, PAL_RGB}};
  std::mt19937 random(5);
  std::vector<ULONG> colours(256);
  for (ULONG& c : colours) c = static_cast<ULONG>(random()) & 0xFFFFFF;
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  constexpr LONG kSrcW = 37, kSrcH = 3;
  for (const Case& k : cases) {
    HBITMAP src = EngCreateBitmap(SIZEL{kSrcW, kSrcH}, 0, k.format, BMF_TOPDOWN, nullptr);
    SURFOBJ* s = EngLockSurface(src);
    // Deep pixels repeat a few colours, in runs and not.
    const uint8_t few[3][3] = {{0x10, 0x20, 0x30}, {0xFE, 0x01, 0x80}, {0x00, 0x00, 0x00}};
    for (LONG y = 0; y < kSrcH; ++y) {
      auto* row = static_cast<uint8_t*>(s->pvScan0) + int64_t{s->lDelta} * y;
      if (k.bits == 24) {
        for (LONG x = 0; x < kSrcW; ++x) std::memcpy(row + 3 * x, few[(x / 2 + y * x) % 3], 3);
      } else {
        for (LONG i = 0; i < s->lDelta; ++i) row[i] = static_cast<uint8_t>(random());
      }
    }
    auto value = [&](LONG x, LONG y) -> uint32_t {
      const auto* row = static_cast<const uint8_t*>(s->pvScan0) + int64_t{s->lDelta} * y;
      switch (k.bits) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return x % 2 ? row[x / 2] & 0xF : row[x / 2] >> 4;
        case 8: return row[x];
        default: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
      }
    };
    HPALETTE pal = k.mode == PAL_INDEXED ? EngCreatePalette(PAL_INDEXED, 1u << k.bits, colours.data(), 0, 0, 0)
                                         : EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    zkeng::Xlate* x = zkeng::CreateXlate(zkeng::FindPalette(pal), zkeng::FindPalette(bgr));
    Canvas c(kFormats[4], 2 * kSrcW, 2 * kSrcH);
    RECTL srcRect{1, 0, kSrcW, kSrcH};
    RECTL dst{0, 0, 2 * (kSrcW - 1), 2 * kSrcH};
    ASSERT_TRUE(EngStretchBlt(c.so, s, nullptr, nullptr, &x->xo, nullptr, nullptr, &dst, &srcRect, nullptr,
                              COLORONCOLOR));
    for (LONG y = 0; y < dst.bottom; ++y) {
      for (LONG xx = 0; xx < dst.right; ++xx) {
        ASSERT_EQ(c.At(xx, y), zkeng::TranslateColor(*x, value(1 + xx / 2, y / 2)))
            << "bits " << k.bits << " at " << xx << "," << y;
      }
    }
    RECTL copy{0, 0, kSrcW - 3, kSrcH};
    POINTL at{3, 0};
    ASSERT_TRUE(EngCopyBits(c.so, s, nullptr, &x->xo, &copy, &at));
    for (LONG y = 0; y < copy.bottom; ++y) {
      for (LONG xx = 0; xx < copy.right; ++xx) {
        ASSERT_EQ(c.At(xx, y), zkeng::TranslateColor(*x, value(3 + xx, y))) << "bits " << k.bits << " copy " << xx;
      }
    }
    zkeng::DeleteXlate(x);
    EngDeletePalette(pal);
    EngDeleteSurface(src);
  }
  EngDeletePalette(bgr);
}

// Scaled block transfers sample as pixman's nearest filter with padded
// edges does, for the 8-bit and 24-bit bands: enlarged, reduced, mirrored
// and offset, each pixel the same as pixman's.
TEST(EngineRenderTest, NearestScalingSamplesAsPixman) {
  std::mt19937 random(31);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int round = 0; round < 200; ++round) {
    // Grey values, colour values of a word, and colours of three bytes
    // read where a picture lies.
    const int kind = round % 3;
    const bool grey = kind == 0;
    zkeng::NearestScale scale;
    scale.inW = pick(1, 40);
    scale.inH = pick(1, 40);
    scale.inBytes = grey ? 1 : kind == 1 ? 4 : 3;
    scale.inStride = (scale.inW * scale.inBytes + 3) / 4 * 4;
    std::vector<uint32_t> in(static_cast<size_t>(scale.inStride / 4 * scale.inH));
    for (uint32_t& v : in) v = static_cast<uint32_t>(random());
    scale.in = reinterpret_cast<const uint8_t*>(in.data());
    // Factors from a twentieth to twenty, either way round, and offsets of
    // a few source pixels either side; every other round whole factors and
    // offsets, whose pixel centres land on the edges between pixels.
    const bool whole = round % 4 < 2;
    for (int k = 0; k < 4; k += 2) {
      const double factor = whole ? pick(1, 4) : std::exp(std::uniform_real_distribution<double>(-3.0, 3.0)(random));
      scale.m[k] = pixman_double_to_fixed(pick(0, 3) == 0 ? -factor : factor);
      scale.m[k + 1] = whole ? pixman_int_to_fixed(pick(-5, 45))
                             : pixman_double_to_fixed(std::uniform_real_distribution<double>(-5.0, 45.0)(random));
    }
    const int outBytes = grey ? 1 : 3;
    const LONG w = pick(1, 60), h = pick(1, 60), sx = pick(0, 20), sy = pick(0, 20), dx = pick(0, 5), dy = pick(0, 5);
    const LONG stride = ((dx + w) * outBytes + 3) / 4 * 4;
    std::vector<uint32_t> ours(static_cast<size_t>(stride / 4 * (dy + h)), 0x5A5A5A5A);
    std::vector<uint32_t> theirs = ours;
    ASSERT_TRUE(scale.Draw(reinterpret_cast<uint8_t*>(ours.data()), stride, outBytes, sx, sy, dx, dy, w, h));
    pixman_image_t* src = pixman_image_create_bits(grey ? PIXMAN_a8 : kind == 1 ? PIXMAN_a8r8g8b8 : PIXMAN_r8g8b8,
                                                   scale.inW, scale.inH, in.data(), scale.inStride);
    pixman_image_t* dst = pixman_image_create_bits(grey ? PIXMAN_a8 : PIXMAN_r8g8b8, dx + w, dy + h, theirs.data(), stride);
    scale.SetOn(src);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, sx, sy, 0, 0, dx, dy, w, h);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    ASSERT_EQ(ours, theirs) << "round " << round << " scale " << scale.m[0] << "," << scale.m[2];
  }
  // Positions beyond what pixman holds are left to it.
  zkeng::NearestScale far;
  uint8_t pixel = 7, out = 0;
  far.in = &pixel;
  far.inW = far.inH = 1;
  far.m[1] = INT32_MAX;
  EXPECT_FALSE(far.Draw(&out, 1, 1, 0, 0, 0, 0, 1, 1));
  EXPECT_EQ(out, 0);
}

TEST(EngineRenderTest, PaintWithHatchAndPatternBrushes) {
  const Format& f = kFormats[2];
  Canvas c(f, 16, 16);
  zkeng::Brush* hatch = zkeng::CreateBrush();
  hatch->bo.iSolidColor = 0xFFFFFFFF;
  hatch->hatch = HS_CROSS;
  hatch->fore = 0;
  hatch->back = 200;
  ZKEngClip* clip = zkeng::CreateRectClip({RECTL{0, 0, 16, 8}});
  ASSERT_TRUE(EngPaint(c.so, &clip->co, &hatch->bo, nullptr, R2_COPYPEN));
  EXPECT_EQ(c.At(0, 0), 0u);
  EXPECT_EQ(c.At(8, 3), 0u);
  EXPECT_EQ(c.At(3, 3), 200u);
  EXPECT_EQ(c.At(3, 12), 255u);  // outside the clip
  // A pattern brush tiles from its origin.
  HBITMAP pat = EngCreateBitmap(SIZEL{2, 1}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* ps = EngLockSurface(pat);
  static_cast<uint8_t*>(ps->pvScan0)[0] = 10;
  static_cast<uint8_t*>(ps->pvScan0)[1] = 20;
  zkeng::Brush* pattern = zkeng::CreateBrush();
  pattern->bo.iSolidColor = 0xFFFFFFFF;
  pattern->pattern = ps;
  POINTL origin{1, 0};
  ZKEngClip* lower = zkeng::CreateRectClip({RECTL{0, 8, 16, 16}});
  ASSERT_TRUE(EngPaint(c.so, &lower->co, &pattern->bo, &origin, R2_COPYPEN));
  EXPECT_EQ(c.At(1, 9), 10u);
  EXPECT_EQ(c.At(2, 9), 20u);
  // XOR with the mix.
  ASSERT_TRUE(EngPaint(c.so, &lower->co, &pattern->bo, &origin, R2_XORPEN));
  EXPECT_EQ(c.At(1, 9), 0u);
  zkeng::DeleteBrush(hatch);
  zkeng::DeleteBrush(pattern);
  EngDeleteClip(&clip->co);
  EngDeleteClip(&lower->co);
  EngDeleteSurface(pat);
}

// A hatch whose cells are several pixels: each of its 8 x 8 cells is a
// square of that many pixels (a cross's lines are two cells wide), the
// whole repeating every 8 cells from the brush origin.
TEST(EngineRenderTest, HatchCellsSpanSeveralPixels) {
  const Format& f = kFormats[2];
  Canvas c(f, 80, 80);
  zkeng::Brush* hatch = zkeng::CreateBrush();
  hatch->bo.iSolidColor = 0xFFFFFFFF;
  hatch->hatch = HS_CROSS;
  hatch->hatchCell = 4;
  hatch->fore = 0;
  hatch->back = 200;
  POINTL origin{2, 3};
  ZKEngClip* clip = zkeng::CreateRectClip({RECTL{0, 0, 80, 80}});
  ASSERT_TRUE(EngPaint(c.so, &clip->co, &hatch->bo, &origin, R2_COPYPEN));
  for (LONG y = 0; y < 80; ++y) {
    for (LONG x = 0; x < 80; ++x) {
      const bool line = (x - 2 + 32) % 32 < 8 || (y - 3 + 32) % 32 < 8;
      ASSERT_EQ(c.At(x, y), line ? 0u : 200u) << x << "," << y;
    }
  }
  // A mix with the destination paints pixel by pixel: the same cells.
  ASSERT_TRUE(EngPaint(c.so, &clip->co, &hatch->bo, &origin, R2_MASKPEN));
  EXPECT_EQ(c.At(9, 20), 0u);
  EXPECT_EQ(c.At(10, 20), 200u);
  EXPECT_EQ(c.At(20, 10), 0u);
  EXPECT_EQ(c.At(20, 11), 200u);
  zkeng::DeleteBrush(hatch);
  EngDeleteClip(&clip->co);
}

// A fill with a hatch or a pattern bitmap comes out in runs of every length
// and phase (the star's): each pixel is the brush's own at that point, on
// every row of the brush, counted from an origin on either side.
TEST(EngineRenderTest, PatternedFillsTakeTheBrushsPixelInEveryRun) {
  HBITMAP pat = EngCreateBitmap(SIZEL{3, 2}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* ps = EngLockSurface(pat);
  const uint8_t cells[2][3] = {{10, 21, 30}, {41, 50, 61}};
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(ps->pvScan0) + y * ps->lDelta, cells[y], 3);
  struct Case {
    bool hatched;
    POINTL origin;
  };
  const Case cases[] = {{true, {-5, 7}}, {true, {40, 3}}, {false, {4, -1}}, {false, {-7, 9}}};
  const auto ref = Reference([](cairo_t* cr) {
    ShapeInCairo(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(cr);
  });
  for (const Format& f : kFormats) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << f.format << " " << f.flags << (k.hatched ? " hatch" : " pattern")
                                      << " origin " << k.origin.x << "," << k.origin.y);
      Canvas c(f);
      zkeng::Brush* b = zkeng::CreateBrush();
      b->bo.iSolidColor = 0xFFFFFFFF;
      if (k.hatched) {
        b->hatch = HS_CROSS;
        b->hatchCell = 3;
        b->fore = f.ink;
        b->back = f.white == 1 ? 1 : 200;
      } else {
        b->pattern = ps;
      }
      POINTL origin = k.origin;
      PATHOBJ* p = Shape();
      ASSERT_TRUE(EngFillPath(c.so, p, nullptr, &b->bo, &origin, R2_COPYPEN, FP_ALTERNATEMODE));
      const uint32_t mask = f.format == BMF_1BPP ? 1 : f.format == BMF_8BPP ? 0xFF : 0xFFFFFF;
      int wrong = 0;
      for (LONG y = 0; y < kH; ++y) {
        for (LONG x = 0; x < kW; ++x) {
          const LONG px = x - origin.x, py = y - origin.y;
          uint32_t want = f.white;
          if (ref[y * kW + x] && k.hatched) {
            const bool line = (px % 24 + 24) % 24 < 6 || (py % 24 + 24) % 24 < 6;
            want = line ? b->fore : b->back;
          } else if (ref[y * kW + x]) {
            want = cells[(py % 2 + 2) % 2][(px % 3 + 3) % 3] & mask;
          }
          wrong += c.At(x, y) != want;
        }
      }
      EXPECT_EQ(wrong, 0);
      zkeng::DeleteBrush(b);
      EngDeletePath(p);
    }
  }
  EngDeleteSurface(pat);
}

// Glyph rows wider than a byte, partly left of the bitmap and through a
// clip of two rectangles: each set bit inside paints, copied or mixed
// with what is there.
TEST(EngineRenderTest, GlyphRowsPaintEachSetBitInsideTheClip) {
  const Format& f = kFormats[2];
  constexpr LONG kGlyphW = 19, kGlyphH = 3, kRow = 3;
  const uint8_t rows[kGlyphH][kRow] = {{0xF0, 0x0F, 0xE0}, {0x81, 0xFF, 0x20}, {0x3C, 0x00, 0xC0}};
  std::vector<uint8_t> store(sizeof(GLYPHBITS) + kGlyphH * kRow, 0);
  auto* bits = reinterpret_cast<GLYPHBITS*>(store.data());
  bits->ptlOrigin = POINTL{-3, -2};
  bits->sizlBitmap = SIZEL{kGlyphW, kGlyphH};
  std::memcpy(bits->aj, rows, sizeof rows);
  GLYPHDEF def{bits};
  const POINTL at{1, 6};  // the glyph's left column is -2
  const std::vector<RECTL> rects{{0, 0, 9, 16}, {12, 0, 30, 5}, {12, 5, 30, 16}};
  for (const MIX mix : {MIX{R2_COPYPEN}, MIX{R2_XORPEN}}) {
    SCOPED_TRACE(testing::Message() << "mix " << mix);
    Canvas c(f, 30, 16);
    zkeng::String* s = zkeng::CreateString(u"x", {at}, RECTL{0, 0, 0, 0});
    s->glyphs[0].pgdf = &def;
    zkeng::Brush* ink = zkeng::CreateBrush();
    ink->bo.iSolidColor = f.ink;
    ZKEngClip* clip = zkeng::CreateRectClip(rects);
    ASSERT_TRUE(EngTextOut(c.so, &s->so, nullptr, &clip->co, nullptr, nullptr, &ink->bo, nullptr, nullptr, mix));
    const uint32_t painted = mix == R2_COPYPEN ? f.ink : (f.ink ^ f.white);
    int wrong = 0;
    for (LONG y = 0; y < 16; ++y) {
      for (LONG x = 0; x < 30; ++x) {
        const LONG gx = x - (at.x + bits->ptlOrigin.x), gy = y - (at.y + bits->ptlOrigin.y);
        const bool set = gx >= 0 && gx < kGlyphW && gy >= 0 && gy < kGlyphH && ((rows[gy][gx / 8] >> (7 - gx % 8)) & 1);
        bool inside = false;
        for (const RECTL& r : rects) inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        wrong += c.At(x, y) != (set && inside ? painted : f.white);
      }
    }
    EXPECT_EQ(wrong, 0);
    zkeng::DeleteString(s);
    zkeng::DeleteBrush(ink);
    EngDeleteClip(&clip->co);
  }
}

}  // namespace engine_render_test
}  // namespace

namespace {
namespace engine_render_test {

// Drivers cache what they converted from a surface under its iUniq: every
// drawing call on a bitmap must give it a new one, or a cached conversion
// would outlive the pixels it was made from.
TEST(EngineRenderTest, EveryDrawingCallGivesTheSurfaceANewUniqueNumber) {
  const Format& f = kFormats[2];
  Canvas c(f, 8, 8);
  Canvas other(f, 8, 8);
  RECTL all{0, 0, 8, 8};
  POINTL origin{0, 0};
  BRUSHOBJ solid{};
  solid.iSolidColor = 3;
  PATHOBJ* path = EngCreatePath();
  PATHOBJ_bMoveTo(path, POINTFIX{16, 16});
  POINTFIX to[2] = {{96, 16}, {96, 96}};
  PATHOBJ_bPolyLineTo(path, to, 2);
  PATHOBJ_bCloseFigure(path);
  LINEATTRS line{};
  line.elWidth.l = 1;
  const std::vector<std::pair<const char*, std::function<BOOL()>>> calls = {
      {"erase", [&] { return EngEraseSurface(c.so, &all, 1); }},
      {"copy", [&] { return EngCopyBits(c.so, other.so, nullptr, nullptr, &all, &origin); }},
      {"blit", [&] { return EngBitBlt(c.so, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr, &solid, &origin, 0xF0F0); }},
      {"paint", [&] { return EngPaint(c.so, nullptr, &solid, &origin, R2_COPYPEN | R2_COPYPEN << 8); }},
      {"fill", [&] { return EngFillPath(c.so, path, nullptr, &solid, &origin, R2_COPYPEN, FP_ALTERNATEMODE); }},
      {"stroke", [&] { return EngStrokePath(c.so, path, nullptr, nullptr, &solid, &origin, &line, R2_COPYPEN); }},
  };
  for (const auto& [name, call] : calls) {
    const ULONG before = c.so->iUniq;
    const ULONG source = other.so->iUniq;
    ASSERT_TRUE(call()) << name;
    EXPECT_NE(c.so->iUniq, before) << name;
    EXPECT_NE(c.so->iUniq, 0u) << name;
    EXPECT_EQ(other.so->iUniq, source) << name << ": a source stays as it was";
  }
  EngDeletePath(path);
}

// A wide pen's miter tip lies far beyond the path's points; it must be drawn
// whole, with a pen transform too.
TEST(EngineRenderTest, MiterTipsFarBeyondThePathAreDrawn) {
  constexpr LONG kSide = 200;
  const Format& f = kFormats[2];  // 8 bits a pixel, top-down
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "pen scale " << scale);
    Canvas c(f, kSide, kSide);
    PATHOBJ* p = EngCreatePath();
    // A narrow V whose vertex points down at (100, 120).
    PATHOBJ_bMoveTo(p, POINTFIX{85 * 16, 40 * 16});
    POINTFIX v[2] = {{100 * 16, 120 * 16}, {115 * 16, 40 * 16}};
    PATHOBJ_bPolyLineTo(p, v, 2);
    zkeng::Brush* b = zkeng::CreateBrush();
    b->bo.iSolidColor = f.ink;
    LINEATTRS la{};
    la.fl = LA_GEOMETRIC;
    la.iJoin = JOIN_MITER;
    la.iEndCap = ENDCAP_BUTT;
    la.elWidth.e = 6.0f;
    la.eMiterLimit = 10.0f;
    zkeng::Xform* xf = zkeng::CreateXform(XFORML{scale, 0.0f, 0.0f, scale, 0.0f, 0.0f});
    ASSERT_TRUE(EngStrokePath(c.so, p, nullptr, &xf->xo, &b->bo, nullptr, &la, R2_COPYPEN));

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide);
    cairo_t* cr = cairo_create(s);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, 0.5, 0.5);
    cairo_move_to(cr, 85, 40);
    cairo_line_to(cr, 100, 120);
    cairo_line_to(cr, 115, 40);
    cairo_identity_matrix(cr);
    cairo_scale(cr, static_cast<double>(scale), static_cast<double>(scale));
    cairo_set_line_width(cr, 6.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 10.0);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    int diff = 0, lowest = 0;
    for (LONG y = 0; y < kSide; ++y) {
      for (LONG x = 0; x < kSide; ++x) {
        const bool want = data[y * stride + x] >= 128;
        if (want) lowest = static_cast<int>(y);
        diff += (c.At(x, y) == f.ink) != want;
      }
    }
    cairo_surface_destroy(s);
    // The tip reaches some 17 pixels (34 with the doubled pen) below the vertex.
    EXPECT_GT(lowest, 130);
    EXPECT_LE(diff, 3);
    zkeng::DeleteXform(xf);
    zkeng::DeleteBrush(b);
    EngDeletePath(p);
  }
}

// Erases and solid paints set every pixel of spans that start and end
// inside bytes, and none beside them; a mix that reads the destination
// still combines with it.
TEST(EngineRenderTest, ErasesAndPaintsCoverOddSpansExactly) {
  const RECTL odd{3, 2, kW - 5, kH - 7};
  for (const Format& f : kFormats) {
    SCOPED_TRACE(testing::Message() << f.format << " " << f.flags);
    Canvas c(f);
    RECTL erase = odd;
    ASSERT_TRUE(EngEraseSurface(c.so, &erase, f.ink));
    zkeng::Brush* b = zkeng::CreateBrush();
    b->bo.iSolidColor = f.white;
    const RECTL inner{11, 9, 20, 10};
    ZKEngClip* clip = zkeng::CreateRectClip({inner});
    ASSERT_TRUE(EngPaint(c.so, &clip->co, &b->bo, nullptr, R2_COPYPEN));
    // Exclusive or with white over a strip: ink and white trade places.
    const RECTL strip{0, 30, kW, 31};
    ZKEngClip* xorClip = zkeng::CreateRectClip({strip});
    ASSERT_TRUE(EngPaint(c.so, &xorClip->co, &b->bo, nullptr, R2_XORPEN));
    const uint32_t mask = f.format == BMF_1BPP ? 1 : f.format == BMF_8BPP ? 0xFF : 0xFFFFFF;
    int wrong = 0;
    for (LONG y = 0; y < kH; ++y) {
      for (LONG x = 0; x < kW; ++x) {
        const bool in = x >= odd.left && x < odd.right && y >= odd.top && y < odd.bottom;
        const bool painted = x >= inner.left && x < inner.right && y >= inner.top && y < inner.bottom;
        uint32_t want = in && !painted ? f.ink : f.white;
        if (y == strip.top) want = (want ^ f.white) & mask;
        wrong += c.At(x, y) != want;
      }
    }
    EXPECT_EQ(wrong, 0);
    EngDeleteClip(&clip->co);
    EngDeleteClip(&xorClip->co);
    zkeng::DeleteBrush(b);
  }
}

// Strokes on a page-sized bitmap: a thin frame round it, a wide mitred
// corner, two wide lines with square caps and a high miter limit (no
// joint to mitre; a cap's corner just past a tile of the band's grid), and
// a dashed curve all come out as cairo draws them, however little of their
// bounds they touch.
TEST(EngineRenderTest, StrokesAcrossALargeBitmapMatchCairo) {
  constexpr LONG w = 1400, h = 1100;
  struct Case {
    const char* name;
    std::vector<POINTFIX> points;  // a polyline, or a move and one Bezier
    std::vector<POINTFIX> second;  // a second figure, a line
    bool bezier, closed, dashed;
    float width;
    ULONG join, cap;
  } cases[] = {
      {"frame", {{20 * 16, 20 * 16}, {1380 * 16, 20 * 16}, {1380 * 16, 1080 * 16}, {20 * 16, 1080 * 16}}, {}, false,
       true, false, 3.0f, JOIN_MITER, ENDCAP_BUTT},
      {"sharp corner", {{100 * 16, 500 * 16}, {1300 * 16, 600 * 16}, {100 * 16, 900 * 16}}, {}, false, false, false,
       25.0f, JOIN_MITER, ENDCAP_BUTT},
      {"two lines", {{100 * 16, 200 * 16}, {1320 * 16, 200 * 16}}, {{100 * 16, 900 * 16}, {1320 * 16, 900 * 16}},
       false, false, false, 60.0f, JOIN_MITER, ENDCAP_SQUARE},
      {"dashed curve", {{50 * 16, 600 * 16}, {400 * 16, 100 * 16}, {900 * 16, 1100 * 16}, {1350 * 16, 500 * 16}},
       {}, true, false, true, 6.0f, JOIN_ROUND, ENDCAP_ROUND},
  };
  FLOAT_LONG dashes[2];
  dashes[0].e = 30.0f;
  dashes[1].e = 12.0f;
  const Format& f = kFormats[2];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Canvas c(f, w, h);
    PATHOBJ* p = EngCreatePath();
    PATHOBJ_bMoveTo(p, k.points[0]);
    std::vector<POINTFIX> rest(k.points.begin() + 1, k.points.end());
    if (k.bezier) {
      PATHOBJ_bPolyBezierTo(p, rest.data(), ULONG(rest.size()));
    } else {
      PATHOBJ_bPolyLineTo(p, rest.data(), ULONG(rest.size()));
    }
    if (k.closed) PATHOBJ_bCloseFigure(p);
    if (!k.second.empty()) {
      PATHOBJ_bMoveTo(p, k.second[0]);
      POINTFIX to = k.second[1];
      PATHOBJ_bPolyLineTo(p, &to, 1);
    }
    zkeng::Brush* b = zkeng::CreateBrush();
    b->bo.iSolidColor = f.ink;
    LINEATTRS la{};
    la.fl = LA_GEOMETRIC;
    la.iJoin = k.join;
    la.iEndCap = k.cap;
    la.elWidth.e = k.width;
    la.eMiterLimit = 10.0f;
    if (k.dashed) {
      la.cstyle = 2;
      la.pstyle = dashes;
    }
    ASSERT_TRUE(EngStrokePath(c.so, p, nullptr, nullptr, &b->bo, nullptr, &la, R2_COPYPEN));
    const auto ref = Reference(
        [&](cairo_t* cr) {
          cairo_translate(cr, 0.5, 0.5);
          cairo_move_to(cr, k.points[0].x / 16.0, k.points[0].y / 16.0);
          if (k.bezier) {
            cairo_curve_to(cr, rest[0].x / 16.0, rest[0].y / 16.0, rest[1].x / 16.0, rest[1].y / 16.0,
                           rest[2].x / 16.0, rest[2].y / 16.0);
          } else {
            for (const POINTFIX& q : rest) cairo_line_to(cr, q.x / 16.0, q.y / 16.0);
          }
          if (k.closed) cairo_close_path(cr);
          if (!k.second.empty()) {
            cairo_move_to(cr, k.second[0].x / 16.0, k.second[0].y / 16.0);
            cairo_line_to(cr, k.second[1].x / 16.0, k.second[1].y / 16.0);
          }
          cairo_identity_matrix(cr);
          cairo_set_line_width(cr, static_cast<double>(k.width));
          cairo_set_miter_limit(cr, 10.0);
          cairo_set_line_join(cr, k.join == JOIN_ROUND ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
          cairo_set_line_cap(cr, k.cap == ENDCAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                                 : k.cap == ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
          if (k.dashed) {
            const double d[2] = {30.0, 12.0};
            cairo_set_dash(cr, d, 2, 0.0);
          }
          cairo_stroke(cr);
        },
        w, h);
    EXPECT_LE(Differences(c, f, ref, w, h), 8);
    zkeng::DeleteBrush(b);
    EngDeletePath(p);
  }
}

}  // namespace engine_render_test
}  // namespace

namespace {
namespace engine_render_test {

// Colours onto a palette of the 256 greys in order land on the grey a
// search of the palette finds, and onto any other palette as before.
TEST(EngineRenderTest, ColoursOntoGreysMeetTheNearestGrey) {
  std::vector<ULONG> greys(256), shuffled(256);
  for (ULONG i = 0; i < 256; ++i) {
    greys[i] = i * 0x010101;
    shuffled[i] = ((i * 37) & 0xFF) * 0x010101;
  }
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  for (const std::vector<ULONG>* palette : {&greys, &shuffled}) {
    std::vector<ULONG> entries = *palette;
    HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 256, entries.data(), 0, 0, 0);
    zkeng::Xlate* x = zkeng::CreateXlate(zkeng::FindPalette(bgr), zkeng::FindPalette(indexed));
    int wrong = 0;
    for (ULONG r = 0; r < 256; r += 5) {
      for (ULONG g = 0; g < 256; g += 7) {
        for (ULONG b = 0; b < 256; b += 3) {
          const ULONG rgb = r << 16 | g << 8 | b;
          wrong += zkeng::TranslateColor(*x, rgb) != zkeng::NearestIndex(*palette, rgb);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    zkeng::DeleteXlate(x);
    EngDeletePalette(indexed);
  }
  EngDeletePalette(bgr);
}

// Onto the 256 greys with a grey conversion of the palette's, every colour
// lands on its level by that conversion: solid colours, an indexed
// source's table and the pixels of a colour image, copied and stretched,
// in either byte order. Other palettes cannot take one, and a conversion
// taken off leaves the nearest grey again.
TEST(EngineRenderTest, ColoursOntoGreysTakeThePalettesConversion) {
  GGrayConversion fixed, weighted, tables;
  const uint8_t weights[4] = {9, 200, 255, 57};  // sums past a byte, shifted back
  weighted.Choose(GGrayConversion::kWeighted, weights, sizeof weights);
  std::vector<uint8_t> block(GGrayConversion::kTableBytes);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 97 + (i >> 8) * 13);
  tables.Choose(GGrayConversion::kTables, block.data(), static_cast<uint32_t>(block.size()));
  std::vector<ULONG> greys(256), shuffled(256);
  for (ULONG i = 0; i < 256; ++i) {
    greys[i] = i * 0x010101;
    shuffled[i] = ((i * 37) & 0xFF) * 0x010101;
  }
  HPALETTE other = EngCreatePalette(PAL_INDEXED, 256, shuffled.data(), 0, 0, 0);
  EXPECT_FALSE(ZKEngSetPaletteGray(other, &fixed));
  EngDeletePalette(other);

  // A 13 x 3 image of assorted colours, blue first in memory.
  constexpr LONG kSw = 13, kSh = 3;
  HBITMAP image = EngCreateBitmap(SIZEL{kSw, kSh}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* src = EngLockSurface(image);
  std::mt19937 random(7);
  for (LONG y = 0; y < kSh; ++y) {
    auto* row = static_cast<uint8_t*>(src->pvScan0) + int64_t{src->lDelta} * y;
    for (LONG i = 0; i < 3 * kSw; ++i) row[i] = static_cast<uint8_t>(random());
  }
  const auto pixel = [&](LONG x, LONG y) {
    const auto* p = static_cast<const uint8_t*>(src->pvScan0) + int64_t{src->lDelta} * y + 3 * x;
    return ULONG{p[0]} | ULONG{p[1]} << 8 | ULONG{p[2]} << 16;
  };
  ULONG two[2] = {0x00FF8000, 0x000080FF};
  HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 2, two, 0, 0, 0);
  for (const GGrayConversion* conversion : {&fixed, &weighted, &tables}) {
    HPALETTE grey = EngCreatePalette(PAL_INDEXED, 256, greys.data(), 0, 0, 0);
    ASSERT_TRUE(ZKEngSetPaletteGray(grey, conversion));
    const ZKEngPalette* dst = zkeng::FindPalette(grey);
    for (ULONG mode : {ULONG{PAL_BGR}, ULONG{PAL_RGB}}) {
      SCOPED_TRACE(mode);
      HPALETTE from = EngCreatePalette(mode, 0, nullptr, 0, 0, 0);
      zkeng::Xlate* x = zkeng::CreateXlate(zkeng::FindPalette(from), dst);
      // The level of a pixel value of the source: red first in PAL_RGB.
      const auto level = [&](ULONG v) {
        const ULONG rgb = mode == PAL_RGB ? zkeng::SwapRedBlue(v) : v;
        return conversion->Gray((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF) & 0xFF;
      };
      for (ULONG v : {0x000000u, 0xFFFFFFu, 0x123456u, 0xFF0000u, 0x00FF00u, 0x0000FFu}) {
        EXPECT_EQ(zkeng::TranslateColor(*x, v), level(v)) << v;
        if (mode == PAL_BGR) {
          EXPECT_EQ(zkeng::PaletteIndex(*dst, v), level(v)) << v;
        }
      }
      Canvas c(kFormats[2], 2 * kSw, 2 * kSh);
      RECTL stretched{0, 0, 2 * kSw, 2 * kSh};
      RECTL all{0, 0, kSw, kSh};
      ASSERT_TRUE(EngStretchBlt(c.so, src, nullptr, nullptr, &x->xo, nullptr, nullptr, &stretched, &all,
                                nullptr, COLORONCOLOR));
      int wrong = 0;
      for (LONG y = 0; y < 2 * kSh; ++y) {
        for (LONG i = 0; i < 2 * kSw; ++i) wrong += c.At(i, y) != level(pixel(i / 2, y / 2));
      }
      EXPECT_EQ(wrong, 0);
      POINTL at{0, 0};
      ASSERT_TRUE(EngCopyBits(c.so, src, nullptr, &x->xo, &all, &at));
      wrong = 0;
      for (LONG y = 0; y < kSh; ++y) {
        for (LONG i = 0; i < kSw; ++i) wrong += c.At(i, y) != level(pixel(i, y));
      }
      EXPECT_EQ(wrong, 0);
      zkeng::DeleteXlate(x);
      EngDeletePalette(from);
    }
    zkeng::Xlate* table = zkeng::CreateXlate(zkeng::FindPalette(indexed), dst);
    EXPECT_EQ(zkeng::TranslateColor(*table, 0), conversion->Gray(0xFF, 0x80, 0) & 0xFF);
    EXPECT_EQ(zkeng::TranslateColor(*table, 1), conversion->Gray(0, 0x80, 0xFF) & 0xFF);
    zkeng::DeleteXlate(table);
    // Taken off: the nearest grey again.
    ASSERT_TRUE(ZKEngSetPaletteGray(grey, nullptr));
    EXPECT_EQ(zkeng::PaletteIndex(*dst, 0xFF0000), zkeng::NearestIndex(greys, 0xFF0000));
    EngDeletePalette(grey);
  }
  EngDeletePalette(indexed);
  EngDeleteSurface(image);
}

// A bitmap holding some rows of a band, drawn through the band's clip
// (a band clip, reaching past the bitmap), gets those rows as the whole
// band gets them: the stretched image sampled and the paths covered as
// laid out over the whole band, not from the bitmap's first row.
TEST(EngineRenderTest, StripsOfABandDrawAsTheWholeBand) {
  // A tall band: sampling positions reckoned from a strip's first row
  // drift from those of the whole band by then.
  constexpr LONG kWidth = 64, kBand = 2000;
  const Format& f = kFormats[4];  // 24 bits, top-down
  HBITMAP src = EngCreateBitmap(SIZEL{37, 211}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* s = EngLockSurface(src);
  // Another picture of the same size, drawn before each strip: the engine
  // keeps its sampling buffer from call to call, and a strip that read
  // values it did not translate for itself would show this one's.
  HBITMAP otherSrc = EngCreateBitmap(SIZEL{37, 211}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* other = EngLockSurface(otherSrc);
  for (LONG y = 0; y < 211; ++y) {
    for (LONG x = 0; x < 37 * 3; ++x) {
      static_cast<uint8_t*>(s->pvScan0)[y * s->lDelta + x] = uint8_t(x * 7 + y * 13);
      static_cast<uint8_t*>(other->pvScan0)[y * other->lDelta + x] = uint8_t(~(x * 7 + y * 13));
    }
  }
  zkeng::Brush* ink = zkeng::CreateBrush();
  ink->bo.iSolidColor = f.ink;
  zkeng::Brush* pen = zkeng::CreateBrush();
  pen->bo.iSolidColor = 0x0000FF;
  // Everything placed in band rows; top is the band row of the bitmap's
  // first row.
  auto draw = [&](SURFOBJ* so, LONG top, SURFOBJ* picture) {
    ZKEngClip* clip = zkeng::CreateRectClip({RECTL{0, -top, kWidth, kBand - top}});
    clip->co.fjOptions = OC_BANK_CLIP;
    RECTL dst{3, 5 - top, 61, 1995 - top};
    RECTL srcRect{0, 0, 37, 211};
    EXPECT_TRUE(EngStretchBlt(so, picture, nullptr, &clip->co, nullptr, nullptr, nullptr, &dst, &srcRect, nullptr,
                              COLORONCOLOR));
    PATHOBJ* p = EngCreatePath();
    PATHOBJ_bMoveTo(p, POINTFIX{5 * 16, (1800 - top) * 16 + 5});
    POINTFIX curve[3] = {{20 * 16 + 3, (-400 - top) * 16}, {40 * 16, (2600 - top) * 16 + 9},
                         {60 * 16 + 7, (150 - top) * 16}};
    PATHOBJ_bPolyBezierTo(p, curve, 3);
    PATHOBJ_bCloseFigure(p);
    EXPECT_TRUE(EngFillPath(so, p, &clip->co, &ink->bo, nullptr, R2_COPYPEN, FP_WINDINGMODE));
    LINEATTRS la{};
    la.fl = LA_GEOMETRIC;
    la.elWidth.e = 5.5f;
    la.iJoin = JOIN_ROUND;
    la.iEndCap = ENDCAP_ROUND;
    la.eMiterLimit = 10.0f;
    EXPECT_TRUE(EngStrokePath(so, p, &clip->co, nullptr, &pen->bo, nullptr, &la, R2_COPYPEN));
    EngDeletePath(p);
    EngDeleteClip(&clip->co);
  };
  Canvas whole(f, kWidth, kBand);
  draw(whole.so, 0, s);
  Canvas decoy(f, kWidth, kBand);
  const struct {
    LONG top, bottom;
  } strips[] = {{0, 500}, {500, 1541}, {1541, 2000}, {1999, 2000}, {1203, 1204}, {3, 1997}};
  for (const auto& strip : strips) {
    SCOPED_TRACE(testing::Message() << "rows " << strip.top << " to " << strip.bottom);
    Canvas part(f, kWidth, strip.bottom - strip.top);
    draw(decoy.so, 0, other);
    draw(part.so, strip.top, s);
    int differences = 0;
    for (LONG y = 0; y < strip.bottom - strip.top; ++y) {
      for (LONG x = 0; x < kWidth; ++x) differences += part.At(x, y) != whole.At(x, strip.top + y);
    }
    EXPECT_EQ(differences, 0);
  }
  zkeng::DeleteBrush(ink);
  zkeng::DeleteBrush(pen);
  EngUnlockSurface(s);
  EngDeleteSurface(src);
  EngUnlockSurface(other);
  EngDeleteSurface(otherSrc);
}

}  // namespace engine_render_test
}  // namespace
