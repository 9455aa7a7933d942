// The fill attributes of the graphics state: GBrush fills with a paint it
// holds by counted reference; GNoBrush fills nothing. Any brush replaces any
// other in a graphics state (type id 251).
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "jobstream/paint.h"
#include "persist/countptr.h"
#include "persist/fields.h"

class GBrush : public GKeyedAttribute {
  RW_DECLARE_COLLECTABLE(GBrush)

 public:
  static constexpr RWClassID kClassId = 251;
  static constexpr uint32_t kVersion = 1;

  GBrush() = default;
  // Holds a reference to paint (none allowed).
  explicit GBrush(GPaint* paint, uint32_t key = 0) : GKeyedAttribute(key), paint_(paint) {}
  // Shares the paint.
  GBrush(const GBrush& other) = default;
  GBrush& operator=(const GBrush& other) = default;
  ~GBrush() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Same class and key; both without paint or both with equal paints.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  virtual void SetPaint(GPaint* paint);
  virtual GPaint* GetPaint() const { return static_cast<GPaint*>(paint_.Get()); }

 protected:
  // The common rule of brushes: class and key.
  bool SameClassAndKey(const MPersistentObject* other) const;

 private:
  GCountedPtr paint_;
};

class GNoBrush : public GBrush {
  RW_DECLARE_COLLECTABLE(GNoBrush)

 public:
  static constexpr RWClassID kClassId = 252;

  GNoBrush() = default;
  explicit GNoBrush(uint32_t key) : GBrush(nullptr, key) {}
  GNoBrush(const GNoBrush& other) = default;
  GNoBrush& operator=(const GNoBrush& other) = default;
  ~GNoBrush() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class and key; paints are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t ApplyTo(GPeripheral* peripheral) override;
};

// Shared by brushes and pens: a reader's restore of a counted paint.
template <class Ar>
void StorePaint(Ar& ar, GCountedPtr& paint) {
  if constexpr (Ar::kReading) {
    const GRestoredMember member = ar.Member(GPaint::kKindId);
    if (member.object || member.ok) paint.Reset(member.object);
  } else {
    ar.Object(paint.Get());
  }
}
