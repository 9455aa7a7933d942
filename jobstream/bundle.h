// GGraphicBundle: the graphics state that travels with every drawable
// command: brush, pen, line cap, line joint, clip, fill mode and raster
// operation, each under its family's fixed key, and where a page filter
// puts one, the page transform (added with Add under its own key). Always
// key 244, the key of a peripheral's graphics state.
#pragma once

#include <cstdint>

#include "config/gstate.h"
#include "persist/fields.h"

class GBrush;
class GCap;
class GClip;
class GFillMode;
class GJoint;
class GPen;
class GRasterOperation;

class GGraphicBundle : public GState {
  RW_DECLARE_COLLECTABLE(GGraphicBundle)

 public:
  static constexpr RWClassID kClassId = 101;
  static constexpr uint32_t kKey = 244;
  static constexpr uint32_t kVersion = 1;
  // The keys of the families.
  static constexpr uint32_t kBrushKey = 154;
  static constexpr uint32_t kPenKey = 160;
  static constexpr uint32_t kCapKey = 166;
  static constexpr uint32_t kJointKey = 172;
  static constexpr uint32_t kClipKey = 177;
  static constexpr uint32_t kFillModeKey = 182;
  static constexpr uint32_t kRasterOperationKey = 183;

  GGraphicBundle() : GState(kKey) {}
  // The key is always 244, whatever is given.
  explicit GGraphicBundle(uint32_t /*key*/) : GState(kKey) {}
  // Shares every child.
  GGraphicBundle(const GGraphicBundle& other) = default;
  GGraphicBundle& operator=(const GGraphicBundle& other) = default;
  ~GGraphicBundle() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;

  // The setters take the attribute over: it goes under the family's key
  // and replaces an unequal one there; an equal one stays and the new one
  // is deleted.
  virtual void SetBrush(GBrush* brush);
  virtual void SetCap(GCap* cap);
  virtual void SetClip(GClip* clip);
  virtual void SetFillMode(GFillMode* mode);
  virtual void SetJoint(GJoint* joint);
  virtual void SetPen(GPen* pen);
  virtual void SetRasterOperation(GRasterOperation* operation);
  // The takers remove the family's attribute and hand it to the caller (a
  // copy when others still hold it); null when there is none of the kind.
  virtual GBrush* TakeBrush();
  virtual GCap* TakeCap();
  virtual GClip* TakeClip();
  virtual GFillMode* TakeFillMode();
  virtual GJoint* TakeJoint();
  virtual GPen* TakePen();
  virtual GRasterOperation* TakeRasterOperation();
  // The family's attribute, borrowed; null when there is none of the kind
  // (stored data may put anything under a key).
  virtual GBrush* GetBrush() const;
  virtual GCap* GetCap() const;
  virtual GClip* GetClip() const;
  virtual GFillMode* GetFillMode() const;
  virtual GJoint* GetJoint() const;
  virtual GPen* GetPen() const;
  virtual GRasterOperation* GetRasterOperation() const;

 private:
  void Set(MPersistentObject* attribute, uint32_t key);
  MPersistentObject* Get(uint32_t key, RWClassID kind) const;
  MPersistentObject* Take(uint32_t key, RWClassID kind);
};
