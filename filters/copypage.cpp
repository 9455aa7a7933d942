/*
 * Makes page copies in the driver: pages are spooled once, counted, and replayed as often as they
 * were asked for, while the document is rewritten to ask the printer for one copy. The document
 * start decides between collecting and passing the document through. Page handlers, or the Taken
 * methods for pages out of an upstream replay, settle a page's count and sidedness before
 * AppendPage records them in repeats_ and twoSided_, which run parallel to the page list. A replay
 * then turns these counts into repeated pages, sheets or whole booklets, at the document end or at
 * a manual duplex job's first half.
 */
#include "filters/copypage.h"

#include <algorithm>
#include <cstdint>

#include "config/gstate.h"
#include "config/valattr.h"
#include "filters/booklet.h"
#include "filters/cmddisk.h"
#include "filters/layout.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"
#include "services/drvsrvcs.h"

RW_DEFINE_COLLECTABLE(GCopyPageFilter, GCopyPageFilter::kClassId, "GCopyPageFilter")

namespace {

// Takes a copy count out of a state, leaving 1 there when it was above
// 1; 0 when the state has no count, else the count.
int16_t TakeCopies(GState& state, uint32_t key) {
  bool present = false;
  // A stored 3 is returned as 3 and left as 1; a stored 1 or less is returned and left alone.
  const int16_t copies = GLayoutFilter::ValueOf(&state, key, 0, &present);
  if (!present) return 0;
  if (copies > 1) GSpoolingFilter::PutValue(state, key, 1);
  return copies;
}

// Whether the printer's table gives exactly "LOW" for the selection.
bool SelectsDriverCopies(MPersistentObject* printer, int16_t selection) {
  // The selection is looked up in an association list held by the printer configuration. A missing
  // printer, table or entry, or one of another type, ends in false, since dynamic_cast passes null
  // on.
  MPersistentObject* table = printer ? printer->FindByKey(GCopyPageFilter::kSelectionTableKey) : nullptr;
  auto* list = dynamic_cast<MAssociationList*>(table);
  if (!list) return false;
  const GValueAttribute key(selection, 0);
  auto* text = dynamic_cast<GSelectionString*>(list->FindValue(&key));
  return text && text->GetText() == RWCString("LOW");
}

}  // namespace

GCopyPageFilter::GCopyPageFilter() : GCopyPageFilter(RWCString(), nullptr, nullptr, 0) {}

GCopyPageFilter::GCopyPageFilter(const RWCString& name, GState* initialState,
                                 GConfiguration* configuration, uint32_t key)
    : GSpoolingFilter(".cpg", ".cft", Numbering::kStartedPages, LockSpan::kWithinHandler, name,
                      initialState, configuration, key) {}

// A copy holds nothing of the original's document.
GCopyPageFilter::GCopyPageFilter(const GCopyPageFilter& other) : GSpoolingFilter(other) {}

GCopyPageFilter::~GCopyPageFilter() = default;

bool GCopyPageFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

GCommand* GCopyPageFilter::ProcessCommand(GCommand* command) {
  // The flag is true until a document is being collected, and again once TakeApartChild has met a
  // manual duplex first half.
  return ProcessPageOrder(command, !IsCollecting() || firstHalfSeen_);
}

bool GCopyPageFilter::WouldCollect(GDocumentStart* start) const {
  GState* state = start ? start->GetState() : nullptr;
  if (!state) return true;
  bool selected = false, counted = false, collated = false;
  const int16_t selection = GLayoutFilter::ValueOf(state, kSelectionKey, 0, &selected);
  const int16_t copies = GLayoutFilter::ValueOf(state, kCopiesKey, 0, &counted);
  const int16_t collatedCopies = GLayoutFilter::ValueOf(state, kCollatedCopiesKey, 0, &collated);
  GDriverServices* services = start->GetServices();
  // Both counts must be present and differ: 3 copies with a collated count of 1 are collected, 3
  // with 3 are passed on.
  return selected && services && SelectsDriverCopies(services->GetPrinterConfiguration(), selection) && counted &&
         collated && static_cast<uint16_t>(copies) > 1 && copies != collatedCopies;
}

uint16_t GCopyPageFilter::HandleDocumentStart(GDocumentStart* start) {
  GState* state = start ? start->GetState() : nullptr;
  if (!state) return 0;
  const int16_t copies = GLayoutFilter::ValueOf(state, kCopiesKey, 0);
  GDriverServices* services = start->GetServices();
  // Asked before the state is edited below: once kCopiesKey reads 1, the answer would be no.
  const bool collect = WouldCollect(start);
  firstHalfSeen_ = false;
  firstHalfSent_ = false;
  byHand_ = false;
  copies_ = 1;
  duplex_ = GLayoutFilter::ValueOf(state, kDuplexKey, 0);
  booklet_ = GBookletFilter::Imposes(state, services);
  if (!collect) {
    PassDocument(start);
    return 0;
  }
  copies_ = copies;
  // The printer makes one copy.
  if (GState* writable = GLayoutFilter::WritableState(start)) {
    PutValue(*writable, kCopiesKey, 1);
    TakeCopies(*writable, kPageCopiesKey);
    start->SetChanged();
  }
  return BeginCollecting(start);
}

uint16_t GCopyPageFilter::HandlePageStart(GPageStart* start) {
  GState* state = GLayoutFilter::WritableState(start);
  pageTwoSided_ = duplex_ != 0;
  if (state) {
    const int16_t copies = TakeCopies(*state, kPageCopiesKey);
    // A count above 1 stays in force for later pages too; a missing count or a 1 leaves copies_ as
    // it was.
    if (copies > 1) copies_ = copies;
    pageTwoSided_ = TwoSided(*state);
  }
  return SpoolPageStart(start);
}

uint16_t GCopyPageFilter::HandlePageEnd(GPageEnd* end) {
  int16_t copies = copies_;
  if (GState* state = GLayoutFilter::WritableState(end)) {
    bool present = false;
    GLayoutFilter::ValueOf(state, kPageCopiesKey, 0, &present);
    // A count at the page end outranks copies_, even when it is 1, and holds for this page only.
    if (present) copies = TakeCopies(*state, kPageCopiesKey);
  }
  // Held across FinishPage, because the loop below appends the same page again and AppendPage
  // recognises repeats by pointer.
  const GCommandRef page(CurrentPage());
  StorePageEnd(end);
  const uint16_t code = FinishPage();
  if (code == 0 && page && IsCollecting()) {
    for (int16_t i = 1; i < copies; ++i) AppendPage(page.Get());
  }
  return code;
}

int16_t GCopyPageFilter::CopiesOf(GCommand* page) {
  int16_t copies = copies_;
  EditPageCommand(page, GPageEnd::kClassId, [&copies](GState& state) {
    bool present = false;
    GLayoutFilter::ValueOf(&state, kPageCopiesKey, 0, &present);
    if (present) copies = TakeCopies(state, kPageCopiesKey);
    // True only when TakeCopies really changed the state, so an untouched page end is not reported
    // as edited.
    return present && copies > 1;
  });
  return copies;
}

bool GCopyPageFilter::TwoSided(GState& state) const {
  // The page's own duplex value wins; the document's serves as the default.
  return GLayoutFilter::ValueOf(&state, kDuplexKey, duplex_) != 0;
}

void GCopyPageFilter::TakenPageStart(GCommand* holder) {
  pageTwoSided_ = duplex_ != 0;
  EditPageCommand(holder, GPageStart::kClassId, [this](GState& state) {
    pageTwoSided_ = TwoSided(state);
    // The count is only reset to 1 here; TakenPage takes the number from the page end or from
    // copies_.
    return TakeCopies(state, kPageCopiesKey) > 1;
  });
}

// A page taken from an upstream replay, whole or gathered from the
// composites it was split over, is counted and copied alike.
void GCopyPageFilter::TakenPage(GCommand* page) {
  const int16_t copies = CopiesOf(page);
  // With a count of 3, this append makes the entry and the two in the loop raise its repeat to 3.
  AppendPage(page);
  AdvancePageNumber();
  for (int16_t i = 1; i < copies; ++i) AppendPage(page);
}

uint16_t GCopyPageFilter::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) {
  if (ReplayList()) {
    // What was collected goes now; the document end sends only what comes
    // after it.
    byHand_ = true;
    // byHand_ has to be set first, as ReplayPages reads it to leave out sheet pairing and booklet
    // runs. It stays set until the document end, so the second half is replayed the same way.
    Replay(half);
    firstHalfSent_ = true;
  }
  return 0;
}

uint16_t GCopyPageFilter::HandleDocumentEnd(GDocumentEnd* end) {
  // With the first half already gone, the pages after it need a list of their own to be replayed
  // into.
  if (firstHalfSent_ && IsCollecting()) NewReplayList();
  if (ReplayList()) {
    Replay(end);
    ForgetServices();
    SetCollecting(false);
    firstHalfSeen_ = false;
  }
  firstHalfSent_ = false;
  byHand_ = false;
  copies_ = 1;
  return 0;
}

void GCopyPageFilter::Abandon() {
  firstHalfSeen_ = false;
  firstHalfSent_ = false;
  byHand_ = false;
  copies_ = 1;
  repeats_.clear();
  twoSided_.clear();
  GSpoolingFilter::Abandon();
}

void GCopyPageFilter::AppendPage(GCommand* page) {
  std::vector<GCommandRef>& pages = PageList();
  // The list was emptied (a replay, a new document) since the counts were
  // kept: they start again.
  if (repeats_.size() != pages.size()) repeats_.assign(pages.size(), 1);
  if (twoSided_.size() != pages.size()) twoSided_.assign(pages.size(), duplex_ != 0);
  // Only the last entry is compared, so a page that returns after another one gets a new entry. A
  // repeat count at its maximum also starts a new entry instead of wrapping to 0.
  if (!pages.empty() && pages.back().Get() == page && repeats_.back() < UINT32_MAX) {
    ++repeats_.back();
    return;
  }
  GSpoolingFilter::AppendPage(page);
  repeats_.push_back(1);
  twoSided_.push_back(pageTwoSided_);
}

// Pairs pages into sheets so that copies come out sheet by sheet. Two-sided A and B at 3 copies go
// as A B three times; with A at 2 and B at 3, A gets a blank back twice and B is tried as the next
// front.
void GCopyPageFilter::ReplaySheets(GRepeatedList& replay) {
  const std::vector<GCommandRef>& pages = PageList();
  const size_t n = pages.size();
  for (size_t i = 0; i < n;) {
    GCommand* front = pages[i].Get();
    const uint32_t copies = repeats_[i];
    if (!twoSided_[i]) {
      replay.AddRepeated(front, copies);
      ++i;
      continue;
    }
    // The next page is the back when the printer turns it over too and it
    // is copied as often.
    if (i + 1 < n && twoSided_[i + 1] && repeats_[i + 1] == copies) {
      replay.AddRepeatedRun({front, pages[i + 1].Get()}, copies);
      i += 2;
      continue;
    }
    // A sheet of one page: a blank back, so that the next copy, or the
    // next page, starts a sheet of its own; the job's last sheet needs none.
    ++i;
    const bool last = i == n;
    // A last page at 3 copies goes out as two sheets with blank backs, then once alone; at 1 copy
    // no blank is made.
    const uint32_t backed = last ? copies - 1 : copies;
    if (backed > 0) {
      GCommand* blank = nullptr;
      EditPageCommand(front, GPageStart::kClassId, [&blank](GState& state) {
        blank = MakeBlankPage(&state);
        // The front's state is only read, to give the blank a matching one. If the edit never
        // reaches a state, the blank is made without one.
        return false;
      });
      const GCommandRef back(blank ? blank : MakeBlankPage(nullptr));
      replay.AddRepeatedRun({front, back.Get()}, backed);
    }
    if (last) replay.AddRepeated(front, 1);
  }
}

void GCopyPageFilter::ReplayPages(GCommandComposite& replay) {
  const std::vector<GCommandRef>& pages = PageList();
  // Counts that do not match the page list are not used, and each page then goes out once.
  const bool counted = repeats_.size() == pages.size() && twoSided_.size() == pages.size();
  auto* repeated = dynamic_cast<GRepeatedList*>(&replay);
  if (repeated && counted && !byHand_ && !pages.empty()) {
    if (booklet_) {
      // Whole booklets: a booklet's sheets are folded together.
      std::vector<MPersistentObject*> sides;
      for (const GCommandRef& page : pages) sides.push_back(page.Get());
      // The booklet is repeated as a whole, so the highest count decides: pages counted 2, 2 and 3
      // give three booklets.
      repeated->AddRepeatedRun(sides, *std::max_element(repeats_.begin(), repeats_.end()));
      repeats_.clear();
      twoSided_.clear();
      return;
    }
    // A single two-sided page is enough for sheet pairing; ReplaySheets still sends the one-sided
    // pages by themselves.
    if (std::find(twoSided_.begin(), twoSided_.end(), true) != twoSided_.end()) {
      ReplaySheets(*repeated);
      repeats_.clear();
      twoSided_.clear();
      return;
    }
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint32_t copies = counted ? repeats_[i] : 1;
    if (repeated) {
      repeated->AddRepeated(pages[i].Get(), copies);
    } else {
      // A plain list has no repeat counts, so the same page is added once per copy.
      for (uint32_t c = 0; c < copies; ++c) replay.Add(pages[i].Get());
    }
  }
  repeats_.clear();
  twoSided_.clear();
}

GCommandComposite* GCopyPageFilter::MakeReplayList() const { return new GRepeatedList; }

void GCopyPageFilter::TakeApartChild(GCommand* child, GCommandRef& outgoing) {
  // Set before the child is passed on, so ProcessCommand sees it for the commands that follow.
  if (child->ClassId() == GManualDuplexFirstHalf::kClassId) firstHalfSeen_ = true;
  TakeApartPageOrder(child, outgoing);
}

ZK_DEFINE_STORED_FIELDS(GCopyPageFilter, GPeripheral)

template <class Ar>
void GCopyPageFilter::StoredFields(Ar& ar) {
  // Nothing follows the version, so its result needs no test; counts and pages of a job are not
  // stored.
  ar.Version(kVersion);
}
