// PCL soft-font downloads of DejaVu Sans by the PCL 5 back end.
//   TrueTypeGlyphs: 2,000 glyphs sent as TrueType characters (glyph data
//     from the font file's cache, as a job sends them after the first page);
//     reference: FreeType loading the same glyphs unscaled and copying their
//     glyf bytes.
//   BitmapGlyphs: the 95 printable ASCII glyphs at 12 pt, 600 dpi, sent as
//     bitmap characters from images the font already holds (the renderer's
//     glyph cache); reference: FreeType rendering them.
//   Page: a 3,000-character page downloaded both ways; its counters give the
//     bytes of each (header included) and the bytes per glyph.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/imagefont.h"
#include "jobstream/font.h"
#include "jobstream/textstr.h"
#include "pcl5/pcl5e.h"
#include "persist/bytebuf.h"

namespace {
namespace softfont_bench {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// A point is 1/72 inch, so 12 / 72 * 600 gives 100 pixels. MetricsOf reports 600 dpi beside this
// height, and the two must be changed together.
constexpr int16_t kPixels = 100;  // 12 pt at 600 dpi
// Glyph indexes run from 1 to this number, inclusive; index 0, the missing-glyph shape, is left
// out.
constexpr uint32_t kGlyphs = 2000;

// The file is read on the first call and stays in a static vector. FreeType's memory face and
// BenchFont both work from a pointer to these bytes, so they must not move or be released while
// either is in use.
const std::vector<uint8_t>& FontBytes() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) {
    std::ifstream in(kDejaVu, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

// DejaVu Sans over its image, with the monochrome images of the codes asked
// for rendered once by FreeType and handed out from then on.
class BenchFont : public ZkImageFont {
 public:
  BenchFont(FT_Face face, int32_t kinds)
      : ZkImageFont(FontBytes().data(), static_cast<uint32_t>(FontBytes().size()), MetricsOf(face), kinds),
        face_(face) {}
  uint32_t GetGlyphBitmap(uint16_t code, int32_t, GGlyphRect& rect, GByteBuffer** image) override {
    auto it = images_.find(code);
    // An image is rendered on the first request for its code and kept, even when it is empty, so a
    // blank or failed glyph is not rendered again. The key is the code alone, which suffices
    // because all images have the one size kPixels.
    if (it == images_.end()) it = images_.emplace(code, Render(code)).first;
    rect = it->second.rect;
    const std::vector<uint8_t>& bytes = it->second.bytes;
    // A glyph without pixels, such as the space, gives a null image and length 0.
    if (bytes.empty()) {
      *image = nullptr;
      return 0;
    }
    // The caller gets bytes of its own, so nothing it does with the buffer can reach the cached
    // image.
    auto* copy = new uint8_t[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    *image = new GByteBuffer(copy, static_cast<uint32_t>(bytes.size()), 1);
    return static_cast<uint32_t>(bytes.size());
  }

 private:
  struct Image {
    GGlyphRect rect;
    std::vector<uint8_t> bytes;
  };
  // Static because the constructor calls it while setting up the base class, when face_ has not
  // been set yet.
  static FontMetricRecord MetricsOf(FT_Face face) {
    FontMetricRecord m;
    m.xResolution = m.yResolution = 600;
    m.height = kPixels;
    m.weight = 400;
    m.firstChar = 32;
    m.lastChar = 255;
    m.faceName = face->family_name;
    return m;
  }
  Image Render(uint16_t code) const {
    Image out;
    FT_Set_Pixel_Sizes(face_, 0, kPixels);
    // The mono target gives one bit per pixel. FreeType reuses the glyph slot at the next load, so
    // the bitmap has to be copied out before this method returns.
    if (FT_Load_Char(face_, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return out;
    const FT_Bitmap& b = face_->glyph->bitmap;
    if (b.width == 0 || b.rows == 0) return out;
    // Rows are padded to whole 32-bit units. A width of 45 gives 76 / 32 = 2 units, or 8 bytes, of
    // which the loop copies (45 + 7) / 8 = 6 and leaves the last 2 zero.
    const uint32_t rowBytes = (b.width + 31) / 32 * 4;
    out.bytes.assign(static_cast<size_t>(rowBytes) * b.rows, 0);
    for (uint32_t r = 0; r < b.rows; ++r) {
      // Source rows are pitch bytes apart, which need not equal rowBytes. The cast keeps the
      // product signed, because pitch is a signed number and r is not.
      std::memcpy(&out.bytes[r * rowBytes], b.buffer + static_cast<ptrdiff_t>(r) * b.pitch, (b.width + 7) / 8);
    }
    out.rect = {static_cast<int16_t>(face_->glyph->bitmap_left), static_cast<int16_t>(face_->glyph->bitmap_top),
                static_cast<int16_t>(b.width), static_cast<int16_t>(b.rows)};
    return out;
  }

  FT_Face face_ = nullptr;
  std::map<uint16_t, Image> images_;
};

// The back end counting the bytes it writes.
class CountingPcl5e : public GPcl5e {
 public:
  uint64_t bytes = 0;
  void FlushBuffer(XLStream* stream, uint32_t value, const uint8_t* buffer, int32_t length) override {
    // Only a positive length is added, since a negative one would turn into a huge unsigned
    // number. The benchmarks call Flush before they read the count, so that output still held in
    // the buffer is included.
    if (length > 0) bytes += static_cast<uint64_t>(length);
    GPcl5e::FlushBuffer(stream, value, buffer, length);
  }
};

struct FreeType {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FreeType() {
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, FontBytes().data(), static_cast<FT_Long>(FontBytes().size()), 0, &face);
  }
  // The face goes before the library that owns it. Each benchmark declares this object ahead of
  // its fonts, so they are destroyed first and never outlive the face they point to.
  ~FreeType() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

// The bytes are widened to unsigned before the shift, since a first byte of 0x80 or more would
// overflow a signed int. Bytes 0, 1, 2, 3 give 0x00010203.
uint32_t BE32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The length is passed as 16 bits, so the text may have at most 65535 units; the callers pass 95
// and 3000. They also keep the u16string alive for as long as they use the result.
GTextString Text(const std::u16string& units, int32_t encoding) {
  const GTextString borrowed(GCodeBuffer(reinterpret_cast<const uint16_t*>(units.data()),
                                         static_cast<uint32_t>(units.size())),
                             static_cast<uint16_t>(units.size()), GTextString::kUnits16, encoding);
  return GTextString(borrowed);
}

void TrueTypeGlyphs_FreeType(benchmark::State& state) {
  FreeType ft;
  // glyf slices through loca (DejaVu's is long), read once.
  FT_ULong locaLength = 0;
  // With no buffer and a length of 0 the call just reports the table's size, and the second call
  // then loads that many bytes.
  FT_Load_Sfnt_Table(ft.face, FT_MAKE_TAG('l', 'o', 'c', 'a'), 0, nullptr, &locaLength);
  std::vector<uint8_t> loca(locaLength);
  FT_Load_Sfnt_Table(ft.face, FT_MAKE_TAG('l', 'o', 'c', 'a'), 0, loca.data(), &locaLength);
  FT_ULong glyfLength = 0;
  FT_Load_Sfnt_Table(ft.face, FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, nullptr, &glyfLength);
  std::vector<uint8_t> glyf(glyfLength);
  FT_Load_Sfnt_Table(ft.face, FT_MAKE_TAG('g', 'l', 'y', 'f'), 0, glyf.data(), &glyfLength);
  std::vector<uint8_t> copy(65536);
  for (auto _ : state) {
    for (uint32_t g = 1; g <= kGlyphs; ++g) {
      FT_Load_Glyph(ft.face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
      // Entry g of loca is where glyph g starts and entry g + 1 is where it ends. For g = 1 these
      // are bytes 4 to 7 and 8 to 11. Equal offsets mean a glyph without an outline, and nothing
      // is copied.
      const uint32_t start = BE32(&loca[4 * g]);
      const uint32_t end = BE32(&loca[4 * g + 4]);
      std::memcpy(copy.data(), glyf.data() + start, end - start);
      benchmark::DoNotOptimize(copy.data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kGlyphs));
}

void TrueTypeGlyphs_Pcl5(benchmark::State& state) {
  FreeType ft;
  BenchFont font(ft.face, GFont::kTrueTypeFont);
  CountingPcl5e pcl;
  GPcl5eFontStateRef* ref = pcl.DownloadFont(&font, 2);
  // The glyph data comes from the file's glyph cache, filled once.
  for (uint32_t g = 1; g <= kGlyphs; ++g) pcl.DownloadTrueTypeGlyph(&font, ref, g, 0xFFFF);
  ref->AddSize(1);
  ref->Unload();
  pcl.Flush();
  uint64_t sent = 0;
  for (auto _ : state) {
    // Zeroing the count at the start of each round leaves sent with the bytes of the last round,
    // not a sum over all of them.
    pcl.bytes = 0;
    for (uint32_t g = 1; g <= kGlyphs; ++g) pcl.DownloadTrueTypeGlyph(&font, ref, g, 0xFFFF);
    pcl.Flush();
    sent = pcl.bytes;
    ref->AddSize(1);
    ref->Unload();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kGlyphs));
  state.counters["bytes_per_glyph"] = static_cast<double>(sent) / kGlyphs;
}

std::u16string Ascii() {
  std::u16string s;
  // Codes 32 to 126, which makes 95 characters; 127 is a control code and stays out.
  for (char16_t c = 32; c < 127; ++c) s.push_back(c);
  return s;
}

void BitmapGlyphs_FreeType(benchmark::State& state) {
  FreeType ft;
  // Set once before the loop, as nothing inside it changes the size of the face.
  FT_Set_Pixel_Sizes(ft.face, 0, kPixels);
  const std::u16string text = Ascii();
  for (auto _ : state) {
    for (const char16_t c : text) {
      FT_Load_Char(ft.face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
      benchmark::DoNotOptimize(ft.face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BitmapGlyphs_Pcl5(benchmark::State& state) {
  FreeType ft;
  BenchFont font(ft.face, GFont::kBitmapFont);
  CountingPcl5e pcl;
  GPcl5eFontStateRef* ref = pcl.DownloadFont(&font, 2);
  GScaledFont scaled(&font, 1.0f, 1.0f);
  const std::u16string ascii = Ascii();
  const GTextString text = Text(ascii, GTextString::kUnicode);
  // The first download makes the font render and keep its images, so the timed rounds do not
  // include FreeType's rendering.
  pcl.DownloadBitmapGlyphs(scaled, text, text);
  uint64_t sent = 0;
  uint32_t characters = 0;
  for (auto _ : state) {
    // Unloading comes first and is flushed before the count is zeroed, so whatever it writes is
    // not charged to the glyphs.
    ref->Unload();
    pcl.Flush();
    pcl.bytes = 0;
    pcl.DownloadBitmapGlyphs(scaled, text, text);
    pcl.Flush();
    sent = pcl.bytes;
  }
  // The callback captures nothing and receives the counter through the untyped pointer. The
  // average is taken over the codes reported here, not over the 95 asked for, with 0 as the result
  // if there are none.
  ref->ForEachCode([](uint16_t, void* n) { return static_cast<int32_t>(++*static_cast<uint32_t*>(n)); }, &characters);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ascii.size()));
  state.counters["bytes_per_glyph"] = characters ? static_cast<double>(sent) / characters : 0.0;
}

// A page of 3,000 characters: a multilingual leaflet (French, German,
// Greek, Russian, English pangrams) set in one face and size.
std::u16string PageText() {
  const std::u16string line =
      u"Le cœur déçu mais l'âme plutôt naïve, Louÿs rêva de crapaüter en canoë au delà des îles. "
      u"Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich. "
      u"Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. "
      u"Съешь же ещё этих мягких французских булок, да выпей чаю. "
      u"The quick brown fox jumps over the lazy dog (1234567890) & [#%@*+=/?]. ";
  std::u16string text;
  while (text.size() < 3000) text += line;
  // Whole lines are added until there are at least 3000 units, and the excess is cut off. Every
  // character used here takes one UTF-16 unit, so units equal characters and the cut cannot split
  // a pair.
  text.resize(3000);
  return text;
}

void Page_Sizes(benchmark::State& state) {
  FreeType ft;
  const std::u16string page = PageText();
  const GTextString text = Text(page, GTextString::kUnicode);
  uint64_t trueTypeBytes = 0;
  uint64_t bitmapBytes = 0;
  uint32_t distinct = 0;
  for (auto _ : state) {
    BenchFont trueType(ft.face, GFont::kTrueTypeFont);
    // Fonts and back ends are new in each iteration, so both counts start at zero and include the
    // font header that DownloadFont sends.
    CountingPcl5e a;
    a.DownloadFont(&trueType, 2);
    a.DownloadTrueTypeGlyphs(&trueType, text, text);
    a.Flush();
    trueTypeBytes = a.bytes;
    BenchFont bitmap(ft.face, GFont::kBitmapFont);
    CountingPcl5e b;
    GPcl5eFontStateRef* ref = b.DownloadFont(&bitmap, 2);
    GScaledFont scaled(&bitmap, 1.0f, 1.0f);
    b.DownloadBitmapGlyphs(scaled, text, text);
    b.Flush();
    bitmapBytes = b.bytes;
    // The callback adds to the counter, so it is reset for each iteration. The codes are counted
    // here, inside the loop, because b and its font state end with the iteration.
    distinct = 0;
    ref->ForEachCode([](uint16_t, void* n) { return static_cast<int32_t>(++*static_cast<uint32_t*>(n)); }, &distinct);
  }
  state.counters["truetype_bytes"] = static_cast<double>(trueTypeBytes);
  state.counters["bitmap_bytes"] = static_cast<double>(bitmapBytes);
  state.counters["truetype_smaller"] = trueTypeBytes < bitmapBytes ? 1 : 0;
  state.counters["glyphs"] = distinct;
}

BENCHMARK(TrueTypeGlyphs_FreeType)->Name("TrueTypeGlyphs:ref");
BENCHMARK(TrueTypeGlyphs_Pcl5)->Name("TrueTypeGlyphs:pcl5");
BENCHMARK(BitmapGlyphs_FreeType)->Name("BitmapGlyphs:ref");
BENCHMARK(BitmapGlyphs_Pcl5)->Name("BitmapGlyphs:pcl5");
// The results are the counters, which come out the same in each round, so a few fixed iterations
// are enough.
BENCHMARK(Page_Sizes)->Name("SoftFontPage:sizes")->Iterations(3);

}  // namespace softfont_bench
}  // namespace
