/*
 * Finds, combines and stores the transforms that place pages, working only on what the caller
 * passes in. ConcatenateInState runs the main chain: TransformOf finds the command's transform,
 * WritableState makes its state changeable, PlaceInner combines it with the outer one and
 * PutTransform stores the result. TurnMedium and ShrinkInto work out media and transforms from
 * sizes and margins. A pointer into a state must be fetched again after WritableState, which may
 * have given the command a copy.
 */
#include "filters/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/gpoint.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "rw/kmreal.h"

GLayoutFilter::GLayoutFilter() : GPeripheral(RWCString(), nullptr, nullptr, 0, 0, 6, 2) {}

GLayoutFilter::GLayoutFilter(const RWCString& name, GState* initialState,
                             GConfiguration* configuration, uint32_t key)
    : GPeripheral(name, initialState, configuration, key, 0, 6, 2) {}

int16_t GLayoutFilter::ValueOf(const MPersistentObject* holder, uint32_t key, int16_t fallback,
                               bool* present) {
  MPersistentObject* found = holder ? holder->FindByKey(key) : nullptr;
  const bool value = found && found->IsKindOf(GValueAttribute::kClassId);
  if (present) *present = value;
  return value ? static_cast<GValueAttribute*>(found)->GetValue() : fallback;
}

GMedia* GLayoutFilter::MediumOf(const MPersistentObject* holder, uint32_t key) {
  MPersistentObject* found = holder ? holder->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GMedia::kClassId) ? static_cast<GMedia*>(found) : nullptr;
}

GTransformAttribute* GLayoutFilter::TransformOf(const MPersistentObject* state) {
  MPersistentObject* found = state ? state->FindByClassId(GTransformAttribute::kClassId) : nullptr;
  return found && found->IsKindOf(GTransformAttribute::kClassId)
             ? static_cast<GTransformAttribute*>(found)
             : nullptr;
}

GJobSettingsContext* GLayoutFilter::JobContext(GDriverServices* services) {
  return dynamic_cast<GJobSettingsContext*>(services);
}

// Layout figures are integer-computed doubles (kmdouble.h): both libraries
// place and scale pages alike, without the float unit.
int32_t GLayoutFilter::Truncate(KMDouble value) {
  // Tested first so that infinities give 0 instead of being clamped, and NaN, which fails both
  // comparisons, never reaches the conversion. 3e9 gives INT32_MAX and -2.7 gives -2.
  if (!value.IsFinite()) return 0;
  if (value < -2147483648.0) return INT32_MIN;
  if (2147483647.0 < value) return INT32_MAX;
  return KMTruncToInt32(value);
}

void GLayoutFilter::TurnMedium(GJobSettingsContext* context, GMedia& medium,
                               int32_t orientation) {
  orientation = NormalizeDegrees(orientation);
  if (NormalizeDegrees(medium.GetOrientation()) == orientation) return;
  if (context) context->SetMediaOrientation(medium, orientation);
  // The context may have left the medium as it was; only then is it turned by hand below.
  if (NormalizeDegrees(medium.GetOrientation()) == orientation) return;
  GShortPoint size = *medium.GetPageSize();
  GShortPoint extent = *medium.GetPrintableExtent();
  const GShortPoint origin = *medium.GetPrintableOrigin();
  const GShortPoint far = medium.GetFarMargins();
  // Margins left, top, right, bottom; each quarter turn moves them round.
  int32_t m[4] = {origin.x, origin.y, far.x, far.y};
  const int32_t turns = NormalizeDegrees(orientation - NormalizeDegrees(medium.GetOrientation())) / 90;
  for (int32_t i = 0; i < turns; ++i) {
    // Saved before the shift overwrites it. Margins 1, 2, 3, 4 become 4, 1, 2, 3 after one turn
    // and 2, 3, 4, 1 after three.
    const int32_t bottom = m[3];
    m[3] = m[2];
    m[2] = m[1];
    m[1] = m[0];
    m[0] = bottom;
    std::swap(size.x, size.y);
    std::swap(extent.x, extent.y);
  }
  const bool quarter = turns % 2 == 1;
  // Built aside because its arguments are still read from medium, which the assignment then
  // overwrites. m[2] and m[3] are not passed: they only feed m[0] and m[1] during the turns.
  GMedia turned(*medium.GetName(), size, extent, {Clamp16(m[0]), Clamp16(m[1])}, orientation,
                medium.GetMediaId(), quarter ? medium.GetYResolution() : medium.GetXResolution(),
                quarter ? medium.GetXResolution() : medium.GetYResolution(), medium.GetKey(),
                medium.GetExtraCode(), medium.GetAltName()->Data(), medium.GetDeviceName()->Data());
  medium = turned;
}

GTransformAttribute GLayoutFilter::PageOrigin(const GMedia& medium) {
  const GShortPoint origin = *medium.GetPrintableOrigin();
  return GTransformAttribute(0, origin, {1.0f, 1.0f}, kTransformKey);
}

GTransformAttribute GLayoutFilter::Identity() { return {0, 0, 0, 1.0f, 1.0f, kTransformKey}; }

// A transform already in the state wins, so a placement made earlier is kept as the inner one.
GTransformAttribute GLayoutFilter::InnerOf(const GState* state, const GMedia* page) {
  if (const GTransformAttribute* inner = TransformOf(state)) return *inner;
  return page ? PageOrigin(*page) : Identity();
}

// state must not be null, and transform must not be the state's own attribute, which may be
// deleted before the copy is made.
void GLayoutFilter::PutTransform(GState* state, const GTransformAttribute& transform) {
  MPersistentObject::DeleteIfUnheld(state->Remove(TransformOf(state)));
  state->Add(new GTransformAttribute(transform));
}

GTransformAttribute GLayoutFilter::PlaceInner(const GTransformAttribute& outer,
                                              const GTransformAttribute& inner,
                                              GShortPoint origin) {
  GTransformAttribute relative(inner);
  const GShortPoint at = inner.GetOffset();
  // An inner offset of (120, 80) with origin (100, 100) becomes (20, -20). The difference of two
  // 16-bit numbers can leave their range, as 32767 - (-1) does, hence the clamp.
  relative.SetOffset(Clamp16(int64_t{at.x} - origin.x), Clamp16(int64_t{at.y} - origin.y));
  GTransformAttribute result = GTransformAttribute::Concatenate(outer, relative);
  result.SetKey(kTransformKey);
  return result;
}

GState* GLayoutFilter::StateCopy(const MPersistentObject* state) {
  MPersistentObject* copy = state ? state->DeepCopy() : nullptr;
  if (copy && copy->IsKindOf(GState::kClassId)) return static_cast<GState*>(copy);
  MPersistentObject::DeleteIfUnheld(copy);
  return nullptr;
}

GState* GLayoutFilter::WritableState(GCommand* command) {
  GState* state = command ? command->GetState() : nullptr;
  if (!state || state->GetReferenceCount() <= 0) return state;
  GState* copy = StateCopy(state);
  if (!copy) return nullptr;
  command->AdoptState(copy);
  // The copy is handed out only if the command now holds it, so a caller cannot change a state the
  // command does not use.
  return command->GetState() == copy ? static_cast<GState*>(copy) : nullptr;
}

bool GLayoutFilter::ConcatenateInState(GCommand* command, const GTransformAttribute& outer,
                                       GShortPoint origin) {
  // Tested before WritableState, so a command without a transform costs no copy.
  if (!command || !TransformOf(command->GetState())) return false;
  GState* state = WritableState(command);
  // Looked up again because the state may now be a copy; when no writable state came back this is
  // null and the command stays unmarked.
  GTransformAttribute* inner = TransformOf(state);
  if (!inner) return false;
  // PlaceInner returns by value, so the result no longer depends on inner when PutTransform
  // removes it.
  PutTransform(state, PlaceInner(outer, *inner, origin));
  command->SetChanged();
  return true;
}

GCommand* GLayoutFilter::WithPlacement(GCommand* pageStart, const GTransformAttribute& transform,
                                       const MPersistentObject* clip) {
  auto* composite = new GCommandComposite;
  composite->Add(pageStart);
  auto* bundle = new GGraphicBundle;
  bundle->Add(new GTransformAttribute(transform));
  if (clip) bundle->Add(clip->DeepCopy());
  auto* placement = new GNullCommand(0);
  placement->AdoptState(bundle);
  composite->Add(placement);
  return composite;
}

GTransformAttribute GLayoutFilter::ShrinkInto(GShortPoint sheetSize, GShortPoint areaOrigin,
                                              GShortPoint areaExtent, GShortPoint pageSize,
                                              GShortPoint pageOrigin, GShortPoint pageExtent) {
  GTransformAttribute result = Identity();
  const int64_t k = areaExtent.x, l = areaExtent.y;
  const int64_t pex = pageExtent.x, pey = pageExtent.y;
  if (k <= 0 || l <= 0 || pex <= 0 || pey <= 0) return result;
  const auto t = [](KMDouble v) { return int64_t{Truncate(v)}; };
  int64_t x = 0, y = 0;
  KMDouble w = 0;
  // This is l / pey < k / pex without the divisions, so the smaller factor is used. An area of
  // 1000 by 500 and a printable area of 1000 by 1000 compare 500000 < 1000000, giving w = 500 /
  // 1000 = 0.5.
  if (pex * l < pey * k) {
    // The height limits; the page moves sideways toward the middle.
    w = KMDouble(l) / KMDouble(pey);
    // The shift is the smaller of half the sheet's spare width and the area's whole spare width.
    // With w = 0.5, a sheet and page both 1100 wide and the area above, that is min(275, 500) =
    // 275.
    x = std::min((sheetSize.x - t(pageSize.x * w)) >> 1, k - t(KMDouble(pex) * w)) -
        t(pageOrigin.x * w) + areaOrigin.x;
    y = areaOrigin.y - t(pageOrigin.y * w);
  } else {
    // Equal proportions also come here; the printable area then fills the area both ways, leaving
    // no spare height apart from rounding.
    w = KMDouble(k) / KMDouble(pex);
    x = areaOrigin.x - t(pageOrigin.x * w);
    y = std::min((sheetSize.y - t(pageSize.y * w)) >> 1, l - t(KMDouble(pey) * w)) -
        t(pageOrigin.y * w) + areaOrigin.y;
  }
  result.SetScale(RealOfExact(w), RealOfExact(w));
  result.SetOffset(Clamp16(x), Clamp16(y));
  return result;
}
