/*
 * Acts on two kinds of command as they pass: a document start settles whether the filter is
 * enabled and may rewrite the reverse setting, and a page start gets its orientation turned. The
 * page branch does not test the decision again, so the outcome is carried by Enable and Disable
 * alone. Settings are changed through WritableState and followed by SetChanged, and the same
 * command reference is handed back, so nothing is held or dropped.
 */
#include "filters/letterhd.h"

#include <cstring>

#include "config/gstate.h"
#include "config/media.h"
#include "filters/layout.h"
#include "filters/spool.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "services/drvsrvcs.h"

RW_DEFINE_COLLECTABLE(GLetterheadFilter, GLetterheadFilter::kClassId, "GLetterheadFilter")

GLetterheadFilter::GLetterheadFilter() : GPeripheral(RWCString(), nullptr, nullptr, 0, 0, 6, 2) {}

GLetterheadFilter::GLetterheadFilter(const RWCString& name, GState* initialState,
                                     GConfiguration* configuration, uint32_t key)
    : GPeripheral(name, initialState, configuration, key, 0, 6, 2) {}

GLetterheadFilter::~GLetterheadFilter() = default;

bool GLetterheadFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

// Turning twice gives the first value back, as 90 to 270 to 90, which GManualDuplexFilter relies
// on to undo its own turn. Values such as 45 or -90 come back unchanged.
int16_t GLetterheadFilter::TurnPage(int16_t degrees) {
  switch (degrees) {
    case 0:
      return 180;
    case 90:
      return 270;
    case 180:
      return 0;
    case 270:
      return 90;
    default:
      return degrees;
  }
}

bool GLetterheadFilter::MediumNamed(const MPersistentObject* holder, uint32_t key, const char* name) {
  const GMedia* medium = GLayoutFilter::MediumOf(holder, key);
  // The null test must come first: a holder without a medium counts as no match. The comparison is
  // case-sensitive.
  return medium && std::strcmp(medium->GetDeviceName()->Data(), name) == 0;
}

void GLetterheadFilter::StartDocument(GCommand* start) {
  services_ = static_cast<GDocumentStart*>(start)->GetServices();
  GState* state = start->GetState();
  MPersistentObject* printer = services_ ? services_->GetPrinterConfiguration() : nullptr;
  bool duplex = false, reverse = false;
  const int16_t duplexValue = GLayoutFilter::ValueOf(state, kDuplexKey, 0, &duplex);
  const int16_t reverseValue = GLayoutFilter::ValueOf(state, kReverseKey, 0, &reverse);
  // Duplex and reverse must both be present in the document state. A reverse value of 0 passes,
  // while a missing one or a value already 1 disables the filter, and no orientation is then meant
  // to turn.
  const bool acts = GLayoutFilter::ValueOf(printer, kLetterheadAllowedKey, 0) != 0 &&
                    MediumNamed(state, kMediumKey, "Letterhead") && duplex && duplexValue != 0 &&
                    GLayoutFilter::ValueOf(state, kKeepOffKey, 0) == 0 && reverse && reverseValue != 1;
  if (!acts) {
    Disable();
    return;
  }
  if (GState* writable = GLayoutFilter::WritableState(start)) {
    GSpoolingFilter::PutValue(*writable, kReverseKey, 1);
    start->SetChanged();
  }
  Enable();
}

GCommandRef& GLetterheadFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  if (current->ClassId() == GDocumentStart::kClassId) {
    StartDocument(current);
  } else if (current->ClassId() == GPageStart::kClassId) {
    bool present = false;
    const int16_t degrees = GLayoutFilter::ValueOf(current->GetState(), kOrientationKey, 0, &present);
    // The flag keeps a missing orientation apart from a stored 0; without it, a page that has none
    // would be given 180.
    GState* state = present ? GLayoutFilter::WritableState(current) : nullptr;
    if (state) {
      GSpoolingFilter::PutValue(*state, kOrientationKey, TurnPage(degrees));
      current->SetChanged();
    }
  }
  return command;
}

ZK_DEFINE_STORED_FIELDS(GLetterheadFilter, GPeripheral)

template <class Ar>
void GLetterheadFilter::StoredFields(Ar& ar) {
  // Any version word: the filter keeps nothing else.
  ar.Version(kVersion);
}
