#include "jobstream/periprox.h"

#include <typeinfo>

#include "config/command.h"
#include "rw/rwerr.h"

RW_DEFINE_COLLECTABLE(GPeripheralProxy, GPeripheralProxy::kClassId, "GPeripheralProxy")

namespace {

// A proxy for a module that did not load is not offered.
GPeripheral* NewAddOn(const RWWString& module, int32_t kind, int32_t mode) {
  auto* proxy = new GPeripheralProxy(module, kind, mode);
  if (proxy->IsLoaded()) return proxy;
  delete proxy;
  return nullptr;
}

const GPipelineMakerRegistration addOnMaker(&NewAddOn);

}  // namespace

void GPeripheralProxy::EntryNames(int32_t kind, RWCString& create, RWCString& release) {
  static const char* const kKinds[] = {"GENERIC", "PCLXL", "PCL", "PS", "PJL"};
  if (kind < 0 || kind > 4) {
    create = RWCString();
    release = RWCString();
    return;
  }
  create = RWCString("_C_") + kKinds[kind] + "_ADDON";
  release = RWCString("_D_") + kKinds[kind] + "_ADDON";
}

GPeripheralProxy::GPeripheralProxy() : module_(std::make_shared<GDynamicLibrary>()) {}

GPeripheralProxy::GPeripheralProxy(GPeripheral* addOn)
    : addOn_(addOn), module_(std::make_shared<GDynamicLibrary>()) {}

GPeripheralProxy::GPeripheralProxy(const RWWString& module, int32_t kind, int32_t mode)
    : kind_(kind), mode_(mode), module_(std::make_shared<GDynamicLibrary>(module)) {
  EntryNames(kind, createEntry_, releaseEntry_);
  if (mode_ == kPerProxy) MakeAddOn();
}

GPeripheralProxy::GPeripheralProxy(const GPeripheralProxy& other)
    : GPeripheral(other),
      addOn_(other.addOn_),
      createEntry_(other.createEntry_),
      releaseEntry_(other.releaseEntry_),
      kind_(other.kind_),
      mode_(other.mode_),
      module_(other.module_) {}

GPeripheralProxy::~GPeripheralProxy() { ReleaseAddOn(); }

bool GPeripheralProxy::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  if (!other || other->ClassId() != ClassId() || !GPeripheral::IsEqualTo(other)) return false;
  const auto* o = static_cast<const GPeripheralProxy*>(other);
  return module_->GetPath() == o->module_->GetPath() && createEntry_ == o->createEntry_ &&
         releaseEntry_ == o->releaseEntry_ && kind_ == o->kind_ && mode_ == o->mode_ &&
         addOn_.Get() == o->addOn_.Get();
}

void GPeripheralProxy::MakeAddOn() {
  if (createEntry_.IsEmpty() || module_->GetPath().IsEmpty()) return;
  if (!module_->Load()) {
    // A module named by the settings that is not there is worth knowing.
    const RWCString text = RWCString("add-on module cannot be loaded: ") +
                           module_->GetPath().ToMultibyte();
    RWReportInputError(RWEnvironmentError(text.Data()));
    return;
  }
  void* made = module_->CallProcedure(createEntry_.Data(), {nullptr, nullptr});
  auto* peripheral = static_cast<GPeripheral*>(made);
  if (peripheral) addOn_.Reset(peripheral);
}

void GPeripheralProxy::ReleaseAddOn() {
  MPersistentObject* addOn = addOn_.Get();
  if (addOn) {
    addOn->IncrementReference();  // kept across the reset
    addOn_.Reset();
    // The last holder hands the peripheral itself over; otherwise the
    // module gets a copy and the other holders keep theirs.
    MPersistentObject* handed = addOn;
    if (addOn->DecrementReference() != 0) {
      // Only a whole copy of the peripheral goes to the module: a class
      // without a copy of its own would hand over a sliced base object.
      RWCollectable* clone = addOn->Clone();
      handed = dynamic_cast<GPeripheral*>(clone);
      if (!handed || handed->ClassId() != addOn->ClassId() ||
          typeid(*handed) != typeid(*addOn)) {
        delete clone;
        handed = nullptr;
      }
    }
    const bool released = handed && !releaseEntry_.IsEmpty() && module_->IsLoaded() &&
                          module_->FindProcedure(releaseEntry_.Data());
    if (released) {
      module_->CallProcedure(releaseEntry_.Data(), {handed});
    } else {
      MPersistentObject::DeleteIfUnheld(handed);
    }
  }
  // The last user of the module unloads it.
  if (module_.use_count() == 1) module_->Unload();
}

GCommand* GPeripheralProxy::ProcessCommand(GCommand* command) {
  if (GPeripheral* addOn = GetAddOn(); addOn && (module_->IsLoaded() || mode_ != kPerCommand)) {
    return addOn->ProcessCommand(command);
  }
  if (mode_ != kPerCommand) return command;
  MakeAddOn();
  GCommandRef held(command);
  if (GPeripheral* addOn = GetAddOn(); addOn && module_->IsLoaded()) {
    held.Reset(addOn->ProcessCommand(held.Get()));
  }
  ReleaseAddOn();
  return held.Release();
}

ZK_DEFINE_STORED_FIELDS(GPeripheralProxy, GPeripheral)

template <class Ar>
void GPeripheralProxy::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    ReleaseAddOn();
    auto module = std::make_shared<GDynamicLibrary>();
    RWWString create, release;
    int32_t mode = 0, kind = 0;
    if (!ar.Embedded(*module) || !ar(create, release, mode, kind)) return;
    // The stored reference is read and dropped: the live add-on comes only
    // from the module, which loads only from the module directory.
    GCountedPtr stored;
    if (!ar.Embedded(stored)) return;
    module_ = module;
    createEntry_ = create.ToMultibyte();
    releaseEntry_ = release.ToMultibyte();
    mode_ = mode;
    kind_ = kind;
    if (mode_ == kPerProxy) MakeAddOn();
  } else {
    ar.Embedded(*module_);
    RWWString create = RWWString::FromMultibyte(createEntry_.Data());
    RWWString release = RWWString::FromMultibyte(releaseEntry_.Data());
    ar(create, release, mode_, kind_);
    ar.Embedded(addOn_);
  }
}
