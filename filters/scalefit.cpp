/*
 * Rewrites the transforms in a command stream so that pages come out scaled or placed on another
 * paper. In both filters a document start reads the settings and switches the filter on or off, a
 * page start works out transform_ from that page's medium, and other commands have transform_
 * concatenated in their state. transform_ therefore carries over from one command to the next, and
 * the page start has to come before the drawing it applies to. GetPageScale works from the states
 * it is given, so it does not depend on transform_.
 */
#include "filters/scalefit.h"

#include "config/gpoint.h"
#include "config/gstate.h"
#include "filters/jobkeys.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GScalePageFilter, GScalePageFilter::kClassId, "GScalePageFilter")
RW_DEFINE_COLLECTABLE(GFitToSizeFilter, GFitToSizeFilter::kClassId, "GFitToSizeFilter")

using zkfilter::kMediumKey;
using zkfilter::kOrientationKey;

namespace {

// The transform a page start leaves in its state: outer over the page's
// own placement.
GTransformAttribute PlacePage(GState* state, const GTransformAttribute& outer) {
  return GLayoutFilter::PlaceInner(outer, GLayoutFilter::InnerOf(state, GLayoutFilter::MediumOf(state, kMediumKey)), {});
}

}  // namespace

// ------------------------------------------------------------------ scale

GScalePageFilter::~GScalePageFilter() = default;

bool GScalePageFilter::IsKindOf(RWClassID id) const {
  return id == kClassId || GLayoutFilter::IsKindOf(id);
}

GTransformAttribute GScalePageFilter::AboutPrintableOrigin(float scale, const GMedia* page) {
  GTransformAttribute result = Identity();
  result.SetScale(scale, scale);
  if (!page) return result;
  // The printable origin stays where it is: scaled from the sheet's corner,
  // a smaller page would reach into the margins the printer cannot print.
  const GShortPoint origin = *page->GetPrintableOrigin();
  // The offset makes up for what scaling does to the origin. At scale 0.5 an origin of 100 lands
  // at 50, so the offset is 50 and the origin is back at 100; at scale 2 it lands at 200 and the
  // offset is -100.
  const GShortPoint scaled = GTransformAttribute::Concatenate(result, PageOrigin(*page)).GetOffset();
  result.SetOffset(Clamp16(int64_t{origin.x} - scaled.x), Clamp16(int64_t{origin.y} - scaled.y));
  return result;
}

float GScalePageFilter::ScaleOf(const MPersistentObject* documentState) {
  bool present = false;
  const int16_t percent = ValueOf(documentState, kPercentKey, 100, &present);
  // No scale at all would print nothing: 0 and below mean normal size.
  if (!present || percent <= 0) return 1.0f;
  // A percent of 75 gives 0.75.
  return RealOfExact(KMDouble(percent) * 0.01);
}

void GScalePageFilter::StartDocument(GCommand* start) {
  // Commands ahead of the first page start must not get the last page's transform of the document
  // before.
  transform_ = Identity();
  scale_ = ScaleOf(start->GetState());
  // 100 percent, a missing value and 0 or less all give 1.0, and the filter then switches itself
  // off.
  active_ = !RealIsOne(scale_);
  if (active_) {
    Enable();
  } else {
    Disable();
  }
}

GCommandRef& GScalePageFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  if (current->ClassId() == GDocumentStart::kClassId) {
    StartDocument(current);
  } else if (current->ClassId() == GPageStart::kClassId) {
    transform_ = AboutPrintableOrigin(scale_, MediumOf(current->GetState(), kMediumKey));
    GTransformAttribute placed = transform_;
    if (GState* state = WritableState(current)) {
      // The page start gets the filter's transform over the page's own placement, or the filter's
      // alone when there is no writable state. transform_ stays without the page's placement, as
      // it is what later commands are concatenated with.
      placed = PlacePage(state, transform_);
      PutTransform(state, placed);
    }
    command.Reset(WithPlacement(current, placed));
  } else {
    ConcatenateInState(current, transform_);
  }
  return command;
}

GPageScale GScalePageFilter::GetPageScale(GState* documentState, GState*, uint32_t,
                                          int32_t queryKind) {
  if (queryKind == 3) return {0.0f, 0.0f};
  // Read from the given state, not from scale_, so the answer does not depend on which document
  // start passed last.
  const float scale = ScaleOf(documentState);
  return {scale, scale};
}

ZK_DEFINE_STORED_FIELDS(GScalePageFilter, GPeripheral)

template <class Ar>
void GScalePageFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    // Neither field is in the stored form; the next document start sets both again.
    transform_ = Identity();
    scale_ = 1.0f;
  }
}

// ------------------------------------------------------------------ fit to size

GFitToSizeFilter::~GFitToSizeFilter() = default;

bool GFitToSizeFilter::IsKindOf(RWClassID id) const {
  return id == kClassId || GLayoutFilter::IsKindOf(id);
}

bool GFitToSizeFilter::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  // The exact class check comes first because the cast below relies on it. scaleToFit_ and the
  // page fields do not count towards equality.
  if (!other || other->ClassId() != kClassId || !GPeripheral::IsEqualTo(other)) return false;
  return target_.IsEqualTo(&static_cast<const GFitToSizeFilter*>(other)->target_);
}

GTransformAttribute GFitToSizeFilter::ComputeFit(const GMedia& target, const GMedia& page) const {
  return Fit(target, page, scaleToFit_ != 0);
}

GTransformAttribute GFitToSizeFilter::Fit(const GMedia& target, const GMedia& page, bool scaleToFit) {
  const GShortPoint ts = *target.GetPageSize(), ps = *page.GetPageSize();
  if (scaleToFit) {
    return ShrinkInto(ts, *target.GetPrintableOrigin(), *target.GetPrintableExtent(), ps,
                      *page.GetPrintableOrigin(), *page.GetPrintableExtent());
  }
  // The whole page centred on the target paper, at its own size.
  GTransformAttribute result = Identity();
  // A target 2100 wide and a page 1480 wide give an offset of 310. The other way round it is -310,
  // and the page hangs over both edges equally.
  result.SetOffset(Clamp16((int64_t{ts.x} - ps.x) / 2), Clamp16((int64_t{ts.y} - ps.y) / 2));
  return result;
}

void GFitToSizeFilter::StartDocument(GCommand* start) {
  transform_ = Identity();
  pageMedium_ = GMedia();
  target_ = GMedia();
  context_ = JobContext(static_cast<GDocumentStart*>(start)->GetServices());
  GMedia* target = MediumOf(start->GetState(), kTargetKey);
  if (ValueOf(start->GetState(), kFitKey, 0) != 1 || !target) {
    Disable();
    return;
  }
  // Copied before the state is edited below. The copy gets the medium key because it takes the
  // place of the document's medium and is compared with the pages' media.
  target_ = *target;
  target_.SetKey(kMediumKey);
  scaleToFit_ = ValueOf(start->GetState(), kScaleToFitKey, 0) != 0;
  GState* state = WritableState(start);
  if (state) {
    // The old medium goes first, so that the state does not hold two under one key; once removed,
    // it is deleted unless something else holds it.
    MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kMediumKey));
    state->Add(new GMedia(target_));
    start->SetChanged();
  }
  Enable();
}

void GFitToSizeFilter::StartPage(GCommand* start) {
  GMedia* medium = MediumOf(start->GetState(), kMediumKey);
  if (!medium) return;
  // A copy, because the state's own medium is removed below while its sizes and device name are
  // still needed.
  pageMedium_ = *medium;
  if (pageMedium_.IsEqualTo(&target_)) {
    // Already on the target paper: nothing to move, on later commands
    // either.
    transform_ = Identity();
    return;
  }
  GState* state = WritableState(start);
  if (!state) return;
  // Turned to this page's orientation in a copy; target_ stays unturned for the comparison and for
  // the pages that follow.
  GMedia turned(target_);
  TurnMedium(context_, turned, ValueOf(state, kOrientationKey, 0));
  turned.SetDeviceName(*pageMedium_.GetDeviceName());
  turned.SetKey(kMediumKey);
  transform_ = ComputeFit(turned, pageMedium_);
  // Has to run before the medium is replaced: PlacePage reads the page's own medium from the
  // state.
  const GTransformAttribute placed = PlacePage(state, transform_);
  MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kMediumKey));
  state->Add(new GMedia(turned));
  PutTransform(state, placed);
  start->SetChanged();
}

GCommandRef& GFitToSizeFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  if (current->ClassId() == GDocumentStart::kClassId) {
    StartDocument(current);
  } else if (current->ClassId() == GPageStart::kClassId) {
    StartPage(current);
  } else {
    ConcatenateInState(current, transform_);
  }
  return command;
}

GPageScale GFitToSizeFilter::GetPageScale(GState* documentState, GState* pageState, uint32_t,
                                          int32_t queryKind) {
  if (queryKind == 3) return {0.0f, 0.0f};
  const GMedia* target = MediumOf(documentState, kTargetKey);
  const GMedia* page = MediumOf(pageState, kMediumKey);
  if (ValueOf(documentState, kFitKey, 0) != 1 || !target || !page) return {1.0f, 1.0f};
  GMedia turned(*target);
  turned.SetKey(kMediumKey);
  // Compared before turning, as StartPage does, so that both agree on which pages are left alone.
  if (page->IsEqualTo(&turned)) return {1.0f, 1.0f};
  TurnMedium(context_, turned, ValueOf(pageState, kOrientationKey, 0));
  const GTransformAttribute fit =
      Fit(turned, *page, ValueOf(documentState, kScaleToFitKey, 0) != 0);
  // Without scale to fit the page is only centred, and both scales are 1.
  return {fit.GetXScale(), fit.GetYScale()};
}

ZK_DEFINE_STORED_FIELDS(GFitToSizeFilter, GPeripheral)

template <class Ar>
void GFitToSizeFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // The target is stored right after the version, and reading must keep that order. scaleToFit_ is
  // not stored; a document start that turns fitting on reads it from its state.
  ar.Embedded(target_);
  if constexpr (Ar::kReading) {
    transform_ = Identity();
    pageMedium_ = GMedia();
  }
}
