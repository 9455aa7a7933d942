// PWG and Apple raster streams through libcups's raster reader, which reads
// both: each page a picture of the whole page at the stream's resolution.
//
// libcups sizes its row buffers from a page header's bytes-a-row field as
// soon as it reads the header, before anything checks it. So this reader
// takes every page header off the stream itself, checks its sizes, and gives
// libcups a stream of its own for each page: the stream's start, the checked
// header, and that page's compressed rows, found by walking their run
// codes, then the end. libcups never sees a header that was not checked.
#include <cups/raster.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "documents/imagedoc.h"

namespace zkdoc {

namespace {

// The widest page row taken: 2.7 m at 1200 dpi. It bounds the row buffers
// (some 1 MB at 64 bits a pixel) where the pixel limit alone would not.
constexpr uint32_t kWidestRow = 1 << 17;

// libcups is loaded when a raster stream is first opened: linked into the
// program, it and the 24 libraries it needs (TLS, Kerberos, D-Bus ...) were
// loaded and relocated at every start, a third of the program's libraries.
struct Cups {
  decltype(&cupsRasterOpenIO) open = nullptr;
  decltype(&cupsRasterReadHeader2) readHeader = nullptr;
  decltype(&cupsRasterReadPixels) readPixels = nullptr;
  decltype(&cupsRasterClose) close = nullptr;
  std::string error;  // why it could not be loaded
};

const Cups& LoadCups() {
  static const Cups cups = [] {
    Cups c;
    void* library = dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    auto find = [&](auto& function, const char* name) {
      if (library) function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (function || !c.error.empty()) return;
      const char* why = dlerror();
      c.error = why ? why : name;
    };
    find(c.open, "cupsRasterOpenIO");
    find(c.readHeader, "cupsRasterReadHeader2");
    find(c.readPixels, "cupsRasterReadPixels");
    find(c.close, "cupsRasterClose");
    return c;
  }();
  return cups;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A page's compressed rows as libcups reads them: each row a repeat count,
// then runs of units (a pixel's bytes, or one byte below 8 bits a pixel),
// each run a repeated unit or a number of literal ones. Walk tells how many
// of the bytes given still belong to the page.
class RowWalker {
 public:
  void Start(uint32_t rows, uint32_t unitsInRow, uint32_t unitBytes, bool apple) {
    rows_ = rows;
    unitsInRow_ = unitsInRow;
    unitBytes_ = unitBytes;
    apple_ = apple;
    units_ = 0;
    data_ = 0;
    inRow_ = false;
  }
  bool Done() const { return rows_ == 0; }

  size_t Walk(const uint8_t* bytes, size_t size) {
    size_t at = 0;
    while (at < size && rows_ > 0) {
      if (data_ > 0) {
        const size_t n = std::min<size_t>(data_, size - at);
        data_ -= n;
        at += n;
      } else if (!inRow_) {
        repeat_ = uint32_t(bytes[at++]) + 1;
        units_ = unitsInRow_;
        inRow_ = true;
      } else {
        const uint8_t code = bytes[at++];
        if (code < 128) {
          // One unit, repeated; a run past the row's end is cut at it.
          data_ = unitBytes_;
          units_ -= std::min(units_, uint32_t(code) + 1);
        } else if (code == 128 && apple_) {
          // Apple raster: the rest of the row is blank.
          units_ = 0;
        } else {
          const uint32_t n = std::min(units_, 257u - code);
          data_ = uint64_t(n) * unitBytes_;
          units_ -= n;
        }
      }
      if (inRow_ && units_ == 0 && data_ == 0) {
        inRow_ = false;
        rows_ -= std::min(rows_, repeat_);
      }
    }
    return at;
  }

 private:
  uint32_t rows_ = 0;
  uint32_t unitsInRow_ = 0;
  uint32_t unitBytes_ = 1;
  bool apple_ = false;
  uint32_t repeat_ = 0;
  uint32_t units_ = 0;
  uint64_t data_ = 0;
  bool inRow_ = false;
};

class RasterDocument : public Document {
 public:
  RasterDocument(std::unique_ptr<Input> input, Kind kind) : input_(std::move(input)), kind_(kind) {
    // PWG raster starts with its sync word; Apple raster's also holds a
    // page count.
    start_.resize(kind_ == Kind::kUrf ? 12 : 4);
    opened_ = Take(start_.data(), start_.size()) == start_.size();
  }
  ~RasterDocument() override { Close(); }
  bool Opened() const { return opened_; }
  Kind DocumentKind() const override { return kind_; }
  int Pages() const override { return -1; }

  bool Next(PageInfo* page, std::string* why) override {
    if (why) why->clear();
    if (!opened_ || ended_) return false;
    // The rows of a page not drawn come before the next header.
    if (!SkipRows(why)) return Fail();
    Close();
    header_bytes_.resize(kind_ == Kind::kUrf ? 32 : sizeof(cups_page_header2_t));
    if (Take(header_bytes_.data(), header_bytes_.size()) != header_bytes_.size()) {
      ended_ = true;
      // The end of the stream (one cut inside a header ends it too).
      if (index_ == 0 && why) *why = "the raster stream has no page";
      return false;
    }
    if (!CheckSizes(why)) return Fail();
    served_ = 0;
    raster_ = cups_.open(&ReadPage, this, CUPS_RASTER_READ);
    if (!raster_ || !cups_.readHeader(raster_, &header_)) {
      if (why) *why = PagePrefix() + "the raster header is damaged";
      return Fail();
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
    pending_ = false;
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

  void Close() {
    if (raster_) cups_.close(raster_);
    raster_ = nullptr;
  }

  bool EndsInsidePage(std::string* why) const {
    if (why) *why = "page " + std::to_string(page_.index + 1) + ": the raster stream ends inside the page";
    return false;
  }

  std::string PagePrefix() const { return "page " + std::to_string(index_ + 1) + ": "; }

  // Fills the buffer from the input when it is empty: false at the end or
  // on a read error.
  bool Fill() {
    if (at_ < buffer_.size()) return true;
    buffer_.resize(1 << 16);
    at_ = 0;
    const long got = input_->Read(buffer_.data(), buffer_.size());
    buffer_.resize(got > 0 ? size_t(got) : 0);
    return got > 0;
  }

  // Up to size bytes off the stream: fewer only at its end.
  size_t Take(uint8_t* out, size_t size) {
    size_t got = 0;
    while (got < size && Fill()) {
      const size_t n = std::min(size - got, buffer_.size() - at_);
      std::memcpy(out + got, buffer_.data() + at_, n);
      at_ += n;
      got += n;
    }
    return got;
  }

  // What libcups reads for the page: the stream's start, the page's header,
  // then its rows up to where the walk ends them.
  static ssize_t ReadPage(void* context, unsigned char* out, size_t size) {
    auto* self = static_cast<RasterDocument*>(context);
    const size_t before = self->start_.size() + self->header_bytes_.size();
    if (self->served_ < before) {
      size_t n = 0;
      while (n < size && self->served_ < before) {
        const size_t at = self->served_;
        out[n++] = at < self->start_.size() ? self->start_[at] : self->header_bytes_[at - self->start_.size()];
        ++self->served_;
      }
      return static_cast<ssize_t>(n);
    }
    if (self->walker_.Done() || !self->Fill()) return 0;
    const size_t n = self->walker_.Walk(self->buffer_.data() + self->at_, std::min(size, self->buffer_.size() - self->at_));
    std::memcpy(out, self->buffer_.data() + self->at_, n);
    self->at_ += n;
    return static_cast<ssize_t>(n);
  }

  // Reads past what is left of the page's rows.
  bool SkipRows(std::string* why) {
    pending_ = false;
    while (!walker_.Done()) {
      if (!Fill()) return EndsInsidePage(why);
      at_ += walker_.Walk(buffer_.data() + at_, buffer_.size() - at_);
    }
    return true;
  }

  // The sizes in the page's header, checked before libcups reads it: it
  // allocates rows by them.
  bool CheckSizes(std::string* why) {
    const uint8_t* h = header_bytes_.data();
    uint32_t width, height, bitsPerPixel, rowBytes, dpiX, dpiY;
    if (kind_ == Kind::kUrf) {
      bitsPerPixel = h[0];
      width = BigEndian32(h + 12);
      height = BigEndian32(h + 16);
      dpiX = dpiY = BigEndian32(h + 20);
      rowBytes = uint32_t(uint64_t(width) * bitsPerPixel / 8);  // as libcups works it out
    } else {
      const auto field = [&](size_t at) { return BigEndian32(h + at); };
      width = field(offsetof(cups_page_header2_t, cupsWidth));
      height = field(offsetof(cups_page_header2_t, cupsHeight));
      bitsPerPixel = field(offsetof(cups_page_header2_t, cupsBitsPerPixel));
      rowBytes = field(offsetof(cups_page_header2_t, cupsBytesPerLine));
      dpiX = field(offsetof(cups_page_header2_t, HWResolution));
      dpiY = field(offsetof(cups_page_header2_t, HWResolution) + 4);
    }
    const auto refuse = [&](const std::string& what) {
      if (why) *why = PagePrefix() + what;
      return false;
    };
    if (width == 0 || height == 0 || dpiX == 0 || dpiY == 0 || dpiX > 10000 || dpiY > 10000) {
      return refuse("the raster header gives no size or resolution");
    }
    if (uint64_t(width) * height > PixelLimit()) {
      return refuse("the raster page is " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than the " + std::to_string(PixelLimit()) + " printed in one page");
    }
    if (width > kWidestRow) {
      return refuse("the raster page is " + std::to_string(width) + " pixels wide, more than the " +
                    std::to_string(kWidestRow) + " printed in a row");
    }
    const uint32_t unitBytes = (bitsPerPixel + 7) / 8;
    if (bitsPerPixel == 0 || bitsPerPixel > 64 || rowBytes != (uint64_t(width) * bitsPerPixel + 7) / 8 ||
        rowBytes % unitBytes != 0) {
      return refuse("the raster's rows (" + std::to_string(rowBytes) + " bytes of " + std::to_string(width) +
                    " pixels, " + std::to_string(bitsPerPixel) + " bits a pixel) do not match its width");
    }
    walker_.Start(height, rowBytes / unitBytes, unitBytes, kind_ == Kind::kUrf);
    return true;
  }

  // Whether the page's header describes pixels this reader draws.
  bool Check(std::string* why) {
    const cups_page_header2_t& h = header_;
    const auto refuse = [&](const std::string& what) {
      if (why) *why = PagePrefix() + what;
      return false;
    };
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

  // The page's rows, into image.
  bool ReadRows(zkeng::Image* image, std::string* why) {
    pending_ = false;
    const cups_page_header2_t& h = header_;
    std::vector<uint8_t> row(h.cupsBytesPerLine);
    const bool grey = colours_ == 1;
    const bool inked = space_ == CUPS_CSPACE_K || space_ == CUPS_CSPACE_CMYK;
    const size_t bytes = h.cupsBitsPerColor / 8;  // 0 for 1-bit rows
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
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cups_.readPixels(raster_, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
        return EndsInsidePage(why);
      }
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
  bool opened_ = false;
  std::vector<uint8_t> buffer_;  // read from the input, not yet taken
  size_t at_ = 0;
  std::vector<uint8_t> start_;
  std::vector<uint8_t> header_bytes_;
  size_t served_ = 0;  // of the start and the header, to libcups
  RowWalker walker_;
  const Cups& cups_ = LoadCups();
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
  if (!LoadCups().error.empty()) {
    if (why) *why = "cannot read raster streams: libcups cannot be loaded (" + LoadCups().error + ")";
    return nullptr;
  }
  auto document = std::make_unique<RasterDocument>(std::move(input), kind);
  if (!document->Opened()) {
    if (why) *why = "damaged raster stream: it does not start as PWG or Apple raster does";
    return nullptr;
  }
  return document;
}

}  // namespace zkdoc
