#include "persist/dynlib.h"

#include "platform/win/module.h"
#include "rw/bfile.h"
#include "rw/vstream.h"

RW_DEFINE_COLLECTABLE(GDynamicLibrary, GDynamicLibrary::kClassId, "GDynamicLibrary")

GDynamicLibrary::~GDynamicLibrary() { Unload(); }

bool GDynamicLibrary::Load() {
  if (!loaded_) {
    module_ = LoadLibraryW(path_.Data());
    loaded_ = module_ ? 1 : 0;
  }
  return loaded_ != 0;
}

void GDynamicLibrary::Unload() {
  if (loaded_) FreeLibrary(module_);
  module_ = nullptr;
  loaded_ = 0;
}

FARPROC GDynamicLibrary::FindProcedure(const char* name) {
  if (!name || !Load()) return nullptr;
  return GetProcAddress(module_, name);
}

void* GDynamicLibrary::CallProcedure(const char* name, void* const* args) {
  FARPROC proc = FindProcedure(name);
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
  return lib && ClassId() == other->ClassId() && GetKey() == other->GetKey() &&
         path_.Length() == lib->path_.Length() && path_.Compare(lib->path_) == 0 &&
         loaded_ == lib->loaded_ && module_ == lib->module_;
}

uint32_t GDynamicLibrary::ContentsSize() const {
  return MPersistentObject::ContentsSize() + 8 + 2 * path_.Length();
}

void GDynamicLibrary::WriteContentsToFile(RWBinaryFile& file) const {
  MPersistentObject::WriteContentsToFile(file);
  file.WriteULong(kVersion);
  path_.WriteToFile(file);
}

void GDynamicLibrary::WriteContentsToStream(RWOutStream& stream) const {
  MPersistentObject::WriteContentsToStream(stream);
  stream.WriteULong(kVersion);
  path_.WriteToStream(stream);
}

void GDynamicLibrary::ReadContentsFromFile(RWBinaryFile& file) {
  MPersistentObject::ReadContentsFromFile(file);
  if (!ReadVersion(file, kVersion)) return;
  path_.ReadFromFile(file);
  Unload();
}

void GDynamicLibrary::ReadContentsFromStream(RWInStream& stream) {
  MPersistentObject::ReadContentsFromStream(stream);
  if (!ReadVersion(stream, kVersion)) return;
  path_.ReadFromStream(stream);
  Unload();
}
