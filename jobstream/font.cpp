#include "jobstream/font.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "jobstream/dlstate.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/textesc.h"
#include "jobstream/textstr.h"
#include "jobstream/ttcache.h"
#include "persist/bytebuf.h"
#include "persist/fieldmem.h"
#include "rw/kmreal.h"
#include "rw/thrstate.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"

namespace {

const FontMetricRecord kNoMetrics{};
const FontStyleRecord kNoStyle{};

// A stretched glyph image larger than this is not made.
constexpr uint64_t kMaxScaledImage = 16u << 20;

// Scaled sizes are integer-computed doubles (kmdouble.h): the same glyphs in
// both libraries, without the float unit.
int16_t Truncated16(KMDouble value) {
  if (!(value > -32768.0)) return value.IsNaN() ? 0 : -32768;
  if (value >= 32767.0) return 32767;
  return static_cast<int16_t>(KMTruncToInt32(value));
}

// As the conversion of a double to a 64-bit unsigned integer goes: below
// 2^63 the signed conversion, above it that of the value less 2^63.
uint64_t TruncatedUnsigned(KMDouble value) {
  if (value < 9223372036854775808.0) return static_cast<uint64_t>(KMTruncToInt64(value));
  return static_cast<uint64_t>(KMTruncToInt64(value - 9223372036854775808.0)) ^ 0x8000000000000000ull;
}

// A scale is usable when it is a positive finite number.
bool Usable(float scale) { return RealFinite(scale) && RealIsPositive(scale); }

// A record's own factors may be negative, for mirrored text; their size stays
// within what the text path makes of a transform (a ratio of two 16-bit
// lengths).
bool StorableRecordScale(float scale) {
  // Off the pattern (kmreal.h): the kernel-mode library asks no float unit.
  return !RealIsZero(scale) && (std::bit_cast<uint32_t>(scale) & 0x7FFFFFFFu) <= std::bit_cast<uint32_t>(32767.0f);
}

// A glyph image shrunk: each target dot weighs the source dots it covers
// (a box filter in 1/65536 dots, integers alone) and prints from half
// covered; and, as a scan converter's dropout control keeps a stem thinner
// than a dot, each stroke of the source (a run of dots along the source row
// or column through a target dot's centre) that leaves no dot where it
// lands keeps the dot under its middle. Runs of the target's cover would
// merge two strokes a dot apart (the legs of an "A" shrunk to five rows)
// and keep one; a sample of the source's columns and rows drops the stems
// between them.
class ShrunkImage {
 public:
  // The target dots of a line of sources dots from origin (in source dots
  // from the glyph's origin) at scale (1/65536): the first and one past the
  // last, from the glyph's origin. Every glyph of a font shares one grid,
  // so stems and baselines land alike in each.
  static std::pair<int64_t, int64_t> Extent(int64_t origin, uint64_t sources, uint64_t scale) {
    const int64_t from = origin * static_cast<int64_t>(scale);
    const int64_t to = (origin + static_cast<int64_t>(sources)) * static_cast<int64_t>(scale);
    const auto floorDiv = [](int64_t a) { return a >= 0 ? a / kSOne : -((-a + kSOne - 1) / kSOne); };
    return {floorDiv(from), -floorDiv(-to)};
  }

  // Scales in 1/65536; origins as Extent takes them.
  ShrunkImage(uint64_t sourceWidth, uint64_t sourceHeight, uint64_t sx, uint64_t sy, int64_t originX, int64_t originY)
      : width_(Size(originX, sourceWidth, sx)), height_(Size(originY, sourceHeight, sy)),
        columns_(Spans(originX, sourceWidth, sx, width_)), rows_(Spans(originY, sourceHeight, sy, height_)),
        cover_(width_ * height_, 0), sourceWidth_(sourceWidth), source_(sourceWidth * sourceHeight, 0),
        scanColumns_(Scans(originX, sourceWidth, sx)), scanRows_(Scans(originY, sourceHeight, sy)) {}

  // Adds the source dot at (column, row).
  void Add(size_t column, size_t row) {
    source_[row * sourceWidth_ + column] = 1;
    for (const auto& [y, wy] : rows_[row]) {
      for (const auto& [x, wx] : columns_[column]) cover_[y * width_ + x] += wx * wy;
    }
  }

  // The dots, rowBytes a row, into target.
  void Write(uint8_t* target, uint64_t rowBytes) const {
    std::vector<uint8_t> on(cover_.size(), 0);
    for (size_t i = 0; i < cover_.size(); ++i) on[i] = 2 * cover_[i] >= kOne * kOne;
    KeepStrokes(on, columns_, rows_, scanRows_, 1, sourceWidth_, 1, width_);
    KeepStrokes(on, rows_, columns_, scanColumns_, sourceWidth_, 1, width_, 1);
    for (uint64_t y = 0; y < height_; ++y) {
      for (uint64_t x = 0; x < width_; ++x) {
        if (on[y * width_ + x]) target[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }

 private:
  static constexpr uint64_t kOne = 1u << 16;
  static constexpr int64_t kSOne = 1 << 16;
  using Weights = std::vector<std::pair<uint64_t, uint64_t>>;  // target dot, share in 1/65536

  static uint64_t Size(int64_t origin, uint64_t sources, uint64_t scale) {
    const auto [first, last] = Extent(origin, sources, scale);
    return static_cast<uint64_t>(last - first);
  }

  // The target dots each source dot of a line covers, and how much of each.
  static std::vector<Weights> Spans(int64_t origin, uint64_t sources, uint64_t scale, uint64_t limit) {
    std::vector<Weights> spans(sources);
    // How far the first source dot starts into the first target dot.
    const auto back = static_cast<uint64_t>(origin * static_cast<int64_t>(scale) - Extent(origin, sources, scale).first * kSOne);
    for (uint64_t c = 0; c < sources; ++c) {
      const uint64_t from = back + c * scale, to = back + (c + 1) * scale;
      for (uint64_t t = from / kOne; t * kOne < to && t < limit; ++t) {
        const uint64_t w = std::min((t + 1) * kOne, to) - std::max(t * kOne, from);
        if (w > 0) spans[c].emplace_back(t, w);
      }
    }
    return spans;
  }

  // Which source lines hold the centre of a target line.
  static std::vector<uint8_t> Scans(int64_t origin, uint64_t sources, uint64_t scale) {
    std::vector<uint8_t> scans(sources, 0);
    const auto back = static_cast<uint64_t>(origin * static_cast<int64_t>(scale) - Extent(origin, sources, scale).first * kSOne);
    for (uint64_t c = 0; c < sources; ++c) {
      const uint64_t from = back + c * scale, to = back + (c + 1) * scale;
      // The first target centre at or after from.
      const uint64_t centre = from / kOne * kOne + kOne / 2;
      scans[c] = (centre >= from ? centre : centre + kOne) < to;
    }
    return scans;
  }

  // The target dot that holds most of a source dot's line.
  static uint64_t Most(const Weights& w) {
    uint64_t best = 0, share = 0;
    for (const auto& [t, s] : w) {
      if (s > share) best = t, share = s;
    }
    return best;
  }

  // Each run of source dots along a line (along: the spans of its dots;
  // across: of the lines; step and line: apart in the source, and the same
  // in the target) that lands on no dot takes the dot under its middle.
  void KeepStrokes(std::vector<uint8_t>& on, const std::vector<Weights>& along, const std::vector<Weights>& across,
                   const std::vector<uint8_t>& scans, uint64_t step, uint64_t line, uint64_t targetStep,
                   uint64_t targetLine) const {
    for (uint64_t l = 0; l < across.size(); ++l) {
      if (across[l].empty() || !scans[l]) continue;
      const uint64_t to = Most(across[l]);
      for (uint64_t i = 0; i < along.size();) {
        if (!source_[l * line + i * step]) {
          ++i;
          continue;
        }
        const uint64_t first = i;
        while (i < along.size() && source_[l * line + i * step]) ++i;
        bool dot = false;
        for (uint64_t c = first; c < i && !dot; ++c) {
          for (const auto& [t, share] : along[c]) dot = dot || on[to * targetLine + t * targetStep];
        }
        if (!dot && !along[(first + i - 1) / 2].empty()) on[to * targetLine + Most(along[(first + i - 1) / 2]) * targetStep] = 1;
      }
    }
  }

  uint64_t width_, height_;
  std::vector<Weights> columns_, rows_;
  std::vector<uint64_t> cover_;
  uint64_t sourceWidth_;
  std::vector<uint8_t> source_;  // the source's dots
  std::vector<uint8_t> scanColumns_, scanRows_;
};

}  // namespace

std::pair<int64_t, int64_t> ShrunkGlyphExtent(int64_t origin, uint64_t sources, uint64_t scale) {
  return ShrunkImage::Extent(origin, sources, scale);
}

void ShrinkGlyphImage(const uint8_t* source, uint64_t sourceRow, uint64_t width, uint64_t height, int64_t originX,
                      int64_t originY, uint64_t sx, uint64_t sy, uint8_t* target, uint64_t targetRow) {
  ShrunkImage glyph(width, height, sx, sy, originX, originY);
  for (uint64_t r = 0; r < height; ++r) {
    const uint8_t* row = source + r * sourceRow;
    for (uint64_t c = 0; c < width; ++c) {
      if (row[c / 8] & (0x80 >> (c % 8))) glyph.Add(static_cast<size_t>(c), static_cast<size_t>(r));
    }
  }
  glyph.Write(target, targetRow);
}

bool FontMetricRecord::operator==(const FontMetricRecord& o) const {
  return yResolution == o.yResolution && xResolution == o.xResolution && ascent == o.ascent &&
         internalLeading == o.internalLeading && externalLeading == o.externalLeading &&
         italic == o.italic && underline == o.underline && strikeOut == o.strikeOut &&
         weight == o.weight && characterSet == o.characterSet && RealsEqual(xScale, o.xScale) &&
         RealsEqual(yScale, o.yScale) && height == o.height && fixedPitch == o.fixedPitch &&
         family == o.family && averageWidth == o.averageWidth && maxWidth == o.maxWidth &&
         firstChar == o.firstChar && lastChar == o.lastChar && defaultChar == o.defaultChar &&
         breakChar == o.breakChar && faceName == o.faceName && vertical == o.vertical &&
         unitsPerEm == o.unitsPerEm;
}

// ------------------------------------------------------------------ record

GFontImp::GFontImp(const GFontDescription& description)
    : providerFontId_(description.providerFontId),
      uniqueId_(GFontDatabase::NewFontId()),
      metrics_(description.metrics),
      style_(description.style) {
  if (GOSFactory* factory = GetOSFactory()) provider_ = factory->CreateFontProvider(this);
}

GFontImp::GFontImp(const GFontImp& other)
    : MPersistentObject(other),
      providerFontId_(other.providerFontId_),
      version_(other.version_),
      uniqueId_(other.uniqueId_),
      metrics_(other.metrics_),
      style_(other.style_),
      provider_(other.provider_ ? static_cast<GFontProvider*>(other.provider_->Clone()) : nullptr),
      backEnd16_(other.backEnd16_),
      backEnd32_(other.backEnd32_) {}

GFontImp::~GFontImp() {
  delete provider_;
  delete downloadState_;
}

bool GFontImp::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

bool GFontImp::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != ClassId() || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* theirs = dynamic_cast<const GFontImp*>(other);
  if (!theirs) return false;
  const FontStyleRecord& a = style_;
  const FontStyleRecord& b = theirs->style_;
  const bool providers = provider_ == theirs->provider_ ||
                         (provider_ && theirs->provider_ && provider_->IsEqualTo(theirs->provider_));
  return metrics_ == theirs->metrics_ && RealsEqual(a.escapement.Degrees(), b.escapement.Degrees()) &&
         RealsEqual(a.orientation.Degrees(), b.orientation.Degrees()) && a.weight == b.weight &&
         a.italic == b.italic && a.underline == b.underline && a.strikeOut == b.strikeOut &&
         a.kept1 == b.kept1 && a.kept2 == b.kept2 && providers;
}

void GFontImp::SetProvider(GFontProvider* provider) {
  if (provider == provider_) return;
  delete provider_;
  provider_ = provider;
  GNoteFontDataChange();
}

void GFontImp::SetUniqueId(uint32_t id) {
  uniqueId_ = id;
  GNoteFontDataChange();
}

void GFontImp::SetVersion(uint32_t version) {
  version_ = version;
  GNoteFontDataChange();
}

void GFontImp::BumpVersion() {
  if (version_ == kFrozenVersion) return;
  ++version_;
  GNoteFontDataChange();
}

GFontDownloadStateRef* GFontImp::TakeDownloadState() {
  GFontDownloadStateRef* state = downloadState_;
  downloadState_ = nullptr;
  return state;
}

void GFontImp::MarkSaved(uint32_t) { saved_ = 1; }

void GFontImp::MergeFrom(GFontImp&) {}

int32_t GFontImp::IsReady() { return 1; }

int32_t GFontImp::CaptureCodeGlyph(uint16_t, int32_t) { return 1; }

int32_t GFontImp::CaptureCodeRange(int32_t, int32_t) { return 1; }

int32_t GFontImp::CaptureTextGlyphs(const GTextString&, int32_t) { return 1; }

bool GFontImp::DefaultWidth(int16_t& width, bool& asked, int16_t& cached) {
  if (!asked) {
    asked = true;
    cached = 0;
    if (!provider_ || !provider_->GetCharWidth(providerFontId_, metrics_.defaultChar, cached)) {
      asked = false;
      return false;
    }
  }
  width = cached;
  return true;
}

int32_t GFontImp::GetTextWidths(const GTextString& text, GAdvanceArray& widths) {
  const uint32_t n = std::min<uint32_t>(text.GetLength(), widths.GetCount());
  if (n == 0) return 1;
  int16_t* values = widths.MutableData();
  if (!values) return 0;
  bool asked = false;
  int16_t fallback = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t width = 0;
    if (provider_ && provider_->GetCharWidth(providerFontId_, text.GetCharAt(i), width)) {
      values[i] = width;
    } else if (DefaultWidth(width, asked, fallback)) {
      values[i] = width;
    } else {
      return 0;
    }
  }
  return 1;
}

int32_t GFontImp::GetCharWidths(uint16_t first, uint16_t last, int16_t* widths) {
  if (!widths || first > last) return 0;
  bool asked = false;
  int16_t fallback = 0;
  int16_t width = 0;
  if (!DefaultWidth(width, asked, fallback)) return 0;
  std::fill(widths, widths + (last - first + 1), fallback);
  const uint16_t low = std::max(first, metrics_.firstChar);
  const uint16_t high = std::min(last, metrics_.lastChar);
  if (low > high) return 1;
  int16_t* range = widths + (low - first);
  if (provider_->GetCharWidthRange(providerFontId_, low, high, range)) return 1;
  for (uint32_t code = low; code <= high; ++code) {
    if (!provider_->GetCharWidth(providerFontId_, static_cast<uint16_t>(code), width)) width = fallback;
    widths[code - first] = width;
  }
  return 1;
}

int16_t GFontImp::CellHeight() const {
  return static_cast<int16_t>(static_cast<uint16_t>(metrics_.height) +
                              static_cast<uint16_t>(metrics_.internalLeading));
}

int32_t GFontImp::QueryCellFirst(int32_t a, int32_t b) {
  return provider_ ? provider_->QueryCellFirst(providerFontId_, CellHeight(), a, b) : 0;
}

int32_t GFontImp::QueryCellSecond(int32_t a, int32_t b) {
  return provider_ ? provider_->QueryCellSecond(providerFontId_, CellHeight(), a, b) : 0;
}

ZK_DEFINE_STORED_FIELDS(GFontImp, MPersistentObject)

template <class Ar>
void GFontImp::StoredFields(Ar& ar) {
  FontMetricRecord m = metrics_;
  FontStyleRecord s = style_;
  auto units = static_cast<int16_t>(m.unitsPerEm);
  // Angles go as whole degrees, read off their patterns (kmreal.h).
  auto escapement = static_cast<int32_t>(TruncOf(s.escapement.Degrees()));
  auto orientation = static_cast<int32_t>(TruncOf(s.orientation.Degrees()));
  auto rotation = static_cast<int32_t>(TruncOf(s.rotation.Degrees()));
  uint32_t uniqueId = uniqueId_;
  uint32_t version = version_;
  if (!ar.Version(kVersion)) return;
  ar(m.yResolution, m.xResolution, m.ascent, m.internalLeading, m.externalLeading, m.italic,
     m.underline, m.strikeOut, m.weight, m.characterSet, m.xScale, m.yScale, m.height, m.fixedPitch,
     m.family, m.averageWidth, m.maxWidth, m.firstChar, m.lastChar, m.defaultChar, m.breakChar,
     m.faceName, m.vertical, units);
  ar(escapement, orientation, s.weight, s.italic, s.underline, s.strikeOut, s.flags, rotation,
     s.kept1, s.kept2);
  if constexpr (Ar::kReading) {
    if (!ar.Ok()) return;
    // Scales multiply sizes and images: only finite, bounded ones are kept.
    if (!StorableRecordScale(m.xScale) || !StorableRecordScale(m.yScale)) return ar.Refuse(RWMSG_STREAM);
    GRestoredMember provider = GOwnedMember(ar, GFontProvider::kKindId, true);
    if (!provider.ok) {
      delete provider.object;
      return;
    }
    ar(uniqueId, version);
    if (!ar.Ok()) {
      delete provider.object;
      return;
    }
    m.unitsPerEm = static_cast<uint16_t>(units);
    s.escapement = GAngle(RealOfInteger(escapement));
    s.orientation = GAngle(RealOfInteger(orientation));
    s.rotation = GAngle(RealOfInteger(rotation));
    metrics_ = m;
    style_ = s;
    SetProvider(static_cast<GFontProvider*>(provider.object));
    uniqueId_ = uniqueId;
    version_ = version;
    providerFontId_ = 0;
  } else {
    ar.Object(provider_);
    ar(uniqueId, version);
  }
}

// ------------------------------------------------------------------ handle

GFont::GFont(GFontImp* record, GFontOwner* owner) : record_(record), owner_(owner) {
  if (record_) record_->SetHandleCount(record_->GetHandleCount() + 1);
}

namespace {

// Handles up to this size share one block size.
constexpr std::size_t kHandleBlock = 64;
constexpr uint32_t kKeptHandles = 32;

// AddressSanitizer checks each handle's own memory instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepHandles = false;
#elif defined(__has_feature)
constexpr bool kKeepHandles = !__has_feature(address_sanitizer);
#else
constexpr bool kKeepHandles = true;
#endif

// The thread's freed handles. Plain data, so that using it costs no
// initialisation check; the closer below empties it when the thread ends.
constinit thread_local GFreedFontHandles t_handles;

struct FreedHandlesCloser {
  bool armed = false;
  ~FreedHandlesCloser() { t_handles.Close(); }
};
thread_local FreedHandlesCloser t_handlesCloser;

}  // namespace

void GFreedFontHandles::Close() {
  // Handles freed later, by the thread's other exit-time destructors, go
  // straight back.
  state = kClosed;
  while (void* block = head) {
    head = *static_cast<void**>(block);
    ::operator delete(block);
  }
  count = 0;
}

ZK_THREAD_STATE GFreedFontHandles* GThreadFreedFontHandles() { return &t_handles; }

void* GFont::operator new(std::size_t size) {
  if (!kKeepHandles || size > kHandleBlock) return ::operator new(size);
  GFreedFontHandles* list = GThreadFreedFontHandles();
  if (void* block = list ? list->head : nullptr) {
    list->head = *static_cast<void**>(block);
    --list->count;
    return block;
  }
  return ::operator new(kHandleBlock);
}

void* GFont::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Only a constructor that throws comes here: every block, kept or not,
// came from the global allocator.
void GFont::operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

void GFont::operator delete(void* block, std::size_t size) {
  if (!block) return;
  if (!kKeepHandles || size > kHandleBlock) {
    ::operator delete(block);
    return;
  }
  GFreedFontHandles* list = GThreadFreedFontHandles();
  if (list && list->state == GFreedFontHandles::kUnarmed) {
    t_handlesCloser.armed = true;
    list->state = GFreedFontHandles::kOpen;
  }
  if (list && list->state == GFreedFontHandles::kOpen && list->count < kKeptHandles) {
    *static_cast<void**>(block) = list->head;
    list->head = block;
    ++list->count;
    return;
  }
  ::operator delete(block);
}

void GFont::Release() {
  GFontImp* record = record_;
  record_ = nullptr;
  owner_ = nullptr;
  DropHold(record);
}

void GFont::SetUnitsPerEm(uint16_t units) {
  if (!record_ || record_->GetMetrics().unitsPerEm == units) return;
  record_->Metrics().unitsPerEm = units;
  GNoteFontDataChange();
}

const FontMetricRecord& GFont::M() const { return record_ ? record_->GetMetrics() : kNoMetrics; }

const FontStyleRecord& GFont::S() const { return record_ ? record_->GetStyle() : kNoStyle; }

bool GFont::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

bool GFont::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || !other->IsKindOf(kKindId) || !MPersistentObject::IsEqualTo(other)) return false;
  const GFontImp* theirs = static_cast<const GFont*>(other)->record_;
  if (record_ == theirs) return true;
  return record_ && theirs && record_->IsEqualTo(theirs);
}

uint32_t GFont::GetGlyphBitmap(uint16_t, int32_t, GGlyphRect&, GByteBuffer** image) {
  if (image) *image = nullptr;
  return 0;
}

uint32_t GFont::GetTable(uint32_t, int32_t, GByteBuffer** out) {
  if (out) *out = nullptr;
  return 0;
}

uint32_t GFont::GetTableLength(uint32_t) { return 0; }

uint32_t GFont::GetGlyphData(int32_t, uint32_t, GByteBuffer** out) {
  if (out) *out = nullptr;
  return 0;
}

uint32_t GFont::GetGlyphIndex(uint32_t, int32_t) { return 0; }

int32_t GFont::GetTextWidths(const GTextString& text, GAdvanceArray& widths) {
  return record_ ? record_->GetTextWidths(text, widths) : 0;
}

int32_t GFont::GetCharWidths(uint16_t first, uint16_t last, int16_t* widths) {
  return record_ ? record_->GetCharWidths(first, last, widths) : 0;
}

uint32_t GFont::AddUsedCodes(const GTextString& text) {
  if (!record_) return 0;
  for (uint32_t i = 0; i < text.GetLength(); ++i) record_->UsedCodes().Add(text.GetCharAt(i));
  return text.GetLength();
}

int32_t GFont::CaptureUsedGlyphs() {
  if (!record_) return 0;
  struct Walk {
    GFontImp* record;
    int32_t characterSet;
  } walk{record_, GetCharacterSet()};
  const int32_t last = record_->UsedCodes().ForEach(
      [](uint16_t code, void* data) {
        auto* w = static_cast<Walk*>(data);
        return w->record->CaptureCodeGlyph(code, w->characterSet);
      },
      &walk);
  return last != 0 ? record_->IsReady() : 0;
}

int32_t GFont::PrepareTextForSpool(const GTextString& text, int32_t mode) {
  if (!record_) return 0;
  if (IsPrepared()) return 1;
  if (record_->IsReady() != 1) return 0;
  return record_->CaptureTextGlyphs(text, mode);
}

int32_t GFont::PrepareFaceForSpool(int32_t mode, int32_t characterSet) {
  if (!record_) return 0;
  if (IsPrepared()) return 1;
  if (record_->IsReady() != 1) return 0;
  return record_->CaptureCodeRange(mode, characterSet);
}

ZK_DEFINE_STORED_FIELDS(GFont, MPersistentObject)

template <class Ar>
void GFont::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
  uint32_t handle = owner_ ? owner_->GetFontOwnerHandle() : 0;
  uint32_t id = record_ ? record_->GetUniqueId() : 0;
  uint32_t recordVersion = record_ ? record_->GetVersion() : 0;
  if constexpr (Ar::kReading) {
    if (version != kVersion) return;
    if (!ar(handle, id, recordVersion)) return;
    Release();
    // Only a live job's database binds the handle, and only to a record it
    // holds under that id: a handle another job now has finds nothing.
    GFontOwner* owner = FindFontOwner(handle);
    GFontDatabase* database = owner ? owner->GetFontDatabase() : nullptr;
    GFontImp* record = database ? database->FindRecord(id, recordVersion) : nullptr;
    if (!record) return;
    record_ = record;
    owner_ = owner;
  } else {
    if constexpr (!Ar::kCounting) {
      if (record_ && owner_) {
        record_->MarkSaved(handle);
        if (GFontDatabase* database = owner_->GetFontDatabase()) database->AddRecord(record_);
      }
      recordVersion = record_ ? record_->GetVersion() : 0;
    }
    ar(handle, id, recordVersion);
  }
}

// ------------------------------------------------------------------ scaled

float GScaledFont::UsableScale(float scale) { return Usable(scale) ? scale : 1.0f; }

GScaledFont::GScaledFont(GFont* font, float xScale, float yScale, int32_t fineness)
    : font_(font), xScale_(UsableScale(xScale)), yScale_(UsableScale(yScale)), fineness_(std::max(fineness, 1)) {
  if (fineness_ == 1) return;
  // Off the patterns: the kernel-mode library asks no float unit.
  xScale_ = std::bit_cast<float>((RealExact(xScale_) * KMDouble(fineness_)).FloatBits());
  yScale_ = std::bit_cast<float>((RealExact(yScale_) * KMDouble(fineness_)).FloatBits());
}

int32_t GScaledFont::Fineness(const GFont* font, float xScale, float yScale) {
  if (!font) return 1;
  return Fineness(KMDouble(font->GetHeight()), std::max<int32_t>(font->GetXResolution(), font->GetYResolution()),
                  RealExact(UsableScale(xScale)), RealExact(UsableScale(yScale)));
}

int32_t GScaledFont::Fineness(KMDouble height, int32_t resolution, KMDouble sx, KMDouble sy) {
  if (!(sx > 0 && sy > 0) || !(sx < 1.0 || sy < 1.0) || resolution <= 0 || resolution * 2 > kFineResolution) {
    return 1;
  }
  // Points high once shrunk.
  if (!(height * sy * KMDouble(72) < KMDouble(kSmallPoints * resolution))) return 1;
  // Never past the font's own dots: the images are its images shrunk less.
  int32_t fineness = kFineResolution / resolution;
  while (fineness > 1 && (KMDouble(fineness) * sx > 1.0 || KMDouble(fineness) * sy > 1.0)) --fineness;
  return fineness;
}

GScaledFont::~GScaledFont() = default;

int16_t GScaledFont::GetHeight() const {
  if (!font_) return 0;
  const int16_t height = font_->GetHeight();
  return RealIsOne(yScale_) ? height : Truncated16(KMDouble(height) * RealExact(yScale_));
}

bool GScaledFont::GetMetrics(FontMetricRecord& out) const {
  const FontMetricRecord* metrics = font_ ? font_->GetMetrics() : nullptr;
  if (!metrics) return false;
  out = *metrics;
  out.xResolution = static_cast<int16_t>(out.xResolution * fineness_);
  out.yResolution = static_cast<int16_t>(out.yResolution * fineness_);
  if (IsUnscaled()) return true;
  auto y = [this](int16_t v) { return Truncated16(KMDouble(v) * RealExact(yScale_)); };
  auto x = [this](int16_t v) { return Truncated16(KMDouble(v) * RealExact(xScale_)); };
  out.ascent = y(out.ascent);
  out.internalLeading = y(out.internalLeading);
  out.externalLeading = y(out.externalLeading);
  out.height = y(out.height);
  out.averageWidth = x(out.averageWidth);
  out.maxWidth = x(out.maxWidth);
  return true;
}

uint32_t GScaledFont::GetGlyphBitmap(uint16_t code, int32_t option, GGlyphRect& rect, GByteBuffer** image) {
  if (image) *image = nullptr;
  if (!font_) return 0;
  if (IsUnscaled()) {
    if (image) return font_->GetGlyphBitmap(code, option, rect, image);
    // A font always hands out the image: taken here and dropped.
    GByteBuffer* unwanted = nullptr;
    const uint32_t size = font_->GetGlyphBitmap(code, option, rect, &unwanted);
    delete unwanted;
    return size;
  }
  GByteBuffer* source = nullptr;
  font_->GetGlyphBitmap(code, option, rect, &source);
  const KMDouble sx = RealExact(xScale_);
  const KMDouble sy = RealExact(yScale_);
  const int32_t width = std::max<int32_t>(rect.width, 0);
  const int32_t height = std::max<int32_t>(rect.height, 0);
  // Shrunk, the image takes the target dots its source covers on a grid
  // from the glyph's origin (the top counted up from the baseline).
  const bool shrunk = sx < 1.0 || sy < 1.0;
  const uint64_t fx = TruncatedUnsigned(sx * 65536), fy = TruncatedUnsigned(sy * 65536);
  const auto columns = ShrunkGlyphExtent(rect.x, static_cast<uint64_t>(width), fx);
  const auto rows = ShrunkGlyphExtent(-int64_t{rect.y}, static_cast<uint64_t>(height), fy);
  const uint64_t scaledWidth =
      shrunk ? static_cast<uint64_t>(columns.second - columns.first) : TruncatedUnsigned(KMDouble(width) * sx);
  const uint64_t scaledHeight =
      shrunk ? static_cast<uint64_t>(rows.second - rows.first) : TruncatedUnsigned(KMDouble(height) * sy);
  const uint64_t sourceRow = (static_cast<uint64_t>(width) + 31) / 32 * 4;
  const uint64_t targetRow = (scaledWidth + 31) / 32 * 4;
  const uint64_t targetSize = targetRow * scaledHeight;
  uint32_t answer = 0;
  // The font's image must hold the rows its rectangle claims.
  const bool sound = source && source->GetData() && source->GetLength() >= sourceRow * height &&
                     targetSize <= kMaxScaledImage && scaledWidth <= 32767 && scaledHeight <= 32767;
  if (source && !sound) RWReportInputMessage(RWMSG_STREAM);
  if (sound && targetSize > 0) answer = static_cast<uint32_t>(targetSize);
  // Without an image wanted, only its size and box are answered.
  if (answer > 0 && image) {
    auto* target = new uint8_t[targetSize]();
    const uint8_t* bits = source->GetData();
    if (shrunk) {
      ShrinkGlyphImage(bits, sourceRow, static_cast<uint64_t>(width), static_cast<uint64_t>(height), rect.x,
                       -int64_t{rect.y}, fx, fy, target, targetRow);
    } else {
      // Enlarged, each source column covers the same target columns on every
      // row.
      std::vector<uint64_t> columnEdges(static_cast<size_t>(width) + 1);
      for (int32_t c = 0; c <= width; ++c) {
        columnEdges[static_cast<size_t>(c)] = std::min<uint64_t>(TruncatedUnsigned(KMDouble(c) * sx), scaledWidth);
      }
      for (int32_t r = 0; r < height; ++r) {
        const uint64_t rowFrom = TruncatedUnsigned(KMDouble(r) * sy);
        const uint64_t rowTo = std::min<uint64_t>(TruncatedUnsigned(KMDouble(r + 1) * sy), scaledHeight);
        if (rowFrom >= rowTo) continue;
        const uint8_t* row = bits + r * sourceRow;
        for (int32_t c = 0; c < width; ++c) {
          if (!(row[c / 8] & (0x80 >> (c % 8)))) continue;
          const uint64_t colFrom = columnEdges[static_cast<size_t>(c)];
          const uint64_t colTo = columnEdges[static_cast<size_t>(c) + 1];
          for (uint64_t tr = rowFrom; tr < rowTo; ++tr) {
            for (uint64_t tc = colFrom; tc < colTo; ++tc) target[tr * targetRow + tc / 8] |= uint8_t(0x80 >> (tc % 8));
          }
        }
      }
    }
    *image = new GByteBuffer(target, static_cast<uint32_t>(targetSize), 1);
  }
  delete source;
  if (shrunk) {
    rect.x = static_cast<int16_t>(std::clamp<int64_t>(columns.first, -32768, 32767));
    rect.y = static_cast<int16_t>(std::clamp<int64_t>(-rows.first, -32768, 32767));
  } else {
    rect.x = Truncated16(KMDouble(rect.x) * sx);
    rect.y = Truncated16(KMDouble(rect.y) * sy);
  }
  rect.width = Truncated16(KMDouble((std::min<uint64_t>(scaledWidth, 32736) + 31) / 32 * 32));
  rect.height = Truncated16(KMDouble(scaledHeight));
  return answer;
}
