/*
 * Builds fonts for tests from font files or bytes in memory, and collects a back end's output in a
 * string. The path and image constructors both end in the private one, which fills the metrics
 * record from an opened FreeType face and holds that face through a shared pointer, so copies of a
 * font draw from one face. A glyph request sets the pixel size again before rendering, as the size
 * is state of the shared face. Output is gathered as the back end flushes and is handed over once.
 */
#include "sfsource.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "jobstream/ttimage.h"
#include "pcl5model.h"
#include "persist/bytebuf.h"
#include "support/bytes.h"

namespace zktest {


const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* const kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

struct SourceFont::Source {
  std::vector<uint8_t> image;
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  // The face goes before the library that made it. The image is a member and so outlives this
  // body; FreeType reads a memory face from the caller's bytes and keeps no copy.
  ~Source() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

FontMetricRecord MetricsFor(FT_Face face, int16_t pixels, const char* faceName) {
  FontMetricRecord m;
  m.xResolution = m.yResolution = 600;
  m.height = pixels;
  if (face) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
    // FreeType's scaled metrics count in 1/64 pixel, hence the shifts by 6.
    m.ascent = static_cast<int16_t>(face->size->metrics.ascender >> 6);
    const auto cell = static_cast<int16_t>((face->size->metrics.ascender - face->size->metrics.descender) >> 6);
    // A cell of 117 at 100 pixels leaves 17 of leading; a cell smaller than the em gives 0, not a
    // negative number.
    m.internalLeading = static_cast<int16_t>(std::max(cell - pixels, 0));
    m.maxWidth = static_cast<int16_t>(face->size->metrics.max_advance >> 6);
    m.unitsPerEm = face->units_per_EM;
  }
  m.weight = 400;
  m.firstChar = 32;
  m.lastChar = 255;
  m.faceName = faceName ? faceName : (face && face->family_name ? face->family_name : "Made");
  return m;
}

}  // namespace

std::shared_ptr<SourceFont::Source> SourceFont::Open(std::vector<uint8_t> image) {
  auto source = std::make_shared<SourceFont::Source>();
  // Moved in before the face is opened, because the face will point into this vector's bytes.
  source->image = std::move(image);
  if (FT_Init_FreeType(&source->library) != 0 ||
      FT_New_Memory_Face(source->library, source->image.data(), static_cast<FT_Long>(source->image.size()), 0,
                         &source->face) != 0) {
    // On failure the source is still returned, with a null face: the metrics taken from a face
    // keep their defaults and an unforced glyph request returns 0.
    source->face = nullptr;
  }
  if (source->face) FT_Select_Charmap(source->face, FT_ENCODING_UNICODE);
  return source;
}

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  const std::string s = ReadFile(path);
  if (s.empty()) throw std::runtime_error("scripts/deps installs " + path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

// The base is initialised first and reads source, so the move into source_ has to come after it.
SourceFont::SourceFont(std::shared_ptr<Source> source, int16_t pixels, int32_t kinds, const char* faceName)
    : ZkImageFont(source->image.data(), static_cast<uint32_t>(source->image.size()),
                  MetricsFor(source->face, pixels, faceName), kinds),
      source_(std::move(source)) {}

SourceFont::SourceFont(std::vector<uint8_t> image, int16_t pixels, int32_t kinds, const char* faceName)
    : SourceFont(Open(std::move(image)), pixels, kinds, faceName) {}

SourceFont::SourceFont(const std::string& path, int16_t pixels, int32_t kinds)
    : SourceFont(ReadAll(path), pixels, kinds, nullptr) {}

SourceFont::~SourceFont() = default;

FT_Face SourceFont::Face() const { return source_ ? source_->face : nullptr; }

uint32_t SourceFont::GetGlyphBitmap(uint16_t code, int32_t, GGlyphRect& rect, GByteBuffer** image) {
  *image = nullptr;
  rect = GGlyphRect();
  if (forced_) {
    rect = forcedBox_;
    auto* bytes = new uint8_t[forcedBytes_];
    std::memset(bytes, 0xA5, forcedBytes_);
    *image = new GByteBuffer(bytes, forcedBytes_, 1);
    return forcedBytes_;
  }
  FT_Face face = Face();
  if (!face || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(GetHeight())) != 0 ||
      FT_Load_Glyph(face, ByGlyph() ? code : FT_Get_Char_Index(face, code), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) !=
          0) {
    return 0;
  }
  const FT_Bitmap& b = face->glyph->bitmap;
  if (b.width == 0 || b.rows == 0) return 0;
  // Rows are padded to 32 bits: 33 pixels take 8 bytes, of which 5 are copied from FreeType and 3
  // stay zero.
  const uint32_t rowBytes = (b.width + 31) / 32 * 4;
  const uint32_t size = rowBytes * b.rows;
  auto* bytes = new uint8_t[size]();
  for (uint32_t r = 0; r < b.rows; ++r) {
    std::memcpy(bytes + r * rowBytes, b.buffer + static_cast<ptrdiff_t>(r) * b.pitch, (b.width + 7) / 8);
  }
  rect.x = static_cast<int16_t>(face->glyph->bitmap_left);
  rect.y = static_cast<int16_t>(face->glyph->bitmap_top);
  rect.width = static_cast<int16_t>(b.width);
  rect.height = static_cast<int16_t>(b.rows);
  *image = new GByteBuffer(bytes, size, 1);
  return size;
}

CapturedPcl5e::CapturedPcl5e(bool universal) {
  if (universal) {
    Pcl5ModelOptions options;
    options.deviceSettings = {0, 1, 2};
    SetConfiguration(Pcl5Configuration(options));
    LoadDeviceSettings();
  }
}

void CapturedPcl5e::FlushBuffer(XLStream* stream, uint32_t userValue, const uint8_t* buffer, int32_t length) {
  // The check also keeps a negative length from turning into a huge size_t.
  if (length > 0) out_.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  GPcl5e::FlushBuffer(stream, userValue, buffer, length);
}

std::string CapturedPcl5e::Take() {
  // Bytes still buffered in the back end reach out_ only through a flush.
  Flush();
  std::string taken;
  taken.swap(out_);
  return taken;
}

}  // namespace zktest
