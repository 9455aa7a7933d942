// PostScript font download: the glyphs of 200 characters of Latin text and
// Greek, Cyrillic and Latin Extended (four sub-fonts) set in DejaVu Sans,
// downloaded by a new back end each time into a sink that counts the bytes.
//   PSGlyphs:type42  Type 42: the rebuilt TrueType file for each sub-font,
//                    then each glyph's data put into place.
//   PSGlyphs:type1   Type 1: each glyph's outline made a charstring,
//                    encrypted, in eexec sections.
//   PSGlyphs:type3   Type 3: each glyph's image (FreeType renders it at 50
//                    pixels) as hex rows.
// Reference: FreeType loading the same glyphs' outlines (unscaled). The
// Type 42 figure also reports the bytes written per new sub-font against
// the font file's size ("perSubFont" / "fileSize"): every sub-font carries
// the whole file without its glyph data, so a text of many sub-fonts sends
// it many times.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness/imagefont.h"
#include "jobstream/textstr.h"
#include "persist/bytebuf.h"
#include "postscript/pscript.h"

namespace {
namespace psfont_bench {

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<uint8_t>& Bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(kSans, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// 200 distinct characters: ASCII, then Latin Extended, Greek and Cyrillic.
const std::vector<uint16_t>& Codes() {
  static const std::vector<uint16_t> codes = [] {
    std::vector<uint16_t> c;
    for (uint16_t u = 33; u < 127; ++u) c.push_back(u);
    for (uint16_t u = 0x100; u < 0x124; ++u) c.push_back(u);
    for (uint16_t u = 0x391; u < 0x3AA; ++u) if (u != 0x3A2) c.push_back(u);
    for (uint16_t u = 0x410; c.size() < 200; ++u) c.push_back(u);
    return c;
  }();
  return codes;
}

struct CountingSink : GPSLibSink {
  uint64_t bytes = 0;
  uint16_t FlushBuffer(const uint8_t*, uint32_t count) override {
    bytes += count;
    return 0;
  }
};

// DejaVu with FreeType's images for Type 3.
class BenchFont : public ZkImageFont {
 public:
  BenchFont(FT_Face face, int32_t kinds)
      : ZkImageFont(Bytes().data(), static_cast<uint32_t>(Bytes().size()), Metrics(), kinds), face_(face) {}
  uint32_t GetGlyphBitmap(uint16_t code, int32_t, GGlyphRect& rect, GByteBuffer** image) override {
    return ZkFreeTypeGlyphImage(face_, code, rect, image);
  }

 private:
  static FontMetricRecord Metrics() {
    FontMetricRecord m;
    m.height = 50;
    m.weight = 400;
    m.characterSet = GTextString::kUnicode;
    m.lastChar = 0xFFFD;
    m.unitsPerEm = 2048;
    m.faceName = "DejaVu Sans";
    return m;
  }
  FT_Face face_;
};

struct Ft {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Ft() {
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, Bytes().data(), static_cast<FT_Long>(Bytes().size()), 0, &face);
    FT_Set_Pixel_Sizes(face, 0, 50);
  }
  ~Ft() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

void GlyphsReference(benchmark::State& state) {
  Ft ft;
  for (auto _ : state) {
    for (const uint16_t c : Codes()) {
      FT_Load_Glyph(ft.face, FT_Get_Char_Index(ft.face, c), FT_LOAD_NO_SCALE);
      benchmark::DoNotOptimize(ft.face->glyph->outline.n_points);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Codes().size()));
}

void GlyphsPostScript(benchmark::State& state, int16_t choice, int32_t kinds) {
  Ft ft;
  const std::vector<uint16_t>& codes = Codes();
  const GTextString borrowed(GCodeBuffer(codes.data(), static_cast<uint32_t>(codes.size())),
                             static_cast<uint16_t>(codes.size()), GTextString::kUnits16, GTextString::kUnicode);
  const GTextString text(borrowed);
  uint64_t bytes = 0;
  uint64_t subFonts = 0;
  for (auto _ : state) {
    GPostScript ps;
    CountingSink sink;
    ps.Writer().SetSink(&sink);
    ps.SetDownloadChoice(choice);
    BenchFont font(ft.face, kinds);
    ps.CreateDownloadState(&font, GTextString::kDownloadCodes);
    const GTextString download(text, GTextString::kDownloadCodes, &ps.GetCodeMap());
    if (choice == GPostScript::kChooseType42) {
      ps.DownloadType42Glyphs(&font, text);
    } else if (kinds == GFont::kBitmapFont) {
      ps.DownloadType3Glyphs(&font, text, download);
    } else {
      ps.DownloadType1Glyphs(&font, text, download);
    }
    ps.Writer().Flush();
    bytes = sink.bytes;
    subFonts = 0;
    for (uint32_t s = 0; s < 256; ++s) subFonts += ps.SubFonts().IsDefined(1, s) ? 1 : 0;
    ps.GetFontList().Drop();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["subFonts"] = static_cast<double>(subFonts);
  if (choice == GPostScript::kChooseType42 && subFonts > 0) {
    // What one more sub-font costs: measured apart, one sub-font alone.
    GPostScript ps;
    CountingSink sink;
    ps.Writer().SetSink(&sink);
    BenchFont font(ft.face, kinds);
    ps.CreateDownloadState(&font, GTextString::kDownloadCodes);
    ps.DownloadType42Font(&font, 3, false, GTextString::kUnicode);
    ps.Writer().Flush();
    state.counters["perSubFont"] = static_cast<double>(sink.bytes);
    state.counters["fileSize"] = static_cast<double>(Bytes().size());
    state.counters["perSubFontOfFile"] = static_cast<double>(sink.bytes) / static_cast<double>(Bytes().size());
    ps.GetFontList().Drop();
  }
}

BENCHMARK(GlyphsReference)->Name("PSGlyphs:ref");
BENCHMARK_CAPTURE(GlyphsPostScript, type42, GPostScript::kChooseType42, GFont::kTrueTypeFont)->Name("PSGlyphs:type42");
BENCHMARK_CAPTURE(GlyphsPostScript, type1, GPostScript::kChooseType1, GFont::kTrueTypeFont)->Name("PSGlyphs:type1");
BENCHMARK_CAPTURE(GlyphsPostScript, type3, GPostScript::kChooseType1, GFont::kBitmapFont)->Name("PSGlyphs:type3");

}  // namespace psfont_bench
}  // namespace
