/*
 * Collects a document's pages and sends them on in the opposite order. The document start decides
 * whether to collect; page starts and ends then fill the page list, and Finish turns that list
 * into one replay. For duplex letterhead, page starts compare medium and tray with the page
 * before, so that blank pages can be put into the list before it is reversed. Pages that arrive
 * ready made inside a composite are listed through the take-apart methods instead.
 */
#include "filters/reverse.h"

#include "config/gstate.h"
#include "config/media.h"
#include "filters/jobkeys.h"
#include "filters/layout.h"
#include "filters/letterhd.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "services/drvsrvcs.h"

RW_DEFINE_COLLECTABLE(GReverseFilter, GReverseFilter::kClassId, "GReverseFilter")

using zkfilter::kMediumKey;

namespace {

const GState* StateOf(const MPersistentObject* object) {
  return object && object->IsKindOf(GState::kClassId) ? static_cast<const GState*>(object) : nullptr;
}

}  // namespace

GReverseFilter::GReverseFilter() : GReverseFilter(RWCString(), nullptr, nullptr, 0) {}

GReverseFilter::GReverseFilter(const RWCString& name, GState* initialState,
                               GConfiguration* configuration, uint32_t key)
    : GSpoolingFilter(".rpg", ".rft", Numbering::kStartedPages, LockSpan::kWholePage, name,
                      initialState, configuration, key) {}

// A copy holds nothing of the original's document.
GReverseFilter::GReverseFilter(const GReverseFilter& other) : GSpoolingFilter(other) {}

GReverseFilter::~GReverseFilter() = default;

bool GReverseFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

const GState* GReverseFilter::FirstPageState() const { return StateOf(firstPageState_.Get()); }

GCommand* GReverseFilter::ProcessCommand(GCommand* command) {
  // A composite is taken apart only while nothing is collected; a document start found inside it
  // can then begin the collecting.
  return ProcessPageOrder(command, !IsCollecting());
}

bool GReverseFilter::WouldCollect(GDocumentStart* start) const {
  GState* state = start ? start->GetState() : nullptr;
  return !state || GLayoutFilter::ValueOf(state, kReverseKey, 0) == 1;
}

uint16_t GReverseFilter::HandleDocumentStart(GDocumentStart* start) {
  GState* state = start ? start->GetState() : nullptr;
  if (!state) return 0;
  if (GLayoutFilter::ValueOf(state, kReverseKey, 0) != 1) {
    PassDocument(start);
    return 0;
  }
  GDriverServices* services = start->GetServices();
  MPersistentObject* printer = services ? services->GetPrinterConfiguration() : nullptr;
  bool duplex = false;
  const int16_t duplexValue = GLayoutFilter::ValueOf(state, GLetterheadFilter::kDuplexKey, 0, &duplex);
  // Blank pages matter only when all of this holds. With duplex missing or 0, no page depends on
  // which side of a sheet it falls.
  letterhead_ = GLayoutFilter::ValueOf(printer, GLetterheadFilter::kLetterheadAllowedKey, 0) != 0 &&
                GLetterheadFilter::MediumNamed(state, kMediumKey, "Letterhead") && duplex &&
                duplexValue != 0 && GLayoutFilter::ValueOf(state, GLetterheadFilter::kKeepOffKey, 0) == 0;
  firstPageState_.Reset();
  lastTray_ = 0;
  blankPage_ = false;
  lastMedium_ = RWCString();
  return BeginCollecting(start);
}

void GReverseFilter::KeepFirstPageState(const GState* state) {
  // Only the first page's state is wanted, so the list must still be empty. It is kept as a deep
  // copy because Finish may change its tray and medium.
  if (!letterhead_ || !PageList().empty() || firstPageState_ || !state) return;
  MPersistentObject* copy = state->DeepCopy();
  if (copy && copy->IsKindOf(GState::kClassId)) {
    firstPageState_.Reset(copy);
  } else {
    MPersistentObject::DeleteIfUnheld(copy);
  }
}

uint16_t GReverseFilter::HandlePageStart(GPageStart* start) {
  const GState* state = start ? start->GetState() : nullptr;
  // Counted before this page joins the list: an odd count makes it the back of a sheet. Blanks
  // count too, so after page 1, blank, page 2 the third page is a back.
  const bool odd = PageList().size() % 2 == 1;
  KeepFirstPageState(state);
  if (const GMedia* medium = GLayoutFilter::MediumOf(state, kMediumKey)) {
    const RWCString& name = *medium->GetDeviceName();
    if (!name.IsEmpty()) {
      // A back page on a different medium from the page before asks for a blank, unless the new
      // medium is Letterhead itself.
      if (odd && letterhead_ && name != RWCString("Letterhead") && name != lastMedium_) blankPage_ = true;
      lastMedium_ = name;
    }
  }
  bool hasTray = false;
  const int16_t tray = GLayoutFilter::ValueOf(state, kTrayKey, 0, &hasTray);
  if (hasTray) {
    if (odd && letterhead_ && tray != lastTray_) blankPage_ = true;
    lastTray_ = tray;
  }
  return SpoolPageStart(start);
}

uint16_t GReverseFilter::HandlePageEnd(GPageEnd* end) {
  StorePageEnd(end);
  if (blankPage_ && CurrentPage()) {
    // The blank page goes in front of this one: after the reversal it
    // follows it, on the other side of the sheet.
    const GCommandRef blank(MakeBlankPage(FirstPageState()));
    // The list 1 becomes 1, blank, 2 and replays as 2, blank, 1. This must precede FinishPage,
    // which appends the page itself.
    AppendPage(blank.Get());
    AdvancePageNumber();
  }
  blankPage_ = false;
  return FinishPage();
}

void GReverseFilter::Finish(GCommand* closing) {
  // After a first half was replayed, HandleCommand has taken the list, so a later document end
  // finds none and goes on unchanged.
  if (ReplayList()) {
    // Three pages become 1, 2, 3, blank and replay as blank, 3, 2, 1: page 3 shares its sheet with
    // the blank.
    if (letterhead_ && firstPageState_ && PageList().size() % 2 == 1) {
      // Pad to whole sheets with a blank page fed as the last page was.
      auto* state = static_cast<GState*>(firstPageState_.Get());
      bool hasTray = false;
      if (GLayoutFilter::ValueOf(state, kTrayKey, 0, &hasTray) != lastTray_ && hasTray) {
        PutValue(*state, kTrayKey, lastTray_);
      }
      GMedia* medium = GLayoutFilter::MediumOf(state, kMediumKey);
      if (medium && *medium->GetDeviceName() == RWCString("Letterhead") &&
          *medium->GetDeviceName() != lastMedium_) {
        medium->SetDeviceName(lastMedium_);
      }
      const GCommandRef blank(MakeBlankPage(state));
      AppendPage(blank.Get());
      AdvancePageNumber();
    }
    // The blank page is copied from this state, so it is let go only now. Replay follows the
    // padding because it empties the page list.
    firstPageState_.Reset();
    Replay(closing);
    ForgetServices();
    SetCollecting(false);
  }
  blankPage_ = false;
}

void GReverseFilter::ReplayPages(GCommandComposite& replay) {
  const auto& pages = PageList();
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) replay.Add(it->Get());
}

uint16_t GReverseFilter::HandleDocumentEnd(GDocumentEnd* end) {
  Finish(end);
  return 0;
}

uint16_t GReverseFilter::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) {
  Finish(half);
  return 0;
}

void GReverseFilter::Abandon() {
  firstPageState_.Reset();
  blankPage_ = false;
  GSpoolingFilter::Abandon();
}

void GReverseFilter::TakeApartChild(GCommand* child, GCommandRef& outgoing) {
  TakeApartPageOrder(child, outgoing);
}

void GReverseFilter::TakenPageStart(GCommand* holder) {
  if (!letterhead_ || !PageList().empty() || firstPageState_) return;
  // A copy of the state of the first page start met.
  EditPageCommand(holder, GPageStart::kClassId, [this](GState& state) {
    KeepFirstPageState(&state);
    // False means nothing changed, so a spooled page is not written back. Further page starts met
    // in a composite are ignored once a state is kept.
    return false;
  });
}

ZK_DEFINE_STORED_FIELDS(GReverseFilter, GPeripheral)

template <class Ar>
void GReverseFilter::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}
