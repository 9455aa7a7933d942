#include "filters/mduplex.h"

#include <memory>

#include "config/gstate.h"
#include "config/media.h"
#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "filters/cmddisk.h"
#include "filters/jobkeys.h"
#include "filters/layout.h"
#include "filters/letterhd.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/duplexplan.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "persist/countptr.h"
#include "services/drvsrvcs.h"

RW_DEFINE_COLLECTABLE(GManualDuplexFilter, GManualDuplexFilter::kClassId, "GManualDuplexFilter")

using zkfilter::kMediumKey;
using zkfilter::kOrientationKey;

namespace {

// Calls visit for each child of a composite (none for what is not one).
template <class Visit>
void ForEachChild(MPersistentObject* holder, Visit visit) {
  if (!holder || !holder->IsComposite()) return;
  std::unique_ptr<GCompositeIterator> it(holder->CreateIterator());
  while (it && it->Advance()) {
    if (MPersistentObject* child = it->Current()) visit(child);
  }
}

// Calls visit for each object held by an installed unit of the kind in the
// paper-handling list.
template <class Visit>
void ForEachUnitMember(MPersistentObject* units, int32_t kind, Visit visit) {
  ForEachChild(units, [&](MPersistentObject* child) {
    if (!child->IsKindOf(GPaperHandlingDevice::kClassId)) return;
    auto* unit = static_cast<GPaperHandlingDevice*>(child);
    if (unit->GetKind() != kind || !unit->IsInstalled()) return;
    std::vector<int16_t> keys;
    unit->CollectMemberKeys(keys);
    for (int16_t key : keys) ForEachChild(unit->FindMember(key), visit);
  });
}

}  // namespace

GManualDuplexFilter::GManualDuplexFilter() : GManualDuplexFilter(RWCString(), nullptr, nullptr, 0) {}

GManualDuplexFilter::GManualDuplexFilter(const RWCString& name, GState* initialState,
                                         GConfiguration* configuration, uint32_t key, int16_t storedTray)
    : GSpoolingFilter(".dpg", ".dft", Numbering::kEndedPages, LockSpan::kWithinHandler, name,
                      initialState, configuration, key),
      storedTray_(storedTray) {}

// A copy holds nothing of the original's document.
GManualDuplexFilter::GManualDuplexFilter(const GManualDuplexFilter& other)
    : GSpoolingFilter(other), storedTray_(other.storedTray_) {}

GManualDuplexFilter::~GManualDuplexFilter() = default;

bool GManualDuplexFilter::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

bool GManualDuplexFilter::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != kClassId || !GPeripheral::IsEqualTo(other)) return false;
  return storedTray_ == static_cast<const GManualDuplexFilter*>(other)->storedTray_;
}

std::vector<uint32_t> GManualDuplexFilter::PassPositions(int32_t kind, uint32_t count) {
  std::vector<uint32_t> positions;
  switch (kind) {
    case 0:
      for (uint32_t p = 1; p <= count; p += 2) positions.push_back(p);
      break;
    case 1:
      for (int64_t p = (int64_t{count} - 1) | 1; count > 0 && p >= 1; p -= 2) {
        positions.push_back(static_cast<uint32_t>(p));
      }
      break;
    case 2:
      for (uint32_t p = 2; p <= count; p += 2) positions.push_back(p);
      break;
    case 3:
      for (int64_t p = count & ~1u; p >= 2; p -= 2) positions.push_back(static_cast<uint32_t>(p));
      break;
    default:
      break;
  }
  return positions;
}

void GManualDuplexFilter::Clear() {
  count_ = 0;
  firstPageState_.Reset();
  laterTray_ = 0;
  firstPageTray_ = 0;
  currentTray_ = 0;
  startTray_ = 0;
  startCapacity_ = -1;
  firstPass_ = 0;
  secondPass_ = 0;
  firstHalfSent_ = false;
  passSides_ = 0;
  onePass_ = false;
}

void GManualDuplexFilter::AskOneSided(GCommand* command) {
  if (!command) return;
  const auto oneSided = [](GState& state) {
    if (GLayoutFilter::ValueOf(&state, kDuplexKey, 0) == 0) return false;
    PutValue(state, kDuplexKey, 0);
    return true;
  };
  if (command->ClassId() == GPageStart::kClassId) {
    if (GState* state = GLayoutFilter::WritableState(command); state && oneSided(*state)) command->SetChanged();
  } else if (command->ClassId() == GCommandComposite::kClassId) {
    auto* composite = static_cast<GCommandComposite*>(command);
    for (uint32_t i = 0; i < composite->Children().GetChildCount(); ++i) AskOneSided(composite->ChildAt(i));
  } else if (command->ClassId() == GCommandCompositeOnDisk::kClassId) {
    EditPageCommand(command, GPageStart::kClassId, oneSided);
  }
}

GCommandRef& GManualDuplexFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (current && current->ClassId() == GManualDuplexFirstHalf::kClassId && IsCollecting() && !firstHalfSent_ &&
      !onePass_ && count_ <= 1) {
    // One side: nothing goes on a back, so there is no second pass and no
    // break; the page goes out with the document's end as it was drawn.
    onePass_ = true;
    passSides_ = count_;
    // The held document start goes out with the page: the document is
    // one-sided, so nothing downstream pads a back.
    GCommandComposite* replay = ReplayList();
    GCommand* start = replay && replay->Children().GetChildCount() > 0 ? replay->ChildAt(0) : nullptr;
    if (start && start->ClassId() == GDocumentStart::kClassId) {
      if (GState* state = GLayoutFilter::WritableState(start)) {
        PutValue(*state, kDuplexKey, 0);
        start->SetChanged();
      }
    }
    command.Reset(new GNoCommand(0));
    return command;
  }
  return GSpoolingFilter::HandleCommand(command);
}

void GManualDuplexFilter::DropFirstHalf(GCommand* command) {
  if (!command || command->ClassId() != GCommandComposite::kClassId) return;
  std::unique_ptr<GCompositeIterator> it(command->CreateIterator());
  while (it && it->Advance()) {
    auto* child = dynamic_cast<GCommand*>(it->Current());
    if (child && child->ClassId() == GManualDuplexFirstHalf::kClassId) {
      const GCommandRef nothing(new GNoCommand(0));
      it->ReplaceCurrent(nothing.Get());
      command->SetChanged();
    } else {
      DropFirstHalf(child);
    }
  }
}

GCommand* GManualDuplexFilter::ProcessCommand(GCommand* command) {
  GCommand* outgoing = ProcessPageOrder(command, !IsCollecting());
  // A document the filter made one-sided asks no page for a turned sheet:
  // the printer would turn it under a job that says one side.
  if (oneSided_ && !IsCollecting()) AskOneSided(outgoing);
  // A document the filter let pass (one side, or turned by the printer)
  // that an upstream replay brings with its first half: there is nothing
  // to turn, so no break stops the printer.
  if (!IsCollecting()) DropFirstHalf(outgoing);
  return outgoing;
}

bool GManualDuplexFilter::WouldCollect(GDocumentStart* start) const {
  GState* state = start ? start->GetState() : nullptr;
  if (!state) return true;
  GDriverServices* services = start->GetServices();
  if (!services) return false;
  // Asked of the document as it would print two-sided: a printer that
  // turns sheets by hand takes a booklet's list whole even where one side
  // is all it prints.
  const GCountedPtr copy(GLayoutFilter::StateCopy(state));
  auto* twoSided = static_cast<GState*>(copy.Get());
  if (!twoSided) return true;
  PutValue(*twoSided, kDuplexKey, 2);
  return zkjob::PlanDuplex(twoSided, services->GetPrinterConfiguration()).byHand;
}

uint16_t GManualDuplexFilter::HandleDocumentStart(GDocumentStart* start) {
  GState* state = start ? start->GetState() : nullptr;
  if (!state) return 0;
  duplexValue_ = GLayoutFilter::ValueOf(state, kDuplexKey, 0);
  duplexKind_ = 0;
  oneSided_ = false;
  Clear();
  GDriverServices* services = start->GetServices();
  if (duplexValue_ == 0 || !services) {
    PassDocument(start);
    return 0;
  }
  MPersistentObject* printer = services->GetPrinterConfiguration();
  duplexKind_ = GLayoutFilter::ValueOf(printer, kDuplexKindKey, 0);
  const zkjob::DuplexPlan plan = zkjob::PlanDuplex(state, printer);
  const bool collect = plan.byHand;
  const bool simplex = plan.oneSided;
  if (simplex) {
    oneSided_ = true;
    if (GState* writable = GLayoutFilter::WritableState(start)) {
      PutValue(*writable, kDuplexKey, 0);
      start->SetChanged();
    }
  }
  if (!collect) {
    PassDocument(start);
    return 0;
  }
  outputBin_ = GLayoutFilter::ValueOf(state, kOutputBinKey, 0);
  return BeginCollecting(start);
}

GManualDuplexFilter::Passes GManualDuplexFilter::ChoosePasses(MPersistentObject* printerConfiguration, int16_t tray,
                                                               int16_t outputBin, int32_t duplexKind) {
  Passes passes;
  MPersistentObject* units = printerConfiguration ? printerConfiguration->FindByKey(kPaperUnitsKey) : nullptr;
  int32_t a = 0;
  ForEachUnitMember(units, GPaperHandlingDevice::kPaperSource, [&](MPersistentObject* child) {
    if (a == 0 && child->IsKindOf(GTray::kClassId) && static_cast<GTray*>(child)->GetTrayId() == tray) {
      a = 1;
      passes.knownTray = true;
      passes.startCapacity = static_cast<GTray*>(child)->GetCapacity();
    }
  });
  int32_t b = 0;
  ForEachUnitMember(units, GPaperHandlingDevice::kOutput, [&](MPersistentObject* child) {
    if (b == 0 && child->IsKindOf(GBin::kClassId) && static_cast<GBin*>(child)->GetBinId() == outputBin) {
      b = static_cast<GBin*>(child)->GetExtraValue() == 1 ? 1 : 2;
    }
  });
  passes.duplexKind = duplexKind == 3 ? b : duplexKind;
  const int32_t c = b == passes.duplexKind ? (b == 1 ? 1 : 0) : (b == 1 ? 2 : 3);
  passes.second = c;
  passes.first = a == b ? c ^ 2 : c ^ 3;
  return passes;
}

void GManualDuplexFilter::ChoosePasses() {
  GDriverServices* services = GetJobServices();
  const Passes passes =
      ChoosePasses(services ? services->GetPrinterConfiguration() : nullptr, currentTray_, outputBin_, duplexKind_);
  // A tray the printer does not have keeps the capacity known before.
  if (passes.knownTray) startCapacity_ = passes.startCapacity;
  duplexKind_ = passes.duplexKind;
  secondPass_ = passes.second;
  firstPass_ = passes.first;
}

bool GManualDuplexFilter::PreparePageStart(GState& state) {
  const uint32_t n = count_;
  // The person turns the stack: the printer is asked for one side only,
  // as the job's PJL says, or a two-sided printer would turn it too.
  bool changed = false;
  if (IsCollecting() && GLayoutFilter::ValueOf(&state, kDuplexKey, 0) != 0) {
    PutValue(state, kDuplexKey, 0);
    changed = true;
  }
  // What comes after the first half (a back cover) is no side of the
  // passes: it keeps its tray and its turn.
  if (firstHalfSent_ || onePass_) return changed;
  bool hasTray = false;
  const int16_t tray = GLayoutFilter::ValueOf(&state, kTrayKey, 0, &hasTray);
  if ((n == 1 || n == 2) && hasTray) laterTray_ = tray;
  if (n == 0) {
    MPersistentObject* copy = state.DeepCopy();
    firstPageState_.Reset(copy && copy->IsKindOf(GState::kClassId) ? copy : nullptr);
    if (!firstPageState_) MPersistentObject::DeleteIfUnheld(copy);
    if (hasTray) firstPageTray_ = laterTray_ = tray;
    startTray_ = currentTray_ = storedTray_ != 0 ? storedTray_ : firstPageTray_;
    ChoosePasses();
  }
  if (static_cast<uint32_t>(secondPass_ >> 1) == (n & 1)) {
    PutValue(state, kTrayKey, currentTray_);
    return true;
  }
  bool turned = false;
  const int16_t degrees = GLayoutFilter::ValueOf(&state, kOrientationKey, 0, &turned);
  if (!turned || !TurnsSide(secondPass_, n, duplexValue_)) return changed;
  PutValue(state, kOrientationKey, GLetterheadFilter::TurnPage(degrees));
  return true;
}

uint16_t GManualDuplexFilter::HandlePageStart(GPageStart* start) {
  if (start && !start->GetState()) start->AdoptState(new GState(GPeripheral::kPageStateKey));
  if (GState* state = GLayoutFilter::WritableState(start)) {
    if (PreparePageStart(*state)) start->SetChanged();
  }
  return SpoolPageStart(start);
}

uint16_t GManualDuplexFilter::HandlePageEnd(GPageEnd* end) {
  const bool open = CurrentPage() != nullptr;
  StorePageEnd(end);
  const uint16_t code = FinishPage();
  if (open && IsCollecting()) ++count_;
  return code;
}

void GManualDuplexFilter::SendPass(int32_t kind) {
  GCommandComposite* replay = ReplayList();
  if (!replay) return;
  uint32_t ordinal = kind <= 1 ? 1 : 2;
  for (uint32_t position : PassPositions(kind, passSides_)) {
    if (position > PageList().size()) break;
    GCommand* page = PageList()[position - 1].Get();
    if (startCapacity_ == 1 && kind == secondPass_ && ordinal != (kind <= 1 ? 1u : 2u)) {
      // A single-sheet tray: the first sheet of the pass is in it, the rest
      // come from where the document started.
      currentTray_ = firstPageTray_;
    }
    if (kind == firstPass_) {
      const bool first = kind == 1 || kind == 3 ? ordinal == passSides_ || ordinal == passSides_ + 1
                                                : ordinal == 1 || ordinal == 2;
      currentTray_ = first ? firstPageTray_ : laterTray_;
    }
    const int16_t tray = currentTray_;
    EditPageCommand(page, GPageStart::kClassId, [tray](GState& state) {
      PutValue(state, kTrayKey, tray);
      return true;
    });
    replay->Add(page);
    ordinal += 2;
  }
}

void GManualDuplexFilter::SendInOrder(GCommandComposite& replay, uint32_t prepared) {
  for (uint32_t i = 0; i < PageList().size(); ++i) {
    GCommand* page = PageList()[i].Get();
    // Each page turned back as it was drawn.
    if (i < prepared && TurnsSide(secondPass_, i, duplexValue_)) {
      EditPageCommand(page, GPageStart::kClassId, [](GState& state) {
        bool turned = false;
        const int16_t degrees = GLayoutFilter::ValueOf(&state, kOrientationKey, 0, &turned);
        if (turned) PutValue(state, kOrientationKey, GLetterheadFilter::TurnPage(degrees));
        return turned;
      });
    }
    replay.Add(page);
  }
}

uint16_t GManualDuplexFilter::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) {
  GCommandComposite* replay = ReplayList();
  if (!IsCollecting() || !replay) return 0;
  firstHalfSent_ = true;
  if (count_ % 2 == 1) {
    // Whole sheets: a blank back for the last page.
    const GCommandRef blank(MakeBlankPage(static_cast<const GState*>(firstPageState_.Get())));
    AppendPage(blank.Get());
    ++count_;
  }
  firstPageState_.Reset();
  passSides_ = count_;
  SendPass(firstPass_);
  currentTray_ = startTray_;
  replay->Add(half);
  return 0;
}

uint16_t GManualDuplexFilter::HandleDocumentEnd(GDocumentEnd* end) {
  if (!IsCollecting()) return 0;
  if (firstHalfSent_) {
    GCommandComposite* replay = NewReplayList();
    SendPass(secondPass_);
    // Pages that came after the first half (a back cover) follow the
    // second pass on sheets of their own, as they came.
    for (size_t i = passSides_; i < PageList().size(); ++i) {
      if (replay) replay->Add(PageList()[i].Get());
    }
  } else if (GCommandComposite* replay = ReplayList()) {
    // No first half came, or it closed one side: the document goes out in
    // order, one side a sheet.
    SendInOrder(*replay, onePass_ ? passSides_ : static_cast<uint32_t>(PageList().size()));
  }
  if (storedTray_ == 0 && end) {
    if (!end->GetState()) end->AdoptState(new GState(GPeripheral::kDocumentStateKey));
    if (GState* state = GLayoutFilter::WritableState(end)) {
      PutValue(*state, kMessageKindKey, 1);
      MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kMessageKey));
      state->Add(new GStringAttribute("test", kMessageKey));
    }
  }
  if (GCommandComposite* replay = ReplayList()) replay->Add(end);
  ForgetServices();
  PageList().clear();
  SetCollecting(false);
  Clear();
  return 0;
}

void GManualDuplexFilter::Abandon() {
  Clear();
  GSpoolingFilter::Abandon();
}

void GManualDuplexFilter::TakeApartChild(GCommand* child, GCommandRef& outgoing) {
  TakeApartPageOrder(child, outgoing);
}

void GManualDuplexFilter::TakenPageStart(GCommand* holder) {
  EditPageCommand(holder, GPageStart::kClassId, [this](GState& state) { return PreparePageStart(state); });
}

void GManualDuplexFilter::TakenPage(GCommand* page) {
  AppendPage(page);
  ++count_;
}

ZK_DEFINE_STORED_FIELDS(GManualDuplexFilter, GPeripheral)

template <class Ar>
void GManualDuplexFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(storedTray_);
}
