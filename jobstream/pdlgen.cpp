#include "jobstream/pdlgen.h"

#include "config/gconfig.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/docchan.h"
#include "jobstream/doccmd.h"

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

bool GPDLGenerator::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!GPeripheralComposite::IsEqualTo(other)) return false;
  const auto* o = dynamic_cast<const GPDLGenerator*>(other);
  return o && documentActive_ == o->documentActive_ && inScan_ == o->inScan_ &&
         compoundDepth_ == o->compoundDepth_ && definingClipPath_ == o->definingClipPath_;
}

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
    memory_.Reset();
  }
  return 0;
}

uint16_t GPDLGenerator::HandlePageStart(GPageStart*) { return 0; }
uint16_t GPDLGenerator::HandleStringAttribute(GStringAttribute*) { return 0; }

uint32_t GPDLGenerator::ReleasePrinterMemory(uint32_t bytes) { return memory_.Release(bytes); }
uint32_t GPDLGenerator::ReservePrinterMemory(uint32_t bytes) { return memory_.Reserve(bytes); }
uint32_t GPDLGenerator::QueryFontSupport(const void*) { return 1; }

uint32_t GPDLGenerator::FindDeviceFont(const void*, int32_t, int32_t, void** result, int32_t,
                                       int32_t, void**) {
  if (result) *result = nullptr;
  return 1;
}

uint8_t GPDLGenerator::MapBinaryRop(uint16_t code) {
  static constexpr uint8_t kTernary[16] = {0,   5,   10,  15,  80,  85,  90,  95,
                                           160, 165, 170, 175, 240, 245, 250, 255};
  return kTernary[(static_cast<uint32_t>(code) + 15) % 16];
}

bool GPDLGenerator::HasForbiddenCharacter(const RWCString&) { return false; }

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
  if (!ar(documentActive_, inScan_, compoundDepth_, definingClipPath_)) return;
  if constexpr (Ar::kReading) {
    auxA_.reset();
    auxB_.reset();
  }
}
