/*
 * Implements two kinds of font records and the handles in front of them. A handle checks the kind
 * of its record and forwards the call, or gives an empty answer when the record does not fit. A
 * bitmap record gets glyph images from the manager it owns; a TrueType record adds a file object
 * and puts its own engine font id into the file calls. Capturing runs ahead of drawing: it makes
 * the manager and the file take in what a text needs, and the TrueType record remembers finished
 * codes until the font id or the font data change count moves.
 */
#include "winnt/rdfont.h"

#include <vector>

#include "jobstream/textstr.h"
#include "jobstream/ttcache.h"
#include "jobstream/ttflpool.h"
#include "persist/fieldmem.h"
#include "rw/kmreal.h"
#include "services/osfactry.h"
#include "winnt/rdosfact.h"

RW_DEFINE_COLLECTABLE(GBitmapFontImp, GBitmapFontImp::kClassId, "GBitmapFontImp")
RW_DEFINE_COLLECTABLE(GTTFontImp, GTTFontImp::kClassId, "GTTFontImp")
RW_DEFINE_COLLECTABLE(GBitmapFont, GBitmapFont::kClassId, "GBitmapFont")
RW_DEFINE_COLLECTABLE(GTTFont, GTTFont::kClassId, "GTTFont")

namespace {

// The cast also yields null when there is no factory at all, so both that case and a factory of
// another type end in the plain NT manager. The caller owns the result.
GBitmapFontManager* NewManager() {
  if (auto* factory = dynamic_cast<GRenderOSFactoryNT*>(GetOSFactory())) return factory->CreateBitmapFontManager();
  return new GBitmapFontManagerNT;
}

// Two nulls count as equal, one null as different. Callers name the base class as T, so that
// pointers to derived objects convert to it.
template <class T>
bool SameOrEqual(const T* a, const T* b) {
  return a == b || (a && b && a->IsEqualTo(b));
}

}  // namespace

// ---- GBitmapFontImp ---------------------------------------------------------

GBitmapFontImp::GBitmapFontImp(const GFontDescription& description)
    : GFontImp(description), manager_(NewManager()) {}

// The manager is cloned, not shared, because each record deletes its own in the destructor. A
// record without a manager copies to one without.
GBitmapFontImp::GBitmapFontImp(const GBitmapFontImp& other)
    : GFontImp(other),
      manager_(other.manager_ ? static_cast<GBitmapFontManager*>(other.manager_->Clone()) : nullptr) {}

GBitmapFontImp::~GBitmapFontImp() { delete manager_; }

bool GBitmapFontImp::IsKindOf(RWClassID id) const { return id == kClassId || GFontImp::IsKindOf(id); }

// Class ids must match exactly, so a bitmap record and a TrueType record are never equal. That
// check also makes the cast to this class valid, and must stay ahead of it.
bool GBitmapFontImp::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != ClassId() || !GFontImp::IsEqualTo(other)) return false;
  return SameOrEqual<MPersistentObject>(manager_, static_cast<const GBitmapFontImp*>(other)->manager_);
}

ZK_DEFINE_STORED_FIELDS(GBitmapFontImp, GFontImp)

template <class Ar>
void GBitmapFontImp::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    const GRestoredMember manager = GOwnedMember(ar, GBitmapFontManager::kKindId, true);
    // An archive that yields no manager leaves the present one in place. Otherwise the old one is
    // deleted first, since the record takes over the restored object.
    if (manager.object) {
      delete manager_;
      manager_ = static_cast<GBitmapFontManager*>(manager.object);
    }
  } else {
    ar.Object(manager_);
  }
}

// Ownership moves by pointer: the other record's manager is nulled so that its destructor does not
// delete what this one now holds. Merging a record with itself must be turned away, or it would
// delete its own manager and end without one. For a TrueType record only the manager moves; the
// file object stays where it was.
void GBitmapFontImp::MergeFrom(GFontImp& newer) {
  if (&newer == this || !newer.IsKindOf(kClassId)) return;
  auto& other = static_cast<GBitmapFontImp&>(newer);
  if (!other.manager_) return;
  delete manager_;
  manager_ = other.manager_;
  other.manager_ = nullptr;
  // Tells TrueType records that remembered captures may no longer hold; CaptureTextGlyphs compares
  // the change count before it trusts them.
  GNoteFontDataChange();
}

uint32_t GBitmapFontImp::GetGlyphBitmap(uint16_t code, int32_t cache, GGlyphBox* box, GByteBuffer** image) {
  if (image) *image = nullptr;
  if (!manager_) {
    if (box) *box = GGlyphBox{};
    return 0;
  }
  const FontMetricRecord& m = GetMetrics();
  // Bold is simulated only when the style asks for more weight than the metrics record has: 400 in
  // the record and 700 in the style gives 1, 700 in both gives 0.
  const int32_t bold = m.weight < GetStyle().weight ? 1 : 0;
  return manager_->GetGlyphBitmap(reinterpret_cast<void*>(GetProviderFontId()), code, cache,
                                  static_cast<int32_t>(TruncOf(GetStyle().orientation.Degrees())), m.height, m.xScale,
                                  m.yScale, box, image, bold);
}

int32_t GBitmapFontImp::GetGlyphBox(uint16_t code, GGlyphBox* box) {
  if (!manager_) {
    if (box) *box = GGlyphBox{};
    return 0;
  }
  return manager_->GetGlyphBox(reinterpret_cast<void*>(GetProviderFontId()), code, box);
}

// The answer is 1 whenever there is a manager, even if no image came back. The image itself is
// only a by-product here and is deleted; what counts is that the manager keeps the glyph.
int32_t GBitmapFontImp::CaptureCodeGlyph(uint16_t code, int32_t) {
  if (!manager_) return 0;
  // Held already (every later page's text): nothing to render or copy.
  GGlyphBox held;
  if (manager_->FindGlyphBox(code, &held)) return 1;
  const uint32_t before = manager_->GetGlyphCount();
  GGlyphBox box;
  GByteBuffer* image = nullptr;
  GetGlyphBitmap(code, 1, &box, &image);
  delete image;
  // The version moves only if the manager's glyph count grew, so a capture that added nothing does
  // not make the record look changed.
  if (manager_->GetGlyphCount() > before) BumpVersion();
  return 1;
}

// A mode without this record's bit is a success with nothing done. After a failure the result
// stays 0, but CaptureAll decides whether to go on: if the second of three codes fails, a bitmap
// record stops there, while a TrueType record still captures the third.
template <class Codes>
int32_t GBitmapFontImp::CaptureCodes(int32_t mode, int32_t characterSet, uint32_t count, Codes code) {
  if (!(mode & CaptureBit())) return 1;
  int32_t all = 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (CaptureCodeGlyph(code(i), characterSet)) continue;
    all = 0;
    if (!CaptureAll()) break;
  }
  return all;
}

int32_t GBitmapFontImp::CaptureCodeRange(int32_t mode, int32_t characterSet) {
  // 224 codes from 32 up, so 32 to 255; the control codes below 32 are left out.
  return CaptureCodes(mode, characterSet, 224, [](uint32_t i) { return static_cast<uint16_t>(32 + i); });
}

int32_t GBitmapFontImp::CaptureTextGlyphs(const GTextString& text, int32_t mode) {
  return CaptureCodes(mode, text.GetEncoding(), text.GetLength(),
                      [&](uint32_t i) { return text.GetCharAt(i); });
}

// ---- GTTFontImp -------------------------------------------------------------

GTTFontImp::GTTFontImp(const GFontDescription& description) : GBitmapFontImp(description) {
  // The base constructor has to run first, since Id() reads the provider font id it set up.
  // Without a pool, file_ stays null and the file queries answer 0.
  if (GTTFontFilePool* pool = GTTFontFilePool::Instance()) file_ = pool->FindOrCreate(Id());
}

// The copy gets its own file object, as each record deletes its own. The remembered captures are
// not copied, so the copy starts with empty sets.
GTTFontImp::GTTFontImp(const GTTFontImp& other)
    : GBitmapFontImp(other), file_(other.file_ ? new GTTFontFile(*other.file_) : nullptr) {}

GTTFontImp::~GTTFontImp() { delete file_; }

bool GTTFontImp::IsKindOf(RWClassID id) const { return id == kClassId || GBitmapFontImp::IsKindOf(id); }

// The base comparison comes first because it rejects null and other classes, which the cast below
// relies on.
bool GTTFontImp::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!GBitmapFontImp::IsEqualTo(other)) return false;
  return SameOrEqual<MPersistentObject>(file_, static_cast<const GTTFontImp*>(other)->file_);
}

ZK_DEFINE_STORED_FIELDS(GTTFontImp, GBitmapFontImp)

template <class Ar>
void GTTFontImp::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    const GRestoredMember file = GOwnedMember(ar, GTTFontFile::kClassId, true);
    if (file.object) {
      delete file_;
      file_ = static_cast<GTTFontFile*>(file.object);
    }
  } else {
    ar.Object(file_);
  }
}

int32_t GTTFontImp::IsFontDataAvailable() { return file_ ? file_->HasRequiredTables(Id()) : 0; }

// The base marking happens even without a file; only the file's two steps are skipped.
void GTTFontImp::MarkSaved(uint32_t job) {
  GFontImp::MarkSaved(job);
  if (!file_) return;
  file_->KeepLocations(Id());
  file_->Register(job);
}

// Only the position is returned and the thickness is dropped. The file's own result is not looked
// at: if it fills in nothing, the position stays 0, the same answer as without a file.
int32_t GTTFontImp::Query(bool strike) {
  if (!file_) return 0;
  int32_t position = 0, thickness = 0;
  if (strike) {
    file_->QueryAtHeightSecond(Id(), GetMetrics().height, &position, &thickness);
  } else {
    file_->QueryAtHeightFirst(Id(), GetMetrics().height, &position, &thickness);
  }
  return position;
}

// The framework's cell queries carry one answer: the line's position at the
// record's height.
int32_t GTTFontImp::QueryCellFirst(int32_t, int32_t) { return Query(false); }

int32_t GTTFontImp::QueryCellSecond(int32_t, int32_t) { return Query(true); }

int32_t GTTFontImp::IsReady() { return file_ ? file_->LoadTables(Id(), GetMetrics().characterSet) : 0; }

int32_t GTTFontImp::CaptureCodeGlyph(uint16_t code, int32_t characterSet) {
  if (!file_) return 0;
  const uint32_t glyph = GetGlyphIndex(code, characterSet);
  // Remembered renderings belong to one engine font, so a new provider font id empties the set.
  if (GetProviderFontId() != renderedFor_) {
    rendered_.clear();
    renderedFor_ = GetProviderFontId();
  }
  // The outline data is asked for all the same (a lookup once held), so
  // that the answer stays the file's.
  const bool keyable = glyph <= 0xFFFF;
  // Glyph in the top 16 bits, code in the next 16, character set in the low 32: glyph 0x24, code
  // 0x41, set 0 gives 0x0024004100000000. The cast to unsigned keeps a negative character set from
  // spreading its sign over the other two.
  const uint64_t key = uint64_t{glyph} << 48 | uint64_t{code} << 32 | static_cast<uint32_t>(characterSet);
  const bool rendered = keyable && renderedFor_ != 0 && rendered_.count(key) != 0;
  // The fourth argument asks for the rendering step, and is 0 once that step is known to have
  // worked for this key.
  const int32_t answer = file_->CaptureGlyph(Id(), glyph, code, rendered ? 0 : 1, characterSet, &Metrics());
  // Only an answer of exactly 1 is remembered, and nothing is while the font id is 0.
  if (answer == 1 && !rendered && keyable && renderedFor_ != 0) rendered_.insert(key);
  return answer;
}

// A back end may draw a TrueType font with bitmaps (raster pages, sizes or
// transforms the printer cannot scale); a kept page is drawn after the
// engine's font is gone, so the images go with the record as well, under
// the glyph index the back ends ask for.
int32_t GTTFontImp::CaptureTextGlyphs(const GTextString& text, int32_t mode) {
  if (!(mode & CaptureBit())) return 1;
  // Any change of font data (this record's, another's, a restored state)
  // may have taken what a code needs: everything is captured again.
  if (capturedAt_ != GFontDataChangeCount() || capturedFor_ != GetProviderFontId()) {
    captured_.clear();
    capturedFor_ = GetProviderFontId();
  }
  const int32_t encoding = text.GetEncoding();
  // Encoding is part of the key because the same code can mean another glyph under another
  // encoding.
  auto keyOf = [encoding](uint16_t code) { return uint64_t{code} << 32 | static_cast<uint32_t>(encoding); };
  // The codes not captured before, in the text's order.
  std::vector<uint16_t> codes;
  codes.reserve(text.GetLength());
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    const uint16_t code = text.GetCharAt(i);
    // The set is filled only at the end, so a new code that occurs twice is listed twice: "AAB"
    // gives A, A, B. That costs a second lookup but does not alter the result.
    if (captured_.count(keyOf(code)) == 0) codes.push_back(code);
  }
  if (codes.empty()) return 1;
  int32_t all = 1;
  std::vector<uint8_t> answered(codes.size(), 0);
  for (size_t i = 0; i < codes.size(); ++i) {
    // A failure is noted per code and the loop goes on, so one bad code does not keep the others
    // from being captured.
    answered[i] = CaptureCodeGlyph(codes[i], encoding) != 0 ? 1 : 0;
    if (!answered[i]) all = 0;
  }
  for (const uint16_t code : codes) {
    // In glyph index encoding the code already is the index; otherwise the file maps it.
    const uint16_t glyph =
        encoding == GTextString::kGlyphIndices ? code : static_cast<uint16_t>(GetGlyphIndex(code, encoding));
    // The qualified call goes straight to the bitmap capture; a virtual one would run the file
    // capture again. Its answer is ignored, so the result reports only the file's data.
    GBitmapFontImp::CaptureCodeGlyph(glyph, encoding);
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    // Codes that failed stay out of the set and are tried again with the next text.
    if (answered[i]) captured_.insert(keyOf(codes[i]));
  }
  // Read after the captures, so a change counted while they ran does not make the next call
  // discard the set.
  capturedAt_ = GFontDataChangeCount();
  return all;
}

uint32_t GTTFontImp::GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out) {
  if (out) *out = nullptr;
  return file_ ? file_->GetTable(Id(), index, allowCache, out) : 0;
}

// Without a file nothing is written to the destination, so the caller must go by the returned 0.
uint32_t GTTFontImp::ReadTableRange(uint32_t index, uint32_t offset, int32_t allowCache, uint8_t* destination,
                                    uint32_t length) {
  return file_ ? file_->ReadTableRange(Id(), index, offset, allowCache, destination, length) : 0;
}

uint32_t GTTFontImp::GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out) {
  if (out) *out = nullptr;
  return file_ ? file_->GetGlyphData(Id(), allowCache, glyph, out) : 0;
}

uint32_t GTTFontImp::GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out) {
  if (out) *out = nullptr;
  if (!file_) return 0;
  // The request is copied so that its font can be replaced by this record's; whatever font the
  // caller put in has no effect.
  GTTGlyphRequest mine = request;
  mine.font = Id();
  return file_->GetGlyphImage(mine, out);
}

uint32_t GTTFontImp::GetGlyphMetrics(const GTTGlyphRequest& request) {
  if (!file_) return 0;
  GTTGlyphRequest mine = request;
  mine.font = Id();
  return file_->GetGlyphMetrics(mine);
}

// On false without a file, *start is left as it was.
bool GTTFontImp::GetGlyphOffset(uint32_t glyph, uint32_t* start) {
  return file_ && file_->GetGlyphOffset(Id(), glyph, start);
}

int32_t GTTFontImp::GetFontBox(int16_t box[4]) { return file_ ? file_->GetFontBox(Id(), box) : 0; }

uint32_t GTTFontImp::GetGlyphIndex(uint32_t code, int32_t characterSet) {
  // The vertical flag comes from the metrics record, so one code can map to different glyphs in
  // horizontal and vertical fonts.
  return file_ ? file_->GetGlyphIndex(Id(), GetMetrics().vertical, code, characterSet) : 0;
}

int32_t GTTFontImp::GetNumGlyphs(uint16_t* count) { return file_ ? file_->GetNumGlyphs(Id(), count) : 0; }

int32_t GTTFontImp::GetTypoDescender(int16_t* descender) {
  return file_ ? file_->GetTypoDescender(Id(), descender) : 0;
}

int32_t GTTFontImp::GetHMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  return file_ ? file_->GetHMetrics(Id(), glyph, advance, bearing) : 0;
}

int32_t GTTFontImp::GetVMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  return file_ ? file_->GetVMetrics(Id(), glyph, advance, bearing) : 0;
}

uint32_t GTTFontImp::GetTableLength(uint32_t index) { return file_ ? file_->GetTableLength(Id(), index) : 0; }

// ---- GBitmapFont ------------------------------------------------------------

GBitmapFont::GBitmapFont(const GFontDescription& description, GFontOwner* owner)
    : GFont(new GBitmapFontImp(description), owner) {}

bool GBitmapFont::IsKindOf(RWClassID id) const { return id == kClassId || GFont::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GBitmapFont, GFont)

template <class Ar>
void GBitmapFont::StoredFields(Ar& ar) {
  // The handle has no fields of its own to store, only a version, so nothing depends on the
  // result.
  ar.Version(kVersion);
}

// A TrueType record passes too, since its IsKindOf chain includes the bitmap class. The kind check
// is what allows the static cast.
GBitmapFontImp* GBitmapFont::Bitmap() const {
  GFontImp* record = GetRecord();
  return record && record->IsKindOf(GBitmapFontImp::kClassId) ? static_cast<GBitmapFontImp*>(record) : nullptr;
}

// The kind comes from the record, not the handle: a bitmap handle on a TrueType record answers
// kTrueTypeFont. 0 means no fitting record.
int32_t GBitmapFont::GetFontKind() const {
  const GBitmapFontImp* record = Bitmap();
  return record ? record->GetFontKind() : 0;
}

int32_t GBitmapFont::IsFontDataAvailable() {
  GBitmapFontImp* record = Bitmap();
  return record ? record->IsFontDataAvailable() : 0;
}

uint32_t GBitmapFont::GetGlyphBitmap(uint16_t code, int32_t cache, GGlyphBox* box, GByteBuffer** image) {
  if (GBitmapFontImp* record = Bitmap()) return record->GetGlyphBitmap(code, cache, box, image);
  if (image) *image = nullptr;
  if (box) *box = GGlyphBox{};
  return 0;
}

// The rectangle is written in every case; without a fitting record it is taken from an empty box.
// Its width is the box's row width.
uint32_t GBitmapFont::GetGlyphBitmap(uint16_t code, int32_t option, GGlyphRect& rect, GByteBuffer** image) {
  GGlyphBox box;
  const uint32_t size = GetGlyphBitmap(code, option, &box, image);
  rect.x = box.left;
  rect.y = box.top;
  rect.width = static_cast<int16_t>(box.rowWidth);
  rect.height = static_cast<int16_t>(box.height);
  return size;
}

int32_t GBitmapFont::GetGlyphBox(uint16_t code, GGlyphBox* box) {
  if (GBitmapFontImp* record = Bitmap()) return record->GetGlyphBox(code, box);
  if (box) *box = GGlyphBox{};
  return 0;
}

// ---- GTTFont ----------------------------------------------------------------

GTTFont::GTTFont(const GFontDescription& description, GFontOwner* owner)
    : GBitmapFont(new GTTFontImp(description), owner) {}

bool GTTFont::IsKindOf(RWClassID id) const { return id == kClassId || GBitmapFont::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GTTFont, GBitmapFont)

template <class Ar>
void GTTFont::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// Stricter than Bitmap(): a plain bitmap record gives null here, so the file queries answer 0
// while glyph images still work.
GTTFontImp* GTTFont::TrueType() const {
  GFontImp* record = GetRecord();
  return record && record->IsKindOf(GTTFontImp::kClassId) ? static_cast<GTTFontImp*>(record) : nullptr;
}

uint32_t GTTFont::GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out) {
  if (GTTFontImp* r = TrueType()) return r->GetTable(index, allowCache, out);
  // The record normally clears the output; with no record to call, the handle has to do it.
  if (out) *out = nullptr;
  return 0;
}

uint32_t GTTFont::ReadTableRange(uint32_t index, uint32_t offset, int32_t allowCache, uint8_t* destination,
                                 uint32_t length) {
  GTTFontImp* r = TrueType();
  return r ? r->ReadTableRange(index, offset, allowCache, destination, length) : 0;
}

uint32_t GTTFont::GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out) {
  if (GTTFontImp* r = TrueType()) return r->GetGlyphData(allowCache, glyph, out);
  if (out) *out = nullptr;
  return 0;
}

uint32_t GTTFont::GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out) {
  if (GTTFontImp* r = TrueType()) return r->GetGlyphImage(request, out);
  if (out) *out = nullptr;
  return 0;
}

uint32_t GTTFont::GetGlyphMetrics(const GTTGlyphRequest& request) {
  GTTFontImp* r = TrueType();
  return r ? r->GetGlyphMetrics(request) : 0;
}

bool GTTFont::GetGlyphOffset(uint32_t glyph, uint32_t* start) {
  GTTFontImp* r = TrueType();
  return r && r->GetGlyphOffset(glyph, start);
}

int32_t GTTFont::GetFontBox(int16_t box[4]) {
  GTTFontImp* r = TrueType();
  return r ? r->GetFontBox(box) : 0;
}

// 0 stands for no record or no file, and is also TrueType's index for the missing glyph, so the
// two cannot be told apart here.
uint32_t GTTFont::GetGlyphIndex(uint32_t code, int32_t characterSet) {
  GTTFontImp* r = TrueType();
  return r ? r->GetGlyphIndex(code, characterSet) : 0;
}

int32_t GTTFont::GetNumGlyphs(uint16_t* count) {
  GTTFontImp* r = TrueType();
  return r ? r->GetNumGlyphs(count) : 0;
}

int32_t GTTFont::GetTypoDescender(int16_t* descender) {
  GTTFontImp* r = TrueType();
  return r ? r->GetTypoDescender(descender) : 0;
}

// Without a fitting record, advance and bearing are not written; test the result before using
// them.
int32_t GTTFont::GetHMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  GTTFontImp* r = TrueType();
  return r ? r->GetHMetrics(glyph, advance, bearing) : 0;
}

int32_t GTTFont::GetVMetrics(uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  GTTFontImp* r = TrueType();
  return r ? r->GetVMetrics(glyph, advance, bearing) : 0;
}

uint32_t GTTFont::GetTableLength(uint32_t index) {
  GTTFontImp* r = TrueType();
  return r ? r->GetTableLength(index) : 0;
}
