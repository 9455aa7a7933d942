/*
 * Turns a stored path into callable procedures on demand. A call by name goes through
 * FindProcedure, which loads the module first if need be, and then through a cast to the expected
 * signature. The flag, handle and cookie are set by Load and cleared together by Unload, which the
 * destructor also runs.
 */
#include "persist/dynlib.h"

#include "platform/win/module.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GDynamicLibrary, GDynamicLibrary::kClassId, "GDynamicLibrary")

namespace zkdynlib {

__attribute__((weak)) HMODULE LoadModule(const RWWString& path, uint32_t& cookie) {
  cookie = 0;
  return LoadLibraryW(path.Data());
}

__attribute__((weak)) void UnloadModule(HMODULE module, uint32_t) { FreeLibrary(module); }

__attribute__((weak)) FARPROC FindModuleProcedure(HMODULE module, const char* name) {
  return GetProcAddress(module, name);
}

}  // namespace zkdynlib

GDynamicLibrary::~GDynamicLibrary() { Unload(); }

bool GDynamicLibrary::Load() {
  if (!loaded_) {
    module_ = zkdynlib::LoadModule(path_, cookie_);
    // A failed load leaves the flag at 0, so a later call tries again.
    loaded_ = module_ ? 1 : 0;
  }
  return loaded_ != 0;
}

void GDynamicLibrary::Unload() {
  if (loaded_) zkdynlib::UnloadModule(module_, cookie_);
  module_ = nullptr;
  loaded_ = 0;
  cookie_ = 0;
}

FARPROC GDynamicLibrary::FindProcedure(const char* name) {
  if (!name || !Load()) return nullptr;
  return zkdynlib::FindModuleProcedure(module_, name);
}

void* GDynamicLibrary::CallProcedure(const char* name, void* const* args) {
  FARPROC proc = FindProcedure(name);
  // Null is ambiguous to the caller: the load failed, the name was not found, or the procedure
  // itself answered null.
  if (!proc) return nullptr;
  return reinterpret_cast<Procedure>(proc)(args);
}

uint16_t GDynamicLibrary::CallProcedure2(const char* name, uint32_t a, uint32_t b) {
  FARPROC proc = FindProcedure(name);
  if (!proc) return 0;
  return reinterpret_cast<Procedure2>(proc)(a, b);
}

bool GDynamicLibrary::IsKindOf(RWClassID id) const {
  return id == kClassId || MPersistentObject::IsKindOf(id);
}

bool GDynamicLibrary::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  const auto* lib = dynamic_cast<const GDynamicLibrary*>(other);
  // Load state counts too: two libraries with the same path differ while only one is loaded.
  return lib && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         path_.Length() == lib->path_.Length() && path_.Compare(lib->path_) == 0 &&
         loaded_ == lib->loaded_ && module_ == lib->module_;
}

ZK_DEFINE_STORED_FIELDS(GDynamicLibrary, MPersistentObject)

// A restored library is not loaded, whatever it was before.
template <class Ar>
void GDynamicLibrary::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(path_);
  // A module still held came from the previous path; dropping it makes the next lookup load the
  // restored one.
  if constexpr (Ar::kReading) Unload();
}
