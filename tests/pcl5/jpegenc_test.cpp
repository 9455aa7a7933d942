// The JPEG stage: output the JPEG library decodes to the image, library
// errors that end the image cleanly, and two images compressed at once on
// two threads.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "pcl5/jpegenc.h"
#include "rw/rwerr.h"

namespace {
namespace jpegenc_test {

using Bytes = std::vector<uint8_t>;

// Small synthetic images go through the JPEG stage, and libjpeg decodes the result so that it can
// be compared with the input. Compression links a bitmap, a source and the compressor; after
// Prepare, one ReadRow produces the complete JPEG and the next returns length 0. Decode is the way
// back and turns a library error into a result with ok false. The failure test builds its own
// chain, so that the stage can be promised more rows than it gets.
struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0, components = 0;
  Bytes pixels;
};

struct DecodeErrors {
  // Must stay the first member: libjpeg hands back a pointer to it, and DecodeErrorExit casts that
  // pointer to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default ends the process, so control
// leaves by a jump back into Decode.
void DecodeErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<DecodeErrors*>(info->err)->jump, 1); }

Decoded Decode(const uint8_t* data, size_t size) {
  Decoded out;
  jpeg_decompress_struct info;
  DecodeErrors errors;
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = DecodeErrorExit;
  // Set before the first library call that can fail, since a jump needs a filled jump buffer. The
  // error path returns a new Decoded, because the local one may be half filled.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return Decoded{};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.components = static_cast<uint32_t>(info.output_components);
  out.pixels.resize(size_t(out.width) * out.height * out.components);
  while (info.output_scanline < info.output_height) {
    // output_scanline counts the rows read so far, so it is also the index of the next row.
    // jpeg_read_scanlines advances it, which ends the loop.
    JSAMPROW row = out.pixels.data() + size_t(info.output_scanline) * out.width * out.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out.ok = true;
  return out;
}

// A smooth ramp with a ripple of 0 to 6 on top. For up to three components and seeds up to 10 the
// ramp term stays below 150, so samples lie between 40 and 195 and never wrap.
Bytes Gradient(uint16_t w, uint16_t h, uint32_t components, uint32_t seed) {
  Bytes b(size_t(w) * h * components);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < components; ++c)
        b[(size_t(y) * w + x) * components + c] =
            uint8_t(40 + (x * (1 + c) + y * 2 + seed * 5) * 150 / (3u * w + 2u * h + 50) + (x * y + seed) % 7);
  return b;
}

// One image through a source (red, green, blue order) and a JPEG stage.
struct Compression {
  // Declared before source, whose initialiser takes this member's address; members are built in
  // declaration order.
  GRowBitmap bitmap;
  GRasterSource source;
  GJpegCompressor jpeg;
  // Rows are packed without padding: 297 pixels at 24 bits take 891 bytes.
  Compression(const Bytes& pixels, uint16_t w, uint16_t h, uint8_t bits)
      : bitmap(pixels.data(), w * bits / 8, w, h, bits, nullptr, 1), source(&bitmap, {0, 0, int16_t(w), int16_t(h)}, 3) {
    // A constructor cannot use the ASSERT macros, as they return from the function, so a failure
    // here is recorded and the test goes on.
    EXPECT_TRUE(source.Prepare());
    jpeg.SetUpstream(&source);
  }
  uint32_t Read(GRasterRowInfo& info) {
    // The extra byte keeps the buffer non-empty even for a row size of 0. Its content is dropped;
    // tests take the JPEG bytes from GetJpegOutput.
    Bytes buffer(jpeg.RowBytes() + 1);
    return jpeg.ReadRow(buffer.data(), uint32_t(buffer.size()), info);
  }
};

// Needs a non-empty first image and a second one at least as long, since the first sets both the
// loop count and the divisor.
double MeanError(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

TEST(JpegStage, DecodesToTheImageWithASmallError) {
  for (uint8_t bits : {24, 8}) {
    SCOPED_TRACE(int(bits));
    // Both sizes are one more than a multiple of 8, so the last blocks on the right and at the
    // bottom are only partly covered by the image.
    const uint16_t w = 297, h = 161;
    const Bytes pixels = Gradient(w, h, bits / 8, 1);
    Compression c(pixels, w, h, bits);
    ASSERT_TRUE(c.jpeg.Prepare());
    GRasterRowInfo info;
    ASSERT_EQ(c.Read(info), GRasterStage::kRowRead);
    EXPECT_EQ(info.length, c.jpeg.GetJpegOutputSize());
    EXPECT_GT(info.length, 4096u);  // more than one destination buffer
    const Decoded d = Decode(c.jpeg.GetJpegOutput(), c.jpeg.GetJpegOutputSize());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.components, bits / 8u);
    // JPEG loses detail, so the samples are compared by their average difference, not for
    // equality.
    EXPECT_LT(MeanError(d.pixels, pixels), 2.5);
    // The end of the image is a successful read of length 0, not a failure.
    EXPECT_EQ(c.Read(info), GRasterStage::kRowRead);
    EXPECT_EQ(info.length, 0u);
    EXPECT_FALSE(c.jpeg.Failed());
  }
}

TEST(JpegStage, WritesIntoTheCallersBlock) {
  const Bytes pixels = Gradient(32, 16, 3, 2);
  Compression c(pixels, 32, 16, 24);
  // The fill value is a marker: finding it right behind the reported length shows that the output
  // stopped there.
  Bytes block(64 * 1024, 0xEE);
  c.jpeg.SetJpegOutput(block.data(), uint32_t(block.size()));
  ASSERT_TRUE(c.jpeg.Prepare());
  GRasterRowInfo info;
  ASSERT_EQ(c.Read(info), GRasterStage::kRowRead);
  ASSERT_GT(info.length, 0u);
  EXPECT_EQ(c.jpeg.GetJpegOutput(), block.data());
  EXPECT_EQ(block[info.length], 0xEE);
  EXPECT_TRUE(Decode(block.data(), info.length).ok);
}

TEST(JpegStage, LibraryErrorEndsTheImageAndIsReported) {
  struct Case {
    const char* what;
    uint32_t block;  // 0: the stage's own output
    uint16_t rowsGiven;
  } cases[] = {
      {"output block too small", 200, 40},
      {"fewer rows than the image holds", 0, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Bytes pixels = Gradient(64, 40, 3, 3);
    GRowBitmap bitmap(pixels.data(), 64 * 3, 64, k.rowsGiven, 24, nullptr, 1);
    GRasterSource source(&bitmap, {0, 0, 64, int16_t(k.rowsGiven)}, 3);
    ASSERT_TRUE(source.Prepare());
    // Bounds claim 40 rows whatever the source holds.
    GUnscaledStage claimed({0, 0, 64, 40});
    // In the first case the source really has 40 rows, so only the 200-byte block can fail. In the
    // second, the compressor asks for 40 rows and gets 20.
    claimed.SetUpstream(&source);
    GJpegCompressor jpeg;
    Bytes block(k.block);
    if (k.block) jpeg.SetJpegOutput(block.data(), k.block);
    jpeg.SetUpstream(&claimed);
    ASSERT_TRUE(jpeg.Prepare());
    // The error count outlives a case, so it is cleared to make the expected count of exactly 1
    // mean this image.
    RWClearInputErrors();
    Bytes buffer(jpeg.RowBytes());
    GRasterRowInfo info;
    EXPECT_EQ(jpeg.ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowFailed);
    EXPECT_EQ(info.length, 0u);
    EXPECT_TRUE(jpeg.Failed());
    EXPECT_EQ(RWInputErrorCount(), 1u);
    EXPECT_NE(RWLastInputError().find("JPEG"), std::string::npos);
    // The failure is returned once. The next read looks like the normal end of an image.
    EXPECT_EQ(jpeg.ReadRow(buffer.data(), uint32_t(buffer.size()), info), GRasterStage::kRowRead);
    EXPECT_EQ(info.length, 0u);
  }
}

TEST(JpegStage, OnlyGreyAndColourDepths) {
  const Bytes pixels(8, 0);
  GRowBitmap bitmap(pixels.data(), 1, 8, 8, 1);
  GRasterSource source(&bitmap, {0, 0, 8, 8}, 2);
  // The source accepts one bit per pixel, so the refusal below comes from the JPEG stage.
  ASSERT_TRUE(source.Prepare());
  GJpegCompressor jpeg;
  jpeg.SetUpstream(&source);
  EXPECT_FALSE(jpeg.Prepare());
}

// Two jobs compress at once: each stage's bytes are its own image's, the
// same as when it runs alone.
TEST(JpegStageThreads, TwoImagesAtOnceKeepTheirBytes) {
  const uint16_t w = 120, h = 90;
  const Bytes first = Gradient(w, h, 3, 4), second = Gradient(w, h, 3, 9);
  auto alone = [&](const Bytes& pixels) {
    // Each call builds its own chain, so the two threads share nothing but the constant input
    // pixels.
    Compression c(pixels, w, h, 24);
    EXPECT_TRUE(c.jpeg.Prepare());
    GRasterRowInfo info;
    EXPECT_EQ(c.Read(info), GRasterStage::kRowRead);
    // Copied out because the compressor, which holds the output, is destroyed on return.
    return Bytes(c.jpeg.GetJpegOutput(), c.jpeg.GetJpegOutput() + c.jpeg.GetJpegOutputSize());
  };
  const Bytes expectFirst = alone(first), expectSecond = alone(second);
  // If both images gave the same bytes, a mix-up between the threads could not be noticed.
  ASSERT_NE(expectFirst, expectSecond);
  int wrongFirst = 0, wrongSecond = 0;
  std::thread a([&] {
    for (int i = 0; i < 20; ++i) wrongFirst += alone(first) != expectFirst;
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i) wrongSecond += alone(second) != expectSecond;
  });
  // The counters are plain integers, each written by one thread, and may be read only after both
  // joins.
  a.join();
  b.join();
  EXPECT_EQ(wrongFirst, 0);
  EXPECT_EQ(wrongSecond, 0);
}

}  // namespace jpegenc_test
}  // namespace
