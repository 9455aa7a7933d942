// JPEG pictures through libjpeg. Its header defines macros (TRUE, FALSE,
// LOCAL ...) that must reach no other file: this one is built alone.
#include <csetjmp>
#include <utility>
#include <cstdio>
#include <cstring>

#include "documents/imagedoc.h"

extern "C" {
#include <jpeglib.h>
}

namespace zkdoc {

namespace {

struct Failure {
  jpeg_error_mgr manager;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void Refuse(j_common_ptr info) {
  Failure* failure = reinterpret_cast<Failure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  longjmp(failure->back, 1);
}

// Warnings (a damaged stream the library mends) are left unsaid: the
// picture prints as the library decodes it.
void Quiet(j_common_ptr, int) {}

}  // namespace

std::unique_ptr<Document> OpenJpeg(const std::vector<uint8_t>& bytes, std::string* why) {
  jpeg_decompress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = &Refuse;
  failure.manager.emit_message = &Quiet;
  // Set up before the jump point: what the jump comes back to must not
  // have changed since (longjmp keeps no locals that were).
  auto image = std::make_shared<zkeng::Image>();
  std::vector<uint8_t> row;
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    if (why) *why = std::string("damaged JPEG: ") + failure.message;
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(&info);
  const uint64_t pixels = uint64_t(info.output_width) * info.output_height;
  if (pixels == 0 || pixels > PixelLimit()) {
    jpeg_destroy_decompress(&info);
    if (why) {
      *why = "the JPEG picture is " + std::to_string(info.output_width) + " x " +
             std::to_string(info.output_height) + " pixels, more than the " + std::to_string(PixelLimit()) +
             " printed in one page";
    }
    return nullptr;
  }
  jpeg_start_decompress(&info);
  image->width = static_cast<LONG>(info.output_width);
  image->height = static_cast<LONG>(info.output_height);
  image->format = grey ? BMF_8BPP : BMF_24BPP;
  image->stride = RowBytes(info.output_width, grey ? 8 : 24);
  if (grey) {
    for (ULONG v = 0; v < 256; ++v) image->palette.push_back(v << 16 | v << 8 | v);
  }
  image->bits.resize(size_t(image->stride) * info.output_height);
  row.resize(size_t(info.output_width) * info.output_components);
  // Adobe's CMYK pictures store their inks inverted.
  const bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    uint8_t* out = image->bits.data() + size_t(image->stride) * info.output_scanline;
    JSAMPROW rows[1] = {cmyk ? row.data() : out};
    jpeg_read_scanlines(&info, rows, 1);
    if (!cmyk) continue;
    for (size_t x = 0; x < info.output_width; ++x) {
      const uint8_t* p = &row[x * 4];
      const int k = inverted ? p[3] : 255 - p[3];
      for (int c = 0; c < 3; ++c) {
        const int ink = inverted ? p[c] : 255 - p[c];
        out[x * 3 + c] = static_cast<uint8_t>(ink * k / 255);
      }
    }
  }
  // The pixels are blue, green, red in the engine's 24-bit rows.
  for (size_t y = 0; !grey && y < info.output_height; ++y) {
    uint8_t* line = image->bits.data() + size_t(image->stride) * y;
    for (size_t x = 0; x < info.output_width; ++x) std::swap(line[x * 3], line[x * 3 + 2]);
  }
  double dpiX = 0, dpiY = 0;
  if (info.saw_JFIF_marker && info.density_unit != 0) {
    const double per = info.density_unit == 2 ? 2.54 : 1.0;
    dpiX = info.X_density * per;
    dpiY = info.Y_density * per;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return MakeImageDocument(Kind::kJpeg, std::move(image), dpiX, dpiY);
}

}  // namespace zkdoc
