// A font file made of the input, realised by the engine and read by the
// renderer: the engine's metrics, images and outlines of the first glyphs
// (upright, and turned in a vertical face), then the renderer's TrueType file over the engine's
// view (tables, loca and glyf, outline records, the whole-table load) and
// the bitmap font manager (plain and emboldened glyphs); the caches they
// filled are saved, restored and compared.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "platform/engine/engfont.h"
#include "rw/bstream.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "winnt/bmfontmg.h"
#include "winnt/ttflplnt.h"
#include "winnt/txtfntrc.h"

namespace {

constexpr uint32_t kGlyphsProbed = 48;

void WalkEngine(FONTOBJ* fo, uint32_t glyphs) {
  (void)FONTOBJ_pifi(fo);
  (void)FONTOBJ_pxoGetXform(fo);
  for (HGLYPH g = 0; g < glyphs; ++g) {
    PVOID data = nullptr;
    HGLYPH h = g;
    if (FONTOBJ_cGetGlyphs(fo, FO_GLYPHBITS, 1, &h, &data) != 1 || !data) __builtin_trap();
    if (FONTOBJ_cGetGlyphs(fo, FO_PATHOBJ, 1, &h, &data) != 1 || !data) __builtin_trap();
  }
}

}  // namespace

ZkFuzzOutcome ZkFuzzEngineFont(const uint8_t* data, size_t size) {
  RWClearInputErrors();
  zkeng::FontSpec spec;
  spec.emHeight = 24;
  std::string why;
  auto font = zkeng::Font::RealiseImage(std::vector<uint8_t>(data, data + size), 0, spec, SIZEL{300, 300}, &why);
  if (!font) return kZkRefused;
  // Turned, bold and vertical: the font's GSUB gives the vertical forms.
  spec.escapement = 450;
  spec.weight = 700;
  spec.family = u"@Fuzzed";
  auto turned = zkeng::Font::RealiseImage(std::vector<uint8_t>(data, data + size), 0, spec, SIZEL{300, 300}, &why);
  const uint32_t glyphs = std::min<uint32_t>(font->GlyphCount() + 2, kGlyphsProbed);
  FONTOBJ* fo = font->Object();
  WalkEngine(fo, glyphs);
  if (turned) {
    WalkEngine(turned->Object(), glyphs);
    for (char32_t c : {U'A', U'\u3001', U'\u300C', U'\u30FC', U'\u65E5'}) {
      if (turned->GlyphOf(c) >= turned->GlyphCount() && turned->GlyphOf(c) != 0) __builtin_trap();
    }
  }

  TextFontRecordOf(fo);
  GTTFontFileNT file;
  (void)file.HasRequiredTables(fo);
  (void)file.EmHeight(fo);
  int32_t a = 0, b = 0;
  file.QueryAtHeightFirst(fo, 24, &a, &b);
  file.QueryAtHeightSecond(fo, 24, &a, &b);
  for (uint32_t g = 0; g < glyphs; ++g) {
    GByteBuffer* out = nullptr;
    (void)file.GetGlyphData(fo, 1, g, &out);
    delete out;
    GTTGlyphRequest request{fo, 1, g, g, 16, nullptr};
    const uint32_t estimate = file.RenderGlyphMetrics(request);
    const uint32_t n = file.GetGlyphImage(request, &out);
    if (n > estimate) __builtin_trap();
    delete out;
  }
  (void)file.LoadTables(fo, 17);
  ZkFuzzCheckRoundTrip(file.GetTableCache());
  ZkFuzzCheckRoundTrip(file.GetGlyphCache());

  GBitmapFontManagerNT manager;
  for (uint32_t g = 0; g < glyphs; ++g) {
    GGlyphBox box;
    GByteBuffer* image = nullptr;
    const uint32_t n = manager.GetGlyphBitmap(fo, static_cast<uint16_t>(g), 1, (g % 4) * 90 + (g & 8 ? 45 : 0),
                                              24 + static_cast<int32_t>(g), 1.0f, 1.0f, &box, &image, g & 1);
    if (image && image->GetLength() != n) __builtin_trap();
    if (n && GBitmapGlyphCacheNode::ImageBytes(box) != n) __builtin_trap();
    delete image;
  }
  ZkFuzzCheckRoundTrip(&manager);
  FreeTextFontRecord(fo);
  return RWInputErrorCount() > 0 ? kZkRefused : kZkRoundTripped;
}

namespace {

// The object read and what its restore left unheld beside it; the object
// is among those unless a restored child took a reference to it.
void FreeRestored(const std::vector<RWCollectable*>& unheld, RWCollectable* object) {
  if (std::find(unheld.begin(), unheld.end(), object) == unheld.end()) delete object;
  for (RWCollectable* other : unheld) delete other;
}

}  // namespace

ZkFuzzOutcome ZkFuzzGlyphNode(const uint8_t* data, size_t size) {
  RWClearInputErrors();
  std::stringbuf buffer(std::string(reinterpret_cast<const char*>(data), size), std::ios::in);
  RWBinaryInStream in(&buffer);
  // What the restore made and no restored object took (a child a holder
  // refused) is freed with the object read. Only this restore's: the round
  // trip below frees its own.
  RWCollectable* back = nullptr;
  std::vector<RWCollectable*> unheld;
  {
    const RWRestoredObjects made;
    ReadObjectPointerFromStream(in, back);
    unheld = made.Objects();
  }
  MPersistentObject* restored = AsPersistent(back);
  const bool ours = restored && (restored->IsKindOf(GBitmapGlyphCacheNode::kClassId) ||
                                 restored->IsKindOf(GBitmapFontManager::kKindId));
  if (!in.IsGood() || !ours) {
    // Another class is not what this reader takes.
    if (RWInputErrorCount() == 0) RWReportInputError(RWError("not a bitmap font manager or glyph node"));
    FreeRestored(unheld, back);
    return kZkRefused;
  }
  // What restores describes its images exactly.
  if (restored->IsKindOf(GBitmapGlyphCacheNode::kClassId)) {
    auto* node = static_cast<GBitmapGlyphCacheNode*>(restored);
    GGlyphBox box;
    node->GetBox(&box);
    if (node->GetDataLength() != 0 && GBitmapGlyphCacheNode::ImageBytes(box) != node->GetDataLength()) {
      __builtin_trap();
    }
  }
  ZkFuzzCheckRoundTrip(restored);
  FreeRestored(unheld, back);
  return kZkRoundTripped;
}
