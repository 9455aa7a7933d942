/*
 * Supplies what generators of printer output share: taking up a document, running commands through
 * add-ons, preparing the graphics state of a page and walking the parts of a path.
 * HandleDocumentStart comes first, since it stores the services that JobGrayConversion reads and
 * sets the memory limit behind ReservePrinterMemory. Settings are looked up by key in the
 * effective configuration that the composite base builds. Several handlers and lookups are plain
 * defaults that do no work of their own.
 */
#include "jobstream/pdlgen.h"

#include <memory>

#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/bundle.h"
#include "jobstream/docchan.h"
#include "jobstream/doccmd.h"
#include "jobstream/graphic.h"
#include "jobstream/jobctx.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pdlvalue.h"
#include "jobstream/periprox.h"
#include "jobstream/xform.h"

GPDLGenerator::GPDLGenerator(const RWCString& name, GState* initialState,
                             GConfiguration* configuration, uint32_t key, uint32_t addOnListKey,
                             int32_t addOnKind, int32_t addOnMode)
    : GPeripheralComposite(name, initialState, configuration, key, addOnListKey, addOnKind,
                           addOnMode) {}

GPDLGenerator::GPDLGenerator(const GPDLGenerator& other)
    : GPeripheralComposite(other),
      documentActive_(other.documentActive_),
      inScan_(other.inScan_),
      compoundDepth_(other.compoundDepth_),
      definingClipPath_(other.definingClipPath_),
      memory_(other.memory_) {}

GPDLGenerator& GPDLGenerator::operator=(const GPDLGenerator& other) {
  // The self test is needed: the lines below drop auxA_, auxB_ and words_, which an assignment to
  // itself would otherwise lose.
  if (this == &other) return *this;
  documentActive_ = other.documentActive_;
  inScan_ = other.inScan_;
  compoundDepth_ = other.compoundDepth_;
  definingClipPath_ = other.definingClipPath_;
  auxA_.reset();
  auxB_.reset();
  for (uint32_t& word : words_) word = 0;
  return *this;
}

GPDLGenerator::~GPDLGenerator() = default;

bool GPDLGenerator::IsKindOf(RWClassID id) const {
  return id == kKindId || GPeripheralComposite::IsKindOf(id);
}

// Compares the same four fields that StoredFields writes. The services and the memory record
// belong to a running document and do not count.
bool GPDLGenerator::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!GPeripheralComposite::IsEqualTo(other)) return false;
  const auto* o = dynamic_cast<const GPDLGenerator*>(other);
  return o && documentActive_ == o->documentActive_ && inScan_ == o->inScan_ &&
         compoundDepth_ == o->compoundDepth_ && definingClipPath_ == o->definingClipPath_;
}

// Answers 0 when all went well. A failure to take the channel is returned at once, before the
// memory limit is touched.
uint16_t GPDLGenerator::HandleDocumentStart(GDocumentStart* command) {
  if (!command) return 0;
  documentActive_ = 1;
  services_ = command->GetServices();
  const uint16_t code = GTakeDocumentChannel(*this, *command);
  if (code != 0) return code;
  const GConfiguration* configuration = GetConfiguration();
  const MPersistentObject* memory = configuration ? configuration->FindByKey(kMemoryKey) : nullptr;
  // The printer configuration offers the installed memory as a range the
  // user sets; either form holds the size chosen.
  const bool isValue = memory && memory->ClassId() == GValueAttribute::kClassId;
  const bool isRange = memory && memory->ClassId() == GRangeAttribute::kClassId;
  if (isValue || isRange) {
    // A negative size is no memory, never a huge limit.
    const int32_t units = isValue ? static_cast<const GValueAttribute*>(memory)->GetValue()
                                  : static_cast<const GRangeAttribute*>(memory)->GetValue();
    memory_.SetLimit(units > 0 ? static_cast<uint32_t>(units) * kMemoryUnit : 0);
  } else {
    // A missing setting is not treated as a size of 0: the record is reset instead of being given
    // a limit.
    memory_.Reset();
  }
  return 0;
}

// The ends of a page or document reach the add-ons first, so that they can act before the
// generator closes it; other commands reach the generator first. The base handler is called past
// GPeripheralComposite, whose ProcessCommand would start its own walk through the active members.
GCommand* GPDLGenerator::ProcessThroughAddOns(GCommand* command) {
  if (!command) return nullptr;
  GCommandRef held(command);
  const RWClassID id = command->ClassId();
  const bool addOnsFirst = id == GDocumentEnd::kClassId || id == GPageEnd::kClassId;
  const auto throughAddOns = [this, &held] {
    for (uint32_t i = 0; i < GetChildCount() && held; ++i) {
      GPeripheral* member = MemberAt(i);
      if (!member || member->ClassId() != GPeripheralProxy::kClassId) continue;
      // Held during the call, because a handler may take its own proxy out of the member list.
      const GCountedPtr keep(member);
      held.Reset(member->ProcessCommand(held.Get()));
    }
  };
  if (addOnsFirst) throughAddOns();
  if (!held) return nullptr;
  held.Reset(GPeripheral::ProcessCommand(held.Get()));
  if (!addOnsFirst && held && held->ClassId() != GErrorCommand::kClassId) throughAddOns();
  return held.Release();
}

// Answers null when the configuration has no such list. Document settings that are absent count as
// 0, and universal needs both of its settings to be one.
GDitherMatrix* GPDLGenerator::SelectJobDitherMatrix(GState* document, int16_t xResolution,
                                                    int16_t yResolution) {
  const GConfiguration* configuration = GetConfiguration();
  MPersistentObject* list = configuration ? configuration->FindByKey(330) : nullptr;
  if (!list || !list->IsComposite()) return nullptr;
  GCountedPtrVector candidates;
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  while (it && it->Advance()) candidates.Append(GCountedPtr(it->Current()));
  const bool universal = zkpdl::IsOne(document, 1005) && zkpdl::IsOne(document, 252);
  return ::SelectDitherMatrix(static_cast<uint16_t>(xResolution), static_cast<uint16_t>(yResolution),
                              static_cast<uint8_t>(zkpdl::ValueOr(document, 325, 0)),
                              static_cast<uint8_t>(zkpdl::ValueOr(document, 910, 0)),
                              zkpdl::ValueOr(document, 911, 0), candidates, -1, universal);
}

void GPDLGenerator::BeginPageState(GState* page) {
  GState* current = GetCurrentState();
  if (!current) return;
  const GState* initial = GetInitialState();
  MPersistentObject* bundle = initial ? initial->FindByKey(kGraphicsBundleKey) : nullptr;
  // A copy goes in, so that what the page's graphics change does not reach the initial state and
  // the next page can start from it again.
  if (bundle && bundle->IsKindOf(GState::kClassId)) current->Add(bundle->DeepCopy());
  MPersistentObject* transform = page ? page->FindByClassId(GTransformAttribute::kClassId) : nullptr;
  GState* currentBundle = GetState(kGraphicsBundleKey);
  if (currentBundle && currentBundle != current && currentBundle->ClassId() != GGraphicBundle::kClassId) {
    // Each graphic's bundle merges setting by setting only into a bundle:
    // a plain state would hold it whole as one child, and the next
    // graphic's would replace it, page transform and all.
    auto* fresh = new GGraphicBundle;
    const GCountedPtr keep(fresh);
    const GCountedPtrVector& children = currentBundle->Children();
    for (uint32_t i = 0; i < children.Count(); ++i) {
      const MPersistentObject* child = children.TargetAt(i);
      if (!child) continue;
      // A nested bundle is unpacked one level: a state holding A and a bundle of B and C becomes a
      // fresh bundle of A, B and C.
      if (child->ClassId() == GGraphicBundle::kClassId) {
        const GCountedPtrVector& nested = static_cast<const GState*>(child)->Children();
        for (uint32_t j = 0; j < nested.Count(); ++j) {
          if (const MPersistentObject* setting = nested.TargetAt(j)) fresh->Add(setting->DeepCopy());
        }
      } else {
        fresh->Add(child->DeepCopy());
      }
    }
    // After a successful exchange the old pointer must not be used again, so the bundle is looked
    // up anew. On 0 the old one stays in use and keep frees the fresh one.
    if (current->Replace(currentBundle, fresh) != 0) currentBundle = GetState(kGraphicsBundleKey);
  }
  if (!currentBundle || currentBundle == current) return;
  if (transform) currentBundle->Add(transform->DeepCopy());
  // The printer starts each page in its own default graphics state: all
  // that is held here goes out again with the page's first graphic, the
  // page's transform too when the page before had the same.
  currentBundle->MarkAllPending();
}

// Relies on the services stored at the document start. Services of another kind give the default
// conversion.
GGrayConversion GPDLGenerator::JobGrayConversion() const {
  const auto* context = dynamic_cast<const GJobSettingsContext*>(services_);
  return context ? context->GetGrayConversion() : GGrayConversion();
}

uint16_t GPDLGenerator::HandlePageStart(GPageStart*) { return 0; }
uint16_t GPDLGenerator::HandleStringAttribute(GStringAttribute*) { return 0; }

uint32_t GPDLGenerator::ReleasePrinterMemory(uint32_t bytes) { return memory_.Release(bytes); }
uint32_t GPDLGenerator::ReservePrinterMemory(uint32_t bytes) { return memory_.Reserve(bytes); }
uint32_t GPDLGenerator::QueryFontSupport(const void*) { return 1; }

uint32_t GPDLGenerator::FindDeviceFont(const void*, int32_t, int32_t, void** result, int32_t,
                                       int32_t, void**) {
  // Cleared even though no font is ever found, so that the caller does not go on with an old
  // pointer.
  if (result) *result = nullptr;
  return 1;
}

// Codes count from 1, so adding 15 and taking the remainder by 16 gives the code less one: 1 reads
// entry 0 and 13 reads entry 12, which is 240. Code 0 wraps to entry 15, and no code can index
// past the table.
uint8_t GPDLGenerator::MapBinaryRop(uint16_t code) {
  static constexpr uint8_t kTernary[16] = {0,   5,   10,  15,  80,  85,  90,  95,
                                           160, 165, 170, 175, 240, 245, 250, 255};
  return kTernary[(static_cast<uint32_t>(code) + 15) % 16];
}

bool GPDLGenerator::HasForbiddenCharacter(const RWCString&) { return false; }

// Never answers null. The list is held by deviceFontList_, and each call without a configured list
// replaces it with a new empty one, so a pointer from an earlier call should not be kept.
GDeviceFontListComposite* GPDLGenerator::GetDeviceFontList() {
  const GConfiguration* configuration = GetConfiguration();
  MPersistentObject* found = configuration ? configuration->FindByKey(kDeviceFontListKey) : nullptr;
  if (found && found->IsKindOf(GDeviceFontListComposite::kClassId)) {
    deviceFontList_.Reset(found);
  } else {
    deviceFontList_.Reset(new GDeviceFontListComposite);
  }
  return static_cast<GDeviceFontListComposite*>(deviceFontList_.Get());
}

ZK_DEFINE_STORED_FIELDS(GPDLGenerator, GPeripheralComposite)

template <class Ar>
void GPDLGenerator::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // The order of these fields is the stored format and serves both reading and writing.
  if (!ar(documentActive_, inScan_, compoundDepth_, definingClipPath_)) return;
  if constexpr (Ar::kReading) {
    auxA_.reset();
    auxB_.reset();
  }
}

// A part that is itself a path can lead back here through DispatchTo, so depth and budget are
// members shared by the whole tree. The outermost call sets the budget to 262144; three parts, one
// of them a path of two, use 5 of it. Paths nested deeper than 64 and parts beyond the budget are
// passed over with 0, while a nonzero answer stops the walk at each level.
uint16_t GPDLGenerator::DispatchPathElements(GPathGraphic* graphic) {
  constexpr int32_t kMaxPathDepth = 64;
  constexpr int32_t kMaxPathElements = 1 << 18;
  if (!graphic) return 0;
  uint16_t failed = 0;
  if (pathDepth_ == 0) pathBudget_ = kMaxPathElements;
  if (pathDepth_ < kMaxPathDepth) {
    ++pathDepth_;
    ++compoundDepth_;
    const uint32_t count = graphic->GetChildCount();
    for (uint32_t i = 0; i < count && failed == 0 && pathBudget_ > 0; ++i) {
      --pathBudget_;
      if (GGraphic* child = graphic->ChildAt(i)) failed = child->DispatchTo(this);
    }
    --compoundDepth_;
    --pathDepth_;
  }
  return failed;
}

// The name is emptied as well, so that a caller who ignores the answer does not use an old one.
bool GPDLGenerator::LookupHeader(uint32_t, RWCString& name) {
  name = RWCString();
  return false;
}
