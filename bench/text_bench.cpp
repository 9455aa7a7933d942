// Text through libZKGR3.so in vector mode.
//
// "textpage:text": a page of 60 strings of 50 characters at 12 points in
// two faces (3,000 characters), printed as text; "textpage:ref": the same
// glyphs drawn as filled outlines, one fill a string. Each iteration is a
// one-page document; job_bytes is the size of the job it wrote. Goals: the
// text at most half the time and a fifth of the bytes of the outlines.
//
// "textfont:cached": 100 strings of 10 glyphs on a page in a font the
// engine numbers, whose renderer font the device keeps in its cache;
// "textfont:ref": the same with a font the engine does not number (iUniq
// 0), made anew for every string. Goal: cached at most a quarter.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "refstore.h"

namespace {
namespace text_bench {

using zkbench::DevMode;
using zkbench::ReferenceStore;

constexpr int kStrings = 60;
constexpr LONG kEm = 100;  // 12 points at 600 dpi

zkeng::FontSpec Face(int i) {
  zkeng::FontSpec f;
  f.family = i % 2 ? u"DejaVu Serif" : u"DejaVu Sans";
  f.emHeight = kEm;
  return f;
}

std::u16string Line(int i) {
  std::u16string line;
  const std::u16string words = u"The quick brown fox jumps over the lazy dog 0123456789 ";
  for (int k = 0; line.size() < 50; ++k) line += words[size_t(i + k) % words.size()];
  return line;
}

bool Enable(zkeng::Host& host) {
  ReferenceStore& store = ReferenceStore::Get();
  const std::vector<uint8_t> devmode = store.Printer() ? DevMode(store.Printer(), 1, 600) : std::vector<uint8_t>();
  return !devmode.empty() && store.Enable(host, devmode);
}

std::string JobBytes(const zkeng::Host& host) {
  std::ifstream in(zkspool::JobFilePath(host.JobId()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The outline of a string: every glyph's path moved to its place.
zkeng::PathSpec Outline(zkeng::Host& host, int i) {
  zkeng::PathSpec path;
  std::shared_ptr<zkeng::Font> font = host.RealiseFont(Face(i));
  if (!font) return path;
  int64_t x = int64_t{200} << 32;
  const LONG y = 300 + i * 100;
  for (char16_t c : Line(i)) {
    const HGLYPH g = font->GlyphOf(c);
    const GLYPHDATA* image = font->Glyph(g, FO_GLYPHBITS);
    GLYPHDATA* outline = font->Glyph(g, FO_PATHOBJ);
    const FIX ox = static_cast<FIX>(((x + (int64_t{1} << 31)) >> 32) * 16), oy = y * 16;
    if (outline && outline->gdf.ppo) {
      PATHOBJ* po = outline->gdf.ppo;
      PATHOBJ_vEnumStart(po);
      PATHDATA data{};
      BOOL more;
      do {
        more = PATHOBJ_bEnum(po, &data);
        ULONG k = 0;
        if (data.flags & PD_BEGINSUBPATH && data.count > 0) {
          path.MoveTo(ox + data.pptfx[0].x, oy + data.pptfx[0].y);
          k = 1;
        }
        if (data.flags & PD_BEZIERS) {
          for (; k + 2 < data.count; k += 3) {
            path.BezierTo(POINTFIX{ox + data.pptfx[k].x, oy + data.pptfx[k].y},
                          POINTFIX{ox + data.pptfx[k + 1].x, oy + data.pptfx[k + 1].y},
                          POINTFIX{ox + data.pptfx[k + 2].x, oy + data.pptfx[k + 2].y});
          }
        } else {
          for (; k < data.count; ++k) path.LineTo(ox + data.pptfx[k].x, oy + data.pptfx[k].y);
        }
        if (data.flags & PD_CLOSEFIGURE) path.Close();
      } while (more);
    }
    x += image ? image->ptqD.x : 0;
  }
  return path;
}

template <class Draw>
void PrintPages(benchmark::State& state, zkeng::Host& host, Draw draw) {
  size_t bytes = 0;
  for (auto _ : state) {
    if (!host.StartDoc(u"bench") || !host.StartPage() || !draw() || !host.EndPage() || !host.EndDoc()) {
      state.SkipWithError(("cannot print: " + host.Failure()).c_str());
      return;
    }
    state.PauseTiming();
    bytes = JobBytes(host).size();
    state.ResumeTiming();
  }
  state.counters["job_bytes"] = static_cast<double>(bytes);
}

void TextPage(benchmark::State& state) {
  zkeng::Host host;
  if (!Enable(host)) return state.SkipWithError(("cannot print: " + host.Failure()).c_str());
  PrintPages(state, host, [&] {
    for (int i = 0; i < kStrings; ++i) {
      if (!host.TextOut(Face(i), Line(i), POINTL{200, 300 + i * 100}, zkeng::BrushSpec::Solid(0))) return false;
    }
    return true;
  });
}

void OutlinePage(benchmark::State& state) {
  zkeng::Host host;
  if (!Enable(host)) return state.SkipWithError(("cannot print: " + host.Failure()).c_str());
  std::vector<zkeng::PathSpec> outlines;
  for (int i = 0; i < kStrings; ++i) outlines.push_back(Outline(host, i));
  PrintPages(state, host, [&] {
    for (const zkeng::PathSpec& path : outlines) {
      if (!host.FillPath(path, nullptr, zkeng::BrushSpec::Solid(0), R2_COPYPEN | (R2_COPYPEN << 8), FP_WINDINGMODE)) {
        return false;
      }
    }
    return true;
  });
}

// 100 strings of 10 glyphs in one font; numbered: whether the engine
// numbers the realisation (else every string's font is made anew).
void Strings(benchmark::State& state, bool numbered) {
  zkeng::Host host;
  if (!Enable(host)) return state.SkipWithError(("cannot print: " + host.Failure()).c_str());
  std::shared_ptr<zkeng::Font> font = host.RealiseFont(Face(0));
  if (!font) return state.SkipWithError("no font");
  const ULONG uniq = font->Object()->iUniq;
  if (!numbered) font->Object()->iUniq = 0;
  if (!host.StartDoc(u"bench")) return state.SkipWithError(host.Failure().c_str());
  for (auto _ : state) {
    if (!host.StartPage()) break;
    for (int i = 0; i < 100; ++i) host.TextOut(Face(0), u"Ten glyphs", POINTL{200, 300 + i * 50}, zkeng::BrushSpec::Solid(0));
    if (!host.EndPage()) break;
  }
  host.EndDoc();
  font->Object()->iUniq = uniq;
  state.SetItemsProcessed(state.iterations() * 100);
}

void Cached(benchmark::State& state) { Strings(state, true); }
void Uncached(benchmark::State& state) { Strings(state, false); }

BENCHMARK(TextPage)->Name("textpage:text")->Unit(benchmark::kMillisecond);
BENCHMARK(OutlinePage)->Name("textpage:ref")->Unit(benchmark::kMillisecond);
BENCHMARK(Cached)->Name("textfont:cached")->Unit(benchmark::kMillisecond);
BENCHMARK(Uncached)->Name("textfont:ref")->Unit(benchmark::kMillisecond);

}  // namespace text_bench
}  // namespace
