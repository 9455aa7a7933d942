// Strings of glyphs and the engine's own text output: the opaque
// rectangle, the glyphs whose bitmaps the string carries, and the extra
// rectangles (underline, strike-out), each painted through the clip.
#include <algorithm>
#include <bit>

#include "platform/engine/engfont.h"
#include "platform/engine/engobj.h"
#include "platform/engine/engraster.h"
#include "platform/engine/engrop.h"

namespace zkeng {

String* CreateString(const std::u16string& text, const std::vector<POINTL>& positions,
                     const RECTL& background) {
  auto* s = new String;
  s->text = text;
  s->glyphs.resize(std::min(text.size(), positions.size()));
  for (size_t i = 0; i < s->glyphs.size(); ++i) {
    s->glyphs[i].hg = text[i];
    s->glyphs[i].ptl = positions[i];
  }
  s->so.cGlyphs = static_cast<ULONG>(s->glyphs.size());
  s->so.flAccel = SO_HORIZONTAL;
  s->so.rclBkGround = background;
  s->so.pgp = s->glyphs.empty() ? nullptr : s->glyphs.data();
  s->so.pwszOrg = s->text.data();
  Register(Kind::String, &s->so, s);
  return s;
}

void DeleteString(String* s) {
  if (!s) return;
  Unregister(&s->so);
  delete s;
}

namespace {

constexpr LONG kMaxGlyphSide = 4096;

bool Inside(const std::vector<RECTL>& region, LONG x, LONG y) {
  for (const RECTL& r : region) {
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
  }
  return false;
}

// Pixels x0 to x1 (exclusive) of row y through the mix; one value filled
// where the brush is solid and the mix ignores the destination.
void PaintSpan(const View& v, LONG y, LONG x0, LONG x1, const BrushSource& brush, uint8_t rop) {
  if (brush.solid && !RopUsesDestination(rop)) {
    v.Fill(y, x0, x1, Rop3(rop, brush.color, 0, 0) & v.Mask());
    return;
  }
  for (LONG x = x0; x < x1; ++x) v.Put(x, y, Rop3(rop, brush.At(x, y), 0, v.Get(x, y)) & v.Mask());
}

void PaintRect(const View& v, const std::vector<RECTL>& region, const RECTL& rect,
               const BrushSource& brush, uint8_t rop) {
  for (const RECTL& c : region) {
    const RECTL r = Intersect(c, rect);
    for (LONG y = r.top; y < r.bottom; ++y) PaintSpan(v, y, r.left, r.right, brush, rop);
  }
}

// The set bits of a glyph row from bit x on: the first, and the end of
// its run (gw where it ends the row); gw when none is left.
LONG NextBit(const uint8_t* bits, LONG x, LONG gw, bool set) {
  while (x < gw) {
    const uint8_t b = static_cast<uint8_t>(set ? bits[x / 8] : ~bits[x / 8]);
    // A byte with nothing sought from x on is passed at once.
    const uint8_t from = static_cast<uint8_t>(b & (0xFF >> (x % 8)));
    if (from) return std::min(gw, x / 8 * 8 + std::countl_zero(from));
    x = x / 8 * 8 + 8;
  }
  return gw;
}

}  // namespace

}  // namespace zkeng

using namespace zkeng;

void STROBJ_vEnumStart(STROBJ* str) {
  if (String* s = static_cast<String*>(Lookup(Kind::String, str))) s->enumerated = false;
}

BOOL STROBJ_bEnum(STROBJ* str, ULONG* count, GLYPHPOS** glyphs) {
  if (count) *count = 0;
  if (glyphs) *glyphs = nullptr;
  auto* s = static_cast<String*>(Lookup(Kind::String, str));
  if (!s || !count || !glyphs) {
    Refuse("STROBJ_bEnum: not a string of the engine");
    return DDI_ERROR;
  }
  // All glyphs come in one batch.
  if (!s->enumerated) {
    *count = static_cast<ULONG>(s->glyphs.size());
    *glyphs = s->glyphs.empty() ? nullptr : s->glyphs.data();
    s->enumerated = true;
  }
  return FALSE;
}

BOOL EngTextOut(SURFOBJ* dst, STROBJ* str, FONTOBJ* fo, CLIPOBJ* clip, RECTL* extra, RECTL* opaque,
                BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush, POINTL* brushOrigin, MIX mix) {
  View v;
  auto* s = static_cast<String*>(Lookup(Kind::String, str));
  if (!MakeView(dst, v) || !s) {
    Refuse("EngTextOut: not a bitmap or string of the engine");
    return FALSE;
  }
  MarkChanged(dst);
  std::vector<RECTL> region;
  if (!ClipRegion(clip, RECTL{0, 0, v.w, v.h}, region)) {
    Refuse("EngTextOut: unknown clip");
    return FALSE;
  }
  BrushSource foreground;
  if (!foreground.Set(fore, brushOrigin)) {
    Refuse("EngTextOut: no usable foreground brush");
    return FALSE;
  }
  if (opaque) {
    BrushSource back;
    if (!back.Set(opaqueBrush, brushOrigin)) {
      Refuse("EngTextOut: no usable opaque brush");
      return FALSE;
    }
    PaintRect(v, region, *opaque, back, 0xF0);
  }
  const uint8_t rop = MixToRop3(mix & 0xFF);
  Font* font = FindFont(fo);
  for (const GLYPHPOS& g : s->glyphs) {
    const GLYPHBITS* bits = g.pgdf ? g.pgdf->pgb : nullptr;
    if (!g.pgdf && font) {
      // The string carries no images: the font draws them.
      const GLYPHDATA* d = font->Glyph(g.hg, FO_GLYPHBITS);
      bits = d ? d->gdf.pgb : nullptr;
    }
    if (!bits) continue;
    const LONG gw = bits->sizlBitmap.cx, gh = bits->sizlBitmap.cy;
    if (gw <= 0 || gh <= 0 || gw > kMaxGlyphSide || gh > kMaxGlyphSide) continue;
    const LONG row = (gw + 7) / 8;
    const int64_t left = int64_t{g.ptl.x} + bits->ptlOrigin.x;
    const int64_t top = int64_t{g.ptl.y} + bits->ptlOrigin.y;
    // A mix that reads the destination paints each pixel once, however
    // the clip's rectangles lie; any other paints runs of set bits.
    const bool reads = RopUsesDestination(rop);
    for (LONG y = 0; y < gh; ++y) {
      const int64_t py = top + y;
      if (py < 0 || py >= v.h) continue;
      const auto cy = static_cast<LONG>(py);
      const uint8_t* line = bits->aj + int64_t{y} * row;
      for (LONG x = NextBit(line, 0, gw, true); x < gw;) {
        const LONG end = NextBit(line, x + 1, gw, false);
        const int64_t from = std::max<int64_t>(left + x, 0), to = std::min<int64_t>(left + end, v.w);
        x = NextBit(line, end, gw, true);
        if (from >= to) continue;
        if (reads) {
          for (auto cx = static_cast<LONG>(from); cx < to; ++cx) {
            if (!Inside(region, cx, cy)) continue;
            v.Put(cx, cy, Rop3(rop, foreground.At(cx, cy), 0, v.Get(cx, cy)) & v.Mask());
          }
          continue;
        }
        for (const RECTL& c : region) {
          if (cy < c.top || cy >= c.bottom) continue;
          const LONG x0 = std::max(static_cast<LONG>(from), c.left), x1 = std::min(static_cast<LONG>(to), c.right);
          if (x0 < x1) PaintSpan(v, cy, x0, x1, foreground, rop);
        }
      }
    }
  }
  // The extra rectangles end at an all-zero one; a run of them is bounded.
  for (int i = 0; extra && i < 64; ++i) {
    const RECTL& r = extra[i];
    if (!r.left && !r.top && !r.right && !r.bottom) break;
    PaintRect(v, region, r, foreground, rop);
  }
  return TRUE;
}
