// The label writer of the PCL 5 colour back end: text the printer's own
// fonts cannot draw (codes past 255, simulated bold or italic) goes as the
// driver's glyph images. Each 256-code block of the string's download codes
// is a bitmap soft font of its own, so that a code of the 16-bit map always
// lands in a font whose range holds it. Characters the clip leaves whole
// are printed as PCL text at the cursor; characters it cuts go as GL/2
// labels, which the printer clips at the GL/2 window.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "config/gpoint.h"
#include "config/gstate.h"
#include "jobstream/bundle.h"
#include "jobstream/font.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/xform.h"
#include "pcl5/pcl5e.h"
#include "rw/kmreal.h"
#include "persist/bytebuf.h"

namespace {

// Bytes of a label font's header, and what the printer takes for a font
// beyond the per-font overhead (on top of it when room is made).
constexpr int32_t kLabelHeaderBytes = 68;
constexpr uint64_t kLabelFontCharge = 1674;
constexpr uint64_t kLabelFontRoom = 1682;

}  // namespace

int32_t GPcl5e::PageRotation() {
  GState* bundle = GetState(GGraphicBundle::kKey);
  MPersistentObject* found = bundle ? bundle->FindByClassId(GTransformAttribute::kClassId) : nullptr;
  if (found && found->IsKindOf(GTransformAttribute::kClassId)) {
    return static_cast<GTransformAttribute*>(found)->GetRotation();
  }
  return 0;
}

void GPcl5e::DownloadBitmapFontHeader(GScaledFont& font, int32_t fontId) {
  auto* state = dynamic_cast<GPcl5eFontStateRef*>(font.GetDownloadState());
  const uint64_t overhead = uint64_t{PrinterMemory().GetFontOverhead()} * 1024;
  MakeRoom(overhead + kLabelFontRoom);
  uint8_t header[kLabelHeaderBytes];
  FillBitmapHeader(font, header, true);
  // A label font holds the Windows Latin 1 set under its own codes, and
  // names no font ID.
  header[14] = 0x01;
  header[15] = 0x35;
  header[25] = 0xFE;
  AssignFontId(fontId);
  Run("#1B)s%fA%A0W", {kLabelHeaderBytes});
  WriteBytes(header, kLabelHeaderBytes);
  if (!state) return;
  state->AddSize(kLabelHeaderBytes);
  state->AddSize(static_cast<uint32_t>(std::min<uint64_t>(overhead + kLabelFontCharge, UINT32_MAX)));
  state->SetUseStamp(NextUseStamp());
}

void GPcl5e::DownloadBitmapGlyph(GScaledFont& font, uint16_t glyph, uint16_t code, int32_t fontId) {
  auto* state = dynamic_cast<GPcl5eFontStateRef*>(font.GetDownloadState());
  AssignFontId(fontId);
  const uint32_t sent = SendGlyphImage(font, glyph, static_cast<uint8_t>(code));
  if (!state) return;
  state->AddCode(code);
  state->AddGlyphCount(1);
  if (sent != 0) state->AddSize(sent);
}

void GPcl5e::SelectBitmapFont(GScaledFont& font, int32_t fontId) {
  FontMetricRecord metrics;
  font.GetMetrics(metrics);
  ChangeSelection(kNoFont, fontId, RealOfInteger(metrics.height + metrics.internalLeading), kBitmapFont, 0);
  // The glyph images stand upright: a vertical path left by another font
  // would turn them.
  SetTextPath(0);
  SelectFontId(fontId);
}

void GPcl5e::WriteLabelCharacter(uint8_t code, GShortPoint at, int32_t fontId) {
  // A label ends at its first byte 3.
  if (code == 3) return;
  EnterGL2(kDrawingMask);
  SetPaletteColor(GetBrushColorKind(), kUseBrush, false);
  Run("DI;");
  labelAngle_ = 0.0f;
  const GShortPoint pen = LabelPosition(at);
  Run("PU%fA%A0,%fB%A0;", {pen.x, pen.y});
  Run("LO21;");
  const int32_t rotation = PageRotation();
  // Labels stand on the page as PCL text does, whatever the page's turn.
  if (rotation != 0) {
    Run("RO;");
    lastRotation_ = 0;
  }
  Run("SB1FI%fA%A0;", {fontId});
  const uint8_t label[] = {'L', 'B', code, 3, ';'};
  Write(label, sizeof label);
  if (rotation != lastRotation_) {
    Run("RO%fA%A0", {rotation});
    lastRotation_ = rotation;
  }
  Run("SB;");
  EnterPCL(kPendRasterOperation, false);
  MakeSourceTransparent();
  SetPaletteColor(GetBrushColorKind(), kUseBrush, false);
}

uint16_t GPcl5e::WriteLabelText(GTextStringGraphic* graphic) {
  GFont* font = graphic ? graphic->GetFont() : nullptr;
  const GTextString* text = graphic ? graphic->GetText() : nullptr;
  if (!font || !text || text->GetLength() == 0 || !font->GetMetrics()) return TakeOutputError();
  codeMap_.SetMode(IsUniversalFormat() ? GPcl5eCodeMap::kWideCodes : GPcl5eCodeMap::kByteCodes);
  const GTextString codes(*text, GTextString::kDownloadCodes, &codeMap_);
  const uint32_t count = std::min<uint32_t>(text->GetLength(), codes.GetLength());
  if (count == 0) return TakeOutputError();

  // A state made for labels: soft fonts by block, never another path's.
  GPcl5eFontStateRef* state = GPcl5eFontStateRef::Of(font);
  if (state && (state->IsAttached() == 0 || state->State()->GetLabelFlag() == 0)) state = nullptr;
  if (!state) state = fontList_.FindLabelMatch(font);
  if (!state) {
    state = new GPcl5eFontStateRef(this);
    state->SetKind(GFontDownloadState::kBitmap);
    state->SetLabelFlag();
    state->SetPrinterFontId(kLabelCapacity);
    delete font->TakeDownloadState();
    font->SetDownloadState(state);
    fontList_.Append(*font->GetMetrics(), *font->GetStyle(), state->Clone());
  }
  // This font goes last when room is made for it.
  state->SetUseStamp(NextUseStamp());
  const uint32_t fresh = CheckCapacity(*state, UnsentCodes(*state, codes, count), count);

  EnterPCL(kPendRasterOperation, false);
  MakeSourceTransparent();
  SetPaletteColor(GetBrushColorKind(), kUseBrush, false);

  GScaledFont scaled = PageFont(font);
  // The font's dots to the page's.
  const int32_t fine = scaled.GetFineness();
  FontMetricRecord metrics;
  scaled.GetMetrics(metrics);
  const uint64_t cell = static_cast<uint64_t>(std::max<int32_t>(metrics.height + metrics.internalLeading, 0));
  MakeRoom(fresh * (cell / 8) * cell);

  const GRect clip = TextClipRectangle();
  std::vector<GShortPoint> at;
  float tsx = 1.0f;
  float tsy = 1.0f;
  int32_t tx = 0;
  int32_t ty = 0;
  TextTransform(tsx, tsy, tx, ty);
  TextPositions(graphic->GetOrigin(), graphic->GetEscapements(), count, tsx, tsy, tx, ty, at);
  // Characters without an image of their own take the font's cell; in the
  // double-byte sets their advance is the font's.
  const int32_t set = font->GetCharacterSet();
  const int32_t cellWidth = set >= 17 && set <= 23 ? metrics.averageWidth : metrics.maxWidth;
  std::map<uint16_t, GGlyphRect> boxes;

  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t glyph = ImageGlyph(font, *text, i);
    const uint16_t code = codes.GetCharAt(i);
    // A code the full map could not number has no place in any font.
    if (code == 0 && text->GetCharAt(i) != 0) continue;
    auto known = boxes.find(glyph);
    if (known == boxes.end()) {
      // The box alone: the images go with the font's download.
      GGlyphRect rect;
      const uint32_t size = scaled.GetGlyphBitmap(glyph, 1, rect, nullptr);
      if (size == 0 || rect.width <= 0 || rect.height <= 0) rect = GGlyphRect{};
      known = boxes.emplace(glyph, rect).first;
    }
    const GGlyphRect& r = known->second;
    const GShortPoint p = at[i];
    // The box in the page's dots, whole dots around the font's.
    const auto down = [fine](int64_t v) { return v >= 0 ? v / fine : -((fine - 1 - v) / fine); };
    const auto up = [&](int64_t v) { return -down(-v); };
    const GRect box = r.width > 0
                          ? GRect(Clamp16(p.x + down(r.x)), Clamp16(p.y + down(-int64_t{r.y})),
                                  Clamp16(p.x + up(int64_t{r.x} + r.width)), Clamp16(p.y + up(int64_t{r.height} - r.y)))
                          : GRect(p.x, Clamp16(p.y + down(-int64_t{metrics.ascent})), Clamp16(p.x + up(cellWidth)),
                                  Clamp16(p.y + up(int64_t(cell) - metrics.ascent)));
    const int32_t visibility = CharacterVisibility(box, p, clip);
    if (visibility == 2) continue;

    const int32_t fontId = state->GetBlockFontId(code);
    if (!state->HasCode(code)) {
      if (state->IsBlockMarked(code) == 0) {
        DownloadBitmapFontHeader(scaled, fontId);
        state->MarkBlock(code);
      }
      DownloadBitmapGlyph(scaled, glyph, code, fontId);
    }
    const auto byte = static_cast<uint8_t>(code);
    // A label cannot hold byte 3, its terminator: that character goes as
    // text at the cursor rather than not at all.
    if (visibility == 1 && byte != 3) {
      WriteLabelCharacter(byte, p, fontId);
      continue;
    }
    EnterPCL(kPendRasterOperation, false);
    SetCursor(p.x, p.y, true, true);
    SelectBitmapFont(scaled, fontId);
    if (byte < 32) Run("#1B&p1X");
    Write(&byte, 1);
    cursorXUnknown_ = 1;
  }
  state->SetUseStamp(NextUseStamp());
  return TakeOutputError();
}
