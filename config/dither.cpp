/*
 * Holds a matrix of byte cells, gives bounded reads of those cells, searches a list for a matrix
 * by resolution and keys, and saves and restores the whole. The value constructors and the restore
 * set size and cells together, so the vector holds width times height bytes and row r begins at r
 * times width; the row and cell readers index by that rule. A caller first picks a matrix with
 * SelectDitherMatrix and then reads its cells. The restore takes in size and cells as one unit,
 * then the later fields as far as the stored version has them.
 */
#include "config/dither.h"

#include <algorithm>
#include <cstring>

#include "persist/countptr.h"
#include "persist/prestore.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GDitherMatrix, GDitherMatrix::kClassId, "GDitherMatrix")

namespace {

// Callers pass sizes already cut to a byte, so this makes at most 255 x 255 = 65025 cells. When
// cells is not null it must point to at least width x height readable bytes.
std::vector<uint8_t> CellsOf(uint32_t width, uint32_t height, const uint8_t* cells) {
  const size_t n = size_t(width) * height;
  return cells ? std::vector<uint8_t>(cells, cells + n) : std::vector<uint8_t>(n, 0);
}

// Zero is a wildcard on either side: candidate 0 matches asked 7, and asked 0 matches candidate 7,
// but 3 and 7 do not match.
bool KeyMatches(uint32_t candidate, uint32_t asked) {
  return candidate == asked || candidate == 0 || asked == 0;
}

}  // namespace

// The same mask is applied to the members and to the cell count, which keeps the two in step. A
// width of 300 is kept as 44, and 256 becomes 0 and gives no cells.
GDitherMatrix::GDitherMatrix(uint32_t width, uint32_t height, const uint8_t* cells,
                             uint16_t resolution, uint32_t key)
    : MPersistentObject(key),
      width_(static_cast<int16_t>(width & 0xFF)),
      height_(static_cast<int16_t>(height & 0xFF)),
      cells_(CellsOf(width & 0xFF, height & 0xFF, cells)),
      xResolution_(resolution),
      yResolution_(resolution) {}

// Key C is kept at its full 16 bits, unlike A and B, so that kUniversal (-1) survives.
GDitherMatrix::GDitherMatrix(uint32_t width, uint32_t height, const uint8_t* cells,
                             uint16_t xResolution, uint16_t yResolution, uint32_t keyA,
                             uint32_t keyB, int16_t keyC, uint32_t key)
    : MPersistentObject(key),
      width_(static_cast<int16_t>(width & 0xFF)),
      height_(static_cast<int16_t>(height & 0xFF)),
      cells_(CellsOf(width & 0xFF, height & 0xFF, cells)),
      xResolution_(xResolution),
      yResolution_(yResolution),
      keyA_(static_cast<uint16_t>(keyA & 0xFF)),
      keyB_(static_cast<uint16_t>(keyB & 0xFF)),
      keyC_(keyC) {}

GDitherMatrix::GDitherMatrix(const GDitherMatrix& other)
    : MPersistentObject(),
      width_(other.width_),
      height_(other.height_),
      cells_(other.cells_),
      xResolution_(other.xResolution_),
      yResolution_(other.yResolution_),
      keyA_(other.keyA_),
      keyB_(other.keyB_),
      keyC_(other.keyC_),
      extraValue_(other.extraValue_) {}

GDitherMatrix& GDitherMatrix::operator=(const GDitherMatrix& other) {
  if (this == &other) return *this;
  width_ = other.width_;
  height_ = other.height_;
  cells_ = other.cells_;
  xResolution_ = other.xResolution_;
  yResolution_ = other.yResolution_;
  keyA_ = other.keyA_;
  keyB_ = other.keyB_;
  keyC_ = other.keyC_;
  extraValue_ = other.extraValue_;
  return *this;
}

GDitherMatrix::~GDitherMatrix() = default;

bool GDitherMatrix::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GDitherMatrix::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The cast of a null pointer gives null, so a null other ends in false before other->ClassId()
  // is reached. Comparing class ids as well keeps an object of a derived class from equalling a
  // plain matrix.
  const auto* m = dynamic_cast<const GDitherMatrix*>(other);
  return m && ClassId() == other->ClassId() && width_ == m->width_ && height_ == m->height_ &&
         xResolution_ == m->xResolution_ && yResolution_ == m->yResolution_ &&
         keyA_ == m->keyA_ && keyB_ == m->keyB_ && keyC_ == m->keyC_ &&
         extraValue_ == m->extraValue_ && cells_ == m->cells_ &&
         MPersistentObject::IsEqualTo(other);
}

// ---------------------------------------------------------------------- cells

uint8_t GDitherMatrix::GetCell(uint8_t row, uint8_t column) const {
  // An empty matrix has height 0, so this also turns away every row there. In a matrix 8 wide, row
  // 2 and column 3 give index 2 x 8 + 3 = 19.
  if (row >= height_ || column >= width_) return 0;
  return cells_[size_t(row) * uint32_t(width_) + column];
}

uint32_t GDitherMatrix::CopyRotatedRow(uint8_t* destination, uint32_t size, uint8_t column,
                                       uint8_t row) const {
  // The width test protects the modulo below from dividing by zero.
  if (!destination || row >= height_ || width_ <= 0) return 0;
  const uint32_t width = uint32_t(width_);
  const uint8_t* start = cells_.data() + size_t(row) * width;
  // With width 8 and column 10, first is 2. A size of 8 copies cells 2..7 and then 0..1; a size of
  // 5 copies cells 2..6 and the second copy has length 0.
  const uint32_t first = column % width;
  const uint32_t n = std::min(size, width);
  // Cells first..width-1, then 0..first-1, cut to the destination.
  const uint32_t head = std::min(n, width - first);
  std::memcpy(destination, start + first, head);
  std::memcpy(destination + head, start, n - head);
  return n;
}

uint32_t GDitherMatrix::CopyCells(uint8_t* destination, uint32_t size, uint8_t a,
                                  uint8_t b) const {
  if (!destination) return 0;
  // The result is a run of cells from the start, not a rectangle: a = 4 and b = 4 on a matrix 8
  // wide give 16 cells, its first two rows.
  const uint32_t n = std::min({uint32_t(a) * b, uint32_t(cells_.size()), size});
  if (n) std::memcpy(destination, cells_.data(), n);
  return n;
}

// ------------------------------------------------------------------ selection

bool DithersFinely(const GDitherMatrix* matrix) {
  // The product alone counts, so 16 x 4 passes just as 8 x 8 does. A null matrix gives false.
  return matrix && int32_t{matrix->GetWidth()} * matrix->GetHeight() >= 64;
}

GDitherMatrix* SelectDitherMatrix(uint16_t xResolution, uint16_t yResolution, uint8_t keyA,
                                  uint8_t keyB, int16_t keyC, const GCountedPtrVector& candidates,
                                  int32_t start, bool universal) {
  // Passing the position of an earlier match continues the search behind it: start 2 begins at 3.
  // Every negative start begins at 0.
  const uint32_t first = start < 0 ? 0 : uint32_t(start) + 1;
  for (uint32_t i = first; i < candidates.Count(); ++i) {
    MPersistentObject* object = candidates.TargetAt(i);
    // The kind check must come before the static_cast, because the list can hold other objects.
    if (!object || !object->IsKindOf(GDitherMatrix::kClassId)) continue;
    auto* m = static_cast<GDitherMatrix*>(object);
    if (m->GetXResolution() != xResolution || m->GetYResolution() != yResolution) continue;
    if (!KeyMatches(m->GetKeyA(), keyA) || !KeyMatches(m->GetKeyB(), keyB)) continue;
    // The universal search ignores the asked key C. Otherwise both sides are cast alike, so equal
    // negative keys still compare equal.
    const bool cMatches = universal ? m->GetKeyC() == GDitherMatrix::kUniversal
                                    : KeyMatches(uint16_t(m->GetKeyC()), uint16_t(keyC));
    // List order decides: an earlier candidate that matches through a 0 key wins over a later
    // exact one.
    if (cMatches) return m;
  }
  return nullptr;
}

// ---------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GDitherMatrix, MPersistentObject)

// Version 1 holds the size, cells and one resolution; 2 adds the extra
// value; 3 the y resolution and the keys. Later versions read as 3.
template <class Ar>
void GDitherMatrix::StoredFields(Ar& ar) {
  uint32_t version = 0;
  if (!ar.VersionWord(kVersion, version) || version == 0) return;
  // The size goes through locals so that a failed read or a refused size leaves the members
  // untouched.
  int16_t width = width_;
  int16_t height = height_;
  if (!ar(width, height)) return;
  if constexpr (Ar::kReading) {
    // 1..255 each; 0 x 0 is the empty matrix a default one saves.
    const bool empty = width == 0 && height == 0;
    // This must precede the allocation: a negative size cast to size_t would become a huge count.
    if (!empty && (width < 1 || width > 255 || height < 1 || height > 255)) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    // The cells are read completely before size and cells are replaced, so a short read cannot
    // leave a size that disagrees with the vector.
    std::vector<uint8_t> cells(size_t(width) * size_t(height));
    if (!ar.Bytes(cells.data(), cells.size())) return;
    width_ = width;
    height_ = height;
    cells_.swap(cells);
  } else {
    ar.Bytes(cells_.data(), cells_.size());
  }
  if (!ar(xResolution_)) return;
  // Version 1 has a single resolution, which serves both axes; from version 3 on, the y value read
  // below replaces this one.
  if constexpr (Ar::kReading) yResolution_ = xResolution_;
  if (version < 2) return;
  int32_t extra = static_cast<int32_t>(extraValue_);
  if (!ar.Int(extra)) return;
  if constexpr (Ar::kReading) extraValue_ = static_cast<uint32_t>(extra);
  if (version < 3) return;
  uint16_t a = keyA_, b = keyB_;
  if (!ar(yResolution_, a, b, keyC_)) return;
  // The getters answer bytes, so the restored keys are cut to their low byte as in the
  // constructor: 0x0105 becomes 5.
  if constexpr (Ar::kReading) {
    keyA_ = a & 0xFF;
    keyB_ = b & 0xFF;
  }
}
