// Glyph-index and advance lookups through a font-file handle (each call
// under the file's lock, as the renderer makes them) for the 95 printable
// ASCII codes on DejaVu Sans and a Japanese string on IPA Gothic. The
// reference ("ref") is FreeType's FT_Get_Char_Index + FT_Get_Advance
// (unscaled) on the same font bytes.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "jobstream/ttimage.h"
#include "services/osfactry.h"

namespace {
namespace ttfont_bench {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

class StdLock : public GMutex {
 public:
  int32_t Acquire() override {
    mutex_.lock();
    return 0;
  }
  int32_t Release() override {
    mutex_.unlock();
    return 0;
  }

 private:
  std::mutex mutex_;
};

const std::vector<uint8_t>& FontBytes(const char* path) {
  static std::vector<uint8_t> dejavu, ipa;
  std::vector<uint8_t>& bytes = path == kDejaVu ? dejavu : ipa;
  if (bytes.empty()) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

std::vector<uint32_t> Codes(int which) {
  std::vector<uint32_t> codes;
  if (which == 0) {
    for (uint32_t c = 0x20; c < 0x7F; ++c) codes.push_back(c);
  } else {
    for (char16_t c : std::u16string(u"日本語の文章を縦書きで印刷します。漢字、ひらがな、カタカナ「テスト」（全角）ー"))
      codes.push_back(c);
  }
  return codes;
}

const char* PathOf(int which) { return which == 0 ? kDejaVu : kIpaGothic; }

// Index and advance of every code, on a handle (each call locked) or on
// the file itself under one lock for the whole string.
template <class File>
void Lookups(benchmark::State& state, File& file, GTTFontFileImp* oneLock) {
  file.LoadTables(nullptr, 16);
  const std::vector<uint32_t> codes = Codes(static_cast<int>(state.range(0)));
  uint32_t sum = 0;
  for (auto _ : state) {
    if (oneLock) oneLock->Lock();
    for (uint32_t code : codes) {
      const uint32_t glyph = file.GetGlyphIndex(nullptr, 0, code, 16);
      uint16_t advance = 0;
      int16_t bearing = 0;
      file.GetHMetrics(nullptr, glyph, &advance, &bearing);
      sum += glyph + advance;
    }
    if (oneLock) oneLock->Unlock();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
}

void Lookups_Ours(benchmark::State& state, bool oneLock) {
  const std::vector<uint8_t>& bytes = FontBytes(PathOf(static_cast<int>(state.range(0))));
  if (bytes.empty()) {
    state.SkipWithError("font not installed (scripts/deps)");
    return;
  }
  auto* file = new GTTFontFileImage(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, new StdLock);
  GTTFontFile handle(nullptr, file);
  if (oneLock) Lookups(state, *file, file);
  else Lookups(state, handle, nullptr);
}

void Lookups_FreeType(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& bytes = FontBytes(PathOf(which));
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (bytes.empty() || FT_Init_FreeType(&library) != 0 ||
      FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0) {
    state.SkipWithError("font not installed (scripts/deps)");
    return;
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  const std::vector<uint32_t> codes = Codes(which);
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t code : codes) {
      const FT_UInt glyph = FT_Get_Char_Index(face, code);
      FT_Fixed advance = 0;
      FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance);
      sum += glyph + static_cast<uint64_t>(advance);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * codes.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// Arg 0: printable ASCII on DejaVu Sans; 1: a Japanese string on IPA Gothic.
BENCHMARK(Lookups_FreeType)->Name("GlyphLookups:ref")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Lookups_Ours, handle, false)->Name("GlyphLookups:ttfile")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Lookups_Ours, one_lock, true)->Name("GlyphLookups:ttfile_one_lock")->Arg(0)->Arg(1);

}  // namespace ttfont_bench
}  // namespace
