#include "filters/booklet.h"

#include "config/attrcomp.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "filters/cmddisk.h"
#include "filters/jobkeys.h"
#include "filters/layout.h"
#include "filters/nupfiltr.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"

RW_DEFINE_COLLECTABLE(GBookletFilter, GBookletFilter::kClassId, "GBookletFilter")

using zkfilter::kDuplexKey;
using zkfilter::kTrayKey;
using zkfilter::kMediumKey;
using zkfilter::kOrientationKey;

namespace {

void PutValueIfAny(GState* state, uint32_t key, int16_t value) {
  if (state) GSpoolingFilter::PutValue(*state, key, value);
}

// A page's command of a class (its start, its end), held: read from the
// page file of a spooled page, found in the list of a page in memory.
GCommandRef PageCommandOf(GCommand* page, RWClassID id) {
  if (!page) return GCommandRef();
  if (page->ClassId() == GCommandCompositeOnDisk::kClassId) {
    const GObjectRef found = static_cast<GCommandCompositeOnDisk*>(page)->LookUpByClassId(id);
    return GCommandRef(AsCommand(found.Get()));
  }
  return GCommandRef(AsCommand(page->FindByClassId(id)));
}

GCommandRef PageStartOf(GCommand* page) { return PageCommandOf(page, GPageStart::kClassId); }
GCommandRef PageEndOf(GCommand* page) { return PageCommandOf(page, GPageEnd::kClassId); }

bool IsSpooled(const GCommand* page) {
  return page && page->ClassId() == GCommandCompositeOnDisk::kClassId;
}

// Writes a changed page start back into a spooled page, which is closed
// again; a page in memory holds the changed start already.
void PutPageStart(GCommand* page, GCommand* start) {
  if (!IsSpooled(page)) return;
  auto* spooled = static_cast<GCommandCompositeOnDisk*>(page);
  spooled->ReplaceByClassIdCounted(GPageStart::kClassId, GObjectRef(start));
  spooled->Close();
}

// The booklet's replay. Its children are imposed through the embedded
// n-up filter one at a time, as a walk of the list reaches each: taken a
// page at a time, a page goes through the n-up and then at once through
// every later stage and out, while it is fresh, and the pages are not all
// held decoded at once. A child is imposed once, by the first walk to
// reach it; a failure of the n-up takes the child's place and ends every
// walk there.
class GImposedList : public GCommandComposite {
 public:
  GImposedList() : GCommandComposite(0) {}
  // From now on walks impose the children through nup.
  void ImposeThrough(std::unique_ptr<GNupFilter> nup) {
    nup_ = std::move(nup);
    imposed_ = 0;
    failed_ = false;
  }
  GCompositeIterator* CreateIterator() override;

 private:
  class Walk;
  // Imposes the child at the walk's place (the next not imposed yet).
  void ImposeCurrent(GCompositeIterator& at);

  std::unique_ptr<GNupFilter> nup_;
  uint32_t imposed_ = 0;  // the children before it are imposed
  bool failed_ = false;
};

class GImposedList::Walk : public GCompositeIterator {
 public:
  explicit Walk(GImposedList* list) : list_(list), inner_(list->GCommandComposite::CreateIterator()) {}
  MPersistentObject* Current() override { return inner_->Current(); }
  void ReplaceCurrent(MPersistentObject* child) override { inner_->ReplaceCurrent(child); }
  bool Advance() override {
    if (list_->failed_ && next_ >= list_->imposed_) return false;
    if (!inner_->Advance()) return false;
    if (next_++ == list_->imposed_) list_->ImposeCurrent(*inner_);
    return true;
  }
  void Reset() override {
    inner_->Reset();
    next_ = 0;
  }

 private:
  GImposedList* list_;
  std::unique_ptr<GCompositeIterator> inner_;
  uint32_t next_ = 0;  // the index Advance moves to
};

GCompositeIterator* GImposedList::CreateIterator() { return new Walk(this); }

void GImposedList::ImposeCurrent(GCompositeIterator& at) {
  ++imposed_;
  const GCommandRef child(AsCommand(at.Current()));
  if (!nup_ || !child) return;
  GCommandRef result(nup_->ProcessCommand(child.Get()));
  if (result && result->ClassId() == GErrorCommand::kClassId) {
    failed_ = true;
    if (static_cast<GErrorCommand*>(result.Get())->GetErrorCode() == 0) {
      result.Reset(new GErrorCommand(2, child.Get(), 0));
    }
  } else if (result && result->ClassId() == GDocumentStart::kClassId) {
    // No later n-up filter imposes the job again.
    if (GState* state = GLayoutFilter::WritableState(result.Get())) {
      MPersistentObject::DeleteIfUnheld(state->RemoveByKey(GNupFilter::kGroupKey));
    }
  }
  if (result && result.Get() != child.Get()) at.ReplaceCurrent(result.Get());
  // The embedded filter goes once the job is imposed.
  if (failed_ || imposed_ >= GetChildCount()) nup_.reset();
}

}  // namespace

// The paper source (258) and medium name of the first two sheets.
struct GBookletFilter::SheetMedia {
  struct Values {
    bool hasSource = false;
    int16_t source = 0;
    bool hasName = false;
    RWCString name;
    bool operator==(const Values& o) const {
      return hasSource == o.hasSource && (!hasSource || source == o.source) && hasName == o.hasName &&
             (!hasName || name == o.name);
    }
  };
  Values first;
  Values second;
  bool secondChanged = false;

  static Values Of(const GCommand* start) {
    Values v;
    const GState* state = start ? start->GetState() : nullptr;
    v.source = GLayoutFilter::ValueOf(state, kTrayKey, 0, &v.hasSource);
    if (const GMedia* medium = GLayoutFilter::MediumOf(state, kMediumKey)) {
      v.hasName = true;
      v.name = *medium->GetDeviceName();
    }
    return v;
  }
  // Gives the page those values; false when it had them already.
  static bool Give(GCommand* page, const Values& values) {
    const GCommandRef start = PageStartOf(page);
    if (!start || Of(start.Get()) == values) return false;
    GState* state = GLayoutFilter::WritableState(start.Get());
    if (!state) return false;
    if (values.hasSource) {
      PutValueIfAny(state, kTrayKey, values.source);
    } else {
      MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kTrayKey));
    }
    GMedia* medium = GLayoutFilter::MediumOf(state, kMediumKey);
    if (medium && values.hasName) medium->SetDeviceName(values.name);
    PutPageStart(page, start.Get());
    return true;
  }
};

// ------------------------------------------------------------------ filter

GBookletFilter::GBookletFilter() : GSpoolingFilter(".pg", ".fnt", Numbering::kStartedPages, LockSpan::kWholePage) {}

GBookletFilter::GBookletFilter(uint32_t key) : GBookletFilter() { SetKey(key); }

GBookletFilter::GBookletFilter(const GBookletFilter& other) : GSpoolingFilter(other) {}

GBookletFilter::~GBookletFilter() = default;

bool GBookletFilter::IsKindOf(RWClassID id) const { return id == kClassId || GSpoolingFilter::IsKindOf(id); }

bool GBookletFilter::IsEqualTo(const MPersistentObject* other) const {
  return other == this || (other && other->ClassId() == kClassId && GPeripheral::IsEqualTo(other));
}

void GBookletFilter::Reset() {
  GSpoolingFilter::Reset();
  nup_.reset();
}

GNupFilter* GBookletFilter::GetNupFilter() {
  if (!nup_) {
    nup_ = std::make_unique<GNupFilter>("Booklet::NupFilter", nullptr, nullptr, 0,
                                        GLayoutFilter::JobContext(GetJobServices()));
  }
  return nup_.get();
}

GPageScale GBookletFilter::GetPageScale(GState*, GState* pageState, uint32_t pageNumber, int32_t queryKind) {
  if (queryKind == 3 || documentCopy_.IsEmpty()) return {0.0f, 0.0f};
  return GetNupFilter()->GetPageScale(static_cast<GState*>(documentCopy_.Get()), pageState, pageNumber,
                                      queryKind);
}

void GBookletFilter::ForgetJob() {
  firstPageState_ = GCountedPtr();
  lastEndState_ = GCountedPtr();
  gathering_.Reset();
  nup_.reset();
}

void GBookletFilter::Abandon() {
  ForgetJob();
  GSpoolingFilter::Abandon();
}

// ------------------------------------------------------------------ commands

GCommand* GBookletFilter::ProcessCommand(GCommand* command) {
  if (command && IsEnabled() && !ReplayComposite() && command->ClassId() == GCommandComposite::kClassId) {
    GCommandRef held(command);
    TakeApart(held);
    return held.Release();
  }
  return GSpoolingFilter::ProcessCommand(command);
}

GCommandRef& GBookletFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
      firstHalf_ = false;
      break;
    case GManualDuplexFirstHalf::kClassId:
      firstHalf_ = true;
      break;
    case GDocumentEnd::kClassId:
      // The booklet went on at the end of the first half.
      if (firstHalf_) return command;
      break;
    default:
      break;
  }
  return GSpoolingFilter::HandleCommand(command);
}

void GBookletFilter::RewriteDocument(GDocumentStart* start) {
  GState* state = GLayoutFilter::WritableState(start);
  if (!state) return;
  // Two pages a sheet through the embedded n-up filter, on both sides.
  MPersistentObject::DeleteIfUnheld(state->RemoveByKey(GNupFilter::kGroupKey));
  auto* group = new GAttributeComposite(GNupFilter::kGroupKey);
  group->Add(new GValueAttribute(2, GNupFilter::kPagesKey));
  group->Add(new GValueAttribute(0, GNupFilter::kOrderKey));
  group->Add(new GValueAttribute(0, GNupFilter::kBordersKey));
  state->Add(group);
  PutValueIfAny(state, kDuplexKey, 2);
  // The sheet is the booklet paper, turned as the document is.
  const GMedia* job = GLayoutFilter::MediumOf(state, kMediumKey);
  const GMedia* booklet = GLayoutFilter::MediumOf(state, kBookletMediumKey);
  if (job && booklet) {
    auto* sheet = new GMedia(*booklet);
    GLayoutFilter::TurnMedium(GLayoutFilter::JobContext(GetJobServices()), *sheet,
                              GLayoutFilter::ValueOf(state, kOrientationKey, 0));
    sheet->SetDeviceName(*job->GetDeviceName());
    sheet->SetKey(kMediumKey);
    MPersistentObject::DeleteIfUnheld(state->Remove(job));
    state->Add(sheet);
  }
  documentCopy_ = GCountedPtr(GLayoutFilter::StateCopy(state));
}

bool GBookletFilter::Imposes(GState* state, GDriverServices* services) {
  GJobSettingsContext* context = GLayoutFilter::JobContext(services);
  bool present = false;
  const int16_t mode = GLayoutFilter::ValueOf(state, kBookletKey, 0, &present);
  // No document state, no booklet printing, or PostScript options: off.
  return state && present && mode != 0 && !(context && context->GetPostScriptOption());
}

bool GBookletFilter::WouldCollect(GDocumentStart* start) const {
  return !start || Imposes(start->GetState(), start->GetServices());
}

uint16_t GBookletFilter::HandleDocumentStart(GDocumentStart* start) {
  // A page left open by the last document gives the lock back.
  GivePageLockBack();
  ForgetJob();
  documentCopy_ = GCountedPtr();
  GState* state = start ? start->GetState() : nullptr;
  if (!Imposes(state, start ? start->GetServices() : nullptr)) {
    altered_ = 0;
    PassDocument(start);
    return 0;
  }
  mode_ = GLayoutFilter::ValueOf(state, kBookletKey, 0);
  sheetOrder_ = GLayoutFilter::ValueOf(state, kSheetOrderKey, 0);
  altered_ = mode_ > 0 ? kAlteredFeatures : 0;
  const uint16_t code = BeginCollecting(start);
  if (code != 0) return code;
  RewriteDocument(start);
  return 0;
}

void GBookletFilter::PreparePageState(GCommand* pageStart) {
  GState* state = GLayoutFilter::WritableState(pageStart);
  if (!state) return;
  PutValueIfAny(state, kDuplexKey, 2);
  if (firstPageState_.IsEmpty()) firstPageState_ = GCountedPtr(GLayoutFilter::StateCopy(state));
}

uint16_t GBookletFilter::HandlePageStart(GPageStart* start) {
  PreparePageState(start);
  return SpoolPageStart(start);
}

uint16_t GBookletFilter::HandlePageEnd(GPageEnd* end) {
  KeepEndState(end);
  return GSpoolingFilter::HandlePageEnd(end);
}

void GBookletFilter::KeepEndState(const GCommand* end) {
  if (GState* copy = GLayoutFilter::StateCopy(end ? end->GetState() : nullptr)) lastEndState_ = GCountedPtr(copy);
}

GCommand* GBookletFilter::BlankPage() const {
  GState* state = GLayoutFilter::StateCopy(firstPageState_.Get());
  if (!state) state = new GState(GPeripheral::kPageStateKey);
  auto* page = new GCommandComposite(0);
  page->Add(new GPageStart(state, 0));
  GState* last = GLayoutFilter::StateCopy(lastEndState_.Get());
  page->Add(last ? new GPageEnd(last, 0) : new GPageEnd(0));
  return page;
}

std::vector<uint32_t> GBookletFilter::OrderOutsideIn(uint32_t n, int16_t mode) {
  std::vector<uint32_t> order;
  order.reserve(n);
  for (uint32_t j = 0; j < n / 2; ++j) {
    const bool lowFirst = (mode == 2) == (j % 2 == 0);
    order.push_back(lowFirst ? j : n - 1 - j);
    order.push_back(lowFirst ? n - 1 - j : j);
  }
  return order;
}

std::vector<uint32_t> GBookletFilter::OrderInsideOut(uint32_t n, int16_t mode) {
  const std::vector<uint32_t> sides = OrderOutsideIn(n, mode);
  // A single side is its own innermost sheet.
  if (n < 4) return sides;
  std::vector<uint32_t> order;
  order.reserve(n);
  // Sheet s holds sides 2s and 2s + 1, four entries from 4s.
  for (uint32_t s = n / 4; s-- > 0;) order.insert(order.end(), sides.begin() + 4 * s, sides.begin() + 4 * s + 4);
  return order;
}

void GBookletFilter::MatchSheetMedia(uint32_t side, GCommand* first, bool received, GCommand* second,
                                     SheetMedia& media) {
  // Only a page received from the job tells what the sheet should be.
  if (side == 0) {
    if (received) media.first = media.second = SheetMedia::Of(PageStartOf(first).Get());
  } else if (side == 1) {
    if (received) {
      media.second = SheetMedia::Of(PageStartOf(first).Get());
      if (!(media.second == media.first)) {
        SheetMedia::Give(first, media.first);
        media.secondChanged = true;
      }
    }
  } else if (!(media.first == media.second) && received) {
    SheetMedia::Give(first, media.second);
  }
  SheetMedia::Give(second, side < 2 ? media.first : media.second);
}

void GBookletFilter::ReplayPages(GCommandComposite& replay) {
  std::vector<GCommandRef>& pages = PageList();
  const auto n = static_cast<uint32_t>(pages.size());
  const uint32_t received = n - blankPages_;
  // The outermost sheet takes the first page's source and medium on both
  // sides, the front of the next the second page's.
  SheetMedia media;
  for (uint32_t j = 0; j < 3 && j < n / 2; ++j) {
    MatchSheetMedia(j, pages[j].Get(), j < received, pages[n - 1 - j].Get(), media);
  }
  const std::vector<uint32_t> order = sheetOrder_ == 1 ? OrderInsideOut(n, mode_) : OrderOutsideIn(n, mode_);
  for (uint32_t index : order) replay.Add(pages[index].Get());
}

uint16_t GBookletFilter::Impose(GCommand* closing) {
  GCommand* output = ReplayComposite();
  if (!output) return 0;
  // A page the document never ended ends here, so that the lock goes back.
  if (CurrentPage()) {
    GCommandRef end(new GPageEnd(0));
    StorePageEnd(static_cast<GPageEnd*>(end.Get()));
    if (const uint16_t code = FinishPage()) return code;
  }
  GivePageLockBack();
  blankPages_ = 0;
  const uint32_t padded = PaddedCount(static_cast<uint32_t>(PageList().size()));
  for (; PageList().size() < padded; ++blankPages_) AppendPage(BlankPage());
  if (padded == 2) {
    // One side: the document asks for one side a sheet, so that nothing
    // (copies, a duplex unit, manual duplex) puts another side on its back.
    GCommandComposite* replay = ReplayList();
    GCommand* start = replay && replay->Children().GetChildCount() > 0 ? replay->ChildAt(0) : nullptr;
    if (start && start->ClassId() == GDocumentStart::kClassId) {
      if (GState* state = GLayoutFilter::WritableState(start)) {
        PutValueIfAny(state, kDuplexKey, 0);
        start->SetChanged();
      }
    }
    for (const GCommandRef& page : PageList()) {
      EditPageCommand(page.Get(), GPageStart::kClassId, [](GState& state) {
        PutValueIfAny(&state, kDuplexKey, 0);
        return true;
      });
    }
  }
  firstPageState_ = GCountedPtr();
  lastEndState_ = GCountedPtr();
  Replay(closing);
  // The walks of the later stages impose the pages as they reach them.
  GetNupFilter()->Reset();
  static_cast<GImposedList*>(output)->ImposeThrough(std::move(nup_));
  return 0;
}

GCommandComposite* GBookletFilter::MakeReplayList() const { return new GImposedList; }

uint16_t GBookletFilter::HandleDocumentEnd(GDocumentEnd* end) { return Impose(end); }

uint16_t GBookletFilter::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) { return Impose(half); }

// ------------------------------------------------------------------ an upstream replay

void GBookletFilter::TakeApartChild(GCommand* child, GCommandRef& outgoing) {
  switch (child->ClassId()) {
    case GDocumentStart::kClassId: {
      GCommandRef start(child);
      HandleCommand(start);
      return;
    }
    case GDocumentEnd::kClassId:
    case GJobAbort::kClassId:
    case GManualDuplexFirstHalf::kClassId: {
      GCommandRef closing(child);
      HandleCommand(closing);
      outgoing.Assign(closing);
      return;
    }
    case GCommandComposite::kClassId:
    case GCommandCompositeOnDisk::kClassId:
      break;
    default:
      return;  // nothing outside a page prints
  }
  // Pages are collected only in a document the filter collects.
  if (!ReplayComposite()) return;
  const bool starts = HasClassChild(child, GPageStart::kClassId);
  const bool ends = HasClassChild(child, GPageEnd::kClassId);
  GCommand* page = child;
  if (starts) {
    const GCommandRef start = PageStartOf(child);
    PreparePageState(start.Get());
    if (IsSpooled(child)) PutPageStart(child, start.Get());
    if (!ends) {
      // A page spread over several children is gathered into one.
      auto* gathered = new GCommandComposite(0);
      gathering_.Reset(gathered);
      gathered->Add(child);
      return;
    }
  } else if (gathering_) {
    static_cast<GCommandComposite*>(gathering_.Get())->Add(child);
    if (!ends) return;
    page = gathering_.Get();
  } else {
    return;  // a part of a page without its start
  }
  const GCommandRef keep(page);
  gathering_.Reset();
  KeepEndState(PageEndOf(page).Get());
  AppendPage(page);
}

// ------------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GBookletFilter, GPeripheral)

template <class Ar>
void GBookletFilter::StoredFields(Ar& ar) {
  // Any version word is taken: nothing follows it.
  uint32_t version = kVersion;
  ar.VersionWord(kVersion, version);
}
