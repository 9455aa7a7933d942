// The PCL XL back end's images and raster patterns, decoded back from the
// job's bytes: the compression each setting and protocol gives, the pixels
// of every depth in colour and grey, the JPEG test, block sizes, the clip
// and page box of a raster graphic, packed bitmaps, and pattern brushes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/palette.h"
#include "jobstream/bitmap.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/pen.h"
#include "jobstream/raster.h"
#include "jobstream/rpaint.h"
#include "persist/lzw.h"
#include "pclxl/kestrel.h"
#include "support/xlreader.h"
#include "xlpage.h"

namespace {
namespace kraster_test {

using zktest::XLImage;
using zktest::XLImageReading;
using zktest::XLOperator;
using zktest::XLPageOptions;
using zktest::XLTestPage;

// A picture's pixel: a palette index, or 0xRRGGBB for 24 bits.
using Picture = std::function<uint32_t(int32_t x, int32_t y)>;

// Describes a test image once and uses it in two ways: Make builds the bitmap handed to the back
// end, and Colour gives the pixel expected back. Both read the same picture function, so the two
// cannot drift apart. The picture must be set before either is called, since calling an empty
// std::function throws.
struct Source {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 24;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  Picture picture;

  // The colour the picture shows at (x, y); entries beyond the palette
  // are black.
  uint32_t Colour(int32_t x, int32_t y) const {
    const uint32_t v = picture(x, y);
    if (bits == 24) return v;
    return v < palette.size() ? palette[v] : 0;
  }

  // Builds the pixel rows from the top down, then the palette, then packs the bytes if asked. The
  // rows are complete before packing, so packed and plain bitmaps of one source hold the same
  // pixels.
  GBitmap Make(int32_t compression = 0) const {
    // Rows are padded to whole 32-bit words, matching the rowAlignment of 4 set below. A row 41
    // pixels wide at 24 bits has 123 bytes of colour: 984 bits plus 31, divided by 32, is 31
    // words, or 124 bytes.
    const uint32_t stride = (uint32_t(bits) * uint32_t(width) + 31) / 32 * 4;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = pixels.data() + size_t(y) * stride;
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t v = picture(x, y);
        if (bits == 24) {
          // The low byte of 0xRRGGBB goes first, so a 24-bit pixel lies in memory as blue, green,
          // red.
          row[3 * x] = static_cast<uint8_t>(v);
          row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
        } else {
          const size_t bit = size_t(x) * size_t(bits);
          // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 shifts by 4
          // and x = 1 by 0; at 1 bit, x = 0 shifts by 7. The OR relies on the buffer starting at
          // zero and on indices that fit the depth, or a value would run into its neighbour.
          row[bit / 8] |= static_cast<uint8_t>(v << (8 - bits - bit % 8));
        }
      }
    }
    GBitmapDescription d;
    // Bounds are 16-bit, so a side must stay at or below 32767. The widest source in these tests
    // is 20000.
    d.bounds = GRect(0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height));
    d.bitsPerPixel = static_cast<uint32_t>(bits);
    d.rowAlignment = 4;
    if (!palette.empty()) {
      std::vector<GRGBColor> colours;
      for (const uint32_t c : palette) {
        colours.emplace_back(static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0);
      }
      // Addresses are taken in a second pass, once the colour vector has stopped growing. Taken
      // while it was being filled, they would dangle at the next reallocation.
      std::vector<const GColor*> pointers;
      for (const GRGBColor& c : colours) pointers.push_back(&c);
      d.palette = new GPaletteTable(pointers);
    }
    std::string bytes(pixels.begin(), pixels.end());
    if (compression == GBitmapImp::kPacked) {
      std::istringstream in(bytes);
      std::ostringstream out;
      GLZWCodec().Compress(in, out);
      const uint32_t size = static_cast<uint32_t>(bytes.size());
      // A packed block starts with its unpacked size in four bytes, low byte first, followed by
      // the LZW codes. For 64 x 48 at 24 bits the size is 192 * 48 = 9216, or 0x2400, written 00
      // 24 00 00.
      bytes = std::string{char(size), char(size >> 8), char(size >> 16), char(size >> 24)} + out.str();
      d.compression = GBitmapImp::kPacked;
    }
    d.ownsData = 1;
    // Counts the bytes actually stored: for a packed bitmap the four size bytes and the codes, not
    // the unpacked rows.
    d.dataSize = static_cast<uint32_t>(bytes.size());
    d.data = new uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), d.data);
    return GBitmap(d);
  }
};

// Takes the grey level from the library's own conversion, so the tests check that the back end
// agrees with it, not the weights themselves. The level is repeated in all three channels because
// decoded pixels are compared as 0xRRGGBB, even for grey images.
uint32_t Grey(uint32_t rgb) {
  const uint32_t g = GGrayConversion::Fixed(int32_t(rgb >> 16 & 0xFF), int32_t(rgb >> 8 & 0xFF), int32_t(rgb & 0xFF)) & 0xFF;
  return g << 16 | g << 8 | g;
}

// Gentle ramps: a photograph to the JPEG test.
uint32_t Smooth(int32_t x, int32_t y) { return uint32_t(x * 3) << 16 | uint32_t(y * 4) << 8 | 0x80; }
// Hard stripes of black and white: a drawing.
uint32_t Stripes(int32_t x, int32_t) { return x % 2 ? 0xFFFFFF : 0; }

// Pairs a depth with a palette and a picture that reaches every index of that depth once the image
// is large enough. A depth without a case here gets no palette.
Source Depth(int32_t bits, int32_t width, int32_t height) {
  Source s;
  s.width = width;
  s.height = height;
  s.bits = bits;
  switch (bits) {
    case 1:
      s.palette = {0x102030, 0xF0E0D0};
      break;
    case 4:
      // Ten entries: indices 10 to 15 show black.
      for (uint32_t i = 0; i < 10; ++i) s.palette.push_back(i * 0x181818 + 0x000040);
      break;
    case 8:
      // Red equals the index, so no two entries match and a wrong index shows up as a wrong
      // colour. Entry 100 is 0x649B2C: 100, 155, and 300 cut to 44.
      for (uint32_t i = 0; i < 256; ++i) s.palette.push_back(i << 16 | (255 - i) << 8 | (i * 3 & 0xFF));
      break;
    default:
      break;
  }
  if (bits == 24) {
    // The ramp stays within its channels only up to x = 85 and y = 63; beyond that x * 3 or y * 4
    // exceeds 255 and spills into the bits above. The ramps drawn here reach at most x = 69 and y
    // = 59.
    s.picture = Smooth;
  } else {
    // Keeps indices inside the depth. At 4 bits the mask is 15, so (5, 3) gives index 11, past the
    // ten palette entries, and covers the black fallback. The mask is captured by value because
    // the lambda outlives this call.
    const uint32_t mask = (1u << bits) - 1;
    s.picture = [mask](int32_t x, int32_t y) { return uint32_t(x + 2 * y) & mask; };
  }
  return s;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed reading is
// therefore still returned, and callers must check the image count before they index into it.
XLImageReading Images(const std::vector<XLOperator>& ops) {
  XLImageReading images = zktest::ReadXLImages(ops);
  EXPECT_TRUE(images.Ok()) << images.error;
  return images;
}

// Draws the whole bitmap into the destination, so any scaling comes from the destination's size
// alone. The operators returned belong to this one draw, which lets tests reuse a page and still
// expect a single image.
std::vector<XLOperator> DrawRaster(XLTestPage& page, const GBitmap& bitmap, GRect destination) {
  const GRect bounds = bitmap.GetBounds();
  return page.Draw([&](GKestrel& k) {
    GRasterGraphic g(bitmap, nullptr, GRect(0, 0, bounds.right, bounds.bottom), destination, GBitmap());
    k.HandleRaster(&g);
  });
}

// The compression the back end must choose.
int32_t ExpectedMode(int16_t setting, int16_t minor, bool photograph) {
  // Protocol 2.0 turns every setting but 0 and 1 into 1, unknown ones included. Setting 7
  // therefore gives mode 1 on 2.0, but falls through to mode 0 on 2.1.
  if (setting != 0 && setting != 1 && minor == 0) setting = 1;
  switch (setting) {
    case 1:
    case 2:
      return 1;
    case 4:
      return 3;
    case 8:
    case 16:
      return 5;
    case 512:
      // Mode 2 is JPEG, kept for photographs; other images under the same setting get the lossless
      // mode 3.
      return photograph ? 2 : 3;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- images

TEST(KestrelRaster, EverySettingDepthAndColourDecodesToTheSourcePixels) {
  // The last value, 7, matches no case in ExpectedMode and so tests the fallback for an unknown
  // setting.
  const int16_t kSettings[] = {0, 1, 2, 4, 8, 16, 512, 7};
  for (const bool colour : {true, false}) {
    for (const int16_t minor : {int16_t{0}, int16_t{1}}) {
      for (const int16_t setting : kSettings) {
        XLPageOptions options;
        options.color = colour;
        options.minor = minor;
        options.compression = setting;
        // Grey pixels as grey levels, not dithered.
        options.smoothing = !colour;
        // One page serves all four depths, so settings left over from one image would show up in
        // the next.
        XLTestPage page(options);
        for (const int32_t bits : {1, 4, 8, 24}) {
          SCOPED_TRACE(testing::Message() << (colour ? "colour" : "grey") << " 2." << minor << " setting "
                                          << setting << ", " << bits << " bits");
          const Source source = Depth(bits, 64, 48);
          // The destination is 64 x 48 dots, the source's own size. Nothing is scaled, and decoded
          // pixels can be compared one to one.
          const XLImageReading read = Images(DrawRaster(page, source.Make(), GRect(100, 200, 164, 248)));
          ASSERT_EQ(read.images.size(), 1u);
          const XLImage& image = read.images[0];
          EXPECT_FALSE(image.pattern);
          EXPECT_EQ(image.x, 100);
          EXPECT_EQ(image.y, 200);
          EXPECT_EQ(image.width, 64);
          EXPECT_EQ(image.height, 48);
          EXPECT_EQ(image.destWidth, 64);
          EXPECT_EQ(image.destHeight, 48);
          EXPECT_EQ(image.colorSpace, colour ? 2 : 1);
          EXPECT_EQ(image.mapping, bits == 24 ? 0 : 1);
          // Palette images keep their depth in grey because only their entries change. A 24-bit
          // image has no palette and is reduced to one 8-bit level per pixel.
          EXPECT_EQ(image.bitsPerPixel, bits == 24 && !colour ? 8 : bits);
          // Only the 24-bit ramps in colour may become JPEG: grey output and palette images must
          // take the lossless path even under setting 512.
          const bool photograph = colour && bits == 24;
          const int32_t mode = ExpectedMode(setting, minor, photograph);
          for (const int32_t m : image.modes) EXPECT_EQ(m, mode);
          ASSERT_EQ(image.rows.size(), 48u);
          // The largest error of any channel, gathered for JPEG alone. In the lossless modes it
          // stays 0, as the pixels are compared exactly instead.
          int32_t worst = 0;
          for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
              const uint32_t want = colour ? source.Colour(x, y) : Grey(source.Colour(x, y));
              const uint32_t got = image.Pixel(x, y);
              if (mode != 2) {
                ASSERT_EQ(got, want) << x << ", " << y;
                continue;
              }
              // Compares the channels one by one, since a difference of the packed values would
              // let a small error in red outweigh a large one in blue.
              for (int shift = 0; shift < 24; shift += 8) {
                worst = std::max(worst, std::abs(int32_t(got >> shift & 0xFF) - int32_t(want >> shift & 0xFF)));
              }
            }
          }
          // JPEG loses a little, never a whole colour.
          EXPECT_LE(worst, 12);
        }
      }
    }
  }
}

// A pre-scaled image of twice its destination's dots (small text over a
// draft page's band) goes at its own size into the destination, for the
// printer to place its finer dots: in colour, and in grey where images
// shrunk here would be dithered.
TEST(KestrelRaster, AFinerImageGoesAtItsOwnSize) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    XLPageOptions options;
    options.color = colour;
    options.resolution = 300;
    XLTestPage page(options);
    Source source = Depth(24, 64, 48);
    // Stripes one pixel wide do not survive halving: each dot would cover one black and one white
    // pixel.
    source.picture = Stripes;
    const GBitmap bitmap = source.Make();
    const XLImageReading read = Images(page.Draw([&](GKestrel& k) {
      GPreScaledRasterGraphic g(bitmap, nullptr, GRect(0, 0, 64, 48), GRect(100, 200, 132, 224), GBitmap());
      k.HandleRaster(&g);
    }));
    ASSERT_EQ(read.images.size(), 1u);
    const XLImage& image = read.images[0];
    EXPECT_EQ(image.x, 100);
    EXPECT_EQ(image.y, 200);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    // Two image pixels fall on each dot both ways: 64 x 48 pixels are sent for a box of 32 x 24
    // dots.
    EXPECT_EQ(image.destWidth, 32);
    EXPECT_EQ(image.destHeight, 24);
  }
}

TEST(KestrelRaster, PalettesHoldTwoToTheDepthEntries) {
  struct Case {
    bool colour;
    int32_t bits;
    size_t bytes;
  };
  // The byte count is two to the depth, times three channels in colour or one in grey: at 4 bits,
  // 16 * 3 = 48 or 16.
  const Case kCases[] = {{false, 1, 2}, {false, 4, 16}, {false, 8, 256}, {true, 1, 6}, {true, 4, 48}, {true, 8, 768}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.colour ? "colour " : "grey ") << c.bits);
    XLPageOptions options;
    options.color = c.colour;
    // Without smoothing a grey image could be dithered to one bit, and its palette would no longer
    // have the source's depth.
    options.smoothing = true;
    XLTestPage page(options);
    const Source source = Depth(c.bits, 8, 2);
    const std::vector<XLOperator> ops = DrawRaster(page, source.Make(), GRect(0, 0, 8, 2));
    const XLOperator* space = nullptr;
    // Keeps the last colour space operator of the draw. The pointer goes into ops, which must
    // outlive it.
    for (const XLOperator& op : ops) space = op.code == 0x6A ? &op : space;
    ASSERT_NE(space, nullptr);
    const zktest::XLAttribute* data = space->Find(0x06);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->value.numbers.size(), c.bytes);
    // The four-bit palette has ten colours: the rest are zero.
    if (c.bits == 4) {
      // Ten colours fill 30 bytes in colour and 10 in grey; the loop checks the padding from there
      // to the end.
      for (size_t i = (c.colour ? 30 : 10); i < c.bytes; ++i) EXPECT_EQ(data->value.numbers[i], 0) << i;
    }
  }
}

TEST(KestrelRaster, GreyImagesAreDitheredWithAFineMatrixUnlessSmoothedOrAt1200Dots) {
  struct Case {
    const char* name;
    bool smoothing;
    int16_t resolution;
    int32_t bits;
    int16_t scale;  // of the destination
    // Cases that leave this out use an 8 x 8 matrix; the last two ask for 4 x 4.
    uint8_t ditherSide = 8;
  };
  // The choice by size can be traced with the 64 x 48 source counted as 8-bit grey, 24576 bits.
  // Drawn twice as large it covers 12288 dots, fewer than that, so one bit is expected; three
  // times as large it covers 27648, so the grey levels are sent.
  const Case kCases[] = {{"600 dpi", false, 600, 1, 1},
                         // Fewer pixels drawn than the source has bits: made
                         // one bit deep here, at the size drawn.
                         {"600 dpi, twice as large", false, 600, 1, 2},
                         {"600 dpi, three times as large: enlarged by the printer", false, 600, 8, 3},
                         {"smoothing", true, 600, 8, 1},
                         {"smoothing, enlarged by the printer", true, 600, 8, 3},
                         {"1200 dpi", false, 1200, 8, 1},
                         {"300 dpi", false, 300, 1, 1},
                         // 17 levels would print a ramp in bands: the
                         // printer's screen takes the greys.
                         {"300 dpi, a 4 x 4 matrix", false, 300, 8, 1, 4},
                         {"600 dpi, a 4 x 4 matrix", false, 600, 8, 1, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XLPageOptions options;
    options.smoothing = c.smoothing;
    options.resolution = c.resolution;
    options.ditherSide = c.ditherSide;
    XLTestPage page(options);
    const XLImageReading read =
        Images(DrawRaster(page, Depth(24, 64, 48).Make(), GRect(0, 0, int16_t(64 * c.scale), int16_t(48 * c.scale))));
    ASSERT_EQ(read.images.size(), 1u);
    const XLImage& image = read.images[0];
    EXPECT_EQ(image.bitsPerPixel, c.bits);
    EXPECT_EQ(image.colorSpace, 1);
    EXPECT_EQ(image.destWidth, 64 * c.scale);
    // A dithered image is made at the size it is drawn; grey levels go at
    // their own size.
    EXPECT_EQ(image.width, c.bits == 1 ? 64 * c.scale : 64);
    EXPECT_EQ(image.rows.size(), size_t(c.bits == 1 ? 48 * c.scale : 48));
    // A dithered image may hold nothing but pure black and white; any level between means the
    // pixels were not reduced.
    if (c.bits == 1) {
      for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
          const uint32_t p = image.Pixel(x, y);
          ASSERT_TRUE(p == 0 || p == 0xFFFFFF) << x << ", " << y;
        }
      }
    }
  }
}

TEST(KestrelRaster, PhotographsAreTold) {
  struct Case {
    const char* name;
    int32_t width, height, bits;
    Picture picture;
    // The size as drawn, judged apart from the bitmap's own: a 60 x 60 ramp drawn 40 wide is
    // refused.
    GRect area;
    // A value of 2 makes even the stripes count as a photograph, but it does not lift the limits
    // on size or the refusal of palette images, which is why those cases use it.
    int16_t photo;
    bool want;
  };
  const Case kCases[] = {
      {"41 x 41 is too small", 41, 41, 24, Smooth, GRect(0, 0, 41, 41), -1, false},
      {"60 x 60 ramps", 60, 60, 24, Smooth, GRect(0, 0, 60, 60), -1, true},
      {"60 x 60 stripes", 60, 60, 24, Stripes, GRect(0, 0, 60, 60), -1, false},
      {"stripes with the photo setting", 60, 60, 24, Stripes, GRect(0, 0, 60, 60), 2, true},
      {"a palette image", 60, 60, 8, [](int32_t x, int32_t) { return uint32_t(x); }, GRect(0, 0, 60, 60), 2, false},
      {"drawn 40 wide", 60, 60, 24, Smooth, GRect(0, 0, 40, 60), 2, false},
      {"70 x 31: sides add to 101 but one is short", 70, 31, 24, Smooth, GRect(0, 0, 70, 60), 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XLPageOptions options;
    options.color = true;
    options.photo = c.photo;
    XLTestPage page(options);
    Source s;
    s.width = c.width;
    s.height = c.height;
    s.bits = c.bits;
    s.picture = c.picture;
    // All entries are the same grey, so the palette case turns on the bitmap having a palette
    // depth, not on its colours.
    if (c.bits == 8) s.palette.assign(256, 0x808080);
    // Asks the test directly, without drawing, so a wrong answer is not mixed up with the choice
    // of compression.
    EXPECT_EQ(page.xl->IsPhotographic(c.area, s.Make()), c.want);
  }
}

TEST(KestrelRaster, JpegNeedsProtocol21) {
  for (const int16_t minor : {int16_t{0}, int16_t{1}}) {
    SCOPED_TRACE(minor);
    XLPageOptions options;
    options.color = true;
    options.minor = minor;
    options.compression = 512;
    XLTestPage page(options);
    const std::vector<XLOperator> ops = DrawRaster(page, Depth(24, 64, 48).Make(), GRect(0, 0, 64, 48));
    const XLImageReading read = Images(ops);
    ASSERT_EQ(read.images.size(), 1u);
    if (minor == 1) {
      // One block for the whole image.
      EXPECT_EQ(read.images[0].modes, (std::vector<int32_t>{2}));
      EXPECT_EQ(read.images[0].blockHeights, (std::vector<int32_t>{48}));
    } else {
      // The loop below would pass on an empty list, so the presence of blocks is checked first.
      EXPECT_FALSE(read.images[0].modes.empty());
      for (const int32_t m : read.images[0].modes) EXPECT_EQ(m, 1);
    }
  }
}

TEST(KestrelRaster, BlocksGrowWithTheLargestRow) {
  struct Case {
    const char* name;
    int32_t width;
    // Rows in each block, in order; they add up to the five rows of the source. For 4096-byte rows
    // three take 12300 bytes and a fourth would make 16400, over 16384, hence 3 and 2. For 20000
    // the block doubles to 32768, which holds one row of 20004 but not two.
    std::vector<int32_t> heights;
  };
  // Unpacked rows: the chain counts the largest as the row and its four
  // pad bytes.
  const Case kCases[] = {
      // Largest 16384 bytes: the block doubles to 32768 and holds two.
      {"16380-byte rows", 16380, {2, 2, 1}},
      // Largest 4100: three fit the first block of 16384.
      {"4096-byte rows", 4096, {3, 2}},
      {"20000-byte rows", 20000, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XLPageOptions options;
    // Keeps the grey image at 8 bits, so that a row's bytes equal its width. Each width is a
    // multiple of four, so the source rows need no padding either.
    options.smoothing = true;
    options.compression = 0;
    XLTestPage page(options);
    Source s;
    s.width = c.width;
    s.height = 5;
    s.bits = 8;
    s.picture = [](int32_t x, int32_t y) { return uint32_t(x * 7 + y) & 0xFF; };
    // Entry i is the grey level i in all three channels, so the expected colour needs no
    // conversion by Grey.
    for (uint32_t i = 0; i < 256; ++i) s.palette.push_back(i * 0x010101);
    // Straight to the image writer: the page is narrower than the rows.
    const GBitmap bitmap = s.Make();
    const GRect whole(0, 0, static_cast<int16_t>(c.width), 5);
    const XLImageReading read =
        Images(page.Draw([&](GKestrel& k) { k.WriteRasterImage(bitmap, nullptr, whole, whole, false, 0); }));
    ASSERT_EQ(read.images.size(), 1u);
    EXPECT_EQ(read.images[0].blockHeights, c.heights);
    ASSERT_EQ(read.images[0].rows.size(), 5u);
    // The last pixel of the last row shows that the rows stay in step across blocks. For width
    // 4096 it is (4095 * 7 + 4) & 0xFF = 253, or 0xFDFDFD.
    EXPECT_EQ(read.images[0].Pixel(c.width - 1, 4), s.Colour(c.width - 1, 4));
  }
}

TEST(KestrelRaster, RasterGraphicsAreCutToTheClipAndThePage) {
  struct Case {
    const char* name;
    GClip* clip;  // into the bundle; null none
    GRect destination;
    bool drawn;
    // Holds edges, not a size: the case cut to 120, 110, 164, 148 expects an image 44 wide and 38
    // high.
    GRect want;  // x, y, x + width, y + height of the image drawn
  };
  const Case kCases[] = {
      {"whole", nullptr, GRect(100, 100, 164, 148), true, GRect(100, 100, 164, 148)},
      {"cut by a clip rectangle",
       new GClipToSingleRectangle(GRect(120, 110, 400, 400), GClip::kInside, GClip::kWinding, GGraphicBundle::kClipKey),
       GRect(100, 100, 164, 148), true, GRect(120, 110, 164, 148)},
      {"a clip beside it",
       new GClipToSingleRectangle(GRect(0, 0, 50, 50), GClip::kInside, GClip::kWinding, GGraphicBundle::kClipKey),
       GRect(100, 100, 164, 148), false, GRect()},
      {"an exterior clip leaves it whole",
       new GClipToSingleRectangle(GRect(120, 110, 130, 120), GClip::kOutside, GClip::kWinding, GGraphicBundle::kClipKey),
       GRect(100, 100, 164, 148), true, GRect(100, 100, 164, 148)},
      {"past the page's right edge", nullptr, GRect(5080, 0, 5144, 48), true, GRect(5080, 0, 5100, 48)},
      {"off the page", nullptr, GRect(-200, -200, -136, -152), false, GRect()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    XLPageOptions options;
    options.color = true;
    XLTestPage page(options);
    // The clip must be in the bundle before the draw. Each case has its own page, so no clip
    // carries over to the next.
    if (c.clip) page.xl->GetState(GGraphicBundle::kKey)->Add(c.clip);
    const Source source = Depth(24, 64, 48);
    const XLImageReading read = Images(DrawRaster(page, source.Make(), c.destination));
    ASSERT_EQ(read.images.size(), c.drawn ? 1u : 0u);
    if (!c.drawn) continue;
    const XLImage& image = read.images[0];
    EXPECT_EQ(image.x, c.want.left);
    EXPECT_EQ(image.y, c.want.top);
    EXPECT_EQ(image.destWidth, c.want.Width());
    EXPECT_EQ(image.destHeight, c.want.Height());
    // The corner pixel is the source's pixel under it.
    EXPECT_EQ(image.Pixel(0, 0), source.Colour(c.want.left - c.destination.left, c.want.top - c.destination.top));
  }
}

TEST(KestrelRaster, PackedBitmapsAreUnpackedOrNotDrawn) {
  XLPageOptions options;
  options.color = true;
  XLTestPage page(options);
  const Source source = Depth(24, 64, 48);
  XLImageReading read = Images(DrawRaster(page, source.Make(GBitmapImp::kPacked), GRect(0, 0, 64, 48)));
  ASSERT_EQ(read.images.size(), 1u);
  // The last pixel lies at the very end of the unpacked data, so it comes out right only if the
  // codes were read through to the last row.
  EXPECT_EQ(read.images[0].Pixel(63, 47), source.Colour(63, 47));

  // Codes that do not unpack, and a stated size short of the rows.
  const std::vector<std::vector<uint8_t>> kBroken = {
      {0x00, 0x24, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
      {0x10, 0, 0, 0, 0x01, 0x02},
  };
  // The first block states the right size, 0x2400 or 9216 bytes, so it is the codes that must
  // fail. The second states 16 bytes, far less than 48 rows of 192.
  for (const std::vector<uint8_t>& bytes : kBroken) {
    GBitmapDescription d;
    d.ownsData = 1;
    d.dataSize = static_cast<uint32_t>(bytes.size());
    d.data = new uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), d.data);
    d.bounds = GRect(0, 0, 64, 48);
    d.bitsPerPixel = 24;
    d.compression = GBitmapImp::kPacked;
    // Images also checks that the job still reads without error, so a refused bitmap must not
    // leave a half-written image behind.
    read = Images(DrawRaster(page, GBitmap(d), GRect(0, 0, 64, 48)));
    EXPECT_TRUE(read.images.empty());
  }
}

// -------------------------------------------------------------- patterns

TEST(KestrelRaster, PatternBrushesAndPens) {
  Source tile;
  tile.width = 8;
  tile.height = 8;
  tile.bits = 8;
  tile.palette = {0xFADC3C, 0xC82828};
  // Three of every eight pixels along a row take the second colour, one step further left on each
  // row down. The modulus equals the tile's side, so the diagonals meet when the tile repeats.
  tile.picture = [](int32_t x, int32_t y) { return uint32_t((x + y) % 8 < 3 ? 1 : 0); };
  Source tall = tile;
  tall.height = 16;
  struct Case {
    const char* name;
    const Source* source;  // null: a paint without a bitmap
    bool hatch;
    bool scaling;
    bool pen;
    // Eight pixels printed at 32 dots means each pixel covers four dots each way; 8 means one dot
    // per pixel.
    int32_t side;  // DestinationSize; 0 no pattern
  };
  const Case kCases[] = {
      {"hatch at 600 dpi", &tile, true, false, false, 32},
      {"tall hatch: a square of the shorter side", &tall, true, false, false, 32},
      {"a fill at its own size", &tile, false, false, false, 8},
      {"a fill when the job scales patterns", &tile, false, true, false, 32},
      {"a pen's pattern", &tile, false, false, true, 8},
      {"no bitmap", nullptr, false, false, false, 0},
  };
  for (const bool colour : {true, false}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << (colour ? " colour" : " grey"));
      XLPageOptions options;
      options.color = colour;
      options.patternScaling = c.scaling;
      XLTestPage page(options);
      GRasterPaint* paint = c.source ? new GRasterPaint(c.source->Make(), c.hatch, false) : new GRasterPaint();
      const std::vector<XLOperator> ops = page.Draw([&](GKestrel& k) {
        if (c.pen) {
          GPen pen(1, paint);
          k.HandlePen(&pen);
        } else {
          GBrush brush(paint);
          k.HandleBrush(&brush);
        }
      });
      const XLImageReading read = Images(ops);
      ASSERT_FALSE(ops.empty());
      // The operator that selects the brush or pen must come last, after the pattern it names has
      // been defined. Calling back() needs the check for an empty list above.
      const XLOperator& select = ops.back();
      EXPECT_EQ(select.code, c.pen ? 0x79 : 0x63);
      if (c.side == 0) {
        EXPECT_TRUE(read.images.empty());
        // Without a bitmap the select operator must carry the attribute for an empty brush or pen
        // in place of a pattern's number.
        EXPECT_NE(select.Find(c.pen ? 0x05 : 0x04), nullptr);
        continue;
      }
      ASSERT_EQ(read.images.size(), 1u);
      const XLImage& pattern = read.images[0];
      EXPECT_TRUE(pattern.pattern);
      // The page is new for each case, so its first pattern gets number 1. The select operator
      // below must name the same number.
      EXPECT_EQ(pattern.patternId, 1);
      EXPECT_EQ(pattern.persistence, 0);
      EXPECT_EQ(pattern.destWidth, c.side);
      EXPECT_EQ(pattern.destHeight, c.side);
      for (const int32_t m : pattern.modes) EXPECT_EQ(m, 0);
      EXPECT_EQ(select.Number(0x08), 1);
      // The back end's record of the current pen or brush must tell a hatch, 1, from another
      // pattern, 2, whatever the colour setting.
      EXPECT_EQ(c.pen ? page.xl->GetPenKind() : page.xl->GetBrushKind(), c.hatch ? 1 : 2);
      // Pixels are compared in colour only; the grey runs check size, number and kind. The loops
      // follow the pattern's own size, as the tall tile may be sent with fewer rows than its
      // source.
      if (colour) {
        for (int32_t y = 0; y < pattern.height; ++y) {
          for (int32_t x = 0; x < pattern.width; ++x) {
            ASSERT_EQ(pattern.Pixel(x, y), c.source->Colour(x, y)) << x << ", " << y;
          }
        }
      }
    }
  }
}

}  // namespace kraster_test
}  // namespace
