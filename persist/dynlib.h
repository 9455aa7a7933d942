// GDynamicLibrary: a module loaded by path on first use, whose exported
// procedures are called by name. Modules load only from the driver's
// module directory (the platform loader refuses anything else).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "persist/fields.h"
#include "persist/pobject.h"
#include "platform/win/module.h"
#include "rw/wstring.h"

class GDynamicLibrary : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GDynamicLibrary)

 public:
  static constexpr RWClassID kClassId = 780;

  // A procedure called through CallProcedure reads its arguments from a
  // block of pointer-sized slots.
  using Procedure = void* (*)(void* const* args);
  using Procedure2 = uint16_t (*)(uint32_t, uint32_t);

  GDynamicLibrary() = default;
  explicit GDynamicLibrary(const RWWString& path) : path_(path) {}
  // Key 0, a new serial and the path; the copy is not loaded.
  GDynamicLibrary(const GDynamicLibrary& other) : MPersistentObject(), path_(other.path_) {}
  GDynamicLibrary& operator=(const GDynamicLibrary&) = delete;
  ~GDynamicLibrary() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  const RWWString& GetPath() const { return path_; }
  // Loads the module when it is not loaded; answers the loaded flag.
  bool Load();
  void Unload();
  bool IsLoaded() const { return loaded_ != 0; }
  // Loads, finds the procedure and calls it with the address of the slots;
  // null when it is not found.
  void* CallProcedure(const char* name, void* const* args);
  void* CallProcedure(const char* name, std::initializer_list<void*> args) {
    return CallProcedure(name, args.begin());
  }
  // The two-argument form; 0 when the procedure is not found.
  uint16_t CallProcedure2(const char* name, uint32_t a, uint32_t b);
  // The procedure's address, or null (loads first).
  FARPROC FindProcedure(const char* name);

 private:
  RWWString path_;
  int32_t loaded_ = 0;
  HMODULE module_ = nullptr;
  uint32_t cookie_ = 0;  // what the kernel-mode module's enabling answered
};

// How modules are loaded, looked into and unloaded: through the module
// services here. The kernel-mode library defines these again over the
// engine's images (kmode/zkgr2_image_exports.cpp).
namespace zkdynlib {
HMODULE LoadModule(const RWWString& path, uint32_t& cookie);
void UnloadModule(HMODULE module, uint32_t cookie);
FARPROC FindModuleProcedure(HMODULE module, const char* name);
}  // namespace zkdynlib
