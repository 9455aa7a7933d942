// A TrueType font file made of the input: every lookup the font code makes
// (glyph indices in each character set, both directions, metrics, outlines
// with their components, the font box, the whole-table load), then the
// caches it filled are saved, restored and compared.
#include <sstream>
#include <string>

#include "harness/harness.h"
#include "jobstream/ttcache.h"
#include "jobstream/ttimage.h"
#include "rw/bstream.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

namespace {

// Glyphs and codes walked at most, so that one input stays quick.
constexpr uint32_t kGlyphsWalked = 600;
constexpr uint32_t kCharSets[] = {16, 1, 3, 4, 17, 18, 20, 22, 23};

std::string SaveTo(const RWCollectable* object) {
  std::stringbuf buffer(std::ios::out);
  RWBinaryOutStream out(&buffer);
  WriteObjectPointerToStream(out, object);
  return buffer.str();
}

}  // namespace

void ZkFuzzCheckRoundTrip(const MPersistentObject* cache) {
  if (!cache) return;
  const std::string saved = SaveTo(cache);
  std::stringbuf buffer(saved, std::ios::in);
  RWBinaryInStream in(&buffer);
  RWCollectable* back = nullptr;
  ReadObjectPointerFromStream(in, back);
  auto* restored = AsPersistent(back);
  if (!in.IsGood() || !restored || !restored->IsEqualTo(cache) || SaveTo(restored) != saved) __builtin_trap();
  delete back;
}

ZkFuzzOutcome ZkFuzzTrueType(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return kZkRefused;
  RWClearInputErrors();
  GTTFontFileImage file(data, static_cast<uint32_t>(size));
  GTTFontId font = nullptr;
  (void)file.HasRequiredTables(font);
  uint16_t glyphs = 0;
  const uint32_t walked = file.GetNumGlyphs(font, &glyphs) ? (glyphs < kGlyphsWalked ? glyphs : kGlyphsWalked) : 16;
  int16_t box[4];
  (void)file.GetFontBox(font, box);
  int16_t descender = 0;
  (void)file.GetTypoDescender(font, &descender);
  for (uint32_t g = 0; g < walked; ++g) {
    uint16_t advance = 0;
    int16_t bearing = 0;
    (void)file.GetHMetrics(font, g, &advance, &bearing);
    (void)file.GetVMetrics(font, g, &advance, &bearing);
    uint32_t start = 0;
    (void)file.GetGlyphOffset(font, g, &start);
    (void)file.CaptureGlyph(font, g, g, 1, 16, nullptr);
  }
  for (int32_t charSet : kCharSets) {
    for (uint32_t code = 0; code < 0x180; ++code) {
      (void)file.GetGlyphIndex(font, code & 1, code, charSet);
    }
    for (uint32_t code : {0x3001u, 0x3002u, 0x300Cu, 0x30FCu, 0x4E00u, 0xF020u, 0xFFFFu, 0x10000u}) {
      (void)file.GetGlyphIndex(font, 1, code, charSet);
      (void)file.GetGlyphIndex(font, 0, code, charSet);
    }
  }
  (void)file.LoadTables(font, 17);
  (void)file.GetGlyphIndex(font, 1, 0x3001, 17);
  ZkFuzzCheckRoundTrip(file.GetTableCache());
  ZkFuzzCheckRoundTrip(file.GetGlyphCache());
  return RWInputErrorCount() > 0 ? kZkRefused : kZkRoundTripped;
}
