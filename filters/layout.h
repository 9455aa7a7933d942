// What the layout filters (n-up, scale page, fit to size, margins
// emulation, symmetrical duplex) share. They hold no pages: they rewrite
// commands on their way to the back end, placing each page through a
// GTransformAttribute (class id and key 103) in the page state and in the
// graphics bundles.
//
// A transform in a state is a drawing transform: a drawing point p (from
// the printable origin of the page it was drawn for) lands on the sheet at
// offset + R(rotation) * scale * p, as the back ends read it. A filter
// applies its own transform as the outer one of every transform that
// passes (GTransformAttribute::Concatenate, which turns the inner offset by
// the outer rotation). The filter transforms of fit, margins and
// symmetrical duplex map the whole page (its top left corner is their
// origin); the scale transform keeps the page's printable origin in place;
// the n-up transform places a page's printable origin in its cell, so an
// inner offset is taken from that origin first (PlaceInner).
#pragma once

#include <bit>
#include <cstdint>

#include "config/gpoint.h"
#include "config/periph.h"
#include "jobstream/xform.h"
#include "rw/kmdouble.h"

class GCommand;
class GCommandRef;
class GDriverServices;
class GJobSettingsContext;
class GMedia;
class MPersistentObject;

class GLayoutFilter : public GPeripheral {
 public:
  static constexpr uint32_t kTransformKey = 103;

  // They keep no current state of their own.
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  bool CanComputePageScale() override { return true; }

  // ---- helpers the filters share (public for their tests)

  // The 16-bit value of key in holder; fallback when missing or not a value.
  static int16_t ValueOf(const MPersistentObject* holder, uint32_t key, int16_t fallback,
                         bool* present = nullptr);
  // The medium under key, borrowed; null when missing or of another kind.
  static GMedia* MediumOf(const MPersistentObject* holder, uint32_t key);
  // The transform of a state (by class id), borrowed, or null.
  static GTransformAttribute* TransformOf(const MPersistentObject* state);
  // The job settings context behind a document start's services, or null.
  static GJobSettingsContext* JobContext(GDriverServices* services);

  // Turns a medium to an orientation: the job's media list gives the
  // turned medium; without one (or when it lacks the paper) the sheet is
  // turned as it lies, a quarter turn bringing the bottom margin to the
  // left. The key stays.
  static void TurnMedium(GJobSettingsContext* context, GMedia& medium, int32_t orientation);

  // The transform a page has before any filter placed it: its printable
  // origin, unscaled, unturned.
  static GTransformAttribute PageOrigin(const GMedia& medium);
  // The identity transform, under the transform key.
  static GTransformAttribute Identity();
  // The page's own transform in state, else the drawing transform of page
  // (its printable origin), else the identity.
  static GTransformAttribute InnerOf(const GState* state, const GMedia* page);
  // Puts transform into state in place of the one it had.
  static void PutTransform(GState* state, const GTransformAttribute& transform);
  // outer (+) inner, with inner's offset first taken from origin.
  static GTransformAttribute PlaceInner(const GTransformAttribute& outer,
                                        const GTransformAttribute& inner, GShortPoint origin);
  // The shared state step: a transform in the command's state is replaced
  // by PlaceInner(outer, it, origin). A state other holders share is
  // copied first, so that a bundle several graphics share is rewritten
  // once. True when the command changed.
  static bool ConcatenateInState(GCommand* command, const GTransformAttribute& outer,
                                 GShortPoint origin = {});
  // A deep copy of a state nobody holds yet; null when there is none or
  // the copy is not a state.
  static GState* StateCopy(const MPersistentObject* state);
  // The command's state ready to change: copied first when shared; null
  // when it has none.
  static GState* WritableState(GCommand* command);
  // A page start followed by a null command whose graphics bundle holds a
  // copy of transform (and of clip, when given); the caller takes the
  // composite.
  static GCommand* WithPlacement(GCommand* pageStart, const GTransformAttribute& transform,
                                 const MPersistentObject* clip = nullptr);

  // Shrinks a page uniformly into an area of a sheet and centres it toward
  // the middle of the sheet, by at most what keeps it in the area: the
  // page's printable area lands at the area's origin, scaled into its
  // extent. The identity when an extent is not positive.
  static GTransformAttribute ShrinkInto(GShortPoint sheetSize, GShortPoint areaOrigin,
                                        GShortPoint areaExtent, GShortPoint pageSize,
                                        GShortPoint pageOrigin, GShortPoint pageExtent);
  // A value truncated toward zero (0 for what is not finite), clamped.
  static int32_t Truncate(KMDouble value);
  static int32_t Truncate(double value) { return Truncate(KMDouble::FromBits(std::bit_cast<uint64_t>(value))); }

 protected:
  GLayoutFilter();
  GLayoutFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                uint32_t key);
  GLayoutFilter(const GLayoutFilter& other) = default;
};
