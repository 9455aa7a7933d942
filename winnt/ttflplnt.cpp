/*
 * Answers table reads from a font's mapped file and turns the engine's glyph paths into outline
 * records. Table reads go through Table, which needs the font's TextFontRecord to exist with a
 * current view. A glyph is looked up in the cache first, then sized by Estimate and written by
 * OutlineRecord, so those two have to count the same pieces in the same way. The pool at the end
 * pairs each file with an engine font key, and searches and adds under the pool lock when there is
 * one.
 */
#include "rw/byteord.h"
#include "winnt/ttflplnt.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "jobstream/ttimage.h"
#include "persist/fields.h"
#include "rw/checked.h"
#include "rw/kmreal.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"
#include "winnt/ntfntmtr.h"
#include "winnt/txtfntrc.h"

RW_DEFINE_COLLECTABLE_OWN_CLONE(GTTFontFileNT, GTTFontFileNT::kClassId, "GTTFontFileNT")

namespace {

using rwbytes::BE16;
using rwbytes::BE32;

constexpr const char* kTtflplntSource = "ttflplnt";

// Packs the first character into the top byte, the order BE32 gives for a tag in the file: "ttcf"
// becomes 0x74746366. The array type admits only four characters and their terminator.
constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint8_t(t[3]);
}

FONTOBJ* Engine(GTTFontId font) { return static_cast<FONTOBJ*>(font); }

// The face name of the engine font, without the at sign of vertical faces.
std::u16string FaceNameOf(FONTOBJ* font) {
  const IFIMETRICS* ifi = font ? FONTOBJ_pifi(font) : nullptr;
  // The name's offset counts from the start of the metrics and has to fall inside cjThis; zero,
  // negative or outside gives an empty name.
  if (!ifi || ifi->dpwszFaceName <= 0 || static_cast<ULONG>(ifi->dpwszFaceName) >= ifi->cjThis) return {};
  const auto* base = reinterpret_cast<const uint8_t*>(ifi);
  std::u16string name;
  // Both bytes of a unit must lie inside the metrics, so a name without a terminator ends with the
  // structure.
  for (ULONG at = static_cast<ULONG>(ifi->dpwszFaceName); at + 1 < ifi->cjThis; at += 2) {
    char16_t c;
    std::memcpy(&c, base + at, 2);
    if (c == 0) break;
    name.push_back(c);
  }
  if (!name.empty() && name[0] == u'@') name.erase(0, 1);
  return name;
}

// Whether a name table holds the full name (Windows platform, Unicode) of
// that text, in any language; every record is checked against the table.
bool HasFullName(const uint8_t* table, uint32_t length, const std::u16string& want) {
  if (length < 6) return false;
  const uint32_t count = BE16(table + 2), strings = BE16(table + 4);
  // The records follow a 6-byte header at 12 bytes each: two of them need bytes 6 to 29, so a
  // length of at least 30.
  if (!rw::FitsIn(6, uint64_t{count} * 12, length)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = table + 6 + 12 * i;
    if (BE16(r) != 3 || BE16(r + 2) != 1 || BE16(r + 6) != 4) continue;
    const uint32_t n = BE16(r + 8), at = strings + uint32_t{BE16(r + 10)};
    // The record's length is in bytes, two for each unit of the wanted name. The offset is a sum
    // of two 16-bit values held in 32 bits, so it cannot wrap before the range check.
    if (n != want.size() * 2 || !rw::FitsIn(at, n, length)) continue;
    bool same = true;
    // The table stores its text high byte first, so units are compared one by one through BE16
    // rather than as a block of memory.
    for (uint32_t k = 0; same && k < want.size(); ++k) same = BE16(table + at + 2 * k) == want[k];
    if (same) return true;
  }
  return false;
}

// A bounded writer of the outline record: a write past the room is
// refused and remembered, never done.
struct RecordWriter {
  uint8_t* out;
  uint32_t room;
  uint32_t at = 0;
  bool overflow = false;
  void U16(uint16_t v) { Put(&v, 2, 16); }
  void U32(uint32_t v) { Put(&v, 4, 32); }
  // Stores the value low byte first on any host: 0x0082 goes out as 82 00. After one refusal later
  // writes are refused too, so a smaller value cannot slip in behind a gap.
  void Put(const void* v, uint32_t n, int bits) {
    if (overflow || !rw::FitsIn(at, n, room)) {
      overflow = true;
      return;
    }
    uint32_t value = bits == 16 ? *static_cast<const uint16_t*>(v) : *static_cast<const uint32_t*>(v);
    for (uint32_t k = 0; k < n; ++k) out[at + k] = static_cast<uint8_t>(value >> (8 * k));
    at += n;
  }
  // Fills a field that was written earlier as zero and leaves the write position alone.
  void PatchU16(uint32_t where, uint16_t v) {
    if (!overflow && rw::FitsIn(where, 2, room)) {
      out[where] = static_cast<uint8_t>(v);
      out[where + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  void PatchU32(uint32_t where, uint32_t v) {
    if (!overflow && rw::FitsIn(where, 4, room)) {
      for (int k = 0; k < 4; ++k) out[where + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  }
};

}  // namespace

GTTFontFileNT::GTTFontFileNT(GMutex* lock) : GTTFontFileImp(lock) {}

RWCollectable* GTTFontFileNT::Clone() const {
  auto* copy = new GTTFontFileNT;
  copy->CopyStateFrom(*this);
  return copy;
}

bool GTTFontFileNT::IsKindOf(RWClassID id) const { return id == kClassId || GTTFontFileImp::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GTTFontFileNT, GTTFontFileImp)

template <class Ar>
void GTTFontFileNT::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

bool GTTFontFileNT::FindFaceInCollection(FONTOBJ* font, const uint8_t* image, uint32_t size,
                                         uint32_t* offset) {
  *offset = 0;
  if (!image || size < 12) return false;
  // A plain file has its one face at offset 0, which is already set.
  if (BE32(image) != Tag("ttcf")) return true;
  std::vector<uint32_t> directories;
  if (!GTTFaceDirectories(image, size, &directories)) return false;
  const std::u16string want = FaceNameOf(font);
  if (want.empty()) return true;
  // The first member with the wanted name wins; a member without a readable name table is passed
  // over.
  for (uint32_t directory : directories) {
    uint32_t at = 0, length = 0;
    if (!GTTFindTable(image, size, directory, Tag("name"), &at, &length)) continue;
    if (HasFullName(image + at, length, want)) {
      *offset = directory;
      return true;
    }
  }
  return true;
}

bool GTTFontFileNT::Table(GTTFontId font, uint32_t tag, const uint8_t** start, uint32_t* length) {
  *start = nullptr;
  *length = 0;
  // The record is used as it stands: nothing here creates it or refreshes its view.
  const TextFontRecord* record = FindTextFontRecord(Engine(font));
  if (!record || !record->fileView) return false;
  // Tag 0 stands for the bytes from the face's directory to the end of the file: a face at 400 in
  // a file of 1000 bytes gives a length of 600.
  if (tag == 0) {
    if (record->faceOffset > record->fileSize) return false;
    *start = record->fileView + record->faceOffset;
    *length = record->fileSize - record->faceOffset;
    return true;
  }
  // The offset found counts from the start of the file, not of the face, so it is added to
  // fileView alone.
  uint32_t at = 0;
  if (!GTTFindTable(record->fileView, record->fileSize, record->faceOffset, tag, &at, length)) return false;
  *start = record->fileView + at;
  return true;
}

// The result points into the engine's view and is no copy, so it must not be kept past the next
// refresh of the record.
const uint8_t* GTTFontFileNT::Locate(GTTFontId font, uint32_t tag, uint32_t offset, uint32_t count) {
  const uint8_t* start = nullptr;
  uint32_t length = 0;
  if (!Table(font, tag, &start, &length) || !rw::FitsIn(offset, count, length)) return nullptr;
  return start + offset;
}

int32_t GTTFontFileNT::Read(GTTFontId font, uint32_t tag, uint32_t offset, uint8_t* destination,
                            uint32_t count) {
  const uint8_t* start = nullptr;
  uint32_t length = 0;
  if (!Table(font, tag, &start, &length)) return -1;
  // No count and no offset: the whole table.
  if (count == 0 && offset == 0) count = length;
  // The return type is signed with -1 for failure, so a count above INT32_MAX is refused. A count
  // of 0 at an offset other than 0 copies nothing and returns 0.
  if (!destination || !rw::FitsIn(offset, count, length) || count > INT32_MAX) return -1;
  std::memcpy(destination, start + offset, count);
  return static_cast<int32_t>(count);
}

// The length has to equal the table's real length, as GetTableLength gives it. On a mismatch, an
// absent table or length 0 the caller still receives a buffer object, an empty one, along with the
// result 0.
uint32_t GTTFontFileNT::ReadWholeTable(GTTFontId font, uint32_t tag, GByteBuffer** out, uint32_t length) {
  *out = nullptr;
  const uint8_t* start = nullptr;
  uint32_t have = 0;
  if (!Table(font, tag, &start, &have) || have != length || length == 0) {
    *out = new GByteBuffer(nullptr, 0, 0);
    return 0;
  }
  *out = new GByteBuffer(const_cast<uint8_t*>(start), length, 0);
  return length;
}

uint32_t GTTFontFileNT::ReadTableRange(GTTFontId font, uint32_t tag, uint32_t offset, uint8_t* destination,
                                       uint32_t length) {
  // Must come before Read, which takes count 0 at offset 0 as a request for the whole table and
  // would write more than the caller has room for.
  if (length == 0) return 0;
  const int32_t n = Read(font, tag, offset, destination, length);
  return n == static_cast<int32_t>(length) ? length : 0;
}

uint32_t GTTFontFileNT::GetTableLength(GTTFontId font, uint32_t tag) {
  const uint8_t* start = nullptr;
  uint32_t length = 0;
  return Table(font, tag, &start, &length) ? length : 0;
}

int32_t GTTFontFileNT::Scale(int32_t value, int32_t em, int32_t upem) {
  if (upem == 0) return 0;
  // Positive values round up: 150 at em 100 and 2048 units per em is (15000 + 2047) / 2048 = 8.
  // The division cuts towards zero, so -150 gives -12953 / 2048 = -6. The 64-bit product keeps
  // large values from overflowing before the clamp.
  const int64_t v = (int64_t{value} * em + upem - 1) / upem;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

int32_t GTTFontFileNT::EmHeight(GTTFontId font) {
  FONTOBJ* fo = Engine(font);
  const IFIMETRICS* ifi = fo ? FONTOBJ_pifi(fo) : nullptr;
  XFORML m{};
  if (!ifi || !FONTOBJ_pxoGetXform(fo)) return 0;
  XFORMOBJ_iGetXform(FONTOBJ_pxoGetXform(fo), &m);
  // The length of the transform's second row is the vertical scale even for rotated text: (0,
  // 0.05) and (0.05, 0) both give 2048 units x 0.05 = 102.4, rounded to 102.
  const KMDouble vertical = KMHypot(RealExact(m.eM21), RealExact(m.eM22));
  const KMDouble em = KMDouble(ifi->fwdUnitsPerEm) * vertical;
  return em.IsFinite() && em < KMDouble(INT32_MAX) ? static_cast<int32_t>(KMLround(em)) : 0;
}

// Gives the position in a and the thickness in b, of the strikeout or the underscore. Both are
// zeroed first, so they are defined even without metrics.
void GTTFontFileNT::Underlined(GTTFontId font, int32_t emHeight, bool strike, int32_t* a, int32_t* b) {
  *a = *b = 0;
  FONTOBJ* fo = Engine(font);
  const IFIMETRICS* ifi = fo ? FONTOBJ_pifi(fo) : nullptr;
  if (!ifi) return;
  const int32_t upem = ifi->fwdUnitsPerEm;
  *a = Scale(strike ? ifi->fwdStrikeoutPosition : ifi->fwdUnderscorePosition, emHeight, upem);
  *b = Scale(strike ? ifi->fwdStrikeoutSize : ifi->fwdUnderscoreSize, emHeight, upem);
}

void GTTFontFileNT::QueryAtHeightFirst(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) {
  Underlined(font, emHeight, false, a, b);
}

void GTTFontFileNT::QueryAtHeightSecond(GTTFontId font, int32_t emHeight, int32_t* a, int32_t* b) {
  Underlined(font, emHeight, true, a, b);
}

// The record is the tag and four bounds (10 bytes), then for each subpath a size, a zero, the
// start point and its line and curve records. The path is read in pieces, and a subpath or a run
// of lines can span several of them, so the state lives outside the loop.
uint32_t GTTFontFileNT::OutlineRecord(FONTOBJ* font, PATHOBJ* path, uint16_t tag, uint8_t* out,
                                      uint32_t room) {
  XFORMOBJ* xo = FONTOBJ_pxoGetXform(font);
  // A 28.4 device point in design units: through the inverse transform,
  // then to whole units, halves up.
  auto design = [xo](POINTFIX p) {
    POINTL in{p.x, p.y}, res{0, 0};
    if (!XFORMOBJ_bApplyXform(xo, 3, 1, &in, &res)) return POINTL{0, 0};
    // Adding 8 before the shift by 4 rounds halves up: 24 (1.5) becomes 2 and -24 becomes -1. The
    // sum is taken in 64 bits so that it cannot overflow.
    auto whole = [](LONG v) { return static_cast<LONG>((int64_t{v} + 8) >> 4); };
    return POINTL{whole(res.x), whole(res.y)};
  };
  RecordWriter w{out, room};
  RECTFX bounds{};
  PATHOBJ_vGetBounds(path, &bounds);
  // Here and in the points y is negated, because device y grows downwards and design y upwards.
  const POINTL first = design(POINTFIX{bounds.xLeft, bounds.yTop});
  const POINTL second = design(POINTFIX{bounds.xRight, bounds.yBottom});
  w.U16(tag);
  w.U16(static_cast<uint16_t>(first.x));
  w.U16(static_cast<uint16_t>(second.x));
  w.U16(static_cast<uint16_t>(-first.y));
  w.U16(static_cast<uint16_t>(-second.y));
  auto point = [&](POINTFIX p) {
    const POINTL d = design(p);
    // Coordinates are 16.16 fixed point with no fraction: 5 units go out as 0x00050000.
    w.U32(static_cast<uint32_t>(d.x) << 16);
    w.U32(static_cast<uint32_t>(-d.y) << 16);
  };
  enum { kNone, kStart, kLine, kBezier, kClosed } last = kNone;
  bool begun = false;
  uint32_t subpath = 0, lineRecord = 0, lineCount = 0;
  PATHOBJ_vEnumStart(path);
  PATHDATA d{};
  BOOL more = TRUE;
  while (more) {
    // The last piece arrives together with a FALSE result, so it is still processed and the loop
    // ends only afterwards.
    more = PATHOBJ_bEnum(path, &d);
    if (!d.pptfx && d.count) break;
    ULONG i = 0;
    const bool begins = (d.flags & PD_BEGINSUBPATH) && !begun && d.count > 0;
    if (begins) {
      subpath = w.at;
      // Room for the subpath's size, known only when the figure closes, then a field that stays
      // zero.
      w.U32(0);
      w.U32(0);
      point(d.pptfx[0]);
      begun = true;
      last = kStart;
      // The first point is the subpath's start and belongs to no line or curve record.
      i = 1;
    }
    if (d.flags & PD_BEZIERS) {
      // Each three points make a record of their own, 4 + 24 = 28 bytes. Points short of a full
      // triple are not written.
      for (; i + 3 <= d.count; i += 3) {
        w.U16(kBezierRecord);
        w.U16(3);
        for (int k = 0; k < 3; ++k) point(d.pptfx[i + k]);
      }
      last = kBezier;
    } else if (i < d.count) {
      const ULONG n = d.count - i;
      // Line pieces that follow each other share one record: after pieces of 3 and 2 points its
      // count is patched from 3 to 5.
      if (last != kLine) {
        lineRecord = w.at;
        lineCount = 0;
        w.U16(kLineRecord);
        w.U16(0);
      }
      for (; i < d.count; ++i) point(d.pptfx[i]);
      lineCount += n;
      w.PatchU16(lineRecord + 2, static_cast<uint16_t>(lineCount));
      last = kLine;
    }
    if (d.flags & PD_CLOSEFIGURE) {
      // The size covers its own field too: a triangle given as a start and two line points has 16
      // + 4 + 16 = 36 bytes.
      if (begun) w.PatchU32(subpath, w.at - subpath);
      begun = false;
      last = kClosed;
    }
  }
  return w.overflow ? 0 : w.at;
}

// Walks the path as OutlineRecord does, without transforming points. A change to what either one
// writes or counts has to be made in both, or records stop fitting.
uint32_t GTTFontFileNT::Estimate(PATHOBJ* path) {
  uint64_t size = 10;
  bool begun = false, first = true;
  enum { kOther, kBezier, kClosed } last = kOther;
  PATHOBJ_vEnumStart(path);
  PATHDATA d{};
  BOOL more = TRUE;
  while (more) {
    more = PATHOBJ_bEnum(path, &d);
    const bool begins = (d.flags & PD_BEGINSUBPATH) && !begun && d.count > 0;
    if (begins) begun = true;
    if (d.flags & PD_BEZIERS) {
      // A new subpath adds 16 bytes, 8 for its head and 8 for its start point, which is then taken
      // out of the points counted as curves.
      size += (begins ? 16 : 0) + uint64_t{28} * ((d.count - (begins ? 1 : 0)) / 3);
      last = kBezier;
    } else {
      if (first || last != kOther) size += 4;
      // The start point is already within count, so a new subpath adds only its 8-byte head. The
      // triangle comes to 10 + 4 + 24 + 8 = 46, and 110 with the spare room.
      size += uint64_t{8} * d.count + (begins ? 8 : 0);
      last = kOther;
    }
    if (d.flags & PD_CLOSEFIGURE) {
      begun = false;
      last = kClosed;
    }
    first = false;
  }
  size += 64;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// Returns the estimated size of the outline record in bytes; 0 means there is no outline to
// render.
uint32_t GTTFontFileNT::RenderGlyphMetrics(const GTTGlyphRequest& request) {
  FONTOBJ* fo = Engine(request.font);
  if (!fo) return 0;
  HGLYPH g = request.glyph;
  PVOID data = nullptr;
  if (FONTOBJ_cGetGlyphs(fo, FO_PATHOBJ, 1, &g, &data) != 1 || !data) return 0;
  PATHOBJ* path = static_cast<GLYPHDATA*>(data)->gdf.ppo;
  if (!path) return 0;
  // Only a path without points has an all-zero bound: a glyph that sits
  // on its baseline (bottom 0) or ends at its origin (right 0) still has
  // an outline.
  RECTFX b{};
  PATHOBJ_vGetBounds(path, &b);
  if (b.xLeft == 0 && b.yTop == 0 && b.xRight == 0 && b.yBottom == 0) return 0;
  return Estimate(path);
}

uint32_t GTTFontFileNT::RenderGlyph(const GTTGlyphRequest& request, GByteBuffer** image) {
  *image = nullptr;
  FONTOBJ* fo = Engine(request.font);
  if (!fo) return 0;
  if (const uint32_t n = GetCachedGlyphImage(request.glyph, image)) return n;
  // A lookup that returns 0 may still have set the pointer, so whatever it left is dropped before
  // a new image is made.
  delete *image;
  *image = nullptr;
  const uint32_t size = RenderGlyphMetrics(request);
  if (size == 0) return 0;
  HGLYPH g = request.glyph;
  PVOID data = nullptr;
  // The path is fetched again because RenderGlyphMetrics hands back only a size.
  FONTOBJ_cGetGlyphs(fo, FO_PATHOBJ, 1, &g, &data);
  PATHOBJ* path = data ? static_cast<GLYPHDATA*>(data)->gdf.ppo : nullptr;
  if (!path) return 0;
  auto* bytes = new (std::nothrow) uint8_t[size]();
  if (!bytes) return 0;
  const uint32_t written = OutlineRecord(fo, path, static_cast<uint16_t>(request.code), bytes, size);
  if (written == 0) {
    RWReportInputError(RWError("[TTFONT] glyph outline larger than its estimate"));
    delete[] bytes;
    return 0;
  }
  *image = new GByteBuffer(bytes, written, 1);
  // The length is that of the bytes written, without the spare room of the estimate.
  return written;
}

// ---- the pool --------------------------------------------------------------

namespace {

class GTTPoolEntryNT : public GTTPoolEntry {
 public:
  GTTPoolEntryNT(GTTFontFileImp* file, GEngineFontKey key) : GTTPoolEntry(file), key_(std::move(key)) {}
  const GEngineFontKey& Key() const { return key_; }

 private:
  GEngineFontKey key_;
};

}  // namespace

GTTFontFile* GTTFontFilePoolNT::FindOrCreate(GTTFontId font) {
  GEngineFontKey key(Engine(font));
  if (!key.Valid()) return nullptr;
  // The lock covers both the search and the adding, so two threads asking for the same face cannot
  // each add a file.
  if (PoolLock()) AcquireOrReport(PoolLock(), kTtflplntSource, __LINE__);
  GTTFontFileImp* file = nullptr;
  for (GTTPoolEntry* e : Entries()) {
    // The cast relies on this pool holding only entries of this type, the type FindOrCreate adds.
    if (static_cast<GTTPoolEntryNT*>(e)->Key() == key) {
      file = e->GetFile();
      break;
    }
  }
  GTTFontFile* handle = nullptr;
  if (!file) {
    GOSFactory* factory = GetOSFactory();
    auto* made = new (std::nothrow) GTTFontFileNT(factory ? factory->NewLockObject() : nullptr);
    if (made) {
      made->SetFileId(NextFileId());
      // The key is moved into the entry and must not be read after this.
      AddEntry(new GTTPoolEntryNT(made, std::move(key)));
      file = made;
    }
  }
  if (file) handle = MakeHandle(file);
  if (PoolLock()) ReleaseOrReport(PoolLock(), kTtflplntSource, __LINE__);
  return handle;
}

uint32_t GTTFontFilePoolNT::GetEntryCount() {
  if (PoolLock()) AcquireOrReport(PoolLock(), kTtflplntSource, __LINE__);
  const auto n = static_cast<uint32_t>(Entries().size());
  if (PoolLock()) ReleaseOrReport(PoolLock(), kTtflplntSource, __LINE__);
  return n;
}
