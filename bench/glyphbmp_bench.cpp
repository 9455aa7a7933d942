// Glyph images of the bitmap font manager: the 95 printable ASCII glyphs
// of DejaVu Sans at 12 points and 600 dpi (an em of 100 pixels), rendered
// by the engine the first time (a new realisation and manager each round)
// and then answered from the manager's cache. The reference ("ref") is
// FreeType loading and rendering the same glyphs in monochrome.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <vector>

#include "platform/engine/engfont.h"
#include "winnt/bmfontmg.h"

namespace {
namespace glyphbmp_bench {

constexpr LONG kEm = 100;

std::shared_ptr<zkeng::Font> Realise() {
  zkeng::FontSpec spec;
  spec.family = u"DejaVu Sans";
  spec.emHeight = kEm;
  return zkeng::Font::Realise(spec, SIZEL{600, 600}, nullptr);
}

std::vector<uint16_t> Glyphs(zkeng::Font& font) {
  std::vector<uint16_t> glyphs;
  for (char32_t c = 0x20; c < 0x7F; ++c) glyphs.push_back(static_cast<uint16_t>(font.GlyphOf(c)));
  return glyphs;
}

// Every glyph through the manager; the bytes of the images.
uint64_t Draw(GBitmapFontManager& m, FONTOBJ* fo, const std::vector<uint16_t>& glyphs) {
  uint64_t bytes = 0;
  for (uint16_t g : glyphs) {
    GGlyphBox box;
    GByteBuffer* image = nullptr;
    bytes += m.GetGlyphBitmap(fo, g, 1, 0, kEm, 1.0f, 1.0f, &box, &image, 0);
    delete image;
  }
  return bytes;
}

void GlyphBitmaps_First(benchmark::State& state) {
  auto probe = Realise();
  if (!probe) {
    state.SkipWithError("DejaVu Sans not installed (scripts/deps)");
    return;
  }
  const std::vector<uint16_t> glyphs = Glyphs(*probe);
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto font = Realise();
    auto manager = std::make_unique<GBitmapFontManagerNT>();
    state.ResumeTiming();
    bytes += Draw(*manager, font->Object(), glyphs);
    state.PauseTiming();
    manager.reset();
    font.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glyphs.size()));
}

void GlyphBitmaps_Cached(benchmark::State& state) {
  auto font = Realise();
  if (!font) {
    state.SkipWithError("DejaVu Sans not installed (scripts/deps)");
    return;
  }
  const std::vector<uint16_t> glyphs = Glyphs(*font);
  GBitmapFontManagerNT manager;
  Draw(manager, font->Object(), glyphs);
  uint64_t bytes = 0;
  for (auto _ : state) bytes += Draw(manager, font->Object(), glyphs);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glyphs.size()));
}

void GlyphBitmaps_FreeType(benchmark::State& state) {
  auto font = Realise();
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (!font || FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, font->Location().path.c_str(), font->Location().index, &face) != 0) {
    state.SkipWithError("DejaVu Sans not installed (scripts/deps)");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, kEm);
  const std::vector<uint16_t> glyphs = Glyphs(*font);
  uint64_t bytes = 0;
  for (auto _ : state) {
    for (uint16_t g : glyphs) {
      if (FT_Load_Glyph(face, g, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) == 0 &&
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0) {
        bytes += static_cast<uint64_t>(face->glyph->bitmap.pitch) * face->glyph->bitmap.rows;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * glyphs.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

BENCHMARK(GlyphBitmaps_FreeType)->Name("GlyphBitmaps:ref");
BENCHMARK(GlyphBitmaps_First)->Name("GlyphBitmaps:first");
BENCHMARK(GlyphBitmaps_Cached)->Name("GlyphBitmaps:cached");

}  // namespace glyphbmp_bench
}  // namespace
