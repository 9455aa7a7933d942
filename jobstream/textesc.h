// Per-character advances of a run of text. GAdvanceArray holds signed 16-bit
// advances, owned or borrowed from the caller; GTextEscapements carries the
// x and y steps of a run, already turned for the run's escapement angle, as
// the text-string graphic hands them to the back ends.
#pragma once

#include <cstdint>
#include <memory>

#include "jobstream/geom.h"
#include "persist/fields.h"
#include "persist/pobject.h"

// Advances in device units. A borrowed array is copied into a block of its
// own before anything is written to it.
class GAdvanceArray {
 public:
  GAdvanceArray() = default;
  // Borrows the caller's values, which must outlive the array (or until a
  // write or MakeOwned).
  GAdvanceArray(const int16_t* values, uint32_t count) : data_(values), count_(values ? count : 0) {}
  GAdvanceArray(const GAdvanceArray&) = delete;
  GAdvanceArray& operator=(const GAdvanceArray&) = delete;
  ~GAdvanceArray();

  // count zeros, owned; null when the block cannot be had.
  static GAdvanceArray* NewZeroed(uint32_t count);
  // An owned copy; null when the block cannot be had.
  GAdvanceArray* Copy() const;

  // Copies borrowed values into an owned block; false (still borrowed) when
  // the block cannot be had.
  bool MakeOwned();
  bool IsOwned() const { return owned_ != 0; }
  uint32_t GetCount() const { return count_; }
  // The values; null when empty.
  const int16_t* GetData() const { return count_ ? data_ : nullptr; }
  // 0 beyond the values.
  int16_t Get(uint32_t index) const { return index < count_ ? data_[index] : 0; }
  // Stores value at index (copying borrowed values first); false for an
  // index beyond the values or when the copy cannot be made.
  bool Set(uint32_t index, int16_t value);
  // The values for writing, owned first; null when empty or when the copy
  // cannot be made.
  int16_t* MutableData();

 private:
  int32_t owned_ = 0;
  int16_t* storage_ = nullptr;  // the owned block
  const int16_t* data_ = nullptr;
  uint32_t count_ = 0;
};

// A 32-bit sum or step narrowed to an advance: held at the 16-bit limits
// rather than wrapped.
int16_t SaturateAdvance(int64_t value);

class GTextEscapements : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GTextEscapements)

 public:
  static constexpr RWClassID kClassId = 803;
  static constexpr uint32_t kVersion = 1;
  // Runs are counted in 16 bits.
  static constexpr uint32_t kMaxCount = 0xFFFF;

  GTextEscapements() = default;
  // Takes both arrays over (either may be null: all steps 0 that way).
  // A count above kMaxCount is held at it.
  GTextEscapements(GAdvanceArray* x, GAdvanceArray* y, uint32_t count);
  // Turns advances along the baseline into steps for the escapement angle,
  // taking the array over; the count is the array's.
  GTextEscapements(const GAngle& angle, GAdvanceArray* advances);
  // Copies both arrays.
  GTextEscapements(const GTextEscapements& other);
  GTextEscapements& operator=(const GTextEscapements&) = delete;
  ~GTextEscapements() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same count; per direction both absent, or both present with the same
  // steps.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // A value of 0 where there is no array changes nothing; any other value
  // first makes an array of count zeros. Indices at or beyond the count are
  // ignored.
  void SetXAdvance(uint32_t index, int16_t value);
  void SetYAdvance(uint32_t index, int16_t value);
  // 0 without an array and beyond its values.
  int16_t GetXAdvance(uint32_t index) const { return x_ ? x_->Get(index) : 0; }
  int16_t GetYAdvance(uint32_t index) const { return y_ ? y_->Get(index) : 0; }
  uint16_t GetCount() const { return count_; }
  // The steps; null when the array is absent or empty.
  const int16_t* GetXAdvances() const { return x_ ? x_->GetData() : nullptr; }
  const int16_t* GetYAdvances() const { return y_ ? y_->GetData() : nullptr; }
  bool HasXAdvances() const { return x_ != nullptr; }
  bool HasYAdvances() const { return y_ != nullptr; }

 private:
  static void SetAdvance(std::unique_ptr<GAdvanceArray>& array, uint32_t count, uint32_t index,
                         int16_t value);
  template <class Ar>
  void StoreDirection(Ar& ar, std::unique_ptr<GAdvanceArray>& array);

  std::unique_ptr<GAdvanceArray> x_;
  std::unique_ptr<GAdvanceArray> y_;
  uint16_t count_ = 0;
};
