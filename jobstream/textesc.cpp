/*
 * Holds the x and y steps of a run of characters, each direction an optional array of 16-bit
 * advances. A GAdvanceArray may borrow its numbers and copies them on the first write;
 * GTextEscapements owns up to two such arrays and a character count. The angle constructor turns
 * advances along the baseline into x and y steps, the setters change single steps, and
 * StoredFields handles count, x and y in that order. Failed allocations in the array class come
 * back as null or false, so callers test for them.
 */
#include "jobstream/textesc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "rw/kmreal.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GTextEscapements, GTextEscapements::kClassId, "GTextEscapements")

// -------------------------------------------------------------- GAdvanceArray

GAdvanceArray::~GAdvanceArray() {
  if (owned_) delete[] storage_;
}

GAdvanceArray* GAdvanceArray::NewZeroed(uint32_t count) {
  auto* array = new (std::nothrow) GAdvanceArray;
  if (!array) return nullptr;
  array->owned_ = 1;
  // A count of 0 gives a valid empty array without a block; null is kept for lack of memory.
  if (count == 0) return array;
  array->storage_ = new (std::nothrow) int16_t[count]();
  if (!array->storage_) {
    delete array;
    return nullptr;
  }
  array->data_ = array->storage_;
  array->count_ = count;
  return array;
}

// The copy owns its numbers even when this array only borrows them; null when there is no memory.
GAdvanceArray* GAdvanceArray::Copy() const {
  GAdvanceArray* copy = NewZeroed(count_);
  if (copy && count_) std::copy(data_, data_ + count_, copy->storage_);
  return copy;
}

bool GAdvanceArray::MakeOwned() {
  if (owned_) return true;
  if (count_ == 0) {
    owned_ = 1;
    data_ = nullptr;
    return true;
  }
  // The members change only after the block is allocated and filled, so on failure the array still
  // reads its borrowed numbers.
  int16_t* block = new (std::nothrow) int16_t[count_];
  if (!block) return false;
  std::copy(data_, data_ + count_, block);
  storage_ = block;
  data_ = block;
  owned_ = 1;
  return true;
}

// Null means either no elements or no memory for the private copy.
int16_t* GAdvanceArray::MutableData() {
  if (count_ == 0 || !MakeOwned()) return nullptr;
  return storage_;
}

bool GAdvanceArray::Set(uint32_t index, int16_t value) {
  if (index >= count_) return false;
  int16_t* values = MutableData();
  if (!values) return false;
  values[index] = value;
  return true;
}

// Clamps instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
int16_t SaturateAdvance(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// ----------------------------------------------------------- GTextEscapements

GTextEscapements::GTextEscapements(GAdvanceArray* x, GAdvanceArray* y, uint32_t count)
    : x_(x), y_(y), count_(static_cast<uint16_t>(std::min(count, kMaxCount))) {}

namespace {

// Negated in place; -32768 becomes 32767 rather than itself.
void Negate(GAdvanceArray& array) {
  int16_t* values = array.MutableData();
  if (!values) return;
  for (uint32_t i = 0; i < array.GetCount(); ++i) values[i] = SaturateAdvance(-int64_t(values[i]));
}

}  // namespace

// Takes ownership of the advances at once, so each return below either keeps them in a member or
// frees them.
GTextEscapements::GTextEscapements(const GAngle& angle, GAdvanceArray* advances) {
  std::unique_ptr<GAdvanceArray> along(advances);
  if (!along) return;
  count_ = static_cast<uint16_t>(std::min(along->GetCount(), kMaxCount));
  const float degrees = angle.Degrees();
  // Compared off the pattern (kmreal.h): the kernel-mode library asks no
  // float unit.
  const uint32_t bits = std::bit_cast<uint32_t>(degrees);
  if (RealIsZero(degrees)) {
    x_ = std::move(along);
    return;
  }
  // Quarter turns need no rounding. The signs follow the general case, cosine for x and minus sine
  // for y: an advance of 10 becomes y -10 at 90 degrees, x -10 at 180 and y +10 at 270.
  if (bits == std::bit_cast<uint32_t>(90.0f) || bits == std::bit_cast<uint32_t>(180.0f)) {
    Negate(*along);
    (bits == std::bit_cast<uint32_t>(90.0f) ? y_ : x_) = std::move(along);
    return;
  }
  if (bits == std::bit_cast<uint32_t>(270.0f)) {
    y_ = std::move(along);
    return;
  }
  // Positions along the turned baseline, rounded once each, so that the
  // steps add up to the rounded end of the run.
  // The steps in integer-computed doubles (kmdouble.h): the same in both
  // libraries, without the float unit.
  const KMDouble c = KMDouble::FromBits(std::bit_cast<uint64_t>(angle.Cos()));
  const KMDouble s = KMDouble::FromBits(std::bit_cast<uint64_t>(angle.Sin()));
  std::unique_ptr<GAdvanceArray> across(GAdvanceArray::NewZeroed(along->GetCount()));
  // An empty run takes the fallback below too, as MutableData answers null for it.
  int16_t* xs = along->MutableData();
  int16_t* ys = across ? across->MutableData() : nullptr;
  if (!xs || !ys) {
    // Without room for the steps the run keeps its baseline advances.
    x_ = std::move(along);
    return;
  }
  int64_t sum = 0;
  int64_t lastX = 0;
  int64_t lastY = 0;
  // Each step is the difference of two rounded positions, so rounding errors do not pile up: at 45
  // degrees advances 5, 5, 5 give positions 4, 7, 11 and x steps 4, 3, 4, while rounding each step
  // alone would end at 12. The sum must take xs[i] before the same slot is overwritten with its x
  // step.
  for (uint32_t i = 0; i < along->GetCount(); ++i) {
    sum += xs[i];
    const KMDouble g = sum;
    const int64_t px = KMTruncToInt64(g * c + 0.5);
    const int64_t py = KMTruncToInt64(-(g * s + 0.5));
    xs[i] = SaturateAdvance(px - lastX);
    ys[i] = SaturateAdvance(py - lastY);
    lastX = px;
    lastY = py;
  }
  x_ = std::move(along);
  y_ = std::move(across);
}

// Copies the arrays rather than sharing them, so a later setter on one object does not show in the
// other.
GTextEscapements::GTextEscapements(const GTextEscapements& other)
    : MPersistentObject(other),
      x_(other.x_ ? other.x_->Copy() : nullptr),
      y_(other.y_ ? other.y_->Copy() : nullptr),
      count_(other.count_) {}

GTextEscapements::~GTextEscapements() = default;

bool GTextEscapements::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GTextEscapements::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !MPersistentObject::IsEqualTo(other)) return false;
  const auto* theirs = static_cast<const GTextEscapements*>(other);
  if (count_ != theirs->count_ || HasXAdvances() != theirs->HasXAdvances() ||
      HasYAdvances() != theirs->HasYAdvances()) {
    return false;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    if (GetXAdvance(i) != theirs->GetXAdvance(i) || GetYAdvance(i) != theirs->GetYAdvance(i)) {
      return false;
    }
  }
  return true;
}

void GTextEscapements::SetAdvance(std::unique_ptr<GAdvanceArray>& array, uint32_t count,
                                  uint32_t index, int16_t value) {
  if (!array) {
    // A zero in an absent direction allocates nothing; the first other value makes a whole zeroed
    // array, and the remaining characters keep step 0.
    if (value == 0) return;
    array.reset(GAdvanceArray::NewZeroed(count));
    if (!array) return;
  }
  if (index < count) array->Set(index, value);
}

void GTextEscapements::SetXAdvance(uint32_t index, int16_t value) { SetAdvance(x_, count_, index, value); }
void GTextEscapements::SetYAdvance(uint32_t index, int16_t value) { SetAdvance(y_, count_, index, value); }

ZK_DEFINE_STORED_FIELDS(GTextEscapements, MPersistentObject)

// Each direction: a presence flag and, when present, one step a character.
// Steps beyond a shorter array are written as 0.
template <class Ar>
void GTextEscapements::StoreDirection(Ar& ar, std::unique_ptr<GAdvanceArray>& array) {
  if constexpr (Ar::kReading) {
    int32_t present = 0;
    if (!ar(present)) return;
    if (present == 0) {
      array.reset();
      return;
    }
    // The count comes from the stream, so its 2 bytes a step are checked before any step is read:
    // 500 characters need 1000 bytes.
    if (!ar.Fits(uint64_t(count_) * 2)) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    std::vector<int16_t> read;
    for (uint32_t i = 0; i < count_; ++i) {
      int16_t step = 0;
      if (!ar(step)) return;
      read.push_back(step);
    }
    std::unique_ptr<GAdvanceArray> made(GAdvanceArray::NewZeroed(count_));
    if (!made) {
      ar.Refuse(RWMSG_STREAM);
      return;
    }
    std::copy(read.begin(), read.end(), made->MutableData());
    array = std::move(made);
  } else {
    int32_t present = array ? 1 : 0;
    ar(present);
    if (!array) return;
    for (uint32_t i = 0; i < count_; ++i) {
      int16_t step = array->Get(i);
      ar(step);
    }
  }
}

template <class Ar>
void GTextEscapements::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    // Read whole into a scratch object, so that a short record leaves this
    // one as it was.
    GTextEscapements read;
    // The count comes first because StoreDirection reads that many steps for x and again for y.
    if (!ar(read.count_)) return;
    read.StoreDirection(ar, read.x_);
    if (!ar.Ok()) return;
    read.StoreDirection(ar, read.y_);
    if (!ar.Ok()) return;
    count_ = read.count_;
    x_ = std::move(read.x_);
    y_ = std::move(read.y_);
  } else {
    ar(count_);
    StoreDirection(ar, x_);
    StoreDirection(ar, y_);
  }
}
