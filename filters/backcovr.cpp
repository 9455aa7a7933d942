/*
 * Adds the back cover by putting a composite in place of the document end: an empty page if
 * needed, the cover, then the document end itself. HandleDocumentStart reads the settings and
 * enables or disables the filter for that document. StartPage then keeps the latest page state and
 * the side count, from which EndDocument builds the added pages. An empty lastPage_ means there is
 * no page to model a cover on, and only the lowest bit of sides_ counts at the end.
 */
#include "filters/backcovr.h"

#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "filters/jobkeys.h"
#include "filters/layout.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"

RW_DEFINE_COLLECTABLE(GBackCoverFilter, GBackCoverFilter::kClassId, "GBackCoverFilter")

using zkfilter::kDuplexKey;
using zkfilter::kTrayKey;
using zkfilter::kMediumKey;

namespace {

// A page of its own: a start with a deep copy of state, and an end.
GState* CopyOf(const GCountedPtr& state) {
  // With nothing to copy, a fresh page state stands in, so callers need no null check.
  GState* copy = GLayoutFilter::StateCopy(state.Get());
  return copy ? copy : new GState(GPeripheral::kPageStateKey);
}

// Each call needs a state of its own: the cover's tray and medium changes must not show on the
// empty page before it.
void AddPage(GCommandComposite& to, GState* state) {
  to.Add(new GPageStart(state, 0));
  to.Add(new GPageEnd(0));
}

}  // namespace

GBackCoverFilter::~GBackCoverFilter() = default;

bool GBackCoverFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

// Compares class and peripheral part only; the settings and counts of the running document play no
// part.
bool GBackCoverFilter::IsEqualTo(const MPersistentObject* other) const {
  return other == this || (other && other->ClassId() == kClassId && GPeripheral::IsEqualTo(other));
}

uint16_t GBackCoverFilter::HandleDocumentStart(GDocumentStart* start) {
  // Dropped before the early returns, so a disabled filter keeps no page state of the previous
  // document.
  lastPage_ = GCountedPtr();
  GState* state = start ? start->GetState() : nullptr;
  if (!state) {
    Disable();
    return 0;
  }
  mode_ = GLayoutFilter::ValueOf(state, kModeKey, 0);
  // Other modes make the cover as mode 1 does, from the first page.
  hasCoverTray_ = false;
  hasCoverMedium_ = false;
  coverTray_ = 0;
  coverMedium_ = RWCString();
  // Mode 2 needs both the tray and the medium name; if either is missing, the mode falls to 0 and
  // the document gets no cover.
  if (mode_ == 2) {
    coverTray_ = GLayoutFilter::ValueOf(state, kCoverTrayKey, 0, &hasCoverTray_);
    MPersistentObject* name = state->FindByKey(kCoverMediumKey);
    hasCoverMedium_ = name && name->IsKindOf(GStringAttribute::kClassId);
    if (hasCoverMedium_) coverMedium_ = static_cast<GStringAttribute*>(name)->GetValue();
    if (!hasCoverTray_ || !hasCoverMedium_) mode_ = 0;
  }
  if (mode_ == 0) {
    Disable();
    return 0;
  }
  duplex_ = GLayoutFilter::ValueOf(state, kDuplexKey, 0);
  sides_ = 0;
  lastMediaId_ = 0;
  lastTray_ = 0;
  lastMedium_ = RWCString();
  Enable();
  return 0;
}

// Counts the side, then makes the count odd if the page must open a new sheet. With side 1 printed
// and another tray for the next page, the count goes to 2 and then to 3: a front again, whose back
// is free.
void GBackCoverFilter::StartPage(GCommand* start) {
  ++sides_;
  lastPage_ = GCountedPtr(start->GetState());
  const GState* state = start->GetState();
  bool hasTray = false;
  const int16_t tray = GLayoutFilter::ValueOf(state, kTrayKey, 0, &hasTray);
  const GMedia* medium = GLayoutFilter::MediumOf(state, kMediumKey);
  // Outside mode 2, the page start that brings the count to 1 supplies the cover's tray and
  // medium.
  if (sides_ == 1 && mode_ != 2) {
    hasCoverTray_ = hasTray;
    coverTray_ = tray;
    hasCoverMedium_ = medium != nullptr;
    coverMedium_ = medium ? *medium->GetDeviceName() : RWCString();
  }
  // A new medium or tray starts a new sheet: the side count goes odd.
  if (medium) {
    // Media id and name are compared separately, and either change is enough. A page without a
    // medium leaves the remembered values alone.
    if (medium->GetMediaId() != lastMediaId_) sides_ |= 1;
    if (!(*medium->GetDeviceName() == lastMedium_)) {
      lastMedium_ = *medium->GetDeviceName();
      sides_ |= 1;
    }
    lastMediaId_ = medium->GetMediaId();
  }
  if (hasTray && tray != lastTray_) {
    lastTray_ = tray;
    sides_ |= 1;
  }
}

// After three sides in duplex the count is odd, so an empty page fills side 4 and the cover opens
// the next sheet; after four sides only the cover is added.
void GBackCoverFilter::EndDocument(GCommandRef& command) {
  // A document without pages gets no cover.
  if (lastPage_.IsEmpty()) return;
  auto* pages = new GCommandComposite(0);
  GCommandRef result(pages);
  if ((sides_ & 1) != 0 && duplex_ != 0) AddPage(*pages, CopyOf(lastPage_));
  GState* cover = CopyOf(lastPage_);
  // The name is changed only on a medium the copied state already has; none is created.
  if (hasCoverMedium_) {
    if (MPersistentObject* found = cover->FindByKey(kMediumKey); found && found->IsKindOf(GMedia::kClassId)) {
      static_cast<GMedia*>(found)->SetDeviceName(coverMedium_);
    }
  }
  // The old tray value goes first, so the state does not hold two under one key. Without a cover
  // tray, the last page's tray stays.
  if (hasCoverTray_) {
    MPersistentObject::DeleteIfUnheld(cover->RemoveByKey(kTrayKey));
    cover->Add(new GValueAttribute(coverTray_, kTrayKey));
  }
  AddPage(*pages, cover);
  // The document end joins the composite before Assign replaces the reference that holds it.
  pages->Add(command.Get());
  lastPage_ = GCountedPtr();
  command.Assign(result);
}

GCommandRef& GBackCoverFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
      // Not tied to IsEnabled: a filter disabled for one document has to see the next document
      // start to be enabled again.
      current->DispatchTo(this);
      break;
    case GPageStart::kClassId:
      if (IsEnabled()) StartPage(current);
      break;
    case GDocumentEnd::kClassId:
      if (IsEnabled()) EndDocument(command);
      break;
    case GJobAbort::kClassId:
      // With the state gone, a document end that follows without another page start adds no pages.
      lastPage_ = GCountedPtr();
      break;
    case GManualDuplexFirstHalf::kClassId:
      // The first half closes the sheets (manual duplex pads them): the
      // cover that follows takes a sheet of its own without a blank page.
      sides_ = 0;
      break;
    default:
      break;
  }
  return command;
}

ZK_DEFINE_STORED_FIELDS(GBackCoverFilter, GPeripheral)

template <class Ar>
void GBackCoverFilter::StoredFields(Ar& ar) {
  // Only the version is stored, since the next document start sets the job fields anew.
  ar.Version(kVersion);
}
