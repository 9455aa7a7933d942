/*
 * Implements the three stroke attributes as a small hierarchy in which ApplyTo lets each class
 * pick its own handler on the peripheral. Equality runs up the chain: the base rule compares class
 * id, key, width and paint, and a derived rule adds its own condition. The paint is shared between
 * copies through a counted reference, while a dash array has one owner and is duplicated. A dashed
 * pen keeps its count at 0 whenever it has no array, and comparing and writing depend on that.
 */
#include "jobstream/pen.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "jobstream/brush.h"
#include "config/periph.h"

RW_DEFINE_COLLECTABLE(GPen, GPen::kClassId, "GPen")
RW_DEFINE_COLLECTABLE(GNoPen, GNoPen::kClassId, "GNoPen")
RW_DEFINE_COLLECTABLE(GDashedPen, GDashedPen::kClassId, "GDashedPen")

// ----------------------------------------------------------------------- GPen

int16_t GPen::ClampWidth(int32_t width) {
  // Saturates: 40000 becomes 32767 and -40000 becomes -32768, where a plain cast would turn 40000
  // into -25536.
  return static_cast<int16_t>(std::clamp<int32_t>(width, INT16_MIN, INT16_MAX));
}

GPen::GPen(int32_t width, GPaint* paint, uint32_t key)
    : GKeyedAttribute(key), width_(ClampWidth(width)), paint_(paint) {}

GPen::~GPen() = default;

bool GPen::IsKindOf(RWClassID id) const { return id == kClassId || GKeyedAttribute::IsKindOf(id); }

bool GPen::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The exact class is compared, not the kind, so a GPen and a GDashedPen with the same width
  // differ; this is also what makes the cast below valid.
  if (!other || other->ClassId() != ClassId() || !GKeyedAttribute::IsEqualTo(other)) return false;
  const auto* pen = static_cast<const GPen*>(other);
  if (width_ != pen->width_) return false;
  const GPaint* mine = GetPaint();
  const GPaint* theirs = pen->GetPaint();
  // With at least one side null, the pointers are equal only if both are null.
  if (!mine || !theirs) return mine == theirs;
  return mine->IsEqualTo(theirs);
}

uint16_t GPen::ApplyTo(GPeripheral* peripheral) { return peripheral->HandlePen(this); }

void GPen::SetPaint(GPaint* paint) {
  if (paint != paint_.Get()) paint_.Reset(paint);
}

ZK_DEFINE_STORED_FIELDS(GPen, GKeyedAttribute)

template <class Ar>
void GPen::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if (!ar(width_)) return;
  StorePaint(ar, paint_);
}

// --------------------------------------------------------------------- GNoPen

GNoPen::~GNoPen() = default;

bool GNoPen::IsKindOf(RWClassID id) const { return id == kClassId || GPen::IsKindOf(id); }

bool GNoPen::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return !GetPaint() && GPen::IsEqualTo(other);
}

uint16_t GNoPen::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleNoPen(this); }

ZK_DEFINE_STORED_FIELDS(GNoPen, GPen)

// The version is read and not compared: nothing of this class follows it.
template <class Ar>
void GNoPen::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}

// ----------------------------------------------------------------- GDashedPen

GDashedPen::GDashedPen(uint16_t* dashes, uint32_t count, int32_t width, GPaint* paint,
                       int16_t offset, uint32_t key)
    : GPen(width, paint, key), dashes_(dashes), count_(dashes ? count : 0), offset_(offset) {}

namespace {
// An absent or empty pattern answers null, so that the callers can derive the count from the
// result.
std::unique_ptr<uint16_t[]> CopyDashes(const uint16_t* dashes, uint32_t count) {
  if (!dashes || count == 0) return nullptr;
  std::unique_ptr<uint16_t[]> copy(new uint16_t[count]);
  std::memcpy(copy.get(), dashes, size_t(count) * sizeof(uint16_t));
  return copy;
}
}  // namespace

// dashes_ is declared before count_ and so is initialized first; count_ may therefore test the
// finished copy.
GDashedPen::GDashedPen(const GDashedPen& other)
    : GPen(other),
      dashes_(CopyDashes(other.dashes_.get(), other.count_)),
      count_(dashes_ ? other.count_ : 0),
      offset_(other.offset_) {}

GDashedPen& GDashedPen::operator=(const GDashedPen& other) {
  if (this == &other) return *this;
  GPen::operator=(other);
  dashes_ = CopyDashes(other.dashes_.get(), other.count_);
  count_ = dashes_ ? other.count_ : 0;
  offset_ = other.offset_;
  return *this;
}

GDashedPen::~GDashedPen() = default;

bool GDashedPen::IsKindOf(RWClassID id) const { return id == kClassId || GPen::IsKindOf(id); }

bool GDashedPen::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!GPen::IsEqualTo(other)) return false;
  // GPen::IsEqualTo has already established the same class id, so the cast holds.
  const auto* pen = static_cast<const GDashedPen*>(other);
  if (count_ != pen->count_ || offset_ != pen->offset_) return false;
  return count_ == 0 ||
         std::memcmp(dashes_.get(), pen->dashes_.get(), size_t(count_) * sizeof(uint16_t)) == 0;
}

uint16_t GDashedPen::ApplyTo(GPeripheral* peripheral) { return peripheral->HandleDashedPen(this); }

ZK_DEFINE_STORED_FIELDS(GDashedPen, GPen)

template <class Ar>
void GDashedPen::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Read into locals so that a refused or cut-off stream leaves the pen's dashes, count and offset
  // as they were; they change together only after the last length has arrived.
  int16_t offset = offset_;
  uint32_t count = count_;
  if (!ar(offset, count)) return;
  if constexpr (Ar::kReading) {
    // Two bytes a length at least: a count beyond the data is refused
    // before anything is allocated.
    if (!ar.Fits(uint64_t(count) * 2)) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    // Where the stream cannot tell, the lengths are read while data lasts.
    std::vector<uint16_t> read;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t length = 0;
      if (!ar(length)) return;
      read.push_back(length);
    }
    dashes_.reset(count ? new uint16_t[count] : nullptr);
    std::copy(read.begin(), read.end(), dashes_.get());
    count_ = count;
    offset_ = offset;
  } else {
    // Writes exactly count_ lengths, the number stored just before them.
    for (uint32_t i = 0; i < count_; ++i) ar(dashes_[i]);
  }
}
