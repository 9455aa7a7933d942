// PCL XL font downloads of a font made of the input: the PCL XL back end
// draws runs of its characters (Unicode codes, then glyph indices), which
// sends the TrueType font (or its bitmaps) with the characters and the
// composites' components, under a printer memory small enough to evict.
// The stream must stay free of encoder errors, and unloading every font
// gives every byte charged back.
#include <cstdint>
#include <memory>
#include <vector>

#include "harness/harness.h"
#include "harness/imagefont.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "pclxl/kestrel.h"
#include "rw/rwerr.h"

namespace {

// The back end with nowhere to write: each full buffer is counted and
// dropped.
class NullKestrel : public GKestrel {
 public:
  uint64_t written = 0;
  void FlushBuffer(XLStream* stream, uint32_t, const uint8_t*, int32_t length) override {
    if (length > 0) written += static_cast<uint64_t>(length);
    if (stream) {
      stream->bytesLeft = stream->size;
      stream->writePointer = stream->buffer;
    }
  }
};

void Trap(bool sound) {
  if (!sound) __builtin_trap();
}

}  // namespace

ZkFuzzOutcome ZkFuzzXLFont(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return kZkRefused;
  RWClearInputErrors();
  // The last byte picks the drawing: vertical, bitmap-only, glyph indices.
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  FontMetricRecord metrics;
  metrics.faceName = "Fuzz";
  metrics.height = 40;
  metrics.xResolution = metrics.yResolution = 600;
  metrics.firstChar = 32;
  metrics.lastChar = (flags & 8) ? 0xFFFF : 255;
  metrics.vertical = flags & 1;
  metrics.characterSet = (flags & 16) ? 17 : 0;
  const int32_t kinds = (flags & 2) ? GFont::kCaptureTrueType : GFont::kTrueTypeFont;
  ZkImageFont font(data, static_cast<uint32_t>(size), metrics, kinds);

  auto* xl = new NullKestrel;
  GCountedPtr hold(xl);
  xl->PrinterMemory().SetLimit(60000);
  std::vector<uint16_t> codes;
  for (uint16_t c = 32; c < 256; ++c) codes.push_back(c);
  for (uint16_t c = 0x3000; c < 0x3040; ++c) codes.push_back(c);
  const int32_t encodings[] = {GTextString::kUnicode, GTextString::kGlyphIndices};
  for (const int32_t encoding : encodings) {
    if (encoding == GTextString::kGlyphIndices && !(flags & 4)) continue;
    GTextStringGraphic run(new ZkImageFont(font), encoding, codes.data(), nullptr, 0,
                           static_cast<uint32_t>(codes.size()), GShortPoint{100, 100}, nullptr, nullptr);
    run.GetText()->OwnData();
    xl->HandleTextString(&run);
  }
  GKestrelFontStateRef* state = GKestrelFontStateRef::Of(&font);
  const bool sent = state && state->GetKind() == GFontDownloadState::kTrueType && state->State()->GetCapacity() != 0;
  XLFlushStream(xl->GetStream());
  Trap(xl->GetStream() && xl->GetStream()->errorCode == 0);
  xl->FontList()->UnloadAll();
  Trap(xl->PrinterMemory().GetUsed() == 0);
  Trap(state != nullptr);
  if (RWInputErrorCount() > 0) return kZkRefused;
  if (!sent) {
    RWReportInputError(RWEnvironmentError("[XLFONT] no TrueType header for this font"));
    return kZkRefused;
  }
  return kZkRoundTripped;
}
