// Fonts of a job. GFontImp is the shared record of one font: the metrics
// the rendering engine interface fills, the style it draws with, the font's
// unique id within the job's font database, the codes used so far, a glyph
// provider and the font's download state at the printer. GFont is a small
// counted handle onto a record (the renderer's font classes derive from
// both and add the glyph operations); GScaledFont applies separate x and y
// factors to a font's metrics and 1-bit glyph images.
//
// A handle written into a spooled page stores only its job's handle, the
// record's unique id and version; the page's font-state file carries the
// record itself (jobstream/ftdtabse.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>

#include "jobstream/codemap.h"
#include "jobstream/fontprov.h"
#include "jobstream/geom.h"
#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"

class GAdvanceArray;
class GByteBuffer;
class GFontDatabase;
class GFontDownloadStateRef;
class GFontOwner;
class GTextString;

// What the rendering engine interface knows of a font, in device pixels.
struct FontMetricRecord {
  int16_t yResolution = 0;
  int16_t xResolution = 0;
  int16_t ascent = 0;
  int16_t internalLeading = 0;
  int16_t externalLeading = 0;
  int32_t italic = 0;
  int32_t underline = 0;
  int32_t strikeOut = 0;
  uint16_t weight = 0;
  int32_t characterSet = 0;
  float xScale = 1.0f;
  float yScale = 1.0f;
  int16_t height = 0;
  int32_t fixedPitch = 0;
  int32_t family = 0;
  int16_t averageWidth = 0;
  int16_t maxWidth = 0;
  uint16_t firstChar = 0;
  uint16_t lastChar = 0;
  uint16_t defaultChar = 0;
  uint16_t breakChar = 0;
  RWCString faceName;  // without a leading at sign
  int32_t vertical = 0;
  uint16_t unitsPerEm = 0;

  bool operator==(const FontMetricRecord& other) const;
};

// How the font is drawn.
struct FontStyleRecord {
  // Style flags: the spool-preparation operations succeed at once.
  static constexpr uint32_t kPreparedForSpool = 2;

  GAngle escapement;
  GAngle orientation;
  uint16_t weight = 0;
  int32_t italic = 0;
  int32_t underline = 0;
  int32_t strikeOut = 0;
  uint32_t flags = 0;
  GAngle rotation;
  int32_t kept1 = 0;
  uint32_t kept2 = 0;
};

// What a record is built from.
struct GFontDescription {
  GProviderFontId providerFontId = 0;
  FontMetricRecord metrics;
  FontStyleRecord style;
};

class GFontImp : public MPersistentObject {
 public:
  // Kind id only: the renderer's records are the ones stored.
  static constexpr RWClassID kKindId = 852;
  static constexpr uint32_t kVersion = 1;
  // A version that BumpVersion never changes.
  static constexpr uint32_t kFrozenVersion = 0xFFFFFFFF;

  // An empty record (for restores): no provider, no id.
  GFontImp() = default;
  // Copies the description, takes a provider from the operating-system
  // services and a unique id from the font numbering.
  explicit GFontImp(const GFontDescription& description);
  // A clone: metrics, style, ids, version and a copy of the provider; no
  // handles, no download state, no used codes.
  GFontImp(const GFontImp& other);
  GFontImp& operator=(const GFontImp&) = delete;
  // Deletes the provider and the download state.
  ~GFontImp() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Base part, every metric field, the drawing angles, weight, italic,
  // underline, strike-out and the kept values, and the providers; not the
  // flags word, the rotation nor the ids.
  bool IsEqualTo(const MPersistentObject* other) const override;

  const FontMetricRecord& GetMetrics() const { return metrics_; }
  FontMetricRecord& Metrics() { return metrics_; }
  const FontStyleRecord& GetStyle() const { return style_; }
  FontStyleRecord& Style() { return style_; }
  GProviderFontId GetProviderFontId() const { return providerFontId_; }
  void SetProviderFontId(GProviderFontId id) { providerFontId_ = id; }
  GFontProvider* GetProvider() const { return provider_; }
  // Takes provider over, deleting the one held before.
  void SetProvider(GFontProvider* provider);

  uint32_t GetUniqueId() const { return uniqueId_; }
  // These three, SetProvider and a change of units per em count as changes
  // of font data (jobstream/ttcache.h); a change made through Metrics() or
  // Style() does not.
  void SetUniqueId(uint32_t id);
  uint32_t GetVersion() const { return version_; }
  void SetVersion(uint32_t version);
  void BumpVersion();
  int32_t IsSaved() const { return saved_; }
  void ClearSaved() { saved_ = 0; }
  // Handles onto the record (the font database's hold counts as one).
  uint32_t GetHandleCount() const { return handles_; }
  void SetHandleCount(uint32_t count) { handles_ = count; }

  // A handle onto the record is written into a spooled page of the job.
  virtual void MarkSaved(uint32_t job);
  // A restored record of a higher version meets this one while handles
  // still use it; nothing to take here.
  virtual void MergeFrom(GFontImp& newer);
  // Loads what the font's glyph operations need; 1 when ready.
  virtual int32_t IsReady();
  // Cache what a later download of the glyph (of a code, of codes 32 to
  // 255, of every code of a text) needs; the last two act only when mode
  // carries the font's bit.
  virtual int32_t CaptureCodeGlyph(uint16_t code, int32_t characterSet);
  virtual int32_t CaptureCodeRange(int32_t mode, int32_t characterSet);
  virtual int32_t CaptureTextGlyphs(const GTextString& text, int32_t mode);

  // One width a code of text (widths made writable first); 0 when not even
  // the default character has a width.
  virtual int32_t GetTextWidths(const GTextString& text, GAdvanceArray& widths);
  // widths[code - first] for first..last (last - first + 1 places); 0 when
  // a width is needed and the default character has none.
  virtual int32_t GetCharWidths(uint16_t first, uint16_t last, int16_t* widths);
  virtual int32_t QueryCellFirst(int32_t a, int32_t b);
  virtual int32_t QueryCellSecond(int32_t a, int32_t b);

  uint16_t GetBackEndValue16() const { return backEnd16_; }
  void SetBackEndValue16(uint16_t value) { backEnd16_ = value; }
  uint32_t GetBackEndValue32() const { return backEnd32_; }
  void SetBackEndValue32(uint32_t value) { backEnd32_ = value; }

  GFontDownloadStateRef* GetDownloadState() const { return downloadState_; }
  // Stores the pointer; whoever calls has taken the one before.
  void SetDownloadState(GFontDownloadStateRef* state) { downloadState_ = state; }
  GFontDownloadStateRef* TakeDownloadState();
  GCodeSet& UsedCodes() { return usedCodes_; }
  const GCodeSet& UsedCodes() const { return usedCodes_; }
  // The characters applications drew glyphs for, so that a back end can
  // tell the printer what a glyph reads as; kept for the job, not stored.
  void NoteGlyphCharacter(uint16_t glyph, uint32_t character) { glyphCharacters_.emplace(glyph, character); }
  uint32_t GlyphCharacter(uint16_t glyph) const {
    const auto found = glyphCharacters_.find(glyph);
    return found == glyphCharacters_.end() ? 0 : found->second;
  }

 protected:
  int16_t CellHeight() const;

 private:
  // The default character's width, asked once per call.
  bool DefaultWidth(int16_t& width, bool& asked, int16_t& cached);

  int32_t saved_ = 0;
  GProviderFontId providerFontId_ = 0;
  uint32_t version_ = 0;
  uint32_t uniqueId_ = 0;
  uint32_t handles_ = 0;
  FontMetricRecord metrics_;
  FontStyleRecord style_;
  GFontProvider* provider_ = nullptr;               // owned
  GFontDownloadStateRef* downloadState_ = nullptr;  // owned
  GCodeSet usedCodes_;
  uint16_t backEnd16_ = 0;
  uint32_t backEnd32_ = 0;
  std::unordered_map<uint16_t, uint32_t> glyphCharacters_;
};

// A glyph image's placement: x, y, width, height in device pixels.
struct GGlyphRect {
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
};

// The freed handles a thread keeps for its next ones: a list through the
// blocks' first words. A per-thread state (rw/thrstate.h), null when there
// is none; one made for the kernel-mode library starts open, the user-mode
// one is opened by its first kept handle (which arms its closing at the
// thread's end).
struct GFreedFontHandles {
  void* head = nullptr;
  uint32_t count = 0;
  enum : uint8_t { kUnarmed, kOpen, kClosed } state = kUnarmed;
  // Gives every kept block back; later handles go straight back too.
  void Close();
};
GFreedFontHandles* GThreadFreedFontHandles();

class GFont : public MPersistentObject {
 public:
  // Kind id only: the renderer's font classes are the ones stored.
  static constexpr RWClassID kKindId = 851;
  static constexpr uint32_t kVersion = 1;
  // Font kinds.
  static constexpr int32_t kBitmapFont = 1;
  static constexpr int32_t kTrueTypeFont = 3;
  // Glyph-capture modes: the font's bit.
  static constexpr int32_t kCaptureBitmap = 1;
  static constexpr int32_t kCaptureTrueType = 2;

  // No record, no owner.
  GFont() = default;
  // Counts itself on the record (which may be null); owner: the job whose
  // font database keeps the record.
  GFont(GFontImp* record, GFontOwner* owner);
  GFont(const GFont& other) : MPersistentObject(other), record_(other.record_), owner_(other.owner_) {
    if (record_) record_->SetHandleCount(record_->GetHandleCount() + 1);
  }
  GFont& operator=(const GFont&) = delete;
  // The last handle deletes the record; any other leaves it without its
  // provider font id.
  ~GFont() override {
    GFontImp* record = record_;
    record_ = nullptr;
    DropHold(record);
  }

  // Text output makes and drops a handle for every string: the memory of
  // small handles comes from a short list of freed ones that each thread
  // keeps.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);
  // Text output asks for handles without exceptions.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Base parts equal, and the same record or equal records.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Supplied by the renderer's font classes.
  virtual int32_t GetFontKind() const = 0;
  virtual int32_t IsFontDataAvailable() = 0;
  // The glyph's 1-bit image (rows padded to 32 bits, most significant bit
  // first) and its placement; the image's size in bytes, 0 for none.
  virtual uint32_t GetGlyphBitmap(uint16_t code, int32_t option, GGlyphRect& rect, GByteBuffer** image);
  // A TrueType font's data by table index (GTTTableIndex) and glyph index,
  // as the back ends download it; fonts without TrueType data have none
  // (0, *out null).
  virtual uint32_t GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out);
  virtual uint32_t GetTableLength(uint32_t index);
  virtual uint32_t GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out);
  // The glyph index of a code in the character set; 0 for none.
  virtual uint32_t GetGlyphIndex(uint32_t code, int32_t characterSet);

  GFontImp* GetRecord() const { return record_; }
  GFontOwner* GetOwner() const { return owner_; }

  // Null without a record.
  const FontMetricRecord* GetMetrics() const { return record_ ? &record_->GetMetrics() : nullptr; }
  const FontStyleRecord* GetStyle() const { return record_ ? &record_->GetStyle() : nullptr; }
  GProviderFontId GetProviderFontId() const { return record_ ? record_->GetProviderFontId() : 0; }
  void SetProviderFontId(GProviderFontId id) {
    if (record_) record_->SetProviderFontId(id);
  }

  int16_t GetXResolution() const { return M().xResolution; }
  int16_t GetYResolution() const { return M().yResolution; }
  int16_t GetAscent() const { return M().ascent; }
  int16_t GetInternalLeading() const { return M().internalLeading; }
  int16_t GetExternalLeading() const { return M().externalLeading; }
  int32_t IsItalic() const { return M().italic; }
  int32_t IsUnderlined() const { return M().underline; }
  int32_t IsStruckOut() const { return M().strikeOut; }
  uint16_t GetWeight() const { return M().weight; }
  int32_t GetCharacterSet() const { return M().characterSet; }
  float GetXScale() const { return M().xScale; }
  float GetYScale() const { return M().yScale; }
  int16_t GetHeight() const { return M().height; }
  int32_t IsFixedPitch() const { return M().fixedPitch; }
  int32_t GetFamily() const { return M().family; }
  int16_t GetAverageWidth() const { return M().averageWidth; }
  int16_t GetMaxWidth() const { return M().maxWidth; }
  uint16_t GetFirstChar() const { return M().firstChar; }
  uint16_t GetLastChar() const { return M().lastChar; }
  uint16_t GetDefaultChar() const { return M().defaultChar; }
  uint16_t GetBreakChar() const { return M().breakChar; }
  const RWCString& GetFaceName() const { return M().faceName; }
  int32_t IsVertical() const { return M().vertical; }
  uint16_t GetUnitsPerEm() const { return M().unitsPerEm; }
  void SetUnitsPerEm(uint16_t units);

  GAngle GetEscapement() const { return S().escapement; }
  GAngle GetOrientation() const { return S().orientation; }
  GAngle GetRotation() const { return S().rotation; }
  int32_t GetStyleItalic() const { return S().italic; }
  int32_t GetStyleUnderline() const { return S().underline; }
  int32_t GetStyleStrikeOut() const { return S().strikeOut; }
  uint16_t GetStyleWeight() const { return S().weight; }
  uint32_t GetStyleFlags() const { return S().flags; }

  int32_t GetTextWidths(const GTextString& text, GAdvanceArray& widths);
  int32_t GetCharWidths(uint16_t first, uint16_t last, int16_t* widths);
  int32_t QueryCellFirst(int32_t a, int32_t b) { return record_ ? record_->QueryCellFirst(a, b) : 0; }
  int32_t QueryCellSecond(int32_t a, int32_t b) { return record_ ? record_->QueryCellSecond(a, b) : 0; }

  uint16_t GetBackEndValue16() const { return record_ ? record_->GetBackEndValue16() : 0; }
  void SetBackEndValue16(uint16_t value) {
    if (record_) record_->SetBackEndValue16(value);
  }
  uint32_t GetBackEndValue32() const { return record_ ? record_->GetBackEndValue32() : 0; }
  void SetBackEndValue32(uint32_t value) {
    if (record_) record_->SetBackEndValue32(value);
  }

  GFontDownloadStateRef* GetDownloadState() const { return record_ ? record_->GetDownloadState() : nullptr; }
  // Stores the pointer; whoever calls has taken the one before.
  void SetDownloadState(GFontDownloadStateRef* state) {
    if (record_) record_->SetDownloadState(state);
  }
  GFontDownloadStateRef* TakeDownloadState() { return record_ ? record_->TakeDownloadState() : nullptr; }

  // Adds every code of text to the used codes; the text's length.
  uint32_t AddUsedCodes(const GTextString& text);
  // Captures every used code's glyph in ascending order; the last answer
  // decides: IsReady when it is non-zero, else 0 (0 for no codes).
  int32_t CaptureUsedGlyphs();
  // Before a text run or a face is written into a spooled page: 1 at once
  // for a font prepared already, 0 when the font is not ready, else the
  // capture's answer.
  int32_t PrepareTextForSpool(const GTextString& text, int32_t mode);
  int32_t PrepareFaceForSpool(int32_t mode, int32_t characterSet);

  // The capture mode for the font's kind.
  int32_t CaptureMode() const { return GetFontKind() == kBitmapFont ? kCaptureBitmap : kCaptureTrueType; }

 private:
  const FontMetricRecord& M() const;
  const FontStyleRecord& S() const;
  // Drops the record (deleting it when this was its last handle).
  void Release();
  static void DropHold(GFontImp* record) {
    if (!record) return;
    const uint32_t count = record->GetHandleCount();
    record->SetHandleCount(count > 0 ? count - 1 : 0);
    if (count <= 1) {
      delete record;
    } else {
      record->SetProviderFontId(0);
    }
  }
  bool IsPrepared() const { return record_ && (record_->GetStyle().flags & FontStyleRecord::kPreparedForSpool); }

  GFontImp* record_ = nullptr;
  GFontOwner* owner_ = nullptr;  // borrowed
};

// A glyph image shrunk (either scale, in 1/65536, below one) on a grid of
// target dots from the glyph's origin, so that every glyph of a font lands
// alike: the target dots of a line of sources dots that starts origin dots
// from the glyph's origin, the first and one past the last, counted from
// the origin's dot.
std::pair<int64_t, int64_t> ShrunkGlyphExtent(int64_t origin, uint64_t sources, uint64_t scale);
// Shrinks a 1-bit image (leftmost dot in the high bit, sourceRow bytes a
// row) whose top left dot lies (originX, originY) from the glyph's origin,
// y down, into target (zeroed, targetRow bytes a row), the size of
// ShrunkGlyphExtent's extents. Strokes thinner than a target dot keep a
// dot: small text stays legible.
void ShrinkGlyphImage(const uint8_t* source, uint64_t sourceRow, uint64_t width, uint64_t height, int64_t originX,
                      int64_t originY, uint64_t sx, uint64_t sy, uint8_t* target, uint64_t targetRow);

// A font at other x and y factors. A factor that is zero, negative or not
// a number is taken as 1.0.
class GScaledFont {
 public:
  // fineness: the images and metrics at that many times the font's dots,
  // its resolution with them (1 or more).
  GScaledFont(GFont* font, float xScale, float yScale, int32_t fineness = 1);
  virtual ~GScaledFont();

  static float UsableScale(float scale);
  // How many times finer than its own dots a font shrunk by the factors is
  // best sent to a printer of kFineResolution: a glyph a few dots high
  // cannot keep its shapes at a draft resolution (a 1.5-point "8" is six
  // dots at 300 dpi), so glyphs shrunk below kSmallPoints go at the finer
  // resolution; 1 for every other font.
  static int32_t Fineness(const GFont* font, float xScale, float yScale);
  // The same rule for glyphs height dots high at resolution (dpi), shrunk
  // by the factors (1 unless both are positive).
  static int32_t Fineness(KMDouble height, int32_t resolution, KMDouble xScale, KMDouble yScale);
  static constexpr int32_t kFineResolution = 600;
  static constexpr int32_t kSmallPoints = 4;
  int32_t GetFineness() const { return fineness_; }

  float GetXScaleFactor() const { return xScale_; }
  float GetYScaleFactor() const { return yScale_; }
  // Both factors 1, read off their patterns: no float unit asked.
  bool IsUnscaled() const {
    return std::bit_cast<uint32_t>(xScale_) == 0x3F800000u && std::bit_cast<uint32_t>(yScale_) == 0x3F800000u;
  }

  GFontDownloadStateRef* GetDownloadState() const { return font_ ? font_->GetDownloadState() : nullptr; }
  GFont* GetFont() const { return font_; }
  int16_t GetXResolution() const { return font_ ? static_cast<int16_t>(font_->GetXResolution() * fineness_) : 0; }
  int16_t GetYResolution() const { return font_ ? static_cast<int16_t>(font_->GetYResolution() * fineness_) : 0; }
  uint16_t GetFirstChar() const { return font_ ? font_->GetFirstChar() : 0; }
  uint16_t GetLastChar() const { return font_ ? font_->GetLastChar() : 0; }
  GAngle GetOrientation() const { return font_ ? font_->GetOrientation() : GAngle(); }
  RWCString GetFaceName() const { return font_ ? font_->GetFaceName() : RWCString(); }
  int16_t GetHeight() const;
  // The font's metrics, heights and widths scaled (false without metrics).
  bool GetMetrics(FontMetricRecord& out) const;
  // The glyph image stretched by the factors, with its placement scaled;
  // the image's size in bytes, 0 when the font gave none (or the stretched
  // image would be too large). Without image only the size and placement
  // are worked out.
  uint32_t GetGlyphBitmap(uint16_t code, int32_t option, GGlyphRect& rect, GByteBuffer** image);

 private:
  GFont* font_;  // borrowed
  float xScale_;
  float yScale_;
  int32_t fineness_ = 1;
};
