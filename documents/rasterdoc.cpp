// PWG and Apple raster streams through libcups's raster reader, which reads
// both: each page a picture of the whole page at the stream's resolution.
#include <cups/raster.h>

#include <cstring>

#include "documents/imagedoc.h"

namespace zkdoc {

namespace {

ssize_t ReadInput(void* context, unsigned char* buffer, size_t size) {
  const long got = static_cast<Input*>(context)->Read(buffer, size);
  return got;
}

class RasterDocument : public Document {
 public:
  RasterDocument(std::unique_ptr<Input> input, Kind kind) : input_(std::move(input)), kind_(kind) {
    raster_ = cupsRasterOpenIO(&ReadInput, input_.get(), CUPS_RASTER_READ);
  }
  ~RasterDocument() override {
    if (raster_) cupsRasterClose(raster_);
  }
  bool Opened() const { return raster_ != nullptr; }
  Kind DocumentKind() const override { return kind_; }
  int Pages() const override { return -1; }

  bool Next(PageInfo* page, std::string* why) override {
    if (why) why->clear();
    if (!raster_ || ended_) return false;
    // The rows of a page not drawn come before the next header.
    if (pending_ && !ReadRows(nullptr, why)) return Fail();
    if (!cupsRasterReadHeader2(raster_, &header_)) {
      ended_ = true;
      // The end of the stream (one cut inside a header ends it too).
      if (index_ == 0 && why) *why = "the raster stream has no page";
      return false;
    }
    if (!Check(why)) return Fail();
    PageInfo info;
    info.index = index_++;
    info.width = header_.cupsWidth * 72.0 / header_.HWResolution[0];
    info.height = header_.cupsHeight * 72.0 / header_.HWResolution[1];
    info.resolution = static_cast<int>(header_.HWResolution[0]);
    page_ = info;
    pending_ = true;
    if (page) *page = info;
    return true;
  }

  void Skip() override {
    std::string why;
    if (pending_ && !ReadRows(nullptr, &why)) Fail();
  }

  bool Draw(zkeng::Host& host, const Placement& where, std::string* why) override {
    if (!pending_) {
      if (why) *why = "no page to draw";
      return false;
    }
    auto image = std::make_shared<zkeng::Image>();
    if (!ReadRows(image.get(), why)) return Fail();
    return DrawImagePage(host, std::move(image), page_, where, why);
  }

 private:
  bool Fail() {
    ended_ = true;
    pending_ = false;
    return false;
  }

  // Whether the page's header describes pixels this reader draws.
  bool Check(std::string* why) {
    const cups_page_header2_t& h = header_;
    const std::string page = "page " + std::to_string(index_ + 1) + ": ";
    const auto refuse = [&](const std::string& what) {
      if (why) *why = page + what;
      return false;
    };
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.HWResolution[0] == 0 || h.HWResolution[1] == 0 ||
        h.HWResolution[0] > 10000 || h.HWResolution[1] > 10000) {
      return refuse("the raster header gives no size or resolution");
    }
    if (uint64_t(h.cupsWidth) * h.cupsHeight > PixelLimit()) {
      return refuse("the raster page is " + std::to_string(h.cupsWidth) + " x " + std::to_string(h.cupsHeight) +
                    " pixels, more than the " + std::to_string(PixelLimit()) + " printed in one page");
    }
    // The enumerations' fields hold whatever the stream said: read as the
    // numbers they are.
    static_assert(sizeof h.cupsColorSpace == 4 && sizeof h.cupsColorOrder == 4);
    uint32_t order = 0;
    std::memcpy(&space_, &h.cupsColorSpace, 4);
    std::memcpy(&order, &h.cupsColorOrder, 4);
    int colours = 0;
    switch (space_) {
      case CUPS_CSPACE_W:
      case CUPS_CSPACE_SW:
      case CUPS_CSPACE_K: colours = 1; break;
      case CUPS_CSPACE_RGB:
      case CUPS_CSPACE_SRGB:
      case CUPS_CSPACE_ADOBERGB: colours = 3; break;
      case CUPS_CSPACE_CMYK: colours = 4; break;
      default: return refuse("colour space " + std::to_string(space_) + " is not printed");
    }
    const unsigned bits = h.cupsBitsPerColor;
    const bool bitsFit = bits == 8 || bits == 16 || (bits == 1 && colours == 1);
    if (order != CUPS_ORDER_CHUNKED || !bitsFit || h.cupsBitsPerPixel != bits * colours ||
        h.cupsBytesPerLine != (uint64_t(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8) {
      return refuse("the raster's pixel layout (" + std::to_string(bits) + " bits a colour, " +
                    std::to_string(h.cupsBitsPerPixel) + " a pixel) is not printed");
    }
    colours_ = colours;
    return true;
  }

  // The page's rows, into image (or read past when null).
  bool ReadRows(zkeng::Image* image, std::string* why) {
    pending_ = false;
    const cups_page_header2_t& h = header_;
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    const bool grey = colours_ == 1;
    const bool inked = space_ == CUPS_CSPACE_K || space_ == CUPS_CSPACE_CMYK;
    const size_t bytes = h.cupsBitsPerColor / 8;  // 0 for 1-bit rows
    if (image) {
      image->width = static_cast<LONG>(h.cupsWidth);
      image->height = static_cast<LONG>(h.cupsHeight);
      if (h.cupsBitsPerColor == 1) {
        image->format = BMF_1BPP;
        image->stride = RowBytes(h.cupsWidth, 1);
        image->palette = inked ? std::vector<ULONG>{0xFFFFFF, 0} : std::vector<ULONG>{0, 0xFFFFFF};
      } else if (grey) {
        image->format = BMF_8BPP;
        image->stride = RowBytes(h.cupsWidth, 8);
        for (ULONG v = 0; v < 256; ++v) image->palette.push_back(v << 16 | v << 8 | v);
      } else {
        image->format = BMF_24BPP;
        image->stride = RowBytes(h.cupsWidth, 24);
      }
      image->bits.resize(size_t(image->stride) * h.cupsHeight);
    }
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(raster_, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        if (why) *why = "page " + std::to_string(page_.index + 1) + ": the raster stream ends inside the page";
        return false;
      }
      if (!image) continue;
      uint8_t* out = image->bits.data() + size_t(image->stride) * y;
      if (h.cupsBitsPerColor == 1) {
        std::memcpy(out, row.data(), row.size());
        continue;
      }
      // The high byte of each colour (16-bit colours are big-endian).
      for (size_t x = 0; x < h.cupsWidth; ++x) {
        const uint8_t* p = row.data() + x * colours_ * bytes;
        const auto at = [&](int c) { return p[c * bytes]; };
        if (grey) {
          out[x] = static_cast<uint8_t>(inked ? 255 - at(0) : at(0));
        } else if (colours_ == 3) {
          out[x * 3] = at(2);
          out[x * 3 + 1] = at(1);
          out[x * 3 + 2] = at(0);
        } else {
          const int k = 255 - at(3);
          for (int c = 0; c < 3; ++c) out[x * 3 + 2 - c] = static_cast<uint8_t>((255 - at(c)) * k / 255);
        }
      }
    }
    return true;
  }

  std::unique_ptr<Input> input_;
  Kind kind_;
  cups_raster_t* raster_ = nullptr;
  cups_page_header2_t header_{};
  PageInfo page_;
  int colours_ = 1;
  uint32_t space_ = 0;
  int index_ = 0;
  bool pending_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Document> OpenRaster(std::unique_ptr<Input> input, Kind kind, std::string* why) {
  auto document = std::make_unique<RasterDocument>(std::move(input), kind);
  if (!document->Opened()) {
    if (why) *why = "damaged raster stream: it does not start as PWG or Apple raster does";
    return nullptr;
  }
  return document;
}

}  // namespace zkdoc
