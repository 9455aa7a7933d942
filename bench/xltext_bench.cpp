// PCL XL text and font download, each against a reference in the same run.
//   GlyphsFirstUse: 180 characters of DejaVu Sans sent at their first use
//     by GKestrel::HandleTextString (a fresh back end and font each time:
//     header, glyph 0, the characters with their components), against
//     FreeType loading the same glyphs unscaled from the same file in
//     memory. Items are glyphs.
//   TextRuns: 60 runs of 50 characters in one font whose characters the
//     printer holds, through the PCL XL back end, against the same runs
//     through the PCL 5 back end; "bytes" counts what one pass sends, so
//     bytes per run is bytes / 60.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness/imagefont.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "pcl5/pcl5e.h"
#include "pclxl/kestrel.h"

namespace {
namespace xltext_bench {

constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kRuns = 60;
constexpr int32_t kLength = 50;

std::vector<uint8_t> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

FontMetricRecord Metrics() {
  FontMetricRecord m;
  m.xResolution = m.yResolution = 600;
  m.height = 100;
  m.ascent = 76;
  m.weight = 400;
  m.characterSet = 2;
  m.firstChar = 32;
  m.lastChar = 255;
  m.faceName = "DejaVu Sans";
  return m;
}

// Back ends writing into nothing: they count what they would send.
class DroppingKestrel : public GKestrel {
 public:
  uint64_t bytes = 0;
  void FlushBuffer(XLStream* stream, uint32_t, const uint8_t*, int32_t length) override {
    if (length > 0) bytes += static_cast<uint64_t>(length);
    stream->bytesLeft = stream->size;
    stream->writePointer = stream->buffer;
  }
};

class DroppingPcl5e : public GPcl5e {
 public:
  uint64_t bytes = 0;
  void FlushBuffer(XLStream*, uint32_t, const uint8_t*, int32_t length) override {
    if (length > 0) bytes += static_cast<uint64_t>(length);
  }
};

// Latin-1 letters, digits and signs: 180 distinct characters, some of them
// composites.
std::u16string FirstUseText() {
  std::u16string text;
  for (char16_t c = 33; c < 127; ++c) text.push_back(c);
  for (char16_t c = 0xC0; c < 0x116; ++c) text.push_back(c);
  return text.substr(0, 180);
}

void GlyphsFirstUseReference(benchmark::State& state) {
  const std::vector<uint8_t> image = FileBytes(kSans);
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  FT_Face face = nullptr;
  FT_New_Memory_Face(library, image.data(), static_cast<FT_Long>(image.size()), 0, &face);
  std::vector<FT_UInt> glyphs;
  for (const char16_t c : FirstUseText()) glyphs.push_back(FT_Get_Char_Index(face, c));
  for (auto _ : state) {
    for (const FT_UInt g : glyphs) {
      FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
      benchmark::DoNotOptimize(face->glyph->outline.n_points);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glyphs.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

void GlyphsFirstUseXL(benchmark::State& state) {
  const std::vector<uint8_t> image = FileBytes(kSans);
  const std::u16string text = FirstUseText();
  uint64_t bytes = 0;
  for (auto _ : state) {
    DroppingKestrel xl;
    ZkImageFont font(image.data(), static_cast<uint32_t>(image.size()), Metrics());
    GTextStringGraphic run(new ZkImageFont(font), GTextString::kUnicode, text.data(), nullptr, 0,
                           static_cast<uint32_t>(text.size()), GShortPoint{100, 100}, nullptr, nullptr);
    xl.HandleTextString(&run);
    XLFlushStream(xl.GetStream());
    bytes = xl.bytes;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(bytes);
}

std::string Line(int32_t n) {
  static const std::string kText =
      "The quick brown fox jumps over the lazy dog; Pack my box with five dozen liquor jugs. ";
  std::string line;
  for (int32_t i = 0; i < kLength; ++i) line.push_back(kText[static_cast<size_t>(n * 7 + i) % kText.size()]);
  return line;
}

// The runs, drawn once so that the font and its characters are at the
// printer.
template <class BackEnd>
struct Job {
  std::vector<uint8_t> image = FileBytes(kSans);
  std::unique_ptr<ZkImageFont> font;
  std::vector<std::unique_ptr<GTextStringGraphic>> runs;
  BackEnd backEnd;

  Job() {
    font = std::make_unique<ZkImageFont>(image.data(), static_cast<uint32_t>(image.size()), Metrics());
    for (int32_t n = 0; n < kRuns; ++n) {
      const std::string line = Line(n);
      std::vector<int16_t> advances;
      for (const char c : line) advances.push_back(static_cast<int16_t>(55 + (c % 5) * 6 - 12));
      auto g = std::make_unique<GTextStringGraphic>(new ZkImageFont(*font), 2, line.data(), advances.data(), 0,
                                                    static_cast<uint32_t>(line.size()),
                                                    GShortPoint{200, static_cast<int16_t>(300 + n * 120)}, nullptr,
                                                    nullptr);
      g->GetText()->OwnData();
      runs.push_back(std::move(g));
    }
    Print();
  }
  void Print() {
    for (const auto& g : runs) backEnd.HandleTextString(g.get());
    XLFlushStream(backEnd.GetStream());
  }
};

template <class BackEnd>
void TextRuns(benchmark::State& state) {
  Job<BackEnd> job;
  for (auto _ : state) {
    job.backEnd.bytes = 0;
    job.Print();
  }
  state.SetItemsProcessed(state.iterations() * kRuns);
  state.counters["bytes"] = static_cast<double>(job.backEnd.bytes);
}

BENCHMARK(GlyphsFirstUseReference)->Name("GlyphsFirstUse:ref");
BENCHMARK(GlyphsFirstUseXL)->Name("GlyphsFirstUse:xl");
BENCHMARK(TextRuns<DroppingPcl5e>)->Name("TextRuns:ref");
BENCHMARK(TextRuns<DroppingKestrel>)->Name("TextRuns:xl");

}  // namespace xltext_bench
}  // namespace
