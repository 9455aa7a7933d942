/*
 * Gives typed access to the attributes that the base class keeps by key. Each public method pairs
 * a family's fixed key with its kind id and goes through one of three helpers: Set stamps the key
 * and adds, Get finds and checks the kind, and Take removes only what Get accepted. That kind
 * check is what makes the casts in the getters and takers valid.
 */
#include "jobstream/bundle.h"

#include "jobstream/brush.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/pen.h"
#include "jobstream/rasterop.h"

RW_DEFINE_COLLECTABLE(GGraphicBundle, GGraphicBundle::kClassId, "GGraphicBundle")

GGraphicBundle::~GGraphicBundle() = default;

bool GGraphicBundle::IsKindOf(RWClassID id) const { return id == kClassId || GState::IsKindOf(id); }

// Null is ignored, so it does not clear a family; the takers do that. The key is stamped before
// Add so that the attribute is filed under its family whatever key it was built with: a GCap made
// with key 0 goes in under 166.
void GGraphicBundle::Set(MPersistentObject* attribute, uint32_t key) {
  if (!attribute) return;
  attribute->SetKey(key);
  Add(attribute);
}

MPersistentObject* GGraphicBundle::Get(uint32_t key, RWClassID kind) const {
  MPersistentObject* found = FindByKey(key);
  return found && found->IsKindOf(kind) ? found : nullptr;
}

// An object of another kind under the key stays where it is. Return what Remove gives, not found,
// because the two differ when a copy is handed out.
MPersistentObject* GGraphicBundle::Take(uint32_t key, RWClassID kind) {
  MPersistentObject* found = Get(key, kind);
  return found ? Remove(found) : nullptr;
}

void GGraphicBundle::SetBrush(GBrush* brush) { Set(brush, kBrushKey); }
void GGraphicBundle::SetCap(GCap* cap) { Set(cap, kCapKey); }
void GGraphicBundle::SetClip(GClip* clip) { Set(clip, kClipKey); }
void GGraphicBundle::SetFillMode(GFillMode* mode) { Set(mode, kFillModeKey); }
void GGraphicBundle::SetJoint(GJoint* joint) { Set(joint, kJointKey); }
void GGraphicBundle::SetPen(GPen* pen) { Set(pen, kPenKey); }
void GGraphicBundle::SetRasterOperation(GRasterOperation* operation) {
  Set(operation, kRasterOperationKey);
}

GBrush* GGraphicBundle::TakeBrush() { return static_cast<GBrush*>(Take(kBrushKey, GBrush::kClassId)); }
GCap* GGraphicBundle::TakeCap() { return static_cast<GCap*>(Take(kCapKey, GCap::kClassId)); }
// Clips are asked for by the abstract base's id, 756, which all four forms answer to through
// GClip::IsKindOf.
GClip* GGraphicBundle::TakeClip() { return static_cast<GClip*>(Take(kClipKey, GClip::kKindId)); }
GFillMode* GGraphicBundle::TakeFillMode() {
  return static_cast<GFillMode*>(Take(kFillModeKey, GFillMode::kClassId));
}
GJoint* GGraphicBundle::TakeJoint() { return static_cast<GJoint*>(Take(kJointKey, GJoint::kClassId)); }
GPen* GGraphicBundle::TakePen() { return static_cast<GPen*>(Take(kPenKey, GPen::kClassId)); }
GRasterOperation* GGraphicBundle::TakeRasterOperation() {
  return static_cast<GRasterOperation*>(Take(kRasterOperationKey, GRasterOperation::kClassId));
}

// A GNoBrush passes this check too, so a brush that is not null may still fill nothing.
GBrush* GGraphicBundle::GetBrush() const { return static_cast<GBrush*>(Get(kBrushKey, GBrush::kClassId)); }
GCap* GGraphicBundle::GetCap() const { return static_cast<GCap*>(Get(kCapKey, GCap::kClassId)); }
GClip* GGraphicBundle::GetClip() const { return static_cast<GClip*>(Get(kClipKey, GClip::kKindId)); }
GFillMode* GGraphicBundle::GetFillMode() const {
  return static_cast<GFillMode*>(Get(kFillModeKey, GFillMode::kClassId));
}
// Id 351 also accepts a GMiterJoint, whose IsKindOf falls back to GJoint's.
GJoint* GGraphicBundle::GetJoint() const { return static_cast<GJoint*>(Get(kJointKey, GJoint::kClassId)); }
GPen* GGraphicBundle::GetPen() const { return static_cast<GPen*>(Get(kPenKey, GPen::kClassId)); }
GRasterOperation* GGraphicBundle::GetRasterOperation() const {
  return static_cast<GRasterOperation*>(Get(kRasterOperationKey, GRasterOperation::kClassId));
}

ZK_DEFINE_STORED_FIELDS(GGraphicBundle, GState)

// The version is read and not compared: nothing of this class follows it.
template <class Ar>
void GGraphicBundle::StoredFields(Ar& ar) {
  uint32_t version = 0;
  ar.VersionWord(kVersion, version);
}
