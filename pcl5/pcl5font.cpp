/*
 * Numbers the codes and IDs under which downloaded fonts live at the printer, and finds an already
 * sent font that can serve another one. The code map hands out download codes from a counter until
 * its range ends. A font state draws its IDs from one counter shared by the process, mirrors its
 * low codes in a bit set, and deletes its soft fonts on unloading as long as it is still attached.
 * References share a state between fonts, and the list search attaches such a reference to the
 * font that asked.
 */
#include "pcl5/pcl5font.h"

#include <typeinfo>

#include "config/devfont.h"
#include "jobstream/font.h"
#include "pcl5/pcl5e.h"
#include "rw/kmreal.h"

// -------------------------------------------------------------- code map

GPcl5eCodeMap::~GPcl5eCodeMap() = default;

// With 16-bit codes, 0x41 is below the limit of 128 and passes unchanged, while 200 looks up slot
// 72. A slot holding 0 has no number yet; a code seen before gets its first number again, since
// the printer holds the glyph under it.
uint16_t GPcl5eCodeMap::Map(uint16_t code) {
  if (code < limit_) return code;
  // Entries are placed by the distance from the current limit.
  uint16_t& entry = Slot(static_cast<uint16_t>(code - limit_));
  if (entry != 0) return entry;
  const uint32_t counter = GetNextCode();
  // With 16-bit codes a counter of 0x100 gives 0x8000; otherwise the limit of 256 cancels out and
  // the counter itself is the code.
  const uint32_t next = mode_ == kWideCodes ? counter + 0x7F00 : counter + limit_ - 256;
  // A counter that wrapped, or a code past the last one the printer takes.
  const uint32_t last = mode_ == kWideCodes ? 0xFFFE : 0xFFFF;
  // The slot stays 0 and the counter stays put on refusal, so every later new code is refused as
  // well until Reset.
  if (counter < kFirstCode || next > last) {
    full_ = true;
    return 0;
  }
  entry = static_cast<uint16_t>(next);
  Advance();
  return entry;
}

void GPcl5eCodeMap::Reset() {
  GCharCodeMap::Reset();
  full_ = false;
}

void GPcl5eCodeMap::Advance() { SetNextCode(static_cast<uint16_t>(GetNextCode() + 1)); }

// Slots are placed by distance from the limit, so the mode belongs before the first Map.
uint16_t GPcl5eCodeMap::SetMode(int32_t flag) {
  mode_ = flag == kWideCodes ? kWideCodes : kByteCodes;
  limit_ = mode_ == kWideCodes ? 128 : 256;
  return limit_;
}

// ------------------------------------------------------------ font state

std::atomic<int32_t> GPcl5eFontState::counter_{kFirstFontId - 1};

GPcl5eFontState::GPcl5eFontState(GPcl5e* owner) : GFontDownloadState(owner), pcl_(owner) {}

GPcl5eFontState::~GPcl5eFontState() = default;

int32_t GPcl5eFontState::NextFontId() {
  int32_t current = counter_.load(std::memory_order_relaxed);
  int32_t next = 0;
  // A failed exchange reloads current, so next is worked out afresh and two threads cannot take
  // the same step. 32767 is followed by 1001, so an ID can come round again after 31767 calls.
  do {
    next = current >= kLastFontId || current < kFirstFontId - 1 ? kFirstFontId : current + 1;
  } while (!counter_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// With pcl_ null, a later Unload still clears the records but sends no delete commands.
void GPcl5eFontState::Detach() {
  GFontDownloadState::Detach();
  pcl_ = nullptr;
}

void GPcl5eFontState::Unload() {
  if (GetSize() == 0) return;
  // A printer-resident font was never downloaded, so there is nothing to delete for it.
  if (pcl_ && GetKind() != kResident) {
    if (fontId_ != 0) {
      pcl_->DeleteSoftFont(fontId_);
      fontId_ = 0;
    } else {
      for (Block& block : blocks_) {
        if (block.id == 0) continue;
        pcl_->DeleteSoftFont(block.id);
        block.mark = 0;
      }
    }
  }
  // The printer holds none of it now (a detached state's job has ended).
  headerSent_ = false;
  glyphs_.Clear();
  GFontDownloadState::Unload();
  // HasCode answers from these bits for codes below 256, so they go only once the base reports no
  // bytes left.
  if (GetSize() == 0) byteCodes_.reset();
}

void GPcl5eFontState::AddCode(uint16_t code) {
  GFontDownloadState::AddCode(code);
  // The base set and the bits must change together, here and in RemoveCode.
  if (code < 256) byteCodes_.set(code);
}

void GPcl5eFontState::RemoveCode(uint16_t code) {
  GFontDownloadState::RemoveCode(code);
  if (code < 256) byteCodes_.reset(code);
}

int32_t GPcl5eFontState::GetFontId() {
  if (fontId_ == 0) fontId_ = NextFontId();
  return fontId_;
}

int32_t GPcl5eFontState::GetBlockFontId(uint16_t code) {
  // The high byte picks the block: 0x8123 belongs to block 0x81. A 16-bit code cannot reach past
  // the 256 entries.
  Block& block = blocks_[code >> 8];
  if (block.id == 0) block.id = NextFontId();
  return block.id;
}

int32_t GPcl5eFontState::ResetFontIds() {
  // IDs already held by states stay as they are; only the next one drawn is 1001.
  counter_.store(kFirstFontId - 1, std::memory_order_relaxed);
  return 1;
}

void GPcl5eFontState::SetDeviceFont(GDeviceFontDescription* description) { deviceFont_.Reset(description); }

GDeviceFontDescription* GPcl5eFontState::GetDeviceFont() const {
  // SetDeviceFont is the one place that fills the pointer, which makes the unchecked cast valid.
  return static_cast<GDeviceFontDescription*>(deviceFont_.Get());
}

// -------------------------------------------------------- state reference

GPcl5eFontStateRef::GPcl5eFontStateRef(GPcl5e* owner) : GFontDownloadStateRef(new GPcl5eFontState(owner)) {}

GPcl5eFontStateRef::GPcl5eFontStateRef(GPcl5eFontState* state) : GFontDownloadStateRef(state) {}

GPcl5eFontStateRef::~GPcl5eFontStateRef() = default;

GPcl5eFontStateRef* GPcl5eFontStateRef::Clone() const { return new GPcl5eFontStateRef(State()); }

GPcl5eFontStateRef* GPcl5eFontStateRef::Of(const GFont* font) {
  GFontDownloadStateRef* ref = font ? font->GetDownloadState() : nullptr;
  if (!ref) return nullptr;
  // Asked several times for every string: the exact class without the
  // search of a cast.
  if (typeid(*ref) == typeid(GPcl5eFontStateRef)) return static_cast<GPcl5eFontStateRef*>(ref);
  return dynamic_cast<GPcl5eFontStateRef*>(ref);
}

// ------------------------------------------------------------- font list

namespace {

// The kind a font would be sent as: 1 printer-resident, 3 TrueType soft
// font, 2 bitmap soft font; 0 for none.
int32_t ExpectedKind(const GFont& font, const FontStyleRecord& style) {
  // Tested before the font kind, so a font with this flag counts as resident whatever its kind.
  if (style.flags & 2u) return GFontDownloadState::kResident;
  const int32_t kind = font.GetFontKind();
  if (kind == GFont::kTrueTypeFont) return GFontDownloadState::kTrueType;
  if (kind == GFont::kBitmapFont) return GFontDownloadState::kBitmap;
  return 0;
}

bool SameSize(const FontMetricRecord& m, const FontStyleRecord& s, const FontMetricRecord& nm,
              const FontStyleRecord& ns) {
  return m.height == nm.height && m.vertical == nm.vertical && s.weight == ns.weight && s.italic == ns.italic &&
         RealsEqual(s.orientation.Degrees(), ns.orientation.Degrees()) && RealsEqual(m.xScale, nm.xScale) &&
         RealsEqual(m.yScale, nm.yScale);
}

}  // namespace

GFontDownloadStateRef* GPcl5eFontList::FindMatch(GFont* font) { return Find(font, false); }

GPcl5eFontStateRef* GPcl5eFontList::FindLabelMatch(GFont* font) { return Find(font, true); }

GPcl5eFontStateRef* GPcl5eFontList::Find(GFont* font, bool labels) {
  const FontMetricRecord* m = font ? font->GetMetrics() : nullptr;
  const FontStyleRecord* s = font ? font->GetStyle() : nullptr;
  if (!m || !s) return nullptr;
  // Label fonts are bitmap fonts of their own kind: their codes live in
  // block fonts that no other path addresses.
  const int32_t expected = labels ? GFontDownloadState::kBitmap : ExpectedKind(*font, *s);
  if (expected == 0) return nullptr;
  for (const Node* node = GetHead(); node; node = node->next) {
    auto* state = dynamic_cast<GPcl5eFontState*>(node->state->GetState());
    // States of another class are passed over, and label and ordinary fonts never match each
    // other.
    if (!state || (state->GetLabelFlag() != 0) != labels) continue;
    const bool match = Serves(*node, *state, *m, *s, expected, SameSize,
                              [](const GDeviceFontDescription& description) { return description.IsScalable() == 1; });
    if (!match) continue;
    // The font's former reference goes first; the list's own reference still holds the matched
    // state.
    delete font->TakeDownloadState();
    auto* ref = new GPcl5eFontStateRef(state);
    font->SetDownloadState(ref);
    return ref;
  }
  return nullptr;
}
