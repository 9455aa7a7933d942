// PNG pictures through libpng; transparency is laid on white paper.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "documents/imagedoc.h"

namespace zkdoc {

namespace {

// Shared by the read and error callbacks. It borrows the file's bytes and lives on OpenPng's
// stack, so it must outlast the png struct.
struct Source {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
  char message[200] = {};
};

void ReadBytes(png_structp png, png_bytep out, png_size_t size) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // at never passes the size, so the subtraction cannot wrap. A short read is an error, never a
  // partial copy.
  if (size > source->bytes->size() - source->at) png_error(png, "the file ends early");
  std::memcpy(out, source->bytes->data() + source->at, size);
  source->at += size;
}

// libpng's error handler must not return, so it jumps to the setjmp in OpenPng. The text is copied
// first; the last byte of message stays zero and ends it.
void Refuse(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::strncpy(source->message, message, sizeof source->message - 1);
  png_longjmp(png, 1);
}

void Quiet(png_structp, png_const_charp) {}

}  // namespace

std::unique_ptr<Document> OpenPng(const std::vector<uint8_t>& bytes, std::string* why) {
  Source source{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, &Refuse, &Quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    if (why) *why = "cannot read PNG pictures: out of memory";
    return nullptr;
  }
  auto image = std::make_shared<zkeng::Image>();
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
  // Set before the first read, since any libpng error below comes back here with the reason in
  // source.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (why) *why = std::string("damaged PNG: ") + source.message;
    return nullptr;
  }
  png_set_read_fn(png, &source, &ReadBytes);
  // Pictures of any size are refused below by their pixels, not by the
  // library's own row limit.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Checked before rgba is sized from the header. The product is taken in 64 bits: 70000 x 70000
  // would overflow 32.
  if (uint64_t(width) * height > PixelLimit()) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (why) {
      *why = "the PNG picture is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, more than the " + std::to_string(PixelLimit()) + " printed in one page";
    }
    return nullptr;
  }
  // Every kind of PNG as 8-bit red, green, blue and alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Adds an opaque alpha where the picture has none, so each pixel has four bytes.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced by this size. A mismatch goes through Refuse and is reported
  // as damage.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  rgba.resize(size_t(width) * 4 * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + size_t(width) * 4 * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  double dpiX = 0, dpiY = 0;
  // The file counts pixels a metre: 11811 becomes about 300 an inch. Without a metre unit both
  // stay 0.
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    dpiX = resX * 0.0254;
    dpiY = resY * 0.0254;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  image->width = static_cast<LONG>(width);
  image->height = static_cast<LONG>(height);
  image->format = BMF_24BPP;
  image->stride = RowBytes(width, 24);
  image->bits.resize(size_t(image->stride) * height);
  for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
    const uint8_t* p = &rgba[i * 4];
    // Rows start a stride apart, not width * 3. Below, 127 rounds to the nearest: colour 200 at
    // alpha 128 gives 58112 / 255, so 227, and alpha 0 gives 255.
    uint8_t* out = &image->bits[size_t(image->stride) * (i / width) + i % width * 3];
    // Blue, green, red, over white paper.
    for (int c = 0; c < 3; ++c) out[2 - c] = static_cast<uint8_t>((p[c] * p[3] + 255 * (255 - p[3]) + 127) / 255);
  }
  return MakeImageDocument(Kind::kPng, std::move(image), dpiX, dpiY);
}

}  // namespace zkdoc
