/*
 * Keeps account of the fonts the printer holds and of the codes their characters are printed with.
 * A font state describes one downloaded or built-in font, and references tie it to font objects;
 * the list searches its states for one that a further font can share. A state's index is read from
 * its name, so the name must be set before AssignIndex, and Unload deletes the font by that index.
 * Characters past one byte get codes from the map, and a bit set per font index remembers which
 * sub-fonts are defined.
 */
#include "postscript/psfont.h"

#include <typeinfo>

#include "config/devfont.h"
#include "jobstream/font.h"
#include "postscript/pscript.h"
#include "rw/kmreal.h"

// -------------------------------------------------------------- code map

GPostScriptCodeMap::~GPostScriptCodeMap() = default;

uint16_t GPostScriptCodeMap::Map(uint16_t code) {
  if (code <= 0xFF) return code;
  uint16_t& entry = Slot(code);
  // A character seen before keeps its code, even once the map is full; a new one then gets 0,
  // which means no code.
  if (entry != 0 || full_) return entry;
  uint32_t next = GetNextCode();
  // Low bytes 0 to 32 are the control codes and the space of every
  // sub-font: never given.
  if ((next & 0xFF) == 0) next += 33;
  // By now 0x0200 has become 0x0221. A number still outside the range ends the giving of codes
  // until Reset.
  if (next < kFirstCode || next > 0xFFFF) {
    full_ = true;
    return 0;
  }
  entry = static_cast<uint16_t>(next);
  // 0xFFFF is the last code: one more would wrap to 0 in 16 bits, so the map is marked full
  // instead.
  if (next == 0xFFFF) {
    full_ = true;
  } else {
    SetNextCode(static_cast<uint16_t>(next + 1));
  }
  return entry;
}

void GPostScriptCodeMap::Reset() {
  GCharCodeMap::Reset();
  // Without this the emptied map would go on refusing new characters.
  full_ = false;
}

void GPostScriptCodeMap::AdvanceCode() { SetNextCode(static_cast<uint16_t>(GetNextCode() + 1)); }

// ------------------------------------------------------------ font state

uint32_t GetFontIndex(const RWCString& name) {
  // Reads the leading digits only: "12ab" gives 12, and a name that starts with another character
  // gives 0.
  uint64_t value = 0;
  const char* text = name.Data();
  for (size_t i = 0; i < name.Length() && i < 31; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Held below the names' own limit rather than wrapped.
    if (value > 0xFFFFFFF) value = 0xFFFFFFF;
  }
  return static_cast<uint32_t>(value);
}

GPostScriptFontState::GPostScriptFontState(GPostScript* owner) : GFontDownloadState(owner), ps_(owner) {}

GPostScriptFontState::~GPostScriptFontState() = default;

void GPostScriptFontState::Detach() {
  GFontDownloadState::Detach();
  // From here on Unload still clears its records but sends no deletion to the printer.
  ps_ = nullptr;
}

void GPostScriptFontState::AssignIndex() { index_ = GetFontIndex(GetName()); }

void GPostScriptFontState::Unload() {
  if (GetSize() == 0) return;
  // Device fonts belong to the printer and are not deleted. The deletion comes before the base
  // class unloads, while index and kind still describe the font.
  if (ps_ && GetKind() != kDevice) ps_->DeleteFont(index_, GetKind());
  glyphs_.clear();
  GFontDownloadState::Unload();
}

void GPostScriptFontState::SetDeviceFont(GDeviceFontDescription* description) { deviceFont_.Reset(description); }

GDeviceFontDescription* GPostScriptFontState::GetDeviceFont() const {
  return static_cast<GDeviceFontDescription*>(deviceFont_.Get());
}

// -------------------------------------------------------- state reference

GPostScriptFontStateRef::GPostScriptFontStateRef(GPostScript* owner)
    : GFontDownloadStateRef(new GPostScriptFontState(owner)) {}

GPostScriptFontStateRef::GPostScriptFontStateRef(GPostScriptFontState* state) : GFontDownloadStateRef(state) {}

GPostScriptFontStateRef::~GPostScriptFontStateRef() = default;

GPostScriptFontStateRef* GPostScriptFontStateRef::Of(const GFont* font) {
  GFontDownloadStateRef* ref = font ? font->GetDownloadState() : nullptr;
  if (!ref) return nullptr;
  // The exact type is the common case and spares the slower dynamic cast, which still finds
  // derived types. A reference of another kind gives null.
  if (typeid(*ref) == typeid(GPostScriptFontStateRef)) return static_cast<GPostScriptFontStateRef*>(ref);
  return dynamic_cast<GPostScriptFontStateRef*>(ref);
}

// ------------------------------------------------------------- font list

namespace {

bool SameSize(const FontMetricRecord& m, const FontStyleRecord& s, const FontMetricRecord& nm,
              const FontStyleRecord& ns) {
  return m.height == nm.height && s.weight == ns.weight && s.italic == ns.italic && m.vertical == nm.vertical &&
         RealsEqual(s.escapement.Degrees(), ns.escapement.Degrees()) && RealsEqual(m.xScale, nm.xScale) &&
         RealsEqual(m.yScale, nm.yScale);
}

}  // namespace

GFontDownloadStateRef* GPostScriptFontList::FindMatch(GFont* font) {
  const FontMetricRecord* m = font ? font->GetMetrics() : nullptr;
  const FontStyleRecord* s = font ? font->GetStyle() : nullptr;
  if (!m || !s) return nullptr;
  const int32_t kinds = font->GetFontKind();
  // Bit 2 is tested first, so kinds 3 expects Type 1. The device flag in the style overrides both
  // bits.
  int32_t expected = (kinds & 2) ? GPostScriptFontState::kType1 : (kinds & 1) ? GPostScriptFontState::kType3 : 0;
  if (s->flags & 2u) expected = GPostScriptFontState::kDevice;
  if (expected == 0) return nullptr;
  for (const Node* node = GetHead(); node; node = node->next) {
    auto* state = dynamic_cast<GPostScriptFontState*>(node->state->GetState());
    if (!state) continue;
    const FontMetricRecord& nm = node->metrics;
    const FontStyleRecord& ns = node->style;
    if (!(m->faceName == nm.faceName) || m->italic != nm.italic || m->weight != nm.weight ||
        m->characterSet != nm.characterSet) {
      continue;
    }
    const int32_t kind = state->GetKind();
    bool match = false;
    if (kind == GPostScriptFontState::kDevice && expected == kind) {
      const GDeviceFontDescription* d = state->GetDeviceFont();
      // A scalable device font serves any size; a fixed one must agree in size, style, angle and
      // scale.
      match = (d && d->IsScalable() != 0) || SameSize(*m, *s, nm, ns);
    } else if ((kind == GPostScriptFontState::kType1 || kind == GPostScriptFontState::kType42) &&
               expected == GPostScriptFontState::kType1) {
      // Type 42 fonts carry their outlines: any size and angle of the face
      // finds them again.
      match = m->vertical == nm.vertical;
      // Type 1 must also agree in style weight and italic, a test Type 42 is spared.
      if (match && kind == GPostScriptFontState::kType1) {
        match = s->weight == ns.weight && s->italic == ns.italic;
      }
    } else if (kind == GPostScriptFontState::kType3 && expected == kind) {
      match = SameSize(*m, *s, nm, ns);
    }
    if (!match) continue;
    // The font's old reference is freed before the new one, on the found state, takes its place.
    // The font owns the new one, so the caller must not delete the result.
    delete font->TakeDownloadState();
    auto* ref = new GPostScriptFontStateRef(state);
    font->SetDownloadState(ref);
    return ref;
  }
  return nullptr;
}

void GPostScriptFontList::Empty() {
  // Unloading needs the list's nodes, so it precedes Clear. Drop leaves this step out and merely
  // forgets the fonts.
  UnloadAll();
  Clear();
  mappings_.clear();
}

// The state now being downloaded is held back, since evicting it would pull the font away halfway
// through.
bool GPostScriptFontList::IsEvictable(const GFontDownloadStateRef& state) const {
  const int32_t kind = state.GetKind();
  return (kind == GPostScriptFontState::kType3 || kind == GPostScriptFontState::kType1 ||
          kind == GPostScriptFontState::kType42) &&
         state.GetState() != inDownload_;
}

void GPostScriptFontList::Drop() {
  Clear();
  mappings_.clear();
}

// ---------------------------------------------------------------- sub-fonts

bool GPostScriptSubFonts::IsDefined(uint32_t index, uint32_t sub) const {
  if (sub > 255) return false;
  // Uses find rather than the index operator, so that asking doesn't create an entry.
  const auto it = bits_.find(index);
  return it != bits_.end() && (it->second[sub / 64] >> (sub % 64) & 1u) != 0;
}

void GPostScriptSubFonts::Define(uint32_t index, uint32_t sub) {
  if (sub > 255) return;
  // Sub-font 70 is bit 6 of word 1. A font index seen for the first time gets its entry here.
  bits_[index][sub / 64] |= uint64_t{1} << (sub % 64);
  if (static_cast<int64_t>(index) > highest_) highest_ = index;
}
