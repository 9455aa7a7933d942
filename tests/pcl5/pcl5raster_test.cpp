// The PCL 5 colour back end's raster output: images of each colour mode and
// depth decoded by the test-side reader back to the source pixels, the
// compression each width takes, the presentation command and palettes
// written once, transfer blocks of wide images, pattern bitmaps as user
// patterns, images that cannot be read whole, and bands sent in strips.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/gconfig.h"
#include "config/grayconv.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/palette.h"
#include "config/valattr.h"
#include "jobstream/bitmap.h"
#include "jobstream/bundle.h"
#include "jobstream/brush.h"
#include "jobstream/clip.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/graphic.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pen.h"
#include "jobstream/raster.h"
#include "jobstream/rasterop.h"
#include "jobstream/rpaint.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5color.h"
#include "pcl5/pcl5e.h"
#include "pcl5/pcl5raster.h"
#include "pcl5model.h"
#include "rw/rwerr.h"
#include "support/memchan.h"
#include "support/pcl5reader.h"
#include "support/pclraster.h"

namespace {
namespace pcl5raster_test {

using Rows = zktest::PclRows;

enum class Mode { kColour, kGrey, kMonochrome };

class RasterPcl5e : public GPcl5e {
 public:
  using GPcl5e::colorServices_;
};

struct Job {
  zktest::MemoryProvider provider;
  RasterPcl5e* pcl = new RasterPcl5e;
  GCountedPtr hold{pcl};
  std::string bytes;

  explicit Job(Mode mode = Mode::kColour, int16_t resolution = 600) {
    pcl->SetConfiguration(zktest::Pcl5Configuration());
    GState* document = zktest::Pcl5DocumentState(0, resolution);
    document->Add(new GValueAttribute(mode == Mode::kColour ? 0 : mode == Mode::kGrey ? 1 : 3, 296));
    GCommandRef started(
        pcl->ProcessCommand(new GDocumentStart(u"doc", u"out", nullptr, document, 0)));
    pcl->colorServices_ = 0;  // grey mode without the grey command
    zktest::Pcl5Page page;
    GCommandRef result(pcl->ProcessCommand(new GPageStart(zktest::Pcl5PageState(page), 0)));
    Take();
  }
  std::string Take() {
    pcl->Flush();
    std::string out = provider.log->bytes;
    provider.log->bytes.clear();
    return out;
  }
  // Draws the whole bitmap at (left, top), its own size unless given.
  uint16_t Draw(const GBitmap& bitmap, int16_t left = 300, int16_t top = 400, int32_t width = 0,
                int32_t height = 0) {
    const GRect b = bitmap.GetBounds();
    const GRect source(0, 0, static_cast<int16_t>(b.Width()), static_cast<int16_t>(b.Height()));
    const GRect destination(left, top, static_cast<int16_t>(left + (width ? width : b.Width())),
                            static_cast<int16_t>(top + (height ? height : b.Height())));
    GRasterGraphic graphic(bitmap, nullptr, source, destination, GBitmap());
    return pcl->HandleRaster(&graphic);
  }
  // The whole bitmap at (0, 400) at its own size, past any page area.
  uint16_t Write(const GBitmap& bitmap) {
    GPcl5eRasterRequest request;
    request.bitmap = bitmap;
    const GRect b = bitmap.GetBounds();
    request.source = GRect(0, 0, static_cast<int16_t>(b.Width()), static_cast<int16_t>(b.Height()));
    request.destination = GRect(0, 400, request.source.right, static_cast<int16_t>(400 + b.Height()));
    return pcl->WriteRasterImage(request);
  }
  // What was written since the last Take, read back.
  zktest::PclRaster Read() {
    bytes += Take();
    reading = zktest::ReadPcl(bytes);
    EXPECT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
    zktest::PclRaster raster = zktest::DecodeRaster(reading);
    EXPECT_EQ(raster.error, "");
    return raster;
  }
  zktest::PclReading reading;
};

std::vector<const GColor*> Colours(const std::vector<GRGBColor>& colours) {
  std::vector<const GColor*> out;
  for (const GRGBColor& c : colours) out.push_back(&c);
  return out;
}

// A top-down bitmap over rows of bytes, rows aligned to one byte.
GBitmap MakeBitmap(int32_t width, int32_t bits, const Rows& rows,
                   const std::vector<GRGBColor>& palette = {}) {
  GBitmapDescription d;
  const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
  d.ownsData = 1;
  d.dataSize = static_cast<uint32_t>(rowBytes * rows.size());
  d.data = new uint8_t[d.dataSize]();
  for (size_t r = 0; r < rows.size(); ++r) {
    std::copy(rows[r].begin(), rows[r].begin() + std::min(rows[r].size(), rowBytes), d.data + r * rowBytes);
  }
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(rows.size()));
  d.bitsPerPixel = static_cast<uint32_t>(bits);
  if (!palette.empty()) d.palette = new GPaletteTable(Colours(palette));
  return GBitmap(d);
}

uint8_t Pseudo(uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return static_cast<uint8_t>(state >> 16);
}

// Rows with runs, repeats and noise, so every method has something to do.
Rows Picture(size_t rowBytes, size_t height, uint32_t seed) {
  Rows rows(height, std::vector<uint8_t>(rowBytes));
  for (size_t r = 0; r < height; ++r) {
    for (size_t i = 0; i < rowBytes; ++i) {
      rows[r][i] = r % 3 == 1 ? rows[r - 1][i] : i % 37 < 20 ? uint8_t(r * 7) : Pseudo(seed);
    }
  }
  return rows;
}

// The colour of each pixel of decoded rows through the palette in use.
std::vector<GRGBColor> Pixels(const zktest::PclRaster& raster, const zktest::PclRasterImage& image) {
  std::vector<GRGBColor> out;
  const int32_t bits = zktest::PclPaletteBits(image.palette);
  for (const auto& row : image.rows) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (bits == 24) {
        out.emplace_back(row[3 * x], row[3 * x + 1], row[3 * x + 2], 0);
        continue;
      }
      const int32_t bit = x * bits;
      const int32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
      const auto palette = raster.palettes.find(image.palette);
      const auto entry = palette == raster.palettes.end() ? decltype(palette->second.end()){}
                                                          : palette->second.find(index);
      if (palette == raster.palettes.end() || entry == palette->second.end()) {
        out.emplace_back(1, 2, 3, 0);  // never programmed
      } else {
        out.emplace_back(entry->second[0], entry->second[1], entry->second[2], 0);
      }
    }
  }
  return out;
}

// A command written as text ("*r3A", or "*tH" for any value).
bool Wrote(const zktest::PclReading& reading, const std::string& text) {
  for (const zktest::PclCommand& command : reading.commands) {
    const std::string full =
        std::string(1, command.parameterized) + command.group + command.value + command.parameter;
    if (command.Name() == text || full == text) return true;
  }
  return false;
}

std::string Describe(const GRGBColor& c) {
  return std::to_string(c.GetRed()) + "," + std::to_string(c.GetGreen()) + "," +
         std::to_string(c.GetBlue());
}

void ExpectPixels(const std::vector<GRGBColor>& got, const std::vector<GRGBColor>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(Describe(got[i]), Describe(want[i])) << "pixel " << i;
  }
}

const std::vector<GRGBColor> kSixteen = [] {
  std::vector<GRGBColor> out;
  for (int i = 0; i < 16; ++i) out.emplace_back(uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5), 0);
  return out;
}();

// ------------------------------------------------------- images by mode

struct ModeCase {
  const char* name;
  Mode mode;
  int32_t bits;
  int32_t palette;  // expected palette in use
  int32_t method;
};

class RasterModes : public testing::TestWithParam<ModeCase> {};

TEST_P(RasterModes, DecodeToTheSourcePixels) {
  const ModeCase& c = GetParam();
  Job job(c.mode);
  const int32_t width = 53;
  const size_t rowBytes = (size_t(width) * size_t(c.bits) + 7) / 8;
  Rows rows = Picture(rowBytes, 9, 7);
  std::vector<GRGBColor> palette;
  if (c.bits == 1) palette = {GRGBColor(0, 0, 0, 0), GRGBColor(255, 255, 255, 0)};
  if (c.bits == 4) palette = kSixteen;
  if (c.bits == 8) {
    for (int i = 0; i < 256; ++i) palette.emplace_back(uint8_t(i), uint8_t(i ^ 0x5A), uint8_t(255 - i), 0);
  }
  const GBitmap bitmap = MakeBitmap(width, c.bits, rows, palette);
  ASSERT_EQ(job.Draw(bitmap), 0);
  const zktest::PclRaster raster = job.Read();
  ASSERT_EQ(raster.images.size(), 1u);
  const zktest::PclRasterImage& image = raster.images[0];
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.palette, c.palette);
  EXPECT_EQ(image.method, c.method);
  ASSERT_EQ(image.rows.size(), rows.size());

  // What each source pixel should look like on the page.
  std::vector<GRGBColor> want;
  const GGrayConversion& gray = job.pcl->GetColorState().gray;
  for (const auto& row : rows) {
    for (int32_t x = 0; x < width; ++x) {
      GRGBColor colour;
      if (c.bits == 24) {
        colour = GRGBColor(row[3 * x + 2], row[3 * x + 1], row[3 * x], 0);
      } else {
        const int32_t bit = x * c.bits;
        colour = palette[(row[bit / 8] >> (8 - c.bits - bit % 8)) & ((1 << c.bits) - 1)];
      }
      if (c.mode == Mode::kGrey) {
        const auto g = static_cast<uint8_t>(gray.Gray(colour.GetRed(), colour.GetGreen(), colour.GetBlue()));
        colour = GRGBColor(g, g, g, 0);
      }
      if (c.mode == Mode::kMonochrome) {
        // One bit a pixel, set for ink: black sources are solid.
        colour = colour.GetRed() == 0 ? GRGBColor(0, 0, 0, 0) : GRGBColor(255, 255, 255, 0);
      }
      want.push_back(colour);
    }
  }
  if (c.mode == Mode::kMonochrome) {
    // No palette: a set bit is ink. Black is always ink; white only under
    // the dither cells whose threshold is 0 (one in 64 of the model's).
    size_t whites = 0;
    size_t whiteInk = 0;
    for (size_t r = 0; r < image.rows.size(); ++r) {
      for (int32_t x = 0; x < width; ++x) {
        const bool ink = (image.rows[r][size_t(x / 8)] >> (7 - x % 8)) & 1;
        if (want[r * size_t(width) + size_t(x)].GetRed() == 0) {
          ASSERT_TRUE(ink) << r << " " << x;
        } else {
          ++whites;
          whiteInk += ink ? 1 : 0;
        }
      }
    }
    EXPECT_GT(whites, 0u);
    EXPECT_LE(whiteInk * 8, whites);
  } else {
    ExpectPixels(Pixels(raster, image), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pcl5Raster, RasterModes,
    testing::Values(ModeCase{"Colour24", Mode::kColour, 24, 3, 5},
                    ModeCase{"Colour8", Mode::kColour, 8, 6, 5},
                    ModeCase{"Colour4", Mode::kColour, 4, 5, 5},
                    ModeCase{"Colour1", Mode::kColour, 1, 4, 5},
                    ModeCase{"Grey24", Mode::kGrey, 24, 6, 5},
                    ModeCase{"Grey4", Mode::kGrey, 4, 5, 5},
                    ModeCase{"Monochrome1", Mode::kMonochrome, 1, 0, 2}),
    [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// --------------------------------------------------- compression by width

struct WidthCase {
  int32_t bits;
  int32_t width;
  int32_t method;
  Mode mode = Mode::kColour;
};

class RasterWidths : public testing::TestWithParam<WidthCase> {};

// Rows wider than a transfer block go out whole, and every image, however
// wide, decodes back to its rows (a grey job's to their grey levels). The
// method follows the width of the rows sent: a grey job sends colour
// pixels as one byte each.
TEST_P(RasterWidths, ChooseTheMethodAndKeepEveryRow) {
  const WidthCase& c = GetParam();
  Job job(c.mode);
  const size_t rowBytes = (size_t(c.width) * size_t(c.bits) + 7) / 8;
  const Rows rows = Picture(rowBytes, 4, 11);
  std::vector<GRGBColor> palette;
  if (c.bits == 8) {
    for (int i = 0; i < 256; ++i) palette.emplace_back(uint8_t(i), 0, 0, 0);
  }
  ASSERT_EQ(job.Write(MakeBitmap(c.width, c.bits, rows, palette)), 0);
  const zktest::PclRaster raster = job.Read();
  ASSERT_EQ(raster.images.size(), 1u);
  EXPECT_EQ(raster.images[0].method, c.method);
  ASSERT_EQ(raster.images[0].rows.size(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    Rows::value_type want = rows[r];
    if (c.bits == 24) {
      for (size_t i = 0; i + 2 < want.size(); i += 3) std::swap(want[i], want[i + 2]);
    }
    if (c.mode == Mode::kGrey) {
      const GGrayConversion& gray = job.pcl->GetColorState().gray;
      Rows::value_type levels;
      for (size_t i = 0; i + 2 < want.size(); i += 3) {
        levels.push_back(static_cast<uint8_t>(gray.Gray(want[i], want[i + 1], want[i + 2])));
      }
      want = levels;
    }
    EXPECT_EQ(raster.images[0].rows[r], want) << "row " << r;
  }
  for (const zktest::PclCommand& command : job.reading.commands) {
    if (command.Name() == "*bW") {
      EXPECT_EQ(size_t(command.Integer()), command.data.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pcl5Raster, RasterWidths,
                         testing::Values(WidthCase{8, 10836, 5}, WidthCase{8, 10837, 3},
                                         WidthCase{24, 3612, 5}, WidthCase{24, 3613, 3},
                                         // 3700 x 24 wraps in 16 bits to a narrow row.
                                         WidthCase{24, 3700, 3},
                                         // A row of 36000 bytes: wider than a block.
                                         WidthCase{24, 12000, 3}, WidthCase{1, 9000, 5},
                                         // Grey rows of colour pixels: a byte a pixel.
                                         WidthCase{24, 10836, 5, Mode::kGrey},
                                         WidthCase{24, 10837, 3, Mode::kGrey}));

TEST(Pcl5Raster, RasterGraphicsModeTakesTheWideRowMethods) {
  for (const int32_t bits : {1, 8}) {
    Job job;
    job.pcl->SetRasterGraphicsMode(true);
    ASSERT_EQ(job.Draw(MakeBitmap(16, bits, Picture(16, 3, 5),
                                  bits == 1 ? std::vector<GRGBColor>{GRGBColor(0, 0, 0, 0),
                                                                      GRGBColor(255, 255, 255, 0)}
                                            : std::vector<GRGBColor>{})),
              0);
    const zktest::PclRaster raster = job.Read();
    ASSERT_EQ(raster.images.size(), 1u);
    EXPECT_EQ(raster.images[0].method, bits == 1 ? 2 : 3) << bits;
  }
}

// Blocks of adaptive data stay under the block limit, each standing alone.
TEST(Pcl5Raster, AdaptiveBlocksStayUnderTheLimit) {
  Job job;
  const Rows rows = Picture(3000, 40, 3);  // 1000 pixels of 24 bits
  ASSERT_EQ(job.Draw(MakeBitmap(1000, 24, rows)), 0);
  const zktest::PclRaster raster = job.Read();
  ASSERT_EQ(raster.images.size(), 1u);
  EXPECT_GT(raster.images[0].blocks, 1);
  EXPECT_EQ(raster.images[0].rows.size(), rows.size());
  for (const zktest::PclCommand& command : job.reading.commands) {
    if (command.Name() == "*bW") {
      EXPECT_LT(command.data.size(), size_t(GPcl5e::kRasterBlockLimit));
    }
  }
}

// ------------------------------------------- presentation, palettes, start

TEST(Pcl5Raster, PresentationIsWrittenOnceAfterAReset) {
  Job job;
  const GBitmap bitmap = MakeBitmap(8, 24, Picture(24, 2, 1));
  ASSERT_EQ(job.Draw(bitmap), 0);
  ASSERT_EQ(job.Draw(bitmap, 300, 500), 0);
  EXPECT_EQ(job.Read().presentations, 1);
  EXPECT_EQ(job.pcl->GetRasterPresentation(), 0);
  job.pcl->Reset();
  EXPECT_EQ(job.pcl->GetRasterPresentation(), -1);
}

TEST(Pcl5Raster, PaletteIsProgrammedOncePerImageKind) {
  Job job;
  std::vector<GRGBColor> grey;
  for (int i = 0; i < 256; ++i) grey.emplace_back(uint8_t(i), uint8_t(i), 0, 0);
  const GBitmap eight = MakeBitmap(8, 8, Picture(8, 2, 1), grey);
  const GBitmap four = MakeBitmap(8, 4, Picture(4, 2, 1), kSixteen);
  ASSERT_EQ(job.Draw(eight), 0);
  ASSERT_EQ(job.Draw(four), 0);
  ASSERT_EQ(job.Draw(eight, 300, 600), 0);
  ASSERT_EQ(job.Draw(four, 300, 700), 0);
  zktest::PclRaster raster = job.Read();
  EXPECT_EQ(raster.entriesProgrammed, 256 + 16);
  ASSERT_EQ(raster.images.size(), 4u);
  ExpectPixels(Pixels(raster, raster.images[2]), Pixels(raster, raster.images[0]));

  // Another palette of the same kind is programmed; a new page's palettes
  // hold nothing.
  std::vector<GRGBColor> other = kSixteen;
  other[3] = GRGBColor(1, 2, 3, 0);
  ASSERT_EQ(job.Draw(MakeBitmap(8, 4, Picture(4, 2, 1), other)), 0);
  raster = job.Read();
  EXPECT_EQ(raster.entriesProgrammed, 256 + 16 + 16);
  GCommandRef end(job.pcl->ProcessCommand(new GPageEnd(new GState(256), 0)));
  zktest::Pcl5Page next;
  next.deviceName = "glossy";
  GCommandRef start(job.pcl->ProcessCommand(new GPageStart(zktest::Pcl5PageState(next), 0)));
  ASSERT_EQ(job.Draw(eight), 0);
  EXPECT_EQ(job.Read().entriesProgrammed, 256 + 16 + 16 + 256);
}

// 8-bit rows without a table are grey levels a grey job made already (its
// bands): colour mode 0 gives each its own level, whatever the job's grey
// conversion would make of the grey of that level; a table of the same
// greys goes through the conversion, and colour mode 1 keeps the ramp.
TEST(Pcl5Raster, GreyLevelsWithoutATableKeepTheirLevel) {
  std::vector<uint8_t> block(GGrayConversion::kTableBytes);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(255 - i % 256);
  GGrayConversion inverting;
  ASSERT_EQ(inverting.Choose(GGrayConversion::kTables, block.data(), static_cast<uint32_t>(block.size())),
            GGrayConversion::kTables);
  std::vector<GRGBColor> greys;
  for (int i = 0; i < 256; ++i) greys.emplace_back(uint8_t(i), uint8_t(i), uint8_t(i), 255);
  std::vector<const GColor*> entries;
  for (const GRGBColor& c : greys) entries.push_back(&c);
  const GPaletteTable table(entries);
  uint8_t levels[3 * 256], tabled[3 * 256], colour[3 * 256];
  ASSERT_EQ(PaletteEntries(nullptr, 8, 0, inverting, levels), 256);
  ASSERT_EQ(PaletteEntries(&table, 8, 0, inverting, tabled), 256);
  ASSERT_EQ(PaletteEntries(nullptr, 8, 1, inverting, colour), 256);
  int converted = 0;
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(levels[3 * i + k], i);
      EXPECT_EQ(colour[3 * i + k], i);
      EXPECT_EQ(tabled[3 * i + k], inverting.Gray(i, i, i) & 0xFF);
    }
    converted += tabled[3 * i] != i;
  }
  EXPECT_GT(converted, 0);
}

TEST(Pcl5Raster, StartCommandsTellWhoScales) {
  struct Case {
    Mode mode;
    int32_t width;  // destination; the source is 10 x 10
    std::vector<std::string> want;
    std::vector<std::string> absent;
  } cases[] = {
      // Enlarged: the printer scales.
      {Mode::kColour, 20, {"*tH", "*tV", "*rS", "*rT", "*r3A"}, {"*r1A"}},
      // Shrunk here to 5 x 5, placed by the printer at that size.
      {Mode::kColour, 5, {"*r5S", "*r5T", "*r3A", "*tH"}, {"*r1A", "*r10S"}},
      // Enlarged into a clip that cuts a source pixel: scaled and cropped
      // here.
      {Mode::kColour, -20, {"*r11S", "*r20T", "*r1A"}, {"*tH", "*r3A"}},
      // Monochrome: scaled here, width only.
      {Mode::kMonochrome, 20, {"*rS", "*r1A", "*b2M"}, {"*rT", "*tH"}},
  };
  for (const Case& c : cases) {
    Job job(c.mode);
    if (c.width < 0) {
      GState* bundle = job.pcl->GetState(GGraphicBundle::kKey);
      ASSERT_NE(bundle, nullptr);
      bundle->Add(new GClipToSingleRectangle(GRect(300, 400, 311, 500), GClip::kInside,
                                             GClip::kWinding, GGraphicBundle::kClipKey));
    }
    const int32_t side = c.width < 0 ? -c.width : c.width;
    ASSERT_EQ(job.Draw(MakeBitmap(10, 8, Picture(10, 10, 2)), 300, 400, side, side), 0);
    job.Read();
    for (const std::string& w : c.want) EXPECT_TRUE(Wrote(job.reading, w)) << w;
    for (const std::string& a : c.absent) EXPECT_FALSE(Wrote(job.reading, a)) << a;
  }
}

// The cursor goes to the destination, less the printable origin; the
// printer is told the destination's size in decipoints when it scales.
TEST(Pcl5Raster, PlacesAndSizesTheImage) {
  Job job;
  ASSERT_EQ(job.Draw(MakeBitmap(10, 8, Picture(10, 10, 2)), 300, 400, 60, 120), 0);
  job.Read();
  const GMedia* medium = job.pcl->PageMedium();
  ASSERT_NE(medium, nullptr);
  ASSERT_FALSE(job.reading.current.cursor.empty());
  const zktest::PclPoint at = job.reading.current.cursor.back();
  // Positions are relative to the printable area: the logical page begins
  // at its left edge, and rows count from the top of the page.
  EXPECT_EQ(at.x, 300);
  EXPECT_EQ(at.y, 400 + medium->GetPrintableOrigin()->y);
  std::string h, v;
  for (const auto& command : job.reading.commands) {
    if (command.Name() == "*tH") h = command.value;
    if (command.Name() == "*tV") v = command.value;
  }
  EXPECT_EQ(h, "72.0");   // 60 dots at 600 dpi
  EXPECT_EQ(v, "144.0");
}

// A pre-scaled image of twice its destination's dots (small text over a
// draft page's band) goes unscaled at twice the page's raster resolution,
// at the destination's place, in every colour mode; the page's resolution
// holds again after it. An image of the destination's size goes as before.
TEST(Pcl5Raster, AFinerImageGoesAtItsOwnResolution) {
  for (const Mode mode : {Mode::kColour, Mode::kGrey, Mode::kMonochrome}) {
    zktest::PclRasterImage unscaled;
    for (const int32_t fineness : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", fineness " << fineness);
      Job job(mode, 300);
      GPreScaledRasterGraphic image(MakeBitmap(40, 24, Picture(120, 20, 3)), nullptr, GRect(0, 0, 40, 20),
                                    GRect(300, 400, static_cast<int16_t>(300 + 40 / fineness),
                                          static_cast<int16_t>(400 + 20 / fineness)),
                                    GBitmap());
      ASSERT_EQ(image.Fineness(), fineness);
      ASSERT_EQ(job.pcl->HandleRaster(&image), 0);
      const zktest::PclRaster raster = job.Read();
      ASSERT_EQ(raster.images.size(), 1u);
      const zktest::PclRasterImage& sent = raster.images[0];
      EXPECT_EQ(sent.width, 40);
      EXPECT_EQ(sent.rows.size(), 20u);
      EXPECT_EQ(sent.resolution, fineness == 2 ? 600 : 0);
      EXPECT_EQ(raster.resolution, fineness == 2 ? 300 : 0);
      if (fineness == 1) {
        unscaled = sent;
      } else {
        EXPECT_EQ(sent.x, unscaled.x);
        EXPECT_EQ(sent.y, unscaled.y);
      }
    }
  }
}

// The image's place follows the page's transform; without one it keeps the
// printable origin, as the GL/2 picture frame does.
TEST(Pcl5Raster, ImagesArePlacedByTheTransformOrThePrintableOrigin) {
  struct Case {
    const char* what;
    bool transform;
    int16_t dx, dy;  // the transform's offset from the printable origin
  };
  const Case cases[] = {
      {"none", false, 0, 0},
      {"at the origin", true, 0, 0},
      {"moved", true, 50, 20},
      {"at the sheet's corner", true, -150, -120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job;
    const GMedia* medium = job.pcl->PageMedium();
    ASSERT_NE(medium, nullptr);
    const int16_t ox = medium->GetPrintableOrigin()->x, oy = medium->GetPrintableOrigin()->y;
    ASSERT_EQ(ox, 150);
    ASSERT_EQ(oy, 120);
    if (c.transform) {
      GState* bundle = job.pcl->GetState(GGraphicBundle::kKey);
      ASSERT_NE(bundle, nullptr);
      bundle->Add(new GTransformAttribute(0, static_cast<int16_t>(ox + c.dx), static_cast<int16_t>(oy + c.dy),
                                          1.0f, 1.0f));
    }
    const zktest::PclRows rows = Picture(10, 10, 2);
    ASSERT_EQ(job.Draw(MakeBitmap(10, 8, rows), 300, 400), 0);
    const zktest::PclRaster raster = job.Read();
    ASSERT_EQ(raster.images.size(), 1u);
    // The logical page begins at the printable origin's x; rows count from
    // the top of the sheet.
    EXPECT_EQ(raster.images[0].x, 300 + c.dx);
    EXPECT_EQ(raster.images[0].y, oy + 400 + c.dy);
    EXPECT_EQ(raster.images[0].rows.size(), 10u);
  }
}

// A page printed at twice its size reaches the sheet's printable right edge
// at half the distance: a picture there shows up to that edge, its place
// scaled about the sheet's corner with the rest of the page.
TEST(Pcl5Raster, ImagesOfAnEnlargedPageShowUpToTheSheetsEdge) {
  Job job;
  const GMedia* medium = job.pcl->PageMedium();
  ASSERT_NE(medium, nullptr);
  const int32_t ox = medium->GetPrintableOrigin()->x, oy = medium->GetPrintableOrigin()->y;
  const int32_t ew = medium->GetPrintableExtent()->x;
  GState* bundle = job.pcl->GetState(GGraphicBundle::kKey);
  ASSERT_NE(bundle, nullptr);
  bundle->Add(new GTransformAttribute(0, static_cast<int16_t>(2 * ox), static_cast<int16_t>(2 * oy), 2.0f, 2.0f));
  // The sheet's printable area ends at this x of the page.
  const int32_t edge = (ox + ew - 2 * ox) / 2;
  const auto left = static_cast<int16_t>(edge - 10);
  ASSERT_EQ(job.Draw(MakeBitmap(20, 8, Picture(20, 10, 2)), left, 400), 0);
  const zktest::PclRaster raster = job.Read();
  ASSERT_EQ(raster.images.size(), 1u);
  EXPECT_EQ(raster.images[0].x, 2 * ox + 2 * left - ox);
  EXPECT_EQ(raster.images[0].y, 2 * oy + 2 * 400);
}

// ---------------------------------------------------------- clips

TEST(Pcl5Raster, SeveralClipRectanglesDrawThePiecesOnce) {
  Job job;
  GRectList list;
  list.Append(GRect(300, 400, 310, 420));
  list.Append(GRect(310, 400, 320, 420));
  GState* bundle = job.pcl->GetState(GGraphicBundle::kKey);
  ASSERT_NE(bundle, nullptr);
  bundle->Add(new GClipToRectangle(list, GClip::kInside, GClip::kWinding, GGraphicBundle::kClipKey));
  const Rows rows = Picture(60, 20, 9);  // 20 x 20 at 24 bits
  ASSERT_EQ(job.Draw(MakeBitmap(20, 24, rows)), 0);
  const zktest::PclRaster raster = job.Read();
  ASSERT_EQ(raster.images.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& image = raster.images[i];
    EXPECT_EQ(image.width, 10);
    ASSERT_EQ(image.rows.size(), 20u);
    for (size_t r = 0; r < 20; ++r) {
      for (int x = 0; x < 10; ++x) {
        const size_t sx = i * 10 + size_t(x);
        ASSERT_EQ(image.rows[r][3 * x], rows[r][3 * sx + 2]) << i << " " << r << " " << x;
      }
    }
  }
}

// ---------------------------------------------------------- patterns

TEST(Pcl5Raster, PatternPaintsBecomeUserPatterns) {
  const Rows hatch = {{0x00}, {0x00}, {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF}, {0xFF}};
  const std::vector<GRGBColor> two = {GRGBColor(200, 0, 0, 0), GRGBColor(255, 255, 255, 0)};
  struct Case {
    Mode mode;
    bool hatch;
    int32_t format;
    int32_t side;
    float pageScale;  // a layout transform's, 1 without one
  } cases[] = {
      {Mode::kColour, false, 1, 8, 1.0f},
      {Mode::kColour, true, 1, 16, 1.0f},   // hatches are enlarged 600 / 300 times
      {Mode::kMonochrome, true, 20, 32, 1.0f},
      // A page laid out at another size takes its patterns along, in whole
      // multiples of the cell.
      {Mode::kColour, true, 1, 32, 2.0f},
      {Mode::kColour, true, 1, 8, 0.5f},
      {Mode::kColour, false, 1, 8, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageScale);
    Job job(c.mode);
    if (c.pageScale != 1.0f) {
      GState* bundle = job.pcl->GetState(GGraphicBundle::kKey);
      ASSERT_NE(bundle, nullptr);
      bundle->Add(new GTransformAttribute(0, 150, 120, c.pageScale, c.pageScale));
    }
    GRasterPaint paint(MakeBitmap(8, 1, hatch, two), c.hatch, false);
    ASSERT_EQ(job.pcl->SetBrushPattern(&paint), 0);
    const int32_t id = job.pcl->GetUserPatternId();
    EXPECT_NE(id, 0);
    const zktest::PclRaster raster = job.Read();
    // A colour tile is followed by its one-colour layers (below).
    ASSERT_EQ(raster.patterns.size(), c.mode == Mode::kColour && !c.hatch ? 2u : 1u);
    const zktest::PclPattern& p = raster.patterns[0];
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.width, c.side);
    EXPECT_EQ(p.height, c.side);
    ASSERT_EQ(p.rows.size(), size_t(c.side));
    if (c.mode == Mode::kColour) {
      const int32_t scale = c.side / 8;
      for (int32_t r = 0; r < c.side; ++r) {
        for (int32_t x = 0; x < c.side; ++x) {
          const int want = (hatch[size_t(r / scale)][0] >> (7 - x / scale)) & 1;
          ASSERT_EQ((p.rows[size_t(r)][size_t(x / 8)] >> (7 - x % 8)) & 1, want) << r << " " << x;
        }
      }
      // The pattern's palette holds the paint's colours.
      EXPECT_EQ(raster.palettes.at(7).at(0), (std::vector<uint8_t>{200, 0, 0}));
      EXPECT_EQ(raster.images.size(), 0u);
    }
  }
}

// Scan lines, which no graphic class of this layer dispatches.
template <uint16_t (GPeripheral::*Handler)(GCommand*)>
class HandlerShape : public GEllipseGraphic {
 public:
  using GEllipseGraphic::GEllipseGraphic;
  uint16_t DispatchTo(GPeripheral* peripheral) override { return (peripheral->*Handler)(this); }
};
using ScanLineShape = HandlerShape<&GPeripheral::HandleScanLine>;
using BeginScanShape = HandlerShape<&GPeripheral::HandleBeginScan>;
using EndScanShape = HandlerShape<&GPeripheral::HandleEndScan>;

// A colour pattern prints a dot to 1/300 inch; a tile's dot is a device
// dot. At 600 dpi an area is filled with the tile's background colour and
// then with each other colour through a one-bit pattern at 600 dpi, white
// transparent. The fills are replayed here on one tile of cells, as the
// printer paints them, and must give the tile's colours.
struct TileCase {
  const char* name;
  Mode mode = Mode::kColour;
  int16_t resolution = 600;
  int32_t bits = 1;
  std::vector<GRGBColor> palette;
  Rows rows;  // 8 x 8
  bool hatch = false;
  enum Shape { kRectangle, kPolygon, kScanLine } shape = kRectangle;
  int32_t rop = 240;
  size_t fills;  // 1: drawn with the colour pattern as it is
};

Rows Nibbles(const std::vector<std::string>& lines) {
  Rows rows;
  for (const std::string& line : lines) {
    std::vector<uint8_t> row;
    for (size_t i = 0; i < line.size(); i += 2) {
      row.push_back(static_cast<uint8_t>((line[i] - '0') << 4 | (line[i + 1] - '0')));
    }
    rows.push_back(row);
  }
  return rows;
}

const Rows kTwoColourTile = {{0xE0}, {0xE1}, {0xB3}, {0x1F}, {0x0E}, {0x1E}, {0x3B}, {0xF1}};
const Rows kThreeColourTile = Nibbles({"00112200", "01122001", "11220011", "12200112", "22001122",
                                      "20011220", "00112200", "01122001"});
const std::vector<GRGBColor> kRedYellow = {GRGBColor(250, 220, 60, 0), GRGBColor(200, 40, 40, 0)};
const std::vector<GRGBColor> kRedWhite = {GRGBColor(255, 255, 255, 0), GRGBColor(200, 40, 40, 0)};
const std::vector<GRGBColor> kThree = {GRGBColor(10, 120, 200, 0), GRGBColor(250, 220, 60, 0),
                                       GRGBColor(30, 160, 70, 0)};

std::vector<GRGBColor> ManyColours() {
  std::vector<GRGBColor> out;
  for (int i = 0; i < 20; ++i) out.emplace_back(uint8_t(i * 12), uint8_t(100 + i), uint8_t(255 - i * 7), 0);
  return out;
}

Rows EightBitRamp() {
  Rows rows;
  for (uint8_t r = 0; r < 8; ++r) {
    std::vector<uint8_t> row;
    for (uint8_t x = 0; x < 8; ++x) row.push_back(static_cast<uint8_t>((r * 8 + x) % 20));
    rows.push_back(row);
  }
  return rows;
}

TEST(Pcl5Raster, ColourTilesFillLayerByLayerAtTheDeviceResolution) {
  const TileCase cases[] = {
      {.name = "two colours", .palette = kRedYellow, .rows = kTwoColourTile, .fills = 2},
      {.name = "white is the background", .palette = kRedWhite, .rows = kTwoColourTile, .fills = 2},
      {.name = "three colours, a polygon", .bits = 4, .palette = kThree, .rows = kThreeColourTile,
       .shape = TileCase::kPolygon, .fills = 3},
      {.name = "a scan line", .palette = kRedYellow, .rows = kTwoColourTile, .shape = TileCase::kScanLine,
       .fills = 2},
      {.name = "grey", .mode = Mode::kGrey, .bits = 4, .palette = kThree, .rows = kThreeColourTile, .fills = 3},
      // What a colour pattern prints right, or cannot be layered.
      {.name = "300 dpi", .resolution = 300, .palette = kRedYellow, .rows = kTwoColourTile, .fills = 1},
      {.name = "hatch", .palette = kRedYellow, .rows = kTwoColourTile, .hatch = true, .fills = 1},
      {.name = "mixed by the operation", .palette = kRedYellow, .rows = kTwoColourTile, .rop = 0x5A, .fills = 1},
      {.name = "twenty colours", .bits = 8, .palette = ManyColours(), .rows = EightBitRamp(), .fills = 1},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(c.mode, c.resolution);
    if (c.rop != 240) {
      GRasterOperation rop(static_cast<uint16_t>(c.rop), GRasterOperation::kTernary);
      job.pcl->HandleRasterOperation(&rop);
    }
    auto* bundle = new GGraphicBundle;
    bundle->SetPen(new GNoPen);
    bundle->SetBrush(new GBrush(new GRasterPaint(MakeBitmap(8, c.bits, c.rows, c.palette), c.hatch, false)));
    static const GShortPoint points[] = {{100, 100}, {400, 100}, {250, 400}};
    static const GShortPoint span[] = {{0, 150}, {100, 400}};  // row 150, one span
    if (c.shape == TileCase::kScanLine) {
      GCountedPtr holdBundle(bundle);
      GCommandRef begun(job.pcl->ProcessCommand(new BeginScanShape(GRect(), 0, bundle)));
      auto* line = new ScanLineShape(GRect(), 0, bundle);
      line->SetPoints(GPointArray(span, 2));
      GCommandRef drawn(job.pcl->ProcessCommand(line));
      GCommandRef ended(job.pcl->ProcessCommand(new EndScanShape(GRect(), 0, bundle)));
    } else if (c.shape == TileCase::kPolygon) {
      GCommandRef drawn(job.pcl->ProcessCommand(new GPolygonGraphic(GPointArray(points, 3), bundle)));
    } else {
      GCommandRef drawn(job.pcl->ProcessCommand(new GRectangleGraphic(GRect(100, 100, 400, 300), bundle)));
    }
    const zktest::PclRaster raster = job.Read();
    std::map<int32_t, const zktest::PclPattern*> patterns;
    for (const zktest::PclPattern& p : raster.patterns) patterns[p.id] = &p;

    // Replay the fills on one tile.
    const GGrayConversion& grey = job.pcl->GetGrayConversion();
    std::vector<std::vector<uint8_t>> tile(64, std::vector<uint8_t>{1, 2, 3});
    std::map<int32_t, std::vector<uint8_t>> pens;
    int32_t pen = 1, fillType = 1, patternId = 0, transparent = 1;
    size_t fills = 0;
    int32_t firstTransparent = -1;
    bool sawColourPattern = false;
    for (const zktest::GL2Instruction& i : job.reading.current.gl2) {
      const auto n = [&](size_t k) { return k < i.numbers.size() ? static_cast<int32_t>(i.numbers[k]) : -1; };
      if (i.mnemonic == "PC" && i.numbers.size() == 4) {
        pens[n(0)] = {uint8_t(n(1)), uint8_t(n(2)), uint8_t(n(3))};
      } else if (i.mnemonic == "SP") {
        pen = n(0);
      } else if (i.mnemonic == "FT") {
        fillType = i.numbers.empty() ? 1 : n(0);
        if (fillType == 22) patternId = n(1);
      } else if (i.mnemonic == "TR") {
        transparent = i.numbers.empty() ? 1 : n(0);
      } else if (i.mnemonic == "FP" || i.mnemonic == "RR" || i.mnemonic == "RA") {
        if (fills++ == 0) firstTransparent = transparent;
        const zktest::PclPattern* p = fillType == 22 ? patterns[patternId] : nullptr;
        if (p && p->format != 20) {
          sawColourPattern = true;
          continue;
        }
        ASSERT_TRUE(fillType == 1 || p) << "fill type " << fillType << " pattern " << patternId;
        ASSERT_TRUE(pens.count(pen)) << "pen " << pen << " has no colour";
        for (int32_t y = 0; y < 8; ++y) {
          for (int32_t x = 0; x < 8; ++x) {
            const bool set = !p || (p->rows.at(size_t(y))[0] >> (7 - x) & 1);
            if (set) {
              tile[size_t(y * 8 + x)] = pens[pen];
            } else if (!transparent) {
              tile[size_t(y * 8 + x)] = {255, 255, 255};
            }
          }
        }
      }
    }
    EXPECT_EQ(fills, c.fills);
    if (c.fills == 1) {
      EXPECT_TRUE(sawColourPattern || c.mode != Mode::kColour);
      continue;
    }
    // One dot a cell at the device's resolution.
    for (const auto& [id, p] : patterns) {
      if (p->format != 20) continue;
      EXPECT_EQ(p->width, 8);
      EXPECT_EQ(p->height, 8);
    }
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const uint8_t byte = c.rows[size_t(y)][size_t(x * c.bits / 8)];
        const int32_t index = byte >> (8 - c.bits - x * c.bits % 8) & ((1 << c.bits) - 1);
        const GRGBColor& want = c.palette.at(size_t(index));
        std::vector<uint8_t> expected = {want.GetRed(), want.GetGreen(), want.GetBlue()};
        if (c.mode == Mode::kGrey) {
          expected.assign(3, static_cast<uint8_t>(grey.Gray(want.GetRed(), want.GetGreen(), want.GetBlue())));
        }
        ASSERT_EQ(tile[size_t(y * 8 + x)], expected) << "cell " << x << "," << y;
      }
    }
    // The background goes down opaque, and the layers' transparency does
    // not outlive the fill.
    EXPECT_EQ(firstTransparent, 0);
    EXPECT_EQ(transparent, 0);
  }
}

TEST(Pcl5Raster, EmptyPatternWritesNothing) {
  Job job;
  GRasterPaint paint(GBitmap(), false, false);
  ASSERT_EQ(job.pcl->SetBrushPattern(&paint), 0);
  EXPECT_EQ(job.pcl->GetUserPatternId(), 0);
  EXPECT_TRUE(job.Read().patterns.empty());
}

// ---------------------------------------------------------- failures

TEST(Pcl5Raster, EmptyRectanglesWriteNothing) {
  Job job;
  const GBitmap bitmap = MakeBitmap(8, 24, Picture(24, 2, 1));
  GRasterGraphic noSource(bitmap, nullptr, GRect(0, 0, 0, 2), GRect(300, 300, 308, 302), GBitmap());
  GRasterGraphic noDestination(bitmap, nullptr, GRect(0, 0, 8, 2), GRect(300, 300, 300, 302), GBitmap());
  GRasterGraphic offPage(bitmap, nullptr, GRect(0, 0, 8, 2), GRect(-900, -900, -892, -898), GBitmap());
  EXPECT_EQ(job.pcl->HandleRaster(&noSource), 0);
  EXPECT_EQ(job.pcl->HandleRaster(&noDestination), 0);
  EXPECT_EQ(job.pcl->HandleRaster(&offPage), 0);
  EXPECT_EQ(job.Take(), "");
}

// A bitmap whose data end before its rows: the rows there are go out, the
// image is closed and the fault reported; nothing is written past it as if
// it were image data.
TEST(Pcl5Raster, ShortBitmapEndsTheImageCleanly) {
  for (const Mode mode : {Mode::kColour, Mode::kMonochrome}) {
    Job job(mode);
    GBitmapDescription d;
    d.ownsData = 1;
    d.dataSize = 16 * 3 * 2;  // two rows of four
    d.data = new uint8_t[d.dataSize]();
    d.rowAlignment = 1;
    d.bounds = GRect(0, 0, 16, 4);
    d.bitsPerPixel = 24;
    const GBitmap bitmap(d);
    RWClearInputErrors();
    EXPECT_EQ(job.Draw(bitmap), 0);
    EXPECT_GT(RWInputErrorCount(), 0u);
    const zktest::PclRaster raster = job.Read();
    ASSERT_EQ(raster.images.size(), 1u);  // closed with "*rC"
    EXPECT_LT(raster.images[0].rows.size(), 4u);
  }
}

TEST(Pcl5Raster, PackedBitmapsAreUnpackedOrRefused) {
  Job job;
  // A packed bitmap whose codes are rubbish: refused and reported.
  GBitmapDescription d;
  d.ownsData = 1;
  d.dataSize = 12;
  d.data = new uint8_t[12]{48, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  d.rowAlignment = 1;
  d.bounds = GRect(0, 0, 4, 4);
  d.bitsPerPixel = 24;
  d.compression = GBitmapImp::kPacked;
  const GBitmap packed(d);
  RWClearInputErrors();
  EXPECT_EQ(job.Draw(packed), 0);
  EXPECT_GT(RWInputErrorCount(), 0u);
  EXPECT_TRUE(job.Read().images.empty() || job.Read().images[0].rows.size() < 4u);
}

// ------------------------------------------------------------ band strips

// Rows first to first + count of a picture as a strip bitmap, with spare
// rows of noise below (a strip's bitmap has more rows than it sends).
GBitmap StripBitmap(int32_t width, int32_t bits, const Rows& rows, size_t first, size_t count,
                    const std::vector<GRGBColor>& palette) {
  Rows part(rows.begin() + long(first), rows.begin() + long(first + count));
  uint32_t seed = 99;
  for (int spare = 0; spare < 3; ++spare) {
    part.emplace_back(rows[0].size());
    for (uint8_t& b : part.back()) b = Pseudo(seed);
  }
  return MakeBitmap(width, bits, part, palette);
}

// The image at (left, top) as one pre-scaled graphic, or as strips of the
// given heights sent as parts of one block; answers the first failure.
uint16_t DrawBand(Job& job, int32_t width, int32_t bits, const Rows& rows,
                  const std::vector<GRGBColor>& palette, const std::vector<size_t>& strips,
                  int16_t left = 300, int16_t top = 400) {
  const GRect block(left, top, static_cast<int16_t>(left + width), static_cast<int16_t>(top + rows.size()));
  if (strips.empty()) {
    GPreScaledRasterGraphic whole(MakeBitmap(width, bits, rows, palette), nullptr,
                                  GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(rows.size())),
                                  block, GBitmap());
    return job.pcl->HandleRaster(&whole);
  }
  size_t at = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    const size_t n = strips[i];
    GPreScaledRasterGraphic strip(StripBitmap(width, bits, rows, at, n, palette), nullptr,
                                  GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(n)),
                                  GRect(left, static_cast<int16_t>(top + at), block.right,
                                        static_cast<int16_t>(top + at + n)),
                                  GBitmap());
    GRasterBandPart part;
    part.block = block;
    part.first = i == 0;
    part.last = at + n == rows.size();
    strip.SetBandPart(part);
    if (const uint16_t code = job.pcl->HandleRaster(&strip)) return code;
    at += n;
  }
  return 0;
}

struct StripCase {
  const char* what;
  Mode mode;
  int32_t bits;
  int32_t width;
  bool rasterGraphicsMode;
  int32_t method;
};

class BandStrips : public testing::TestWithParam<StripCase> {};

// A band sent a strip at a time writes the bytes the whole band writes,
// whatever the strips' heights: strips that do not divide the band, a last
// strip of one row, strips of one row each, transfer blocks that fill up
// across strips, the seed row and the dither phase carried over.
TEST_P(BandStrips, WriteTheBytesOfTheWholeBand) {
  const StripCase& c = GetParam();
  const size_t rowBytes = (size_t(c.width) * size_t(c.bits) + 7) / 8;
  const Rows rows = Picture(rowBytes, 40, 17);
  std::vector<GRGBColor> palette;
  if (c.bits == 8) {
    for (int i = 0; i < 256; ++i) palette.emplace_back(uint8_t(i), uint8_t(i), uint8_t(i), 0);
  }
  auto bytesOf = [&](const std::vector<size_t>& strips) {
    Job job(c.mode);
    job.pcl->SetRasterGraphicsMode(c.rasterGraphicsMode);
    EXPECT_EQ(DrawBand(job, c.width, c.bits, rows, palette, strips), 0);
    EXPECT_FALSE(job.pcl->HasOpenRasterBlock());
    return job.Take();
  };
  const std::string whole = bytesOf({});
  {
    Job job(c.mode);
    job.pcl->SetRasterGraphicsMode(c.rasterGraphicsMode);
    job.bytes = whole;
    const zktest::PclRaster raster = job.Read();
    ASSERT_EQ(raster.images.size(), 1u);
    EXPECT_EQ(raster.images[0].method, c.method);
    EXPECT_EQ(raster.images[0].rows.size(), rows.size());
  }
  const std::vector<std::vector<size_t>> cuts = {
      {7, 7, 7, 7, 7, 5}, {13, 13, 13, 1}, {39, 1}, {1, 39}, {40}, std::vector<size_t>(40, 1)};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(testing::Message() << cut.size() << " strips, the first of " << cut[0] << " rows");
    EXPECT_EQ(bytesOf(cut), whole);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pcl5Raster, BandStrips,
    testing::Values(StripCase{"colour, adaptive", Mode::kColour, 24, 1000, false, 5},
                    StripCase{"colour, delta row", Mode::kColour, 24, 1000, true, 3},
                    StripCase{"grey, delta row", Mode::kGrey, 8, 3000, true, 3},
                    // A grey job's band drawn in colour goes out a byte a pixel.
                    StripCase{"grey from colour, adaptive", Mode::kGrey, 24, 4000, false, 5},
                    StripCase{"monochrome, dithered to PackBits", Mode::kMonochrome, 24, 700, true, 2}),
    [](const testing::TestParamInfo<StripCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A block whose strips stop coming (another command arrives, a strip is
// missing) is closed where it stands and the failure is answered, never
// left open or passed as printed.
TEST(Pcl5Raster, ABandBlockCutShortIsClosedAndFails) {
  const Rows rows = Picture(300, 12, 5);
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "a strip missing" : "another command between the strips");
    Job job;
    RWClearInputErrors();
    const GRect block(300, 400, 400, 412);
    auto strip = [&](size_t first, size_t count, bool isFirst, bool isLast) {
      auto* graphic = new GPreScaledRasterGraphic(
          StripBitmap(100, 24, rows, first, count, {}), nullptr,
          GRect(0, 0, 100, static_cast<int16_t>(count)),
          GRect(300, static_cast<int16_t>(400 + first), 400, static_cast<int16_t>(400 + first + count)), GBitmap());
      GRasterBandPart part;
      part.block = block;
      part.first = isFirst;
      part.last = isLast;
      graphic->SetBandPart(part);
      return graphic;
    };
    GCommandRef first(job.pcl->ProcessCommand(strip(0, 4, true, false)));
    ASSERT_TRUE(first && first->ClassId() == GPreScaledRasterGraphic::kClassId);
    ASSERT_TRUE(job.pcl->HasOpenRasterBlock());
    GCommandRef next(gap ? job.pcl->ProcessCommand(strip(8, 4, false, true))
                         : job.pcl->ProcessCommand(new GPageEnd(new GState(256), 0)));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ClassId(), GErrorCommand::kClassId);
    EXPECT_FALSE(job.pcl->HasOpenRasterBlock());
    EXPECT_GT(RWInputErrorCount(), 0u);
    // The block was ended: the stream reads on, with the rows it had.
    const zktest::PclRaster raster = job.Read();
    ASSERT_EQ(raster.images.size(), 1u);
    EXPECT_EQ(raster.images[0].rows.size(), 4u);
  }
}

}  // namespace pcl5raster_test
}  // namespace
