// Block transfers of the rendering device. Through libZKGR3.so in vector
// mode: images reach the job file as raster graphics whose decoded pixels
// are the source's, mirrored as the destination is; transfers without a
// source become rectangles. In process: the per-page source conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "casename.h"
#include "drawdev.h"
#include "config/color.h"
#include "config/valattr.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/paint.h"
#include "jobstream/ptlist.h"
#include "jobstream/raster.h"
#include "jobstream/rasterop.h"
#include "platform/win/winerror.h"
#include "jobstream/bitmap.h"
#include "platform/engine/engobj.h"
#include "rw/rwerr.h"
#include "support/gl2interp.h"
#include "support/pcl5reader.h"
#include "support/pclpage.h"
#include "support/pclraster.h"
#include "support/rendjob.h"
#include "winnt/bandmgr.h"
#include "winnt/rdevice.h"

namespace {
namespace rdblt_test {

using zktest::PclRaster;
using zktest::PclReading;

// A 24-bit image whose every pixel differs: red from x, green from y.
zkeng::Image Gradient(LONG w, LONG h) {
  // Builds the pixels in memory order blue, green, red. The formulas must stay within a byte: red
  // fits up to x = 10, blue up to y = 23 and green up to y = 28. A larger image would wrap here
  // and no longer match GradientAt.
  zkeng::Image image;
  image.width = w;
  image.height = h;
  image.format = BMF_24BPP;
  // Rows are padded to a multiple of four bytes. For w = 9 the 27 bytes of pixels become (27 + 3)
  // / 4 * 4 = 28, so one padding byte ends each row.
  const LONG stride = (w * 3 + 3) / 4 * 4;
  image.bits.assign(size_t(stride) * size_t(h), 0);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      uint8_t* p = image.bits.data() + size_t(y) * size_t(stride) + 3 * size_t(x);
      p[0] = static_cast<uint8_t>(40 + 9 * y);   // blue
      p[1] = static_cast<uint8_t>(200 - 7 * y);  // green
      p[2] = static_cast<uint8_t>(10 + 23 * x);  // red
    }
  }
  return image;
}

// Repeats the formulas of Gradient and packs them as 0xRRGGBB, so the two must be changed
// together. Pixel (2, 1) has red 56, green 193 and blue 49, which gives 0x38C131.
uint32_t GradientAt(LONG x, LONG y) {
  return uint32_t(10 + 23 * x) << 16 | uint32_t(200 - 7 * y) << 8 | uint32_t(40 + 9 * y);
}

// Runs a complete print job around one drawing callback and hands back the parsed job file, so the
// tests judge what was written rather than what the calls answered. The derived fixtures add only
// their parameter type.
class VectorTransfers : public ::testing::Test {
 protected:
  // Prints one page drawn by draw; the reading of the job file.
  template <typename Draw>
  PclReading Print(Draw draw) {
    const std::vector<uint8_t> dm = job_.DevMode(zktest::GraphicsSettings(1));
    EXPECT_FALSE(dm.empty());
    // Failures here are EXPECT and not ASSERT because gtest's ASSERT macros return without a
    // value, which a function returning a PclReading cannot do. Print therefore carries on after a
    // failed step, and later messages may only follow from the first one.
    EXPECT_TRUE(job_.Open(dm)) << job_.Host().Failure();
    zkeng::Host& host = job_.Host();
    EXPECT_TRUE(host.StartDoc(u"Transfers")) << host.Failure();
    EXPECT_TRUE(host.StartPage()) << host.Failure();
    draw(host);
    EXPECT_TRUE(host.EndPage()) << host.Failure();
    EXPECT_TRUE(host.EndDoc()) << host.Failure();
    // The page and the document are ended and the device is disabled before the bytes are fetched,
    // so that the reading covers the job with its closing part.
    host.Disable();
    const std::string bytes = job_.JobBytes();
    // Setting ZK_DUMP_JOB to a path keeps the job for inspection. Each Print overwrites that file,
    // so after a run of several tests it holds the last job; select a single test to get a
    // particular one. Binary mode keeps the bytes from newline translation.
    if (const char* dump = std::getenv("ZK_DUMP_JOB")) std::ofstream(dump, std::ios::binary) << bytes;
    PclReading reading = zktest::ReadPcl(bytes);
    EXPECT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    return reading;
  }

  zktest::RenderingJob job_;
};

// The one raster image of a reading with its pixels as colours.
struct Picture {
  int32_t x = 0, y = 0;  // cursor at its start, PCL units
  int32_t width = 0;
  std::vector<std::vector<uint32_t>> rows;
};

// Decodes the raster graphics of the job and resolves each pixel to a colour value. With no image
// or more than one it records a failure and returns an empty Picture, so callers must assert the
// row count before they index rows.
Picture OnlyPicture(const PclReading& reading) {
  const PclRaster raster = zktest::DecodeRaster(reading);
  EXPECT_TRUE(raster.error.empty()) << raster.error;
  Picture p;
  EXPECT_EQ(raster.images.size(), 1u);
  if (raster.images.size() != 1) return p;
  const zktest::PclRasterImage& image = raster.images[0];
  p.x = image.x;
  p.y = image.y;
  p.width = image.width;
  for (const auto& row : image.rows) {
    p.rows.emplace_back();
    for (int32_t x = 0; x < image.width; ++x) p.rows.back().push_back(zktest::PclPixel(raster, image, row, x));
  }
  return p;
}

// One transfer and the picture it must leave in the job. The source is the 9 by 6 gradient in
// every case, so the rectangles and expected sizes are to be read against that size.
struct ImageCase {
  const char* what;
  enum Call { kBitBlt, kCopyBits, kStretch } call;
  RECTL dst;   // may be mirrored for kStretch
  // For kBitBlt and kCopyBits the right and bottom members are never read, because the extent
  // comes from dst; those cases leave them 0.
  RECTL src;   // kStretch: the source rectangle; else its top left is the source point
  // Expected: the picture's size, its left edge and the source pixel each
  // of its pixels shows.
  int32_t width, height, left;
  bool mirrorX, mirrorY;
  LONG fromX, fromY;  // source pixel of picture pixel (0, 0) before mirroring
};

// WithParamInterface adds GetParam to a fixture that already derives from ::testing::Test, which
// lets the parameterised tests share Print with the plain TEST_F ones.
class ImageTransfers : public VectorTransfers, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageTransfers, ReachThePageAsTheSourcesPixels) {
  const ImageCase& c = GetParam();
  const zkeng::Image image = Gradient(9, 6);
  const PclReading reading = Print([&](zkeng::Host& host) {
    switch (c.call) {
      case ImageCase::kBitBlt:
        // 0xCCCC holds the source copy operation 0xCC in both bytes, so neither a brush nor a mask
        // plays a part and both are passed as null.
        EXPECT_TRUE(host.BitBlt(&image, c.dst, POINTL{c.src.left, c.src.top}, nullptr, nullptr, 0xCCCC));
        break;
      case ImageCase::kCopyBits:
        EXPECT_TRUE(host.CopyBits(image, c.dst, POINTL{c.src.left, c.src.top}, nullptr));
        break;
      case ImageCase::kStretch:
        EXPECT_TRUE(host.StretchBlt(image, c.dst, c.src, nullptr));
        break;
    }
  });
  const Picture p = OnlyPicture(reading);
  // Both sizes are asserted before the loops, since these index rows by the expected width and
  // height and would run past a smaller picture.
  ASSERT_EQ(p.width, c.width);
  ASSERT_EQ(p.rows.size(), size_t(c.height));
  // The logical page begins where the printable area does.
  EXPECT_EQ(p.x, c.left);
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      // Mirroring counts back from the far edge of the printed part, not of the whole source. In
      // "part right to left" the width is 5 and fromX is 4, so picture column 0 shows source
      // column 4 + 4 = 8 and column 4 shows source column 4.
      const LONG sx = c.fromX + (c.mirrorX ? c.width - 1 - x : x);
      const LONG sy = c.fromY + (c.mirrorY ? c.height - 1 - y : y);
      ASSERT_EQ(p.rows[size_t(y)][size_t(x)], GradientAt(sx, sy)) << x << "," << y;
    }
  }
}

// A mirrored case is written as a destination whose edges are swapped on that axis, while its
// source stays in normal order. In "overhanging" the source point is (-3, -2), so destination
// column 3 is the first to meet source column 0: the left edge becomes 303, and 9 - 3 = 6 columns
// and 6 - 2 = 4 rows remain.
INSTANTIATE_TEST_SUITE_P(
    Vector, ImageTransfers,
    ::testing::Values(
        ImageCase{"whole", ImageCase::kBitBlt, {300, 400, 309, 406}, {0, 0, 0, 0}, 9, 6, 300, false, false, 0, 0},
        ImageCase{"part", ImageCase::kBitBlt, {300, 400, 305, 403}, {2, 1, 0, 0}, 5, 3, 300, false, false, 2, 1},
        // Only the part of the rectangle the source covers is printed.
        ImageCase{"overhanging", ImageCase::kBitBlt, {300, 400, 309, 406}, {-3, -2, 0, 0}, 6, 4, 303, false, false, 0, 0},
        ImageCase{"copy", ImageCase::kCopyBits, {300, 400, 306, 404}, {3, 2, 0, 0}, 6, 4, 300, false, false, 3, 2},
        ImageCase{"stretch one to one", ImageCase::kStretch, {300, 400, 309, 406}, {0, 0, 9, 6}, 9, 6, 300, false, false, 0, 0},
        ImageCase{"upside down", ImageCase::kStretch, {300, 406, 309, 400}, {0, 0, 9, 6}, 9, 6, 300, false, true, 0, 0},
        ImageCase{"right to left", ImageCase::kStretch, {309, 400, 300, 406}, {0, 0, 9, 6}, 9, 6, 300, true, false, 0, 0},
        ImageCase{"turned half round", ImageCase::kStretch, {309, 406, 300, 400}, {0, 0, 9, 6}, 9, 6, 300, true, true, 0, 0},
        // A mirrored part keeps to its own pixels.
        ImageCase{"part upside down", ImageCase::kStretch, {300, 404, 305, 400}, {1, 2, 6, 6}, 5, 4, 300, false, true, 1, 2},
        ImageCase{"part right to left", ImageCase::kStretch, {305, 400, 300, 403}, {4, 0, 9, 3}, 5, 3, 300, true, false, 4, 0}),
    zktest::NameByWhat());

TEST_F(VectorTransfers, APaletteImagePrintsTheColoursOfItsPalette) {
  zkeng::Image image;
  image.width = 4;
  image.height = 2;
  image.format = BMF_8BPP;
  // A row of four 8-bit pixels is exactly four bytes, so no padding is needed. The second row runs
  // through the indices backwards, which makes swapped rows or mirrored columns show up as wrong
  // colours.
  image.bits = {0, 1, 2, 3, 3, 2, 1, 0};
  image.palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  const Picture p = OnlyPicture(Print([&](zkeng::Host& host) {
    EXPECT_TRUE(host.BitBlt(&image, RECTL{600, 600, 604, 602}, POINTL{0, 0}, nullptr, nullptr, 0xCCCC));
  }));
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0], (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x808080}));
  EXPECT_EQ(p.rows[1], (std::vector<uint32_t>{0x808080, 0x0000FF, 0x00FF00, 0xFF0000}));
}

TEST_F(VectorTransfers, ASourceOf32768PixelsIsSkippedAsDone) {
  zkeng::Image image;
  // The destination below is only 100 pixels wide, so it is the width of the source that has the
  // transfer skipped. BitBlt must still answer TRUE, and the page must end normally without an
  // image.
  image.width = 32768;
  image.height = 1;
  image.format = BMF_1BPP;
  // One bit a pixel makes 32768 / 8 = 4096 bytes for the single row. The pattern 0x55 alternates
  // the two palette colours, so a missing image cannot be put down to a blank source.
  image.bits.assign(4096, 0x55);
  image.palette = {0x000000, 0xFFFFFF};
  const PclReading reading = Print([&](zkeng::Host& host) {
    EXPECT_TRUE(host.BitBlt(&image, RECTL{0, 0, 100, 1}, POINTL{0, 0}, nullptr, nullptr, 0xCCCC));
  });
  EXPECT_TRUE(zktest::DecodeRaster(reading).images.empty());
}

struct RectangleCase {
  const char* what;
  ROP4 rop;
  bool brush;
  std::vector<double> pen;  // "PC": pen, red, green, blue
};

// Covers BitBlt with a null source surface, where the colour can come only from the raster
// operation or the brush. The result is looked for in the HP-GL/2 part of the page and not among
// its raster images.
class SourcelessTransfers : public VectorTransfers, public ::testing::WithParamInterface<RectangleCase> {};

TEST_P(SourcelessTransfers, FillTheirRectangle) {
  const RectangleCase& c = GetParam();
  const zkeng::BrushSpec red = zkeng::BrushSpec::Solid(0xFF0000);
  const PclReading reading = Print([&](zkeng::Host& host) {
    EXPECT_TRUE(host.BitBlt(nullptr, RECTL{300, 400, 340, 420}, POINTL{0, 0}, nullptr, c.brush ? &red : nullptr, c.rop));
  });
  ASSERT_EQ(reading.pages.size(), 1u);
  const auto& gl2 = reading.pages[0].gl2;
  const zktest::Gl2Drawing drawing = zktest::InterpretGl2(gl2);
  ASSERT_TRUE(drawing.Ok()) << drawing.error;
  // One fill, of a polygon or a rectangle (the back end may edge it as well).
  const zktest::Gl2Mark* fill = nullptr;
  // Walks all the marks instead of stopping at the first fill, so that a rectangle painted twice
  // is reported. Marks of other kinds, such as an edge, are passed over.
  for (const auto& mark : drawing.marks) {
    if (mark.kind == zktest::Gl2MarkKind::kFill || mark.kind == zktest::Gl2MarkKind::kRectangle) {
      EXPECT_EQ(fill, nullptr) << "a second fill";
      fill = &mark;
    }
  }
  ASSERT_NE(fill, nullptr);
  ASSERT_EQ(fill->outlines.size(), 1u);
  const std::vector<zktest::Gl2Point> corners = fill->outlines[0].Vertices();
  // At least four, not exactly four, because a closed outline may name its first corner again. The
  // bounding box below comes out the same either way, and whichever corner the outline starts
  // from.
  ASSERT_GE(corners.size(), 4u);
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  for (const auto& p : corners) {
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  EXPECT_EQ(std::vector<double>({left, top, right, bottom}), std::vector<double>({300, 400, 340, 420}));
  // The colour of the pen the fill uses.
  double pen = -1;
  // Follows the instructions in order up to the first fill: SP notes the selected pen, and a PC
  // counts only if it names that pen. So SP 2 followed by PC 2,255,0,0 and then FP yields {2, 255,
  // 0, 0}. Stopping at the fill keeps pens chosen afterwards out of the result.
  std::vector<double> colour;
  for (const auto& i : gl2) {
    if (i.mnemonic == "SP" && !i.numbers.empty()) pen = i.numbers[0];
    if (i.mnemonic == "PC" && !i.numbers.empty() && i.numbers[0] == pen) colour = i.numbers;
    if (i.mnemonic == "FP" || i.mnemonic == "RR" || i.mnemonic == "RA") break;
  }
  EXPECT_EQ(colour, c.pen);
}

// Operation 0 makes every pixel black without a brush, and 0xF0F0 copies the pattern, here the
// solid red brush. Both are expected to define pen 2.
INSTANTIATE_TEST_SUITE_P(Vector, SourcelessTransfers,
                         ::testing::Values(RectangleCase{"blackness", 0, false, {2, 0, 0, 0}},
                                           RectangleCase{"pattern copy", 0xF0F0, true, {2, 255, 0, 0}}),
                         [](const ::testing::TestParamInfo<RectangleCase>& info) {
                           // gtest wants unique parameter names without spaces, so the text of the
                           // case cannot be used as it is. The comparison goes through std::string
                           // because comparing two char pointers would compare addresses. A third
                           // case would need a name of its own here, as everything but "blackness"
                           // maps to PatternCopy.
                           return std::string(info.param.what == std::string("blackness") ? "Blackness" : "PatternCopy");
                         });

}  // namespace rdblt_test
}  // namespace

namespace {
namespace rdblt_test {

// ---- the per-page source: converted once, kept until the page ends ---------

class PageSource : public ::testing::Test {
 protected:
  PageSource() : device_(nullptr, RWWString(u"Printer"), RWWString(u"Driver"), RWWString(u"FILE:"), 0) {
    // No bits are passed in, so the engine supplies the memory, and a width of 0 leaves the row
    // length to it. The 8 by 4 size matches the rectangle that the conversions below ask for.
    bitmap_ = EngCreateBitmap(SIZEL{8, 4}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
    surface_ = EngLockSurface(bitmap_);
  }
  ~PageSource() override {
    // The lock is given back before the bitmap is deleted. The device member is destroyed only
    // after this body, so it is still there while the surface goes.
    EngUnlockSurface(surface_);
    EngDeleteSurface(bitmap_);
  }
  // A handle on the image of a conversion (the device keeps its own
  // reference while the page lasts); the handle keeps the image alive, so
  // that images can be told apart by address.
  GBitmap Convert(bool yMirror = false, bool xMirror = false) {
    GBitmap* b = device_.ConvertSourceToBitmap(surface_, nullptr, RECTL{0, 0, 8, 4}, yMirror, xMirror);
    EXPECT_NE(b, nullptr);
    if (!b) return GBitmap();
    // The handle must be copied before the release: the call returned a reference that belongs to
    // the caller, and giving it up first could free the image when the device has not kept it.
    GBitmap handle(*b);
    MPersistentObject::Release(b);
    return handle;
  }

  GRenderDevice device_;
  HSURF bitmap_;
  SURFOBJ* surface_;
};

TEST_F(PageSource, TheSameSurfaceIsConvertedOncePerPage) {
  const GBitmap first = Convert();
  // Needed before the comparison below, as two empty handles could compare equal and pass for one
  // kept image.
  ASSERT_FALSE(first.IsNull());
  EXPECT_EQ(Convert().GetImp(), first.GetImp());
  // The page ends: the next page converts again, and keeps that.
  device_.OnPark();
  const GBitmap next = Convert();
  EXPECT_NE(next.GetImp(), first.GetImp());
  EXPECT_EQ(Convert().GetImp(), next.GetImp());
}

TEST_F(PageSource, AChangedOrOtherSourceIsConvertedAnew) {
  const GBitmap first = Convert();
  // Drawn on: the engine gives the surface a new number.
  RECTL all{0, 0, 8, 4};
  ASSERT_TRUE(EngEraseSurface(surface_, &all, 7));
  const GBitmap drawn = Convert();
  EXPECT_NE(drawn.GetImp(), first.GetImp());
  // Mirrored otherwise: the same pixels give another bitmap.
  const GBitmap mirrored = Convert(true, false);
  EXPECT_NE(mirrored.GetImp(), drawn.GetImp());
  // Each step changes one thing against the step before: first the pixels, then the y mirror, then
  // the x mirror. Together they show that a kept image is reused only if the surface number and
  // both flags agree.
  const GBitmap turned = Convert(true, true);
  EXPECT_NE(turned.GetImp(), mirrored.GetImp());
}

TEST_F(PageSource, ASurfaceWithoutANumberIsNotKept) {
  // With the number at 0 the device has nothing to recognise the surface by, so two identical
  // requests must give two images. Each call returns a reference of its own, and both are released
  // at the end.
  surface_->iUniq = 0;
  GBitmap* a = device_.ConvertSourceToBitmap(surface_, nullptr, RECTL{0, 0, 8, 4}, false, false);
  GBitmap* b = device_.ConvertSourceToBitmap(surface_, nullptr, RECTL{0, 0, 8, 4}, false, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->GetImp(), b->GetImp());  // both alive: told apart by address
  MPersistentObject::Release(a);
  MPersistentObject::Release(b);
}

}  // namespace rdblt_test
}  // namespace

namespace {
namespace rdblt_test {

// ---- engine-surface forms: drawing on a bitmap -----------------------------

// An engine bitmap with a pixel reader.
struct Canvas {
  // The surface stays locked for the life of the Canvas, which owns both members and frees them in
  // its destructor. A copy would free them a second time, so pass a Canvas by reference or use its
  // so member.
  HSURF bitmap;
  SURFOBJ* so;
  Canvas(ULONG format, LONG w, LONG h, ULONG fill) {
    bitmap = EngCreateBitmap(SIZEL{w, h}, 0, format, BMF_TOPDOWN, nullptr);
    so = EngLockSurface(bitmap);
    RECTL all{0, 0, w, h};
    EngEraseSurface(so, &all, fill);
  }
  ~Canvas() {
    EngUnlockSurface(so);
    EngDeleteSurface(bitmap);
  }
  uint32_t At(LONG x, LONG y) const {
    // lDelta is signed and is widened before the multiplication, so the row offset is computed in
    // 64 bits and a bottom-up bitmap would work as well.
    const auto* row = static_cast<const uint8_t*>(so->pvScan0) + int64_t{so->lDelta} * y;
    switch (so->iBitmapFormat) {
      // The leftmost pixel sits in the highest bit of its byte. For x = 9 that is byte 1, shifted
      // right by 7 - 1 = 6.
      case BMF_1BPP: return (row[x >> 3] >> (7 - (x & 7))) & 1;
      case BMF_8BPP: return row[x];
      // Every other format is read as three bytes a pixel, so only 24-bit surfaces may reach this
      // branch. The first byte becomes the lowest one: bytes 1, 2, 3 give 0x030201, and blue,
      // green, red in memory gives 0xRRGGBB.
      default: return row[3 * x] | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    }
  }
  // Takes one byte a pixel and checks neither format nor bounds, so it is for BMF_8BPP canvases
  // and coordinates inside them.
  void Put8(LONG x, LONG y, uint8_t v) { (static_cast<uint8_t*>(so->pvScan0) + int64_t{so->lDelta} * y)[x] = v; }
};

// Calls the forms of the drawing methods that take a destination surface as their first argument.
// No document is opened; the result is read straight from the pixels of that surface.
class EngineForms : public ::testing::Test {
 protected:
  EngineForms() : device_(nullptr, RWWString(u"Printer"), RWWString(u"Driver"), RWWString(u"FILE:"), 0) {}
  GRenderDevice device_;
};

struct ClipCase {
  const char* what;
  bool copy;         // CopyBits rather than BitBlt
  // Empty means right <= left. Such a case passes a null clip pointer, not an empty clip object.
  RECTL clip;        // a rectangular clip; empty: none
};

class EngineTransfers : public EngineForms, public ::testing::WithParamInterface<ClipCase> {};

// An 8-bit source onto an 8-bit band: each destination pixel shows the
// source pixel it lies over, only inside the clip.
TEST_P(EngineTransfers, DrawTheSourceOnlyInsideTheClip) {
  const ClipCase& c = GetParam();
  Canvas band(BMF_8BPP, 40, 20, 255);
  Canvas source(BMF_8BPP, 16, 16, 0);
  for (LONG y = 0; y < 16; ++y) {
    // Gives each of the 256 source pixels its own value, so a shift by one row or column is
    // noticed. Pixel (15, 15) has the background value 255, but the transfer reads only columns 3
    // to 12 and rows 5 to 12, where the highest value is 16 * 12 + 12 = 204.
    for (LONG x = 0; x < 16; ++x) source.Put8(x, y, static_cast<uint8_t>(16 * y + x));
  }
  CLIPOBJ* clip = nullptr;
  if (c.clip.right > c.clip.left) {
    clip = EngCreateClip();
    clip->rclBounds = c.clip;
    clip->iDComplexity = DC_RECT;
    clip->iFComplexity = FC_RECT;
  }
  RECTL dst{10, 4, 20, 12};
  POINTL from{3, 5};
  // The closing 10 and 8 equal the size of dst, so nothing is scaled and source and band pixels
  // match one to one.
  const BOOL ok = c.copy ? device_.CopyBits(band.so, source.so, clip, nullptr, &dst, &from, 10, 8)
                         : device_.BitBlt(band.so, source.so, nullptr, clip, nullptr, &dst, &from, nullptr,
                                          nullptr, nullptr, 0xCCCC, 10, 8);
  ASSERT_TRUE(ok);
  if (clip) {
    // Read after the call and before the clip is deleted: a device that narrows the bounds to the
    // destination while it draws has to put them back, because the caller owns the clip.
    EXPECT_EQ(clip->rclBounds.left, c.clip.left) << "the engine's clip is left as it was";
    EngDeleteClip(clip);
  }
  // Covers the whole band and not just the destination, so stray writes outside the rectangle or
  // the clip fail too.
  for (LONG y = 0; y < 20; ++y) {
    for (LONG x = 0; x < 40; ++x) {
      const bool inDst = x >= dst.left && x < dst.right && y >= dst.top && y < dst.bottom;
      const bool inClip = c.clip.right <= c.clip.left ||
                          (x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom);
      // For band pixel (13, 6) this is 16 * (6 - 4 + 5) + (13 - 10 + 3) = 118, the source pixel in
      // column 6 of row 7. Pixels outside the rectangle or the clip must still hold the 255 of the
      // empty band.
      const uint32_t want = inDst && inClip ? 16 * (y - dst.top + from.y) + (x - dst.left + from.x) : 255;
      ASSERT_EQ(band.At(x, y), want) << x << "," << y;
    }
  }
}

// Some clips reach beyond the destination or even the band, so only the intersection may be
// painted. {13, 6, 17, 30} leaves columns 13 to 16 and rows 6 to 11, and {0, 0, 15, 7} leaves
// columns 10 to 14 and rows 4 to 6.
INSTANTIATE_TEST_SUITE_P(Band, EngineTransfers,
                         ::testing::Values(ClipCase{"no clip", false, {0, 0, 0, 0}},
                                           ClipCase{"clip inside", false, {13, 6, 17, 30}},
                                           ClipCase{"clip across the corner", true, {0, 0, 15, 7}},
                                           ClipCase{"copy with the clip inside", true, {12, 5, 40, 9}}),
                         zktest::NameByWhat());

TEST_F(EngineForms, AClipOutsideTheRectangleDrawsNothing) {
  Canvas band(BMF_8BPP, 40, 20, 255);
  Canvas source(BMF_8BPP, 16, 16, 0);
  CLIPOBJ* clip = EngCreateClip();
  // The clip starts at column 30 and the destination ends at column 20, so they share nothing.
  // That counts as success with nothing to do, not as an error.
  clip->rclBounds = RECTL{30, 0, 40, 20};
  clip->iDComplexity = DC_RECT;
  RECTL dst{10, 4, 20, 12};
  POINTL from{0, 0};
  EXPECT_TRUE(device_.BitBlt(band.so, source.so, nullptr, clip, nullptr, &dst, &from, nullptr, nullptr, nullptr,
                             0xCCCC, 10, 8));
  EngDeleteClip(clip);
  for (LONG y = 0; y < 20; ++y) {
    for (LONG x = 0; x < 40; ++x) ASSERT_EQ(band.At(x, y), 255u) << x << "," << y;
  }
}

// A source of another format, or of another size than the rectangle (the
// scaled band), is first brought to the band's format and size.
TEST_F(EngineForms, ASourceOfAnotherFormatAndSizeIsPreparedFirst) {
  Canvas band(BMF_24BPP, 40, 20, 0xFFFFFF);
  Canvas source(BMF_1BPP, 8, 4, 1);
  // Column 0 black in every row.
  for (LONG y = 0; y < 4; ++y) static_cast<uint8_t*>(source.so->pvScan0)[int64_t{source.so->lDelta} * y] = 0x7F;
  // Index 0 becomes black and index 1 white. The byte 0x7F has only its highest bit clear, so the
  // leftmost pixel of each source row is the black one.
  zkeng::Xlate* x = zkeng::CreateTableXlate(PAL_INDEXED, PAL_BGR, {0x000000, 0xFFFFFF});
  RECTL dst{4, 2, 20, 10};  // twice the source's size
  POINTL from{0, 0};
  // The closing 8 and 4 are the extent on the source, while dst measures 16 by 8. This difference
  // is what asks for scaling by two in each direction.
  ASSERT_TRUE(device_.BitBlt(band.so, source.so, nullptr, nullptr, &x->xo, &dst, &from, nullptr, nullptr, nullptr,
                             0xCCCC, 8, 4));
  for (LONG y = 2; y < 10; ++y) {
    // Doubled, source column 0 covers band columns 4 and 5, and source column 1 begins at column
    // 6. The rows double likewise, from 2 to 9.
    EXPECT_EQ(band.At(4, y), 0u) << y;
    EXPECT_EQ(band.At(5, y), 0u) << y;
    EXPECT_EQ(band.At(6, y), 0xFFFFFFu) << y;
  }
  // These two pixels border the black columns on the left and below, where a result drawn one
  // pixel too far would show first.
  EXPECT_EQ(band.At(3, 5), 0xFFFFFFu);
  EXPECT_EQ(band.At(4, 10), 0xFFFFFFu);
  zkeng::DeleteXlate(x);
}

TEST_F(EngineForms, AStretchKeepsToTheClipAndLeavesItAsItWas) {
  Canvas band(BMF_8BPP, 40, 20, 255);
  // A source of one single value stays 9 however the stretch filters its pixels, so the checks
  // below depend on position alone.
  Canvas source(BMF_8BPP, 4, 4, 9);
  CLIPOBJ* clip = EngCreateClip();
  clip->rclBounds = RECTL{0, 0, 15, 40};
  clip->iDComplexity = DC_RECT;
  RECTL dst{10, 2, 18, 10};
  RECTL src{0, 0, 4, 4};
  ASSERT_TRUE(device_.StretchBlt(band.so, source.so, nullptr, clip, nullptr, nullptr, nullptr, &dst, &src, nullptr,
                                 HALFTONE));
  EXPECT_EQ(clip->rclBounds.right, 15);
  EXPECT_EQ(clip->rclBounds.bottom, 40);
  EngDeleteClip(clip);
  EXPECT_EQ(band.At(10, 2), 9u);
  // Column 14 is the last one inside the clip and row 9 the last one of the destination. Column 15
  // still belongs to the destination but is clipped, and column 9 lies just left of it.
  EXPECT_EQ(band.At(14, 9), 9u);
  EXPECT_EQ(band.At(15, 5), 255u);
  EXPECT_EQ(band.At(9, 5), 255u);
}

}  // namespace rdblt_test
}  // namespace

namespace {
namespace rdblt_test {

// ---- device forms, on what the device sends into the job stream -----------

template <class T>
const T* As(const GCommandRef& ref) {
  // Gives null both for an empty reference and for a command of another class, while IsKindOf also
  // accepts derived classes. The pointer is borrowed: it must not be used once the command is
  // gone.
  const GCommand* c = ref.Get();
  return c && c->IsKindOf(T::kClassId) ? static_cast<const T*>(c) : nullptr;
}

// Records the commands the device sends instead of parsing a finished job. Tests open the fixture
// first, with a graphics mode, then draw through Device() and look at its graphics list. Source
// surfaces are remembered in made_ and deleted when the test ends.
class DeviceTransfers : public ::testing::Test {
 protected:
  ~DeviceTransfers() override {
    for (HSURF s : made_) EngDeleteSurface(s);
  }
  zktest::DrawingDevice& Device() { return fixture_.Device(); }
  // An engine bitmap filled with a ramp.
  SURFOBJ* Source(ULONG format, LONG w, LONG h) {
    HSURF s = EngCreateBitmap(SIZEL{w, h}, 0, format, BMF_TOPDOWN, nullptr);
    made_.push_back(s);
    SURFOBJ* so = EngLockSurface(s);
    auto* bytes = static_cast<uint8_t*>(so->pvBits);
    // Fills the whole buffer, row padding included. As 7 is odd, the values repeat only after 256
    // bytes: byte 36 holds 252 and byte 37 holds 259 - 256 = 3.
    for (ULONG i = 0; i < so->cjBits; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    return so;
  }

  zktest::DrawingFixture fixture_;
  std::vector<HSURF> made_;
};

struct FormCase {
  const char* what;
  int16_t graphicsMode;
  enum Call { kBitBlt, kStretch, kStretchMasked, kStretchRop, kCopy, kNoSource } call;
  ROP4 rop;  // of kBitBlt, kStretchRop and kNoSource
  RWClassID graphic;
  uint16_t code;  // the raster operation the bundle carries (both bytes)
  GRect destination;
  GRect source;
};

class DeviceForms : public DeviceTransfers, public ::testing::WithParamInterface<FormCase> {};

TEST_P(DeviceForms, SendOneGraphicWithTheCallsRasterOperation) {
  const FormCase& c = GetParam();
  // Open answers with an error text, so the empty string means success and a failure prints its
  // reason.
  ASSERT_EQ(fixture_.Open(c.graphicsMode), "");
  SURFOBJ* src = Source(BMF_8BPP, 20, 10);
  SURFOBJ* mask = Source(BMF_1BPP, 20, 10);
  RECTL dst{100, 200, 110, 205};
  // Same size as dst, and its top left equals point. The calls that take only a point therefore
  // reach the same source rectangle: 2 + 10 = 12 and 3 + 5 = 8, which is the (2, 3, 12, 8)
  // expected in the cases.
  RECTL from{2, 3, 12, 8};
  POINTL point{2, 3};
  POINTL origin{0, 0};
  BRUSHOBJ* brush = fixture_.SolidBrush(0x00FF00);
  BOOL done = FALSE;
  switch (c.call) {
    case FormCase::kBitBlt:
      done = Device().BitBlt(src, nullptr, nullptr, nullptr, &dst, &point, nullptr, brush, &origin, c.rop);
      break;
    case FormCase::kStretch:
      done = Device().StretchBlt(src, nullptr, nullptr, nullptr, nullptr, nullptr, &dst, &from, nullptr, HALFTONE);
      break;
    case FormCase::kStretchMasked:
      done = Device().StretchBlt(src, mask, nullptr, nullptr, nullptr, nullptr, &dst, &from, nullptr, HALFTONE);
      break;
    case FormCase::kStretchRop:
      done = Device().StretchBltROP(src, nullptr, nullptr, nullptr, nullptr, nullptr, &dst, &from, nullptr, HALFTONE,
                                    brush, c.rop);
      break;
    case FormCase::kCopy:
      done = Device().CopyBits(src, nullptr, nullptr, &dst, &point);
      break;
    case FormCase::kNoSource:
      done = Device().BitBlt(nullptr, nullptr, nullptr, nullptr, &dst, nullptr, nullptr, nullptr, &origin, c.rop);
      break;
  }
  EXPECT_EQ(done, TRUE);
  ASSERT_EQ(Device().graphics.size(), 1u);
  const GCommand* sent = Device().graphics[0].Get();
  // The exact class is asserted before the static cast below, which checks nothing itself.
  ASSERT_EQ(sent->ClassId(), c.graphic);
  const auto* graphic = static_cast<const GGraphic*>(sent);
  GGraphicBundle* bundle = graphic->GetBundle();
  ASSERT_NE(bundle, nullptr);
  ASSERT_NE(bundle->GetRasterOperation(), nullptr);
  EXPECT_EQ(bundle->GetRasterOperation()->GetOperation(), c.code);
  EXPECT_EQ(bundle->GetRasterOperation()->GetValue(), GRasterOperation::kMix);
  // The pre-scaled graphic has to pass this test as a kind of raster graphic; otherwise its case
  // would end in the rectangle branch and fail there.
  if (const auto* raster = As<GRasterGraphic>(Device().graphics[0])) {
    EXPECT_EQ(raster->GetDestinationRect(), c.destination);
    EXPECT_EQ(raster->GetSourceRect(), c.source);
    // The bitmap covers the full 20 by 10 surface although only 10 by 5 pixels are drawn; the
    // source rectangle picks the part. This is what lets several transfers from one surface share
    // an image.
    EXPECT_EQ(raster->GetBitmap().GetBounds(), GRect(0, 0, 20, 10));
  } else {
    const auto* rectangle = As<GRectangleGraphic>(Device().graphics[0]);
    ASSERT_NE(rectangle, nullptr);
    // Blackness prints black whatever brush is current.
    ASSERT_NE(bundle->GetBrush(), nullptr);
  }
}

// Plain and masked stretches take no operation from the caller, so their rop member is unused.
// With a mask, 0xAACC means copy the source where the mask is set (low byte 0xCC) and keep the
// destination elsewhere (high byte 0xAA). The empty rectangles of the last two cases are never
// compared.
INSTANTIATE_TEST_SUITE_P(
    Calls, DeviceForms,
    ::testing::Values(
        FormCase{"bitblt vector", 1, FormCase::kBitBlt, 0xCCCC, GRasterGraphic::kClassId, 0xCCCC,
                 GRect(100, 200, 110, 205), GRect(2, 3, 12, 8)},
        // A raster mode sends images the size they are drawn.
        FormCase{"bitblt raster", 2, FormCase::kBitBlt, 0x8888, GPreScaledRasterGraphic::kClassId, 0x8888,
                 GRect(100, 200, 110, 205), GRect(2, 3, 12, 8)},
        FormCase{"stretch", 1, FormCase::kStretch, 0, GRasterGraphic::kClassId, 0xCCCC, GRect(100, 200, 110, 205),
                 GRect(2, 3, 12, 8)},
        FormCase{"stretch raster", 3, FormCase::kStretch, 0, GRasterGraphic::kClassId, 0xCCCC,
                 GRect(100, 200, 110, 205), GRect(2, 3, 12, 8)},
        FormCase{"stretch masked", 1, FormCase::kStretchMasked, 0, GRasterGraphic::kClassId, 0xAACC,
                 GRect(100, 200, 110, 205), GRect(2, 3, 12, 8)},
        FormCase{"stretch with rop", 1, FormCase::kStretchRop, 0xB8B8, GRasterGraphic::kClassId, 0xB8B8,
                 GRect(100, 200, 110, 205), GRect(2, 3, 12, 8)},
        FormCase{"copy", 1, FormCase::kCopy, 0, GRasterGraphic::kClassId, 0xCCCC, GRect(100, 200, 110, 205),
                 GRect(2, 3, 12, 8)},
        FormCase{"blackness", 1, FormCase::kNoSource, 0, GRectangleGraphic::kClassId, 0, GRect(), GRect()},
        FormCase{"whiteness", 1, FormCase::kNoSource, 0xFFFF, GRectangleGraphic::kClassId, 0xFFFF, GRect(),
                 GRect()}),
    zktest::NameByWhat());

// The colour a graphic's brush paints, as 0xRRGGBB; -1 without a colour.
int64_t BrushColour(const GCommandRef& ref) {
  // Expects a reference to a graphic that has a bundle; neither is checked here. A missing brush,
  // a paint that is no plain colour and a paint without a colour all end in -1, which no colour
  // can equal because the result is 64 bits wide.
  const GBrush* brush = static_cast<const GGraphic*>(ref.Get())->GetBundle()->GetBrush();
  const GPaint* paint = brush ? brush->GetPaint() : nullptr;
  if (!paint || !paint->IsKindOf(GColorPaint::kClassId)) return -1;
  const GColor* colour = static_cast<const GColorPaint*>(paint)->GetColor();
  if (!colour) return -1;
  const GRGBColor c = colour->ToRGBColor();
  return int64_t{c.GetRed()} << 16 | int64_t{c.GetGreen()} << 8 | c.GetBlue();
}

TEST_F(DeviceTransfers, BlacknessWithoutABrushPrintsBlack) {
  ASSERT_EQ(fixture_.Open(1), "");
  RECTL dst{10, 10, 20, 20};
  POINTL origin{0, 0};
  BRUSHOBJ* red = fixture_.SolidBrush(0xFF0000);
  // Blackness alone, blackness with a brush, and whiteness.
  ASSERT_TRUE(Device().BitBlt(nullptr, nullptr, nullptr, nullptr, &dst, nullptr, nullptr, nullptr, &origin, 0));
  ASSERT_TRUE(Device().BitBlt(nullptr, nullptr, nullptr, nullptr, &dst, nullptr, nullptr, red, &origin, 0));
  // 0xF0F0 copies the pattern, so this one is the brush painting in its own right.
  ASSERT_TRUE(Device().BitBlt(nullptr, nullptr, nullptr, nullptr, &dst, nullptr, nullptr, red, &origin, 0xF0F0));
  ASSERT_EQ(Device().graphics.size(), 3u);
  EXPECT_EQ(BrushColour(Device().graphics[0]), 0x000000);
  // Black stands in only when the caller gives no brush. With a brush the graphic carries that
  // brush, red here, even under operation 0.
  EXPECT_EQ(BrushColour(Device().graphics[1]), 0xFF0000);
  EXPECT_EQ(BrushColour(Device().graphics[2]), 0xFF0000);
}

// The converted source is kept for the page: the same surface drawn twice
// sends one image; the next page converts it again.
TEST_F(DeviceTransfers, ASourceIsConvertedOnceAPage) {
  ASSERT_EQ(fixture_.Open(1), "");
  SURFOBJ* src = Source(BMF_8BPP, 16, 16);
  RECTL dst{0, 0, 8, 8};
  // Two different parts of one surface, so the image must be shared even though the source
  // rectangles differ.
  POINTL top{0, 0}, bottom{0, 8};
  ASSERT_TRUE(Device().CopyBits(src, nullptr, nullptr, &dst, &top));
  ASSERT_TRUE(Device().CopyBits(src, nullptr, nullptr, &dst, &bottom));
  ASSERT_TRUE(Device().SendPage());
  ASSERT_TRUE(Device().StartPage(fixture_.Surface()));
  ASSERT_TRUE(Device().CopyBits(src, nullptr, nullptr, &dst, &top));
  ASSERT_EQ(Device().graphics.size(), 3u);
  // The graphics list still holds all three commands, and with them their bitmaps. The first image
  // thus stays alive, and a different address really means a new conversion.
  const GBitmapImp* images[3];
  for (int i = 0; i < 3; ++i) images[i] = As<GRasterGraphic>(Device().graphics[size_t(i)])->GetBitmap().GetImp();
  EXPECT_EQ(images[0], images[1]);
  EXPECT_NE(images[2], images[0]);
}

TEST_F(DeviceTransfers, AFailedSendFailsTheCallAndTheJob) {
  ASSERT_EQ(fixture_.Open(1), "");
  SURFOBJ* src = Source(BMF_8BPP, 4, 4);
  RECTL dst{0, 0, 4, 4};
  POINTL point{0, 0};
  // Makes the next send answer with code 6, which the device has to turn into a last error and a
  // failed document.
  Device().answer = 6;
  // Cleared first, so that an error left over from earlier calls cannot satisfy the checks below.
  SetLastError(0);
  EXPECT_EQ(Device().CopyBits(src, nullptr, nullptr, &dst, &point), FALSE);
  EXPECT_EQ(GetLastError(), GRenderDevice::LastErrorForCode(6));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(Device().GetDocumentState(), GRenderDevice::kStateFailed);
  // A failed job draws nothing more, and answers as done.
  Device().answer = 0;
  // Sending would succeed again by now, yet the failed state holds. The count stays at 1: the list
  // contains the command whose send failed, and nothing has been added since.
  EXPECT_EQ(Device().CopyBits(src, nullptr, nullptr, &dst, &point), TRUE);
  EXPECT_EQ(Device().graphics.size(), 1u);
}

// A page whose band bitmap cannot be made fails, with the engine's error,
// instead of going out blank as if printed.
TEST_F(DeviceTransfers, ABandBitmapThatCannotBeMadeFailsThePage) {
  ASSERT_EQ(fixture_.Open(2), "");
  struct NoBands : GBandTarget {
    BOOL DrawBand(SURFOBJ*, SURFOBJ*, CLIPOBJ*, XLATEOBJ*, RECTL*, POINTL*, POINTL*, BRUSHOBJ*, POINTL*,
                  ROP4) override {
      // Reached only if banding goes ahead without its bitmap, which is itself a failure of this
      // test.
      ADD_FAILURE() << "a band reached the device";
      return TRUE;
    }
  } target;
  GBandManager* bands = Device().GetBandManager();
  ASSERT_NE(bands, nullptr);
  // Four billion bytes a band: more than the engine hands out.
  bands->SetUp(nullptr, &target, SIZEL{100000, 40000}, BMF_24BPP, false);
  SetLastError(0);
  // Starts at 7 so that the -1 expected below can only have been written by the call.
  POINTL origin{7, 7};
  EXPECT_EQ(Device().StartBanding(&origin), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(origin.y, -1);
  EXPECT_EQ(Device().GetDocumentState(), GRenderDevice::kStateFailed);
}

// Rectangles that would read outside the source, or that lie beyond any
// page, draw nothing and answer as done.
TEST_F(DeviceTransfers, TransfersFromOutsideTheSourceDrawNothing) {
  ASSERT_EQ(fixture_.Open(1), "");
  SURFOBJ* src = Source(BMF_8BPP, 16, 16);
  RECTL dst{0, 0, 8, 8};
  // Runs 8 pixels past the right and bottom edges of the 16 by 16 source. The next rectangle is
  // mirrored, with left greater than right, and covers columns 8 to 23, so the check has to put
  // the edges in order first.
  RECTL beyond{8, 8, 24, 24};
  RECTL reversedBeyond{24, 0, 8, 8};
  RECTL far{0x7FFFFFF0, 0, 0x7FFFFFFF, 8};
  // Column 16 is the first one past the source, so not a single pixel overlaps.
  POINTL outside{16, 0};
  // Subtracting this from the destination's left edge 0 gives 0x7FFFFFFF, the largest LONG. Adding
  // the width of 8 to that would no longer fit in 32 bits.
  POINTL farPoint{-0x7FFFFFFF, 0};
  RWClearInputErrors();
  EXPECT_TRUE(Device().StretchBlt(src, nullptr, nullptr, nullptr, nullptr, nullptr, &dst, &beyond, nullptr, HALFTONE));
  EXPECT_TRUE(Device().StretchBlt(src, nullptr, nullptr, nullptr, nullptr, nullptr, &dst, &reversedBeyond, nullptr,
                                  HALFTONE));
  // Counted from the reset above and read before the remaining calls, so the 2 belongs to the two
  // stretches: each rectangle that leaves the source is noted as one input error.
  EXPECT_EQ(RWInputErrorCount(), 2u);
  EXPECT_TRUE(Device().CopyBits(src, nullptr, nullptr, &dst, &outside));
  EXPECT_TRUE(Device().CopyBits(src, nullptr, nullptr, &far, nullptr));
  EXPECT_TRUE(Device().BitBlt(src, nullptr, nullptr, nullptr, &dst, &farPoint, nullptr, nullptr, nullptr, 0xCCCC));
  EXPECT_TRUE(Device().graphics.empty());
}

struct GreyCase {
  const char* what;
  bool twoLevel;
  // Each pair is key first, then value. Keys a case does not list keep what opening the fixture
  // gave them.
  std::vector<std::pair<uint32_t, int16_t>> settings;  // of the document group
  bool grey;
};

class DeviceGreySources : public DeviceTransfers, public ::testing::WithParamInterface<GreyCase> {};

// Deep images become grey only for output that is not in colour, and only
// under the document settings that ask for it.
TEST_P(DeviceGreySources, FollowTheJobsSettings) {
  const GreyCase& c = GetParam();
  ASSERT_EQ(fixture_.Open(1, c.twoLevel), "");
  MPersistentObject* document = Device().SettingsGroup(362);
  ASSERT_NE(document, nullptr);
  for (const auto& [key, value] : c.settings) {
    // The group hands the removed attribute back to the caller, who has to delete it; deleting
    // null is harmless when the key was absent. Removing before adding keeps the key from being
    // present twice.
    delete document->RemoveByKey(key);
    // Takes the value first and the key second, the reverse of the pair. The group owns the new
    // attribute from here on. This has to happen before the image is drawn, as the conversion
    // follows the settings.
    document->Add(new GValueAttribute(value, key));
  }
  SURFOBJ* src = Source(BMF_24BPP, 8, 8);
  RECTL dst{0, 0, 8, 8};
  POINTL point{0, 0};
  ASSERT_TRUE(Device().CopyBits(src, nullptr, nullptr, &dst, &point));
  ASSERT_EQ(Device().graphics.size(), 1u);
  const GBitmap image = As<GRasterGraphic>(Device().graphics[0])->GetBitmap();
  // Grey images are stored with 8 bits a pixel and packed, the others keep the 24 bits of the
  // source uncompressed.
  EXPECT_EQ(image.GetStoredBitsPerPixel(), c.grey ? 8u : 24u);
  EXPECT_EQ(image.GetCompression(), c.grey ? GBitmapImp::kPacked : GBitmapImp::kNone);
}

// In two-level output either 279 or 710 is enough for grey, while 253 needs 245 along with it. The
// first case shows that 279 changes nothing when the output is not two-level, and the second that
// two-level output alone leaves the image in colour.
INSTANTIATE_TEST_SUITE_P(
    Settings, DeviceGreySources,
    ::testing::Values(GreyCase{"colour", false, {{279, 1}}, false},
                      GreyCase{"two levels", true, {{279, 0}, {253, 0}, {245, 0}, {710, 0}}, false},
                      GreyCase{"second paper", true, {{279, 1}}, true},
                      GreyCase{"duplex alone", true, {{253, 1}, {245, 0}}, false},
                      GreyCase{"duplex on the back", true, {{253, 1}, {245, 1}}, true},
                      GreyCase{"grey asked", true, {{710, 1}}, true}),
    zktest::NameByWhat());

}  // namespace rdblt_test
}  // namespace
