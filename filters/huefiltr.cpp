/*
 * Every command passes through HandleCommand, which changes it in place and returns the same
 * reference. A document start refreshes the context and, where the printer allows it, fills the
 * value array of the mode and sets read_; without read_, pages and drawings pass untouched. The
 * mode then decides whether page starts or drawing commands receive attributes. The values stay in
 * use until the next document start clears read_, so a document start has to come first.
 */
#include "filters/huefiltr.h"

#include "config/colorattr.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "filters/layout.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/raster.h"
#include "services/drvsrvcs.h"

RW_DEFINE_COLLECTABLE(GHuewiseFilter, GHuewiseFilter::kClassId, "GHuewiseFilter")

namespace {

// The accessors answer a byte, or 0xFFFF for none: kept as a signed 16-bit
// number, so that none is -1.
int32_t Widened(uint16_t value) { return static_cast<int16_t>(value); }

// None, held as -1, becomes 255 here, so the page attribute carries it as the byte 0xFF.
uint8_t Byte(int32_t value) { return static_cast<uint8_t>(value); }

}  // namespace

GHuewiseFilter::GHuewiseFilter() : GPeripheral() {}

GHuewiseFilter::GHuewiseFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                               uint32_t key, const int32_t& mode)
    : GPeripheral(name, initialState, configuration, key, 0, 6, 2), mode_(mode) {}

GHuewiseFilter::~GHuewiseFilter() = default;

bool GHuewiseFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

// The answer doubles as an index into objectValues_, so kNotDrawing (-1) must be filtered out
// before HalftoneOf or ColorMapOf, as HandleCommand does. For example 655 lies in 651 to 663 and
// gives kGraphics, with its halftone at 1 and its colour map at 3 + 1 = 4.
GHuewiseFilter::Kind GHuewiseFilter::KindOf(RWClassID id) {
  if (id == 801 || id == 804) return kText;
  if (id == 603 || id == 607 || (id >= 651 && id <= 663) || id == 702) return kGraphics;
  if (id == 604) return kImage;
  return kNotDrawing;
}

uint16_t GHuewiseFilter::LoadColorSettings(GState* state) {
  if (!context_ || !state || loaded_) return 0;
  // Set before the colour class is checked, so a printer of another class is asked once until the
  // next reset, while read_ stays 0.
  loaded_ = 1;
  const int32_t colourClass = context_->GetCachedValue339();
  if (colourClass != 0 && colourClass != 1) return 0;
  if (mode_ == kPerObject) {
    objectValues_ = {Widened(HuewiseSettingOf(state, 0, 1)), Widened(HuewiseSettingOf(state, 1, 1)),
                     Widened(HuewiseSettingOf(state, 2, 1)), Widened(HuewiseSettingOf(state, 0, 0)),
                     Widened(HuewiseSettingOf(state, 1, 0)), Widened(HuewiseSettingOf(state, 2, 0))};
    read_ = 1;
  } else if (mode_ == kPerPage) {
    for (int32_t p = 0; p < 3; ++p) {
      pageValues_[p] = Widened(HuewiseEnhancedValueOf(state, p, 1));
      pageValues_[3 + p] = Widened(HuewiseEnhancedValueOf(state, p, 0));
    }
    pageValues_[6] = Widened(HuewiseEnhancedValueOf(state, 3, 2));
    pageValues_[7] = Widened(HuewiseEnhancedValueOf(state, 3, 3));
    read_ = 1;
  }
  return 0;
}

// read_ is left alone, so after the first half of a manually duplexed job the second half still
// gets the values already read.
uint16_t GHuewiseFilter::ResetColorSettings() {
  loaded_ = 0;
  return 0;
}

uint16_t GHuewiseFilter::HandleDocumentStart(GDocumentStart* command) {
  // Both flags are cleared before the load, which returns at once while loaded_ is set.
  loaded_ = 0;
  read_ = 0;
  context_ = command ? command->GetServices() : nullptr;
  LoadColorSettings(command ? command->GetState() : nullptr);
  if (mode_ == kOff) Disable();
  return 0;
}

uint16_t GHuewiseFilter::HandleDocumentEnd(GDocumentEnd*) { return ResetColorSettings(); }
uint16_t GHuewiseFilter::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) { return ResetColorSettings(); }
uint16_t GHuewiseFilter::HandleJobAbort(GJobAbort*) { return ResetColorSettings(); }

// A state other commands share is copied before it changes.
void GHuewiseFilter::AttachToPage(GCommand* command) {
  if (GState* state = GLayoutFilter::WritableState(command)) {
    // The values go in as pairs, row 0 before row 1: position 1 passes pageValues_[4], then
    // pageValues_[1].
    state->Add(new GHuewiseEnhancedAttribute(kHuewiseKey, Byte(pageValues_[3]), Byte(pageValues_[0]),
                                             Byte(pageValues_[4]), Byte(pageValues_[1]), Byte(pageValues_[5]),
                                             Byte(pageValues_[2]), Byte(pageValues_[6]), Byte(pageValues_[7])));
    command->SetChanged();
  }
}

void GHuewiseFilter::AttachToDrawing(GCommand* command, Kind kind) {
  GState* present = command->GetState();
  if (!present) return;
  // True means the state lacks the attribute; one already present is kept.
  const bool halftone = present->FindByClassId(GHalftone::kClassId) == nullptr;
  const bool colorMap = present->FindByClassId(GColorMap::kClassId) == nullptr;
  // Leaving here spares a shared state a copy when there is nothing to add.
  if (!halftone && !colorMap) return;
  GState* state = GLayoutFilter::WritableState(command);
  if (!state) return;
  if (halftone) state->Add(new GHalftone(HalftoneOf(kind), 0));
  if (colorMap) state->Add(new GColorMap(ColorMapOf(kind), 0));
  command->SetChanged();
}

GCommandRef& GHuewiseFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  const RWClassID id = current->ClassId();
  if (id == GDocumentStart::kClassId) {
    HandleDocumentStart(static_cast<GDocumentStart*>(current));
  } else if (id == GDocumentEnd::kClassId) {
    HandleDocumentEnd(static_cast<GDocumentEnd*>(current));
  } else if (id == GManualDuplexFirstHalf::kClassId) {
    HandleManualDuplexFirstHalf(static_cast<GManualDuplexFirstHalf*>(current));
  } else if (id == GJobAbort::kClassId) {
    HandleJobAbort(static_cast<GJobAbort*>(current));
  } else if (!read_) {
    // Nothing read for this document: nothing to attach.
  } else if (mode_ == kPerPage && id == GPageStart::kClassId) {
    AttachToPage(current);
  } else if (mode_ == kPerObject) {
    const Kind kind = KindOf(id);
    if (kind != kNotDrawing) AttachToDrawing(current, kind);
  }
  return command;
}

// A band block is no drawing of any kind: nothing is attached to it.
bool GHuewiseFilter::PassesUnread(RWClassID id) const { return id == GPreScaledRasterGraphic::kClassId; }

ZK_DEFINE_STORED_FIELDS(GHuewiseFilter, GPeripheral)

template <class Ar>
void GHuewiseFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // The stored form has 16 bits, so the mode goes through a local; a failed read leaves mode_ as
  // it was.
  int16_t mode = static_cast<int16_t>(mode_);
  if (!ar(mode)) return;
  if constexpr (Ar::kReading) mode_ = mode;
}
