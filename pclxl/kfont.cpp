/*
 * Remembers what the printer already holds of a font, so that a later font with the same needs can
 * reuse it instead of being sent again. The state object carries the sent glyphs and any printer
 * font description, while fonts and the list hold counted references, so a glyph noted through one
 * reference is seen through the others. FindMatch walks the list and, on a hit, gives the font a
 * fresh reference onto the listed state. The code map numbers the characters of Unicode text, and
 * its counter is what decides when the numbers have run out.
 */
#include "pclxl/kfont.h"

#include <typeinfo>

#include "config/devfont.h"
#include "jobstream/font.h"
#include "pclxl/kestrel.h"
#include "rw/kmreal.h"

// -------------------------------------------------------------- code map

uint16_t GKestrelCodeMap::Map(uint16_t code) {
  // Tested before the counter, so such a code still maps to itself once the numbers are used up.
  if (IsPassedUnchanged(code)) return code;
  // Every number given: the code gets none rather than one that another
  // character already answers for.
  if (GetNextCode() >= kEnd || GetNextCode() < kFirstCode) {
    // A character numbered earlier keeps its number here; an entry of 0 means it never got one.
    const uint16_t& entry = Slot(code);
    return entry != 0 ? entry : kNoCode;
  }
  return GCharCodeMap::Map(code);
}

void GKestrelCodeMap::AdvanceCode() {
  uint16_t next = static_cast<uint16_t>(GetNextCode() + 1);
  // After 0x1FFF comes 0x2100. Testing for equality is enough because the counter moves one step
  // at a time.
  if (next == kGapStart) next = kGapEnd;
  SetNextCode(next);
}

// ------------------------------------------------------------ font state

GKestrelFontState::GKestrelFontState(GKestrel* owner) : GFontDownloadState(owner) {}

GKestrelFontState::~GKestrelFontState() = default;

void GKestrelFontState::Unload() {
  if (GetSize() == 0) return;
  GFontDownloadState::Unload();
  // Without this, HasGlyph would go on answering true for glyphs of the unloaded font.
  glyphs_.Clear();
}

void GKestrelFontState::SetDeviceFont(GDeviceFontDescription* description) { deviceFont_.Reset(description); }

GDeviceFontDescription* GKestrelFontState::GetDeviceFont() const {
  return static_cast<GDeviceFontDescription*>(deviceFont_.Get());
}

// -------------------------------------------------------- state reference

GKestrelFontStateRef::GKestrelFontStateRef(GKestrel* owner)
    : GFontDownloadStateRef(new GKestrelFontState(owner)) {}

GKestrelFontStateRef::GKestrelFontStateRef(GKestrelFontState* state) : GFontDownloadStateRef(state) {}

GKestrelFontStateRef::~GKestrelFontStateRef() = default;

GKestrelFontStateRef* GKestrelFontStateRef::Clone() const { return new GKestrelFontStateRef(State()); }

GKestrelFontStateRef* GKestrelFontStateRef::Of(const GFont* font) {
  GFontDownloadStateRef* ref = font ? font->GetDownloadState() : nullptr;
  if (!ref) return nullptr;
  // Asked for every text run: the exact class without the search of a cast.
  if (typeid(*ref) == typeid(GKestrelFontStateRef)) return static_cast<GKestrelFontStateRef*>(ref);
  // Reached by a derived class or by another back end's reference; the latter gives null.
  return dynamic_cast<GKestrelFontStateRef*>(ref);
}

// ------------------------------------------------------------- font list

namespace {

// The same size and drawing: what a font at the printer that does not
// scale must share with the font.
bool SameDrawing(const FontMetricRecord& m, const FontStyleRecord& s, const FontMetricRecord& nm,
                 const FontStyleRecord& ns) {
  return m.height == nm.height && s.italic == ns.italic && s.weight == ns.weight && m.vertical == nm.vertical &&
         RealsEqual(s.escapement.Degrees(), ns.escapement.Degrees()) && RealsEqual(m.xScale, nm.xScale) &&
         RealsEqual(m.yScale, nm.yScale);
}

}  // namespace

GFontDownloadStateRef* GKestrelFontList::FindMatch(GFont* font) {
  const FontMetricRecord* m = font ? font->GetMetrics() : nullptr;
  const FontStyleRecord* s = font ? font->GetStyle() : nullptr;
  if (!m || !s) return nullptr;
  const int32_t kinds = font->GetFontKind();
  int32_t expected = 0;
  // The order settles fonts that fit several kinds: a wish for a printer font comes before
  // TrueType, and TrueType before bitmap.
  if (GKestrel::ExpectsDeviceFont(*font)) {
    expected = GFontDownloadState::kResident;
  } else if (kinds & GFont::kCaptureTrueType) {
    expected = GFontDownloadState::kTrueType;
  } else if (kinds & GFont::kCaptureBitmap) {
    expected = GFontDownloadState::kBitmap;
  } else {
    return nullptr;
  }
  for (const Node* node = GetHead(); node; node = node->next) {
    auto* state = dynamic_cast<GKestrelFontState*>(node->state->GetState());
    if (!state) continue;
    const bool match = Serves(*node, *state, *m, *s, expected, SameDrawing,
                              [](const GDeviceFontDescription& description) { return description.IsScalable() != 0; });
    if (!match) continue;
    // The state outlives this delete even if the font already referred to it, because the list
    // node holds a reference of its own.
    delete font->TakeDownloadState();
    auto* ref = new GKestrelFontStateRef(state);
    font->SetDownloadState(ref);
    return ref;
  }
  return nullptr;
}
