// GAttribute: a setting. A persistable object identified by its key, with a
// pending flag that says whether it still has to be applied to the
// peripheral. ApplyTo is the second half of a double dispatch: each concrete
// attribute calls the one peripheral handler that fits its class.
//
// GKeyedAttribute: the abstract base of the graphic and colour attributes;
// two of them are equal when their keys are, whatever they hold.
#pragma once

#include <cstdint>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/dyncast.h"

class GPeripheral;

class GAttribute : public MPersistentObject {
 public:
  // Kind id only: no factory entry, never stored by itself.
  static constexpr RWClassID kKindId = 753;

  GAttribute() = default;
  explicit GAttribute(uint32_t key) : MPersistentObject(key) {}
  GAttribute(const GAttribute& other) = default;
  GAttribute& operator=(const GAttribute& other) = default;
  ~GAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  GCompositeIterator* CreateIterator() override;

  // When other differs from this attribute (IsNotEqualTo), takes its key,
  // serial and pending flag; values of derived classes are not copied.
  virtual void MergeFrom(GAttribute* other);
  // Hands the attribute to the peripheral's handler for its class; the
  // handler's code, 0 for success.
  virtual uint16_t ApplyTo(GPeripheral* peripheral) = 0;

  bool IsPending() const { return pending_ != 0; }
  int32_t GetPending() const { return pending_; }
  void SetPending(int32_t pending) { pending_ = pending; }

 private:
  // 1 until the setting has been applied since it was made or changed.
  int32_t pending_ = 1;
};

// The object as an attribute, or null when it is another kind of object.
inline GAttribute* AsAttribute(MPersistentObject* object) {
  return rw::CachedDynamicCast<GAttribute>(object);
}

class GKeyedAttribute : public GAttribute {
 public:
  static constexpr RWClassID kKindId = 754;

  GKeyedAttribute() = default;
  explicit GKeyedAttribute(uint32_t key) : GAttribute(key) {}
  GKeyedAttribute(const GKeyedAttribute& other) = default;
  GKeyedAttribute& operator=(const GKeyedAttribute& other) = default;
  ~GKeyedAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Keys only.
  bool IsEqualTo(const MPersistentObject* other) const override;
};
