/*
 * Reads tables, glyph outlines and metrics of a TrueType font and keeps them in caches that are
 * stored with the file. GTTFontFileImp looks in its caches first and then reads from the engine's
 * font, keeping what it read where the caller and the size allow. A code becomes a glyph by
 * choosing a cmap subtable, mapping the code to that subtable's encoding, searching it and, for
 * vertical text, substituting the result. Newly filled cache places and header values raise the
 * version by which the pool tells newer files from older ones. GTTFontFile is the counted handle;
 * it holds the file's lock around the calls it forwards, since the reading methods below take none
 * themselves.
 */
#include "jobstream/ttftfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "jobstream/unicode.h"
#include "jobstream/ttflpool.h"
#include "persist/fieldmem.h"
#include "rw/byteord.h"
#include "rw/checked.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"

RW_DEFINE_COLLECTABLE(GTTFontFile, GTTFontFile::kClassId, "GTTFontFile")

namespace {

using rwbytes::BE16;
using rwbytes::BE32;

constexpr const char* kTtftfileSource = "ttftfile";

// The position in this list is the table index used for TagOf and for the cache slots, so a change
// of order would pair an index with another table's bytes. Tags are four bytes long, hence the
// trailing space in "cvt ".
constexpr char kTags[kTTTableCount][5] = {
    "cmap", "head", "glyf", "loca", "maxp", "mort", "name", "OS/2", "post",
    "cvt ", "edt0", "edt1", "cryp", "fpgm", "gdir", "hdmx", "hhea", "hmtx",
    "vhea", "vmtx", "kern", "LTSH", "GSUB", "prep", "PCLT"};

// HasRequiredTables refuses a font when one of these is absent or empty.
constexpr uint32_t kRequired[] = {kTTCmap, kTTGlyf, kTTHead, kTTHhea, kTTHmtx,
                                  kTTLoca, kTTMaxp, kTTName, kTTPost, kTTOS2};
// LoadTables brings these in whole. glyf and loca are not among them: glyph reads fetch what they
// need of those two.
constexpr uint32_t kLoadedWhole[] = {kTTCmap, kTTMaxp, kTTMort, kTTName, kTTOS2, kTTCvt, kTTHead,
                                     kTTFpgm, kTTHhea, kTTHmtx, kTTVhea, kTTVmtx, kTTGSUB, kTTPrep};

// Composite glyph flags.
constexpr uint16_t kArgsAreWords = 0x0001;
constexpr uint16_t kHaveScale = 0x0008;
constexpr uint16_t kMoreComponents = 0x0020;
constexpr uint16_t kHaveXYScale = 0x0040;
constexpr uint16_t kHaveTwoByTwo = 0x0080;

// GSUB subtables examined for one glyph at most: real fonts need a handful,
// a forged lookup list could otherwise repeat one huge lookup for ever.
constexpr uint32_t kSubtableBudget = 4096;


void Refuse(const char* what) { RWReportInputError(RWEnvironmentError(what)); }

// Encodings of platform 3 for a character set, best first.
struct Preference {
  // Only the first count entries mean anything; the second is padding when count is 1.
  uint16_t encodings[2];
  uint32_t count;
};

// In platform 3, encoding 0 is symbol and 1 is Unicode. The sets with a code page of their own
// prefer that encoding and take Unicode as second choice.
Preference PreferenceFor(int32_t charSet) {
  switch (charSet) {
    case 3: return {{0, 0}, 1};
    case 17: return {{2, 1}, 2};
    case 18: case 19: return {{3, 1}, 2};
    case 23: return {{4, 1}, 2};
    case 20: case 21: return {{5, 1}, 2};
    case 22: return {{6, 1}, 2};
    default: return {{1, 0}, 1};
  }
}

uint32_t RankOf(const Preference& p, uint16_t encoding) {
  for (uint32_t i = 0; i < p.count; ++i) {
    if (p.encodings[i] == encoding) return i;
  }
  // An encoding that is not listed ranks just behind the last listed one: for set 18, encoding 3
  // ranks 0, encoding 1 ranks 1 and any other 2.
  return p.count;
}

// The character set whose code page spells a platform-3 encoding.
int32_t CharSetOfEncoding(uint16_t encoding) {
  // Sets 20 and 21 both prefer encoding 5, and the way back answers 21. The answer 0 means no code
  // page, which MapCode turns into a refusal.
  switch (encoding) {
    case 2: return 17;
    case 3: return 18;
    case 4: return 23;
    case 5: return 21;
    case 6: return 22;
    default: return 0;
  }
}

// The bytes a vertical "mort" table must hold; every other byte is free.
struct MortByte {
  uint8_t at;
  uint8_t value;
};
constexpr MortByte kMortLayout[] = {
    {0, 0},    {1, 1},    {2, 0},    {3, 0},    {4, 0},    {5, 0},    {6, 0},    {7, 1},
    {8, 0},    {9, 0},    {10, 0},   {11, 1},   {16, 0},   {17, 3},   {18, 0},   {19, 1},
    {20, 0},   {21, 3},   {22, 0},   {23, 0},   {24, 0},   {25, 0},   {26, 0},   {27, 1},
    {28, 255}, {29, 255}, {30, 255}, {31, 255}, {32, 0},   {33, 3},   {34, 0},   {35, 1},
    {36, 0},   {37, 0},   {38, 0},   {39, 0},   {40, 255}, {41, 255}, {42, 255}, {43, 254},
    {44, 0},   {45, 8},   {46, 0},   {47, 0},   {48, 0},   {49, 0},   {50, 0},   {51, 0},
    {52, 0},   {53, 0},   {54, 0},   {55, 0},   {58, 128}, {59, 4},   {60, 0},   {61, 0},
    {62, 0},   {63, 1},   {64, 0},   {65, 6},   {66, 0},   {67, 4}};

// Not a general reader of "mort": it takes only a table with the fixed bytes of kMortLayout, then
// walks the glyph pairs in order. *out is written only on a match, so the caller's default stands
// otherwise.
bool MortSubstitute(const uint8_t* p, uint32_t length, uint32_t glyph, uint32_t* out) {
  // Covers the fixed bytes, the last of which is at 67, and the pair count at 68.
  if (length < 77) return false;
  for (const MortByte& b : kMortLayout) {
    if (p[b.at] != b.value) return false;
  }
  const uint32_t count = BE16(p + 68);
  // Pairs of four bytes start at 76, so a count of 10 needs 116 bytes.
  if (uint64_t{count} * 4 + 76 > length) {
    Refuse("[TTFONT] mort entries past the table");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // An entry is the glyph and then its vertical substitute, 16 bits each.
    const uint8_t* e = p + 76 + 4 * i;
    if (BE16(e) == glyph) {
      *out = BE16(e + 2);
      return true;
    }
  }
  return false;
}

// A bounds-checked view of one table for the GSUB walk.
class TableView {
 public:
  TableView(const uint8_t* p, uint32_t n) : p_(p), n_(n) {}
  // Offsets are 64 bits wide, so sums of the 16- and 32-bit offsets found in a table cannot wrap
  // round and pass the check.
  bool Has(uint64_t at, uint64_t bytes) const { return at + bytes <= n_; }
  // A failed read leaves *v as it was.
  bool U16(uint64_t at, uint32_t* v) const {
    if (!Has(at, 2)) return false;
    *v = BE16(p_ + at);
    return true;
  }
  bool U32(uint64_t at, uint32_t* v) const {
    if (!Has(at, 4)) return false;
    *v = BE32(p_ + at);
    return true;
  }

 private:
  const uint8_t* p_;
  uint32_t n_;
};

// Coverage index of glyph, -1 when not covered or malformed (binary search:
// coverage tables are sorted).
int64_t CoverageIndex(const TableView& t, uint64_t at, uint32_t glyph) {
  uint32_t format = 0, count = 0;
  if (!t.U16(at, &format) || !t.U16(at + 2, &count)) return -1;
  if (format == 1) {
    // The whole array is checked here, so the reads inside the search cannot fail and their
    // results are not tested.
    if (!t.Has(at + 4, uint64_t{count} * 2)) return -1;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      uint32_t g = 0;
      t.U16(at + 4 + 2 * uint64_t{mid}, &g);
      // In format 1 the position in the glyph list is itself the coverage index.
      if (g == glyph) return mid;
      if (g < glyph) lo = mid + 1;
      else hi = mid;
    }
    return -1;
  }
  if (format == 2) {
    if (!t.Has(at + 4, uint64_t{count} * 6)) return -1;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      uint32_t start = 0, end = 0, index = 0;
      const uint64_t r = at + 4 + 6 * uint64_t{mid};
      t.U16(r, &start);
      t.U16(r + 2, &end);
      t.U16(r + 4, &index);
      if (glyph < start) hi = mid;
      else if (glyph > end) lo = mid + 1;
      else return int64_t{index} + glyph - start;
    }
  }
  return -1;
}

// Takes the first "vert" feature in the feature list, whatever script it belongs to, and tries its
// lookups in order until a subtable covers the glyph. A malformed offset ends the search with
// false and leaves *out alone.
bool GsubVertical(const uint8_t* p, uint32_t length, uint32_t glyph, uint32_t* out) {
  const TableView t(p, length);
  uint32_t version = 0, features = 0, lookups = 0;
  // The header holds the feature list offset at 6 and the lookup list offset at 8; the script list
  // offset at 4 is not used.
  if (!t.U32(0, &version) || !t.U16(6, &features) || !t.U16(8, &lookups)) return false;
  if (version != 0x00010000 && version != 0x00001000) return false;
  uint32_t featureCount = 0;
  if (!t.U16(features, &featureCount)) return false;
  int64_t feature = -1;
  for (uint32_t i = 0; i < featureCount && feature < 0; ++i) {
    const uint64_t record = features + 2 + 6 * uint64_t{i};
    uint32_t tag = 0, offset = 0;
    if (!t.U32(record, &tag) || !t.U16(record + 4, &offset)) return false;
    // The record's offset counts from the start of the feature list, not of the table.
    if (tag == 0x76657274) feature = features + offset;  // "vert"
  }
  if (feature < 0) return false;
  uint32_t indexCount = 0, lookupCount = 0;
  if (!t.U16(feature + 2, &indexCount) || !t.U16(lookups, &lookupCount)) return false;
  // Declared outside the loops, so the limit counts subtables across all lookups of this glyph.
  uint32_t budget = kSubtableBudget;
  for (uint32_t i = 0; i < indexCount; ++i) {
    uint32_t index = 0, lookupOffset = 0, type = 0, subCount = 0;
    if (!t.U16(feature + 4 + 2 * uint64_t{i}, &index) || index >= lookupCount) return false;
    if (!t.U16(lookups + 2 + 2 * uint64_t{index}, &lookupOffset)) return false;
    const uint64_t lookup = uint64_t{lookups} + lookupOffset;
    // Only type 1, single substitution, is followed; a lookup of another type ends the search.
    if (!t.U16(lookup, &type) || type != 1 || !t.U16(lookup + 4, &subCount)) return false;
    for (uint32_t s = 0; s < subCount; ++s) {
      if (budget-- == 0) {
        Refuse("[TTFONT] GSUB vertical lookups too many");
        return false;
      }
      uint32_t subOffset = 0, format = 0, coverage = 0;
      if (!t.U16(lookup + 6 + 2 * uint64_t{s}, &subOffset)) return false;
      const uint64_t sub = lookup + subOffset;
      if (!t.U16(sub, &format) || !t.U16(sub + 2, &coverage)) return false;
      const int64_t at = CoverageIndex(t, sub + coverage, glyph);
      // Not covered here, so a later subtable may still have the glyph.
      if (at < 0) continue;
      if (format == 1) {
        uint32_t delta = 0;
        // The delta is added modulo 65536, which lets it count downwards: glyph 10 with delta
        // 0xFFFE gives 8.
        if (!t.U16(sub + 4, &delta)) return false;
        *out = (glyph + delta) & 0xFFFF;
        return true;
      }
      if (format == 2) {
        uint32_t count = 0, substitute = 0;
        // In format 2 the coverage index picks the substitute, so it must lie below the subtable's
        // own count.
        if (!t.U16(sub + 4, &count) || at >= count) return false;
        if (!t.U16(sub + 6 + 2 * static_cast<uint64_t>(at), &substitute)) return false;
        *out = substitute;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ GTTFontFileImp

uint32_t GTTFontFileImp::TagOf(uint32_t index) {
  if (index >= kTTTableCount) return 0;
  // Big-endian, as the tag is written in a font file: "head" becomes 0x68656164.
  return BE32(reinterpret_cast<const uint8_t*>(kTags[index]));
}

GTTFontFileImp::GTTFontFileImp(GMutex* lock) : lock_(lock) {
  // A file made by the factory (restored from a font-state file) takes its
  // lock from the operating-system services.
  if (!lock_) {
    if (GOSFactory* factory = GetOSFactory()) lock_ = factory->NewLockObject();
  }
}

GTTFontFileImp::~GTTFontFileImp() {
  delete tables_;
  delete glyphs_;
  delete lock_;
}

bool GTTFontFileImp::IsKindOf(RWClassID id) const { return id == kKindId || MPersistentObject::IsKindOf(id); }

void GTTFontFileImp::Lock() {
  if (!lock_) return;
  AcquireOrReport(lock_, kTtftfileSource, __LINE__);
  // Set after the acquire and cleared before the release, so the flag is written inside the locked
  // stretch.
  locked_ = 1;
}

void GTTFontFileImp::Unlock() {
  if (!lock_) return;
  locked_ = 0;
  ReleaseOrReport(lock_, kTtftfileSource, __LINE__);
}

// Compares class, header values and caches. The version, the file id, the users and the handle
// count are not compared here, so two files read separately can be equal.
bool GTTFontFileImp::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* b = dynamic_cast<const GTTFontFileImp*>(other);
  if (!b || ClassId() != other->ClassId() || !MPersistentObject::IsEqualTo(other)) return false;
  if (locaFormat_ != b->locaFormat_ || !(group1_ == b->group1_) || !(group2_ == b->group2_) ||
      !(numGlyphs_ == b->numGlyphs_) || !(descender_ == b->descender_) ||
      !(numHMetrics_ == b->numHMetrics_) || !(numVMetrics_ == b->numVMetrics_)) {
    return false;
  }
  // Two missing caches are equal, but a missing cache differs from one that exists and is empty.
  auto same = [](const MPersistentObject* x, const MPersistentObject* y) {
    return x == y || (x && y && x->IsEqualTo(y));
  };
  return same(tables_, b->tables_) && same(glyphs_, b->glyphs_);
}

// Moves cache content out of other, which is left without what was taken, and lets other's header
// values replace these. The version stays as it is; the pool sets it after the merge.
void GTTFontFileImp::MergeFrom(GTTFontFileImp& other) {
  if (&other == this) return;
  if (other.tables_) {
    if (!tables_) tables_ = new GTTTableCache;
    tables_->MergeFrom(*other.tables_);
  }
  if (other.glyphs_) {
    if (!glyphs_) glyphs_ = new GGlyphCache;
    glyphs_->MergeFrom(*other.glyphs_);
    // The set rests on what the glyph cache held, so it is built afresh after the cache has
    // changed.
    outlined_.clear();
  }
  CopyHeaderValues(other);
}

void GTTFontFileImp::CopyHeaderValues(const GTTFontFileImp& other) {
  GNoteFontDataChange();
  locaFormat_ = other.locaFormat_;
  group1_ = other.group1_;
  group2_ = other.group2_;
  numGlyphs_ = other.numGlyphs_;
  descender_ = other.descender_;
  numHMetrics_ = other.numHMetrics_;
  numVMetrics_ = other.numVMetrics_;
  // The kept subtable choice belongs to the old cmap; -1 makes GetGlyphIndex choose again.
  choiceCharSet_ = -1;
}

// Copies both caches in full, so the two files share no bytes afterwards. The lock, the handle
// count and the users stay this file's own.
void GTTFontFileImp::CopyStateFrom(const GTTFontFileImp& other) {
  if (&other == this) return;
  MPersistentObject::operator=(other);
  version_ = other.version_;
  GNoteFontDataChange();
  fileId_ = other.fileId_;
  CopyHeaderValues(other);
  delete tables_;
  tables_ = other.tables_ ? new GTTTableCache(*other.tables_) : nullptr;
  delete glyphs_;
  glyphs_ = other.glyphs_ ? new GGlyphCache(*other.glyphs_) : nullptr;
  outlined_.clear();
}

ZK_DEFINE_STORED_FIELDS(GTTFontFileImp, MPersistentObject)

template <class Ar>
void GTTFontFileImp::StoredFields(Ar& ar) {
  // One body serves reading and writing, so the order of the calls from here on is the stored
  // layout.
  if (!ar.Version(kVersion)) return;
  if (!ar(version_, fileId_, locaFormat_)) return;
  if (!ar(group1_.valid, group1_.first, group1_.second, group1_.third)) return;
  if (!ar(group2_.valid, group2_.first, group2_.second, group2_.third)) return;
  if (!ar(numGlyphs_.valid, numGlyphs_.value, descender_.valid, descender_.value)) return;
  if (!ar(numHMetrics_.valid, numHMetrics_.value, numVMetrics_.valid, numVMetrics_.value)) return;
  if constexpr (Ar::kReading) {
    choiceCharSet_ = -1;
    const GRestoredMember tables = GOwnedMember(ar, GTTTableCache::kClassId, true);
    // The object is taken over before ok is looked at, so one that arrived together with an error
    // still has an owner.
    if (tables.object) {
      delete tables_;
      tables_ = static_cast<GTTTableCache*>(tables.object);
    }
    if (!tables.ok) return;
    const GRestoredMember glyphs = GOwnedMember(ar, GGlyphCache::kClassId, true);
    if (glyphs.object) {
      delete glyphs_;
      glyphs_ = static_cast<GGlyphCache*>(glyphs.object);
      outlined_.clear();
    }
  } else {
    ar.Object(tables_);
    ar.Object(glyphs_);
  }
}

// The callers pass whether a place was filled before and after the call. From 0 to 1 raises the
// version; from 1 to 1 leaves it, so storing the same glyph twice does not make the file look
// newer to the pool.
void GTTFontFileImp::NoteGrowth(uint32_t before, uint32_t after) {
  if (after <= before) return;
  ++version_;
  GNoteFontDataChange();
}

// The buffer belongs to the cache from here on, also when the slot was loaded already. An empty
// buffer marks a table that the font lacks.
void GTTFontFileImp::CacheTable(uint32_t index, GByteBuffer* buffer) {
  if (!tables_) tables_ = new GTTTableCache;
  const bool had = tables_->IsLoaded(index);
  tables_->Put(index, buffer);
  NoteGrowth(had, tables_->IsLoaded(index));
}

bool GTTFontFileImp::CacheGlyph(uint32_t glyph, GGlyphCacheNode* node) {
  // CaptureGlyph fills this set only after its walk is complete, because each glyph stored on the
  // way empties it here.
  outlined_.clear();
  if (!glyphs_) glyphs_ = new GGlyphCache;
  // Looked up before Put, which takes over the node and may merge it into one already there.
  const bool had = glyphs_->Get(glyph) != nullptr;
  const bool stored = glyphs_->Put(glyph, node);
  NoteGrowth(had, glyphs_->Get(glyph) != nullptr);
  return stored;
}

int32_t GTTFontFileImp::HasRequiredTables(GTTFontId font) {
  for (uint32_t index : kRequired) {
    // A table of length 0 counts as missing.
    if (CachedTableLength(font, index) == 0) return 0;
  }
  return 1;
}

uint32_t GTTFontFileImp::CachedTableLength(GTTFontId font, uint32_t index) {
  if (index >= kTTTableCount) return 0;
  // A slot cached as absent answers 0 here without asking the engine.
  if (tables_ && tables_->IsLoaded(index)) return tables_->GetLength(index);
  return GetTableLength(font, TagOf(index));
}

// Answers the full length or 0, never a part. It tries the loaded slot, then a read of the whole
// table that is kept for later, and last a read of just the range. Callers compare the answer with
// the length they asked for.
uint32_t GTTFontFileImp::CachedRange(GTTFontId font, uint32_t index, uint32_t offset, int32_t allowCache,
                                     uint8_t* destination, uint32_t length) {
  if (index >= kTTTableCount || (length != 0 && !destination)) return 0;
  if (tables_ && tables_->IsLoaded(index) && length != 0 &&
      rw::FitsIn(offset, length, tables_->GetLength(index))) {
    std::memcpy(destination, tables_->GetBytes(index) + offset, length);
    return length;
  }
  const uint32_t tag = TagOf(index);
  if (allowCache && CanCache()) {
    const uint32_t whole = GetTableLength(font, tag);
    if (whole == 0) {
      // The absence is remembered as a loaded slot of length 0, which CachedTableLength and
      // CachedTable then answer without the engine.
      if (!tables_ || !tables_->IsLoaded(index)) CacheTable(index, new GByteBuffer(nullptr, 0, 1));
      return 0;
    }
    if (!rw::FitsIn(offset, length, whole)) return 0;
    // A table of this size or more is not kept; the range alone is read further down.
    if (whole < kWholeTableLimit) {
      GByteBuffer* bytes = nullptr;
      const uint32_t got = ReadWholeTable(font, tag, &bytes, whole);
      // A short read is dropped whole, so the cache holds no table that is cut off.
      if (got != whole || !bytes || bytes->GetLength() != whole) {
        delete bytes;
        return 0;
      }
      // Copied before the table is cached, because CacheTable ends with the buffer deleted.
      if (length != 0) std::memcpy(destination, bytes->GetData() + offset, length);
      CacheTable(index, bytes);
      return length;
    }
  }
  if (length == 0) return 0;
  return ReadTableRange(font, tag, offset, destination, length) == length ? length : 0;
}

uint32_t GTTFontFileImp::CachedTable(GTTFontId font, uint32_t index, int32_t allowCache, GByteBuffer** out) {
  *out = nullptr;
  if (index >= kTTTableCount) return 0;
  if (tables_ && tables_->IsLoaded(index)) {
    const uint32_t length = tables_->GetLength(index);
    // An absent table answers 0 and leaves *out null, the same as a failed read.
    if (length != 0) *out = tables_->Get(index);
    return length;
  }
  const uint32_t tag = TagOf(index);
  const bool canCache = allowCache && CanCache();
  const uint32_t length = GetTableLength(font, tag);
  if (length == 0) {
    if (canCache) CacheTable(index, new GByteBuffer(nullptr, 0, 1));
    return 0;
  }
  GByteBuffer* bytes = nullptr;
  if (ReadWholeTable(font, tag, &bytes, length) != length || !bytes || bytes->GetLength() != length) {
    delete bytes;
    return 0;
  }
  // A kept table is handed out as a view of the cache's bytes, a large or uncached one as the
  // buffer just read. The caller deletes the buffer in both cases.
  if (canCache && length < kWholeTableLimit) {
    CacheTable(index, bytes);
    *out = tables_->Get(index);
  } else {
    *out = bytes;
  }
  return length;
}

// Gives the bytes of a loaded table directly, without making a view. Otherwise *hold is what keeps
// them, so the caller deletes it only after the last use of the pointer; it is null when there is
// nothing to delete.
const uint8_t* GTTFontFileImp::TableBytes(GTTFontId font, uint32_t index, uint32_t* length, GByteBuffer** hold) {
  *hold = nullptr;
  if (tables_ && tables_->IsLoaded(index)) {
    *length = tables_->GetLength(index);
    return *length ? tables_->GetBytes(index) : nullptr;
  }
  *length = CachedTable(font, index, 1, hold);
  return *length && *hold ? (*hold)->GetData() : nullptr;
}

bool GTTFontFileImp::ReadU16(GTTFontId font, uint32_t index, uint32_t offset, int32_t allowCache,
                             uint16_t* value) {
  uint8_t b[2];
  if (CachedRange(font, index, offset, allowCache, b, 2) != 2) return false;
  *value = BE16(b);
  return true;
}

// Reads a header field once and keeps it with the file, so a later call, also after a restore,
// needs no table. The version rises because the stored form has gained a value. A failed read
// leaves the slot invalid and is tried again next time.
template <class T>
bool GTTFontFileImp::HeaderValue(GTTFontId font, GTTCachedValue<T>& slot, uint32_t index, uint32_t offset) {
  if (slot.valid) return true;
  uint16_t v = 0;
  if (!ReadU16(font, index, offset, 1, &v)) return false;
  // The cast gives the field its sign where T is signed: 0xFF38 becomes -200 for the descender.
  slot.value = static_cast<T>(v);
  slot.valid = 1;
  ++version_;
  GNoteFontDataChange();
  return true;
}

bool GTTFontFileImp::LocaFormat(GTTFontId font) {
  if (locaFormat_ == kLocaUnknown) {
    uint16_t v = 0;
    // Offset 50 of head is indexToLocFormat: 0 for 16-bit entries that hold half the offset, 1 for
    // 32-bit entries that hold it in full.
    if (!ReadU16(font, kTTHead, 50, 0, &v)) {
      Refuse("[TTFONT] head table missing or short");
      return false;
    }
    locaFormat_ = static_cast<uint8_t>(v & 0xFF);
    GNoteFontDataChange();
  }
  // Stands outside the block above so that a value restored from a stored file is checked as well.
  if (locaFormat_ > 1) {
    Refuse("[TTFONT] unknown loca format");
    return false;
  }
  return true;
}

bool GTTFontFileImp::GetGlyphOffset(GTTFontId font, uint32_t glyph, uint32_t* start) {
  *start = 0;
  if (glyph >= GGlyphCache::kGlyphLimit) {
    Refuse("[TTFONT] glyph index beyond the glyph cache");
    return false;
  }
  if (!LocaFormat(font)) return false;
  uint8_t b[4];
  if (locaFormat_ == 1) {
    if (CachedRange(font, kTTLoca, glyph * 4, 1, b, 4) != 4) return false;
    *start = BE32(b);
  } else {
    // Short entries count in units of two bytes: 300 means byte 600 of glyf.
    if (CachedRange(font, kTTLoca, glyph * 2, 1, b, 2) != 2) return false;
    *start = uint32_t{BE16(b)} * 2;
  }
  return true;
}

// Two outcomes answer 0, and *out tells them apart: an empty buffer is a glyph without an outline,
// such as a space, and null is a failure. CaptureGlyph and CaptureComponents depend on that
// difference.
uint32_t GTTFontFileImp::GetGlyphData(GTTFontId font, int32_t allowCache, uint32_t glyph, GByteBuffer** out) {
  *out = nullptr;
  if (glyph >= GGlyphCache::kGlyphLimit) {
    Refuse("[TTFONT] glyph index beyond the glyph cache");
    return 0;
  }
  // A node may hold only an image, so its data is tested too.
  if (const GGlyphCacheNode* node = glyphs_ ? glyphs_->Get(glyph) : nullptr; node && node->DataBytes()) {
    *out = node->GetData();
    return node->GetDataLength();
  }
  if (emptyGlyphs_.count(glyph)) {
    *out = new GByteBuffer(nullptr, 0, 1);
    return 0;
  }
  if (!LocaFormat(font)) return 0;
  uint8_t b[8];
  uint32_t start = 0, end = 0;
  if (locaFormat_ == 1) {
    // Two neighbouring entries are read, since a glyph ends where the next begins. For glyph 5
    // these are the bytes 20 to 27. Caching is allowed here whatever allowCache says, which
    // decides only about the glyph itself.
    if (CachedRange(font, kTTLoca, glyph * 4, 1, b, 8) != 8) {
      Refuse("[TTFONT] loca table missing or short");
      return 0;
    }
    start = BE32(b);
    end = BE32(b + 4);
  } else {
    if (CachedRange(font, kTTLoca, glyph * 2, 1, b, 4) != 4) {
      Refuse("[TTFONT] loca table missing or short");
      return 0;
    }
    // Entries 100 and 130 give the bytes from 200 up to 260, a length of 60.
    start = uint32_t{BE16(b)} * 2;
    end = uint32_t{BE16(b + 2)} * 2;
  }
  // An end before the start counts as empty; a plain subtraction would wrap to a huge length.
  const uint32_t length = end > start ? end - start : 0;
  if (length == 0) {
    // Empty glyphs get no node in the cache, so this set spares them a second look at loca.
    if (allowCache) emptyGlyphs_.insert(glyph);
    *out = new GByteBuffer(nullptr, 0, 1);
    return 0;
  }
  // The outline must lie in glyf before anything is allocated for it.
  if (!rw::FitsIn(start, length, CachedTableLength(font, kTTGlyf))) {
    Refuse("[TTFONT] glyph outside the glyf table");
    return 0;
  }
  // When memory runs out the answer is a failure with *out null, not an exception.
  auto* bytes = new (std::nothrow) uint8_t[length];
  if (!bytes) return 0;
  if (CachedRange(font, kTTGlyf, start, 1, bytes, length) != length) {
    delete[] bytes;
    return 0;
  }
  auto* buffer = new GByteBuffer(bytes, length, 1);
  if (!allowCache) {
    *out = buffer;
    return length;
  }
  // The node deletes the buffer and keeps its bytes, so the answer is fetched from the cache and
  // buffer must not be used again.
  CacheGlyph(glyph, new GGlyphCacheNode(buffer, nullptr));
  *out = glyphs_->Get(glyph)->GetData();
  return length;
}

// Brings a glyph and, for a composite, its components into the cache, depth first. chain holds the
// composites open between the first glyph and this one; done holds the glyphs finished in this
// walk. Answers 0 as soon as one part cannot be read or is malformed.
int32_t GTTFontFileImp::CaptureComponents(GTTFontId font, uint32_t glyph, std::vector<uint32_t>& chain,
                                          std::unordered_set<uint32_t>& done) {
  // A component shared by many composites is walked once.
  if (done.count(glyph)) return 1;
  GByteBuffer* data = nullptr;
  const uint32_t length = GetGlyphData(font, 1, glyph, &data);
  if (!data) return 0;
  if (length == 0) {
    delete data;
    return 1;
  }
  const uint8_t* p = data->GetData();
  int32_t ok = 1;
  // The header is ten bytes: the contour count and the four values of the box.
  if (length < 10) {
    Refuse("[TTFONT] glyph shorter than its header");
    ok = 0;
  } else if (static_cast<int16_t>(BE16(p)) < 0) {
    // A negative contour count marks a composite. The limit counts the composites above this one,
    // so a simple glyph at the bottom does not add to it.
    if (chain.size() >= kMaxComponentDepth) {
      Refuse("[TTFONT] composite glyph nested too deep");
      delete data;
      return 0;
    }
    chain.push_back(glyph);
    for (uint32_t at = 10;;) {
      // A component record starts with two bytes of flags and two of glyph index; its arguments
      // and scale come after them.
      if (uint64_t{at} + 4 > length) {
        Refuse("[TTFONT] composite glyph runs past its length");
        ok = 0;
        break;
      }
      const uint16_t flags = BE16(p + at);
      const uint32_t component = BE16(p + at + 2);
      at += 4;
      // The chain includes this glyph, so both a direct and an indirect loop are caught: A uses B,
      // B uses A. Using one component twice side by side is allowed, since it has left the chain
      // by then.
      if (std::find(chain.begin(), chain.end(), component) != chain.end()) {
        Refuse("[TTFONT] composite glyph refers to itself");
        ok = 0;
        break;
      }
      if (!CaptureComponents(font, component, chain, done)) {
        ok = 0;
        break;
      }
      at += (flags & kArgsAreWords) ? 4 : 2;
      // At most one scale form applies. With flags 0x0029, word arguments, one scale and more to
      // come, the record takes 4 + 4 + 2 = 10 bytes.
      at += (flags & kHaveTwoByTwo) ? 8 : (flags & kHaveXYScale) ? 4 : (flags & kHaveScale) ? 2 : 0;
      if (!(flags & kMoreComponents)) break;
    }
    chain.pop_back();
  }
  delete data;
  // Only a complete glyph is entered, so done stands for the components below it as well.
  if (ok) done.insert(glyph);
  return ok;
}

int32_t GTTFontFileImp::CaptureGlyph(GTTFontId font, uint32_t glyph, uint32_t code, int32_t capture,
                                     int32_t charSet, void* metrics) {
  // Nothing to render, and the cache holds what the outline needs.
  if (!capture && outlined_.count(glyph)) return 1;
  // This first read tells a glyph that cannot be read, which fails, from an empty one, which is
  // captured with nothing more to do.
  GByteBuffer* data = nullptr;
  const uint32_t length = GetGlyphData(font, 1, glyph, &data);
  const bool read = data != nullptr;
  delete data;
  if (!read) return 0;
  if (length == 0) return 1;
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> done;
  if (!CaptureComponents(font, glyph, chain, done)) return 0;
  // Must follow the walk: CacheGlyph clears the set for each glyph it stores, and an earlier entry
  // would be lost.
  outlined_.insert(glyph);
  // Without the engine's font (a spooled page read back) the outline held
  // above is all there is to capture.
  if (!capture || !font) return 1;
  // For these character sets the engine is asked by glyph index, for the others by character code.
  const bool byGlyph = charSet == 1 || (charSet >= 16 && charSet <= 23);
  GTTGlyphRequest request{font, 1, byGlyph ? glyph : code, code, charSet, metrics};
  GByteBuffer* image = nullptr;
  RenderGlyph(request, &image);
  // The buffer itself is not passed on; the answer is only whether an image was made.
  const bool made = image != nullptr;
  delete image;
  return made ? 1 : 0;
}

uint32_t GTTFontFileImp::GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out) {
  *out = nullptr;
  // The cache keeps one image per glyph index, so a hit does not look at the other fields of the
  // request.
  if (const GGlyphCacheNode* node = glyphs_ ? glyphs_->Get(request.glyph) : nullptr;
      node && node->ImageBytes()) {
    *out = node->GetImage();
    return node->GetImageLength();
  }
  GByteBuffer* image = nullptr;
  const uint32_t n = RenderGlyph(request, &image);
  // The limit is tested first because Put refuses and deletes a node past the pages, and the Get
  // that follows would then find nothing.
  if (image && request.cache && request.glyph < GGlyphCache::kGlyphLimit) {
    // If the glyph's outline is cached already, its node takes the image in beside it.
    CacheGlyph(request.glyph, new GGlyphCacheNode(nullptr, image));
    *out = glyphs_->Get(request.glyph)->GetImage();
  } else {
    *out = image;
  }
  return n;
}

void GTTFontFileImp::SetGlyphBlobs(uint32_t glyph, GByteBuffer* data, GByteBuffer* image) {
  CacheGlyph(glyph, new GGlyphCacheNode(data, image));
}

// Answers from the cache alone and never turns to the engine, so it also works for a page read
// back. *out is null when the node or its data is missing.
uint32_t GTTFontFileImp::GetCachedGlyphData(uint32_t glyph, GByteBuffer** out) const {
  const GGlyphCacheNode* node = glyphs_ ? glyphs_->Get(glyph) : nullptr;
  *out = node ? node->GetData() : nullptr;
  return *out ? node->GetDataLength() : 0;
}

uint32_t GTTFontFileImp::GetCachedGlyphImage(uint32_t glyph, GByteBuffer** out) const {
  const GGlyphCacheNode* node = glyphs_ ? glyphs_->Get(glyph) : nullptr;
  *out = node ? node->GetImage() : nullptr;
  return *out ? node->GetImageLength() : 0;
}

int32_t GTTFontFileImp::GetFontBox(GTTFontId font, int16_t box[4]) {
  uint8_t b[8];
  // The box is four signed 16-bit values from offset 36 of head: xMin, yMin, xMax, yMax.
  if (CachedRange(font, kTTHead, 36, 1, b, 8) != 8) return 0;
  for (int i = 0; i < 4; ++i) box[i] = static_cast<int16_t>(BE16(b + 2 * i));
  return 1;
}

// Unlike CachedRange, this asks neither CanCache nor the size limit: the table is kept however
// large it is. A failed read leaves the slot unloaded, so later reads can try again.
void GTTFontFileImp::LoadWhole(GTTFontId font, uint32_t index) {
  if (tables_ && tables_->IsLoaded(index)) return;
  const uint32_t tag = TagOf(index);
  const uint32_t length = GetTableLength(font, tag);
  if (length == 0) {
    CacheTable(index, new GByteBuffer(nullptr, 0, 1));
    return;
  }
  GByteBuffer* bytes = nullptr;
  if (ReadWholeTable(font, tag, &bytes, length) != length || !bytes || bytes->GetLength() != length) {
    delete bytes;
    return;
  }
  CacheTable(index, bytes);
}

// Runs once per file object. A table or glyph that cannot be read does not stop it; later calls
// then fetch what is missing by themselves.
int32_t GTTFontFileImp::LoadTables(GTTFontId font, int32_t charSet) {
  if (tablesLoaded_) return 1;
  for (uint32_t index : kLoadedWhole) LoadWhole(font, index);
  // Glyph 0 is what a font shows for a missing character. The capture argument is 0, so only its
  // outline is brought in.
  CaptureGlyph(font, 0, 0, 0, charSet, nullptr);
  if (charSet == 17) CaptureGlyph(font, GetGlyphIndex(font, 0, 0xA5, 17), 0xA5, 0, charSet, nullptr);
  tablesLoaded_ = 1;
  return 1;
}

int32_t GTTFontFileImp::GetNumGlyphs(GTTFontId font, uint16_t* count) {
  // Offset 4 of maxp is numGlyphs.
  if (!HeaderValue(font, numGlyphs_, kTTMaxp, 4)) return 0;
  *count = numGlyphs_.value;
  return 1;
}

int32_t GTTFontFileImp::GetTypoDescender(GTTFontId font, int16_t* descender) {
  // Offset 70 of OS/2 is sTypoDescender, a signed value.
  if (!HeaderValue(font, descender_, kTTOS2, 70)) return 0;
  *descender = descender_.value;
  return 1;
}

// Serves both directions, as hhea with hmtx and vhea with vmtx have the same layout. The count at
// offset 34 says how many glyphs have an advance of their own.
int32_t GTTFontFileImp::Metrics(GTTFontId font, uint32_t glyph, bool vertical, uint16_t* advance,
                                int16_t* bearing) {
  GTTCachedValue<uint16_t>& count = vertical ? numVMetrics_ : numHMetrics_;
  if (glyph >= GGlyphCache::kGlyphLimit) {
    Refuse("[TTFONT] glyph index beyond the glyph cache");
    return 0;
  }
  if (!HeaderValue(font, count, vertical ? kTTVhea : kTTHhea, 34)) return 0;
  const uint32_t n = count.value;
  // Without this test n - 1 below would wrap.
  if (n == 0) {
    Refuse("[TTFONT] no long metrics");
    return 0;
  }
  const uint32_t table = vertical ? kTTVmtx : kTTHmtx;
  // The table has n entries of advance and bearing, then bearings alone; glyphs past n share the
  // last advance. With n = 3, glyph 1 reads at 4 and 6, and glyph 5 reads its advance at 8 and its
  // bearing at 16.
  const uint32_t advanceAt = glyph < n ? glyph * 4 : (n - 1) * 4;
  const uint32_t bearingAt = glyph < n ? glyph * 4 + 2 : (n + glyph) * 2;
  // Straight from the cached table when it holds both values.
  if (tables_ && tables_->IsLoaded(table)) {
    const uint32_t length = tables_->GetLength(table);
    const uint8_t* p = tables_->GetBytes(table);
    if (p && advanceAt + 2 <= length && bearingAt + 2 <= length) {
      *advance = BE16(p + advanceAt);
      *bearing = static_cast<int16_t>(BE16(p + bearingAt));
      return 1;
    }
  }
  uint16_t a = 0, b = 0;
  // Both values are read before either output is written, so a failure leaves the caller's values
  // as they were.
  if (!ReadU16(font, table, advanceAt, 1, &a) || !ReadU16(font, table, bearingAt, 1, &b)) return 0;
  *advance = a;
  *bearing = static_cast<int16_t>(b);
  return 1;
}

int32_t GTTFontFileImp::GetHMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  return Metrics(font, glyph, false, advance, bearing);
}

int32_t GTTFontFileImp::GetVMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  return Metrics(font, glyph, true, advance, bearing);
}

// Picks the platform 3 subtable that ranks best for the character set. If none of the preferred
// encodings is there, the first usable platform 3 record is taken.
bool GTTFontFileImp::ChooseCmapSubtable(const uint8_t* cmap, uint32_t length, int32_t charSet,
                                        GTTCmapChoice* choice) const {
  *choice = GTTCmapChoice{};
  if (!cmap || length < 4) return false;
  const uint32_t count = BE16(cmap + 2);
  // Records of eight bytes follow a header of four, so 3 records need 28 bytes.
  if (uint64_t{count} * 8 + 4 > length) {
    Refuse("[TTFONT] cmap encoding records past the table");
    return false;
  }
  const Preference preference = PreferenceFor(charSet);
  uint32_t rank = preference.count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = cmap + 4 + 8 * i;
    if (BE16(record) != 3) continue;
    const uint16_t encoding = BE16(record + 2);
    const uint32_t mine = RankOf(preference, encoding);
    // Only a strictly better rank replaces a choice. For set 18, records with encodings 0, 1 and 3
    // rank 2, 1 and 0, and each takes over from the one before.
    if (choice->found && mine >= rank) continue;
    const uint32_t offset = BE32(record + 4);
    // Two bytes are enough here, as only the format is read; LookupCode checks the rest.
    if (!rw::FitsIn(offset, 2, length)) {
      Refuse("[TTFONT] cmap subtable outside the table");
      continue;
    }
    *choice = {1, offset, BE16(cmap + offset), 3, encoding};
    rank = mine;
    if (rank == 0) break;
  }
  return choice->found != 0;
}

// Turns a character code into the code that the chosen subtable is keyed by. *refused is set when
// there is no way to do so, since 0 alone could be a real code.
uint32_t GTTFontFileImp::MapCode(uint32_t code, int32_t charSet, const GTTCmapChoice& choice, uint16_t high,
                                 uint16_t last, bool* refused) const {
  *refused = false;
  auto toUnicode = [&](uint32_t c) {
    GCodePageConverter* converter = GetCodePageConverter();
    return converter ? converter->ToUnicode(static_cast<uint16_t>(c), charSet) : c;
  };
  if (choice.encoding == 0) {
    // Symbol fonts often keep their characters in a high block: with high 0xF000, code 0x41 is
    // looked up as 0xF041.
    if (high != 0 && code <= 255) return code | high;
    if (last > 255 && charSet != 16) return toUnicode(code);
    return code;
  }
  if (choice.encoding == 1) {
    // Set 16 already brings Unicode and needs no conversion; set 3 is passed on unchanged too.
    if (charSet == 16 || charSet == 3) return code;
    if (high == 0xF000 && code <= 255) return code | 0xF000;
    return toUnicode(code);
  }
  // The subtable is keyed by a code page here, so the Unicode of set 16 goes the other way,
  // through the set that belongs to the encoding.
  if (charSet == 16) {
    const int32_t target = CharSetOfEncoding(choice.encoding);
    if (target == 0) {
      *refused = true;
      return 0;
    }
    GCodePageConverter* converter = GetCodePageConverter();
    return converter ? converter->FromUnicode(static_cast<uint16_t>(code), target) : code;
  }
  // The other sets already bring codes of a code page.
  return code;
}

// Finds the glyph for a mapped code in a subtable of format 4 or 2 and answers 0, the missing
// glyph, for anything else. The choice must come from ChooseCmapSubtable on the same table, which
// has checked that its offset lies inside.
uint32_t GTTFontFileImp::LookupCode(const uint8_t* cmap, uint32_t length, const GTTCmapChoice& choice,
                                    uint32_t code) const {
  if (code > 0xFFFF) return 0;
  const uint64_t base = choice.offset;
  const uint8_t* p = cmap + base;
  const uint64_t avail = length - base;
  if (choice.format == 4) {
    if (avail < 14) {
      Refuse("[TTFONT] cmap subtable short");
      return 0;
    }
    const uint32_t segX2 = BE16(p + 6);
    // The field is twice the segment count, so it must be even. Four arrays of that size and 16
    // other bytes make up the fixed part: 10 segments need 16 + 80 = 96 bytes.
    if (segX2 == 0 || segX2 % 2 != 0 || 16 + 4 * uint64_t{segX2} > avail) {
      Refuse("[TTFONT] cmap segments outside the table");
      return 0;
    }
    const uint32_t segments = segX2 / 2;
    const uint8_t* ends = p + 14;
    // Two padding bytes separate the end codes from the start codes, hence 16 and not 14.
    const uint8_t* starts = p + 16 + segX2;
    const uint8_t* deltas = p + 16 + 2 * segX2;
    const uint8_t* ranges = p + 16 + 3 * segX2;
    uint32_t lo = 0, hi = segments;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      // Finds the first segment that ends at or after the code; the end codes are sorted.
      if (BE16(ends + 2 * mid) < code) lo = mid + 1;
      else hi = mid;
    }
    if (lo >= segments) return 0;
    const uint32_t start = BE16(starts + 2 * lo);
    // The code falls into the gap before this segment.
    if (start > code) return 0;
    const uint32_t delta = BE16(deltas + 2 * lo);
    const uint32_t range = BE16(ranges + 2 * lo);
    // The sum is taken modulo 65536: code 0x41 with delta 0xFFE2 gives glyph 35.
    if (range == 0) return (code + delta) & 0xFFFF;
    // The range offset counts from its own place in the array, so that place is added in. With two
    // segments, the first one, a range of 4 and a code 3 past the start, this is 16 + 12 + 4 + 6 =
    // 38 bytes into the subtable.
    const uint64_t at = base + 16 + 3 * uint64_t{segX2} + 2 * uint64_t{lo} + range + 2 * uint64_t{code - start};
    if (at + 2 > length) {
      Refuse("[TTFONT] cmap segment points outside the table");
      return 0;
    }
    const uint32_t glyph = BE16(cmap + at);
    // An entry of 0 means no glyph, so the delta must not be added to it.
    return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
  }
  if (choice.format == 2) {
    // Six bytes of header and 256 keys of two bytes come before the sub-headers.
    if (avail < 518) {
      Refuse("[TTFONT] cmap subtable short");
      return 0;
    }
    const uint32_t highByte = code >> 8;
    const uint32_t lowByte = code & 0xFF;
    // Keys hold eight times the sub-header number: 16 stands for sub-header 2, which lies at 518 +
    // 16 = 534. A two-byte code is keyed by its high byte.
    const uint32_t key = BE16(p + 6 + 2 * (code < 256 ? code : highByte)) / 8;
    uint32_t index = 0;
    if (code < 256) {
      if (key != 0) return 0;  // a lead byte alone maps nothing
    } else {
      // Key 0 marks a byte that stands alone, so it cannot lead a two-byte code.
      if (key == 0) return 0;
      index = key;
    }
    const uint64_t header = 518 + 8 * uint64_t{index};
    if (header + 8 > avail) {
      Refuse("[TTFONT] cmap sub-header outside the table");
      return 0;
    }
    const uint32_t first = BE16(p + header);
    const uint32_t count = BE16(p + header + 2);
    const uint32_t delta = BE16(p + header + 4);
    const uint32_t range = BE16(p + header + 6);
    if (lowByte < first || lowByte >= first + count) return 0;
    // As in format 4, the range offset counts from its own field, here six bytes into the
    // sub-header.
    const uint64_t at = base + header + 6 + range + 2 * uint64_t{lowByte - first};
    if (at + 2 > length) {
      Refuse("[TTFONT] cmap sub-header points outside the table");
      return 0;
    }
    const uint32_t glyph = BE16(cmap + at);
    return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
  }
  return 0;
}

// A "mort" table decides alone if the font has one, even when it has no substitute for the glyph;
// GSUB is asked only without it. Both searches write only on success, so the glyph itself is the
// default.
uint32_t GTTFontFileImp::VerticalForm(GTTFontId font, uint32_t glyph) {
  GByteBuffer* hold = nullptr;
  uint32_t length = 0;
  uint32_t substitute = glyph;
  if (const uint8_t* mort = TableBytes(font, kTTMort, &length, &hold)) {
    MortSubstitute(mort, length, glyph, &substitute);
  } else if (const uint8_t* gsub = TableBytes(font, kTTGSUB, &length, &hold)) {
    GsubVertical(gsub, length, glyph, &substitute);
  }
  // One hold is enough for both tables: a first call that finds nothing leaves it null.
  delete hold;
  return substitute;
}

uint32_t GTTFontFileImp::GetGlyphIndex(GTTFontId font, int32_t vertical, uint32_t code, int32_t charSet) {
  // For this set the code is itself a glyph index. It goes through the cmap only when the glyph
  // count is known and the code is not below it.
  if (charSet == 1) {
    uint16_t count = 0;
    if (!GetNumGlyphs(font, &count) || code < count) return code;
  }
  GByteBuffer* holdOS2 = nullptr;
  GByteBuffer* holdCmap = nullptr;
  uint32_t os2Length = 0, cmapLength = 0;
  const uint8_t* os2 = TableBytes(font, kTTOS2, &os2Length, &holdOS2);
  const uint8_t* cmap = os2 ? TableBytes(font, kTTCmap, &cmapLength, &holdCmap) : nullptr;
  uint32_t glyph = 0;
  if (os2 && cmap) {
    // The first and last character index, at 64 and 66, must be there.
    if (os2Length < 68) {
      Refuse("[TTFONT] OS/2 table short");
    } else {
      // The choice is kept for the last character set used. It holds an offset and no pointer, so
      // it stays good when the cmap bytes are read again into another buffer.
      if (choiceCharSet_ != charSet) {
        ChooseCmapSubtable(cmap, cmapLength, charSet, &choice_);
        choiceCharSet_ = charSet;
      }
      if (choice_.found) {
        // Only the top four bits of the first character index matter: 0xF020 gives the block
        // 0xF000.
        const uint16_t high = BE16(os2 + 64) & 0xF000;
        const uint16_t last = BE16(os2 + 66);
        bool refused = false;
        const uint32_t mapped = MapCode(code, charSet, choice_, high, last, &refused);
        if (!refused) glyph = LookupCode(cmap, cmapLength, choice_, mapped);
      }
    }
  }
  delete holdOS2;
  delete holdCmap;
  if (vertical && (os2 && cmap)) glyph = VerticalForm(font, glyph);
  return glyph;
}

void GTTFontFileImp::AddUser(uint32_t job) {
  if (!HasUser(job)) users_.push_back(job);
}

void GTTFontFileImp::RemoveUser(uint32_t job) {
  users_.erase(std::remove(users_.begin(), users_.end(), job), users_.end());
}

bool GTTFontFileImp::HasUser(uint32_t job) const {
  return std::find(users_.begin(), users_.end(), job) != users_.end();
}

// --------------------------------------------------------------- GTTFontFile

GTTFontFile::GTTFontFile(GTTFontFilePool* pool, GTTFontFileImp* file) : pool_(pool), file_(file) {
  if (!file_) return;
  file_->Lock();
  file_->SetHandleCount(static_cast<uint16_t>(file_->GetHandleCount() + 1));
  file_->Unlock();
}

GTTFontFile::GTTFontFile(const GTTFontFile& other) : GTTFontFile(other.pool_, other.file_) {
  MPersistentObject::operator=(other);
}

GTTFontFile::~GTTFontFile() { Drop(); }

// Ends this handle's hold. file_ is cleared first, so a second call does nothing.
void GTTFontFile::Drop() {
  GTTFontFileImp* file = file_;
  file_ = nullptr;
  if (!file) return;
  if (pool_) {
    // The pool does the counting here because it may also have to drop its entry and map record
    // for the file.
    pool_->ReleaseFile(file);
    return;
  }
  file->Lock();
  const uint16_t count = file->GetHandleCount();
  file->SetHandleCount(count > 0 ? static_cast<uint16_t>(count - 1) : 0);
  // Released before the delete, since the file owns the lock.
  file->Unlock();
  if (count <= 1) delete file;
}

bool GTTFontFile::IsKindOf(RWClassID id) const { return id == kClassId || MPersistentObject::IsKindOf(id); }

bool GTTFontFile::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  GTTFontFileImp* a = file_;
  GTTFontFileImp* b = static_cast<const GTTFontFile*>(other)->file_;
  // Handles on one file are equal without a look inside, and the same lock is not taken twice
  // below.
  if (a == b) return true;
  if (!a || !b) return false;
  // Two files are locked in one order, whoever compares.
  GTTFontFileImp* first = std::less<>()(a, b) ? a : b;
  GTTFontFileImp* second = first == a ? b : a;
  first->Lock();
  second->Lock();
  const bool equal = a->IsEqualTo(b);
  second->Unlock();
  first->Unlock();
  return equal;
}

ZK_DEFINE_STORED_FIELDS(GTTFontFile, MPersistentObject)

// A handle without a file stores the id and version kNoFile, which no file
// reaches, so that every handle reads back in the same number of bytes.
template <class Ar>
void GTTFontFile::StoredFields(Ar& ar) {
  constexpr uint32_t kNoFile = 0xFFFFFFFF;
  if (!ar.Version(kVersion)) return;
  uint32_t id = kNoFile, version = kNoFile;
  if constexpr (Ar::kReading) {
    // A handle that is read into lets go of the file it had before.
    Drop();
    pool_ = nullptr;
    if (!ar(id, version)) return;
    if (id == kNoFile && version == kNoFile) return;
    pool_ = GTTFontFilePool::Instance();
    // FindFile has already counted this handle, so the count must not be raised here again. The
    // pool needs its files restored first; otherwise the handle stays without one.
    if (pool_) file_ = pool_->FindFile(id, version);
  } else {
    // A counting pass needs only the size, which is the same for any values, so it takes no lock.
    if (file_ && !ar.kCounting) {
      file_->Lock();
      id = file_->GetFileId();
      version = file_->GetVersion();
      file_->Unlock();
    }
    ar(id, version);
  }
}

namespace {

// Runs f under the file's lock, or answers none for a handle without a file. R comes from none, so
// callers write 0, 0u or false to fit the result they return.
template <class R, class F>
R WithFile(GTTFontFileImp* file, R none, F f) {
  if (!file) return none;
  file->Lock();
  const R result = f(*file);
  file->Unlock();
  return result;
}

}  // namespace

int32_t GTTFontFile::HasRequiredTables(GTTFontId font) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.HasRequiredTables(font); });
}

void GTTFontFile::QueryAtHeightFirst(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) {
  WithFile(file_, 0, [&](GTTFontFileImp& f) {
    f.QueryAtHeightFirst(font, emHeight, a, b);
    // WithFile needs a value to return, so calls without a result answer 0.
    return 0;
  });
}

void GTTFontFile::QueryAtHeightSecond(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) {
  WithFile(file_, 0, [&](GTTFontFileImp& f) {
    f.QueryAtHeightSecond(font, emHeight, a, b);
    return 0;
  });
}

uint32_t GTTFontFile::ReadTableRange(GTTFontId font, uint32_t index, uint32_t offset, int32_t allowCache,
                                     uint8_t* destination, uint32_t length) {
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) {
    // Goes through the cache by table index; the file's own ReadTableRange takes a tag instead.
    return f.CachedRange(font, index, offset, allowCache, destination, length);
  });
}

uint32_t GTTFontFile::GetTable(GTTFontId font, uint32_t index, int32_t allowCache, GByteBuffer** out) {
  *out = nullptr;
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.CachedTable(font, index, allowCache, out); });
}

uint32_t GTTFontFile::GetTableLength(GTTFontId font, uint32_t index) {
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.CachedTableLength(font, index); });
}

uint32_t GTTFontFile::GetGlyphImage(const GTTGlyphRequest& request, GByteBuffer** out) {
  *out = nullptr;
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.GetGlyphImage(request, out); });
}

uint32_t GTTFontFile::GetGlyphMetrics(const GTTGlyphRequest& request) {
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.GetGlyphMetrics(request); });
}

uint32_t GTTFontFile::GetGlyphData(GTTFontId font, int32_t allowCache, uint32_t glyph, GByteBuffer** out) {
  *out = nullptr;
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.GetGlyphData(font, allowCache, glyph, out); });
}

bool GTTFontFile::GetGlyphOffset(GTTFontId font, uint32_t glyph, uint32_t* start) {
  *start = 0;
  return WithFile(file_, false, [&](GTTFontFileImp& f) { return f.GetGlyphOffset(font, glyph, start); });
}

int32_t GTTFontFile::GetFontBox(GTTFontId font, int16_t box[4]) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.GetFontBox(font, box); });
}

uint32_t GTTFontFile::GetGlyphIndex(GTTFontId font, int32_t vertical, uint32_t code, int32_t charSet) {
  // Even a lookup may fill caches and change the kept cmap choice, so it needs the lock as much as
  // a store does.
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.GetGlyphIndex(font, vertical, code, charSet); });
}

int32_t GTTFontFile::CaptureGlyph(GTTFontId font, uint32_t glyph, uint32_t code, int32_t capture,
                                  int32_t charSet, void* metrics) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) {
    return f.CaptureGlyph(font, glyph, code, capture, charSet, metrics);
  });
}

void GTTFontFile::SetGlyphBlobs(uint32_t glyph, GByteBuffer* data, GByteBuffer* image) {
  // The call takes over both buffers, so without a file they are deleted here.
  if (!file_) {
    delete data;
    delete image;
    return;
  }
  WithFile(file_, 0, [&](GTTFontFileImp& f) {
    f.SetGlyphBlobs(glyph, data, image);
    return 0;
  });
}

uint32_t GTTFontFile::GetCachedGlyphData(uint32_t glyph, GByteBuffer** out) {
  *out = nullptr;
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.GetCachedGlyphData(glyph, out); });
}

uint32_t GTTFontFile::GetCachedGlyphImage(uint32_t glyph, GByteBuffer** out) {
  *out = nullptr;
  return WithFile(file_, 0u, [&](GTTFontFileImp& f) { return f.GetCachedGlyphImage(glyph, out); });
}

int32_t GTTFontFile::LoadTables(GTTFontId font, int32_t charSet) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.LoadTables(font, charSet); });
}

int32_t GTTFontFile::GetNumGlyphs(GTTFontId font, uint16_t* count) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.GetNumGlyphs(font, count); });
}

int32_t GTTFontFile::GetTypoDescender(GTTFontId font, int16_t* descender) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.GetTypoDescender(font, descender); });
}

int32_t GTTFontFile::GetHMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.GetHMetrics(font, glyph, advance, bearing); });
}

int32_t GTTFontFile::GetVMetrics(GTTFontId font, uint32_t glyph, uint16_t* advance, int16_t* bearing) {
  return WithFile(file_, 0, [&](GTTFontFileImp& f) { return f.GetVMetrics(font, glyph, advance, bearing); });
}

// Keeps the whole loca table, which LoadTables leaves out, so that glyph offsets can be answered
// later without the engine.
void GTTFontFile::KeepLocations(GTTFontId font) {
  WithFile(file_, 0, [&](GTTFontFileImp& f) {
    // Only while the engine's font can still be read: a page read back
    // has what its font-state file brought.
    if (font) f.LoadWhole(font, kTTLoca);
    return 0;
  });
}

void GTTFontFile::Register(uint32_t job) {
  if (!file_) return;
  WithFile(file_, 0, [&](GTTFontFileImp& f) {
    f.AddUser(job);
    return 0;
  });
  // Called after the file's lock is released: AddFile takes the pool's lock first and then the
  // file's, and holding the file here would turn that order round. A file already in the pool gets
  // no further hold.
  if (pool_) pool_->AddFile(file_);
}
