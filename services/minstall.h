// Starting the maker's mini installer when the printer's data asks for an
// update. The request is the printer-data value "ZkrdbUpdateRequest", read
// from the printer's driver-data key of the machine's registry: absent or 1
// asks for an update, anything else (0 after a device query) does not.
// GUpdateRequestLoader makes that decision and loads the module;
// GMiniInstaller names ZKMINST and starts and stops it.
#pragma once

#include <cstdint>

#include "platform/win/module.h"
#include "rw/wstring.h"

class GUpdateRequestLoader {
 public:
  // value: whatever the derived class needs kept (the printer handle).
  GUpdateRequestLoader(const RWWString& printerName, uintptr_t value);
  GUpdateRequestLoader(const GUpdateRequestLoader&) = delete;
  GUpdateRequestLoader& operator=(const GUpdateRequestLoader&) = delete;
  // Releases a module still loaded. A derived class that stops the module
  // does so in its own destructor.
  virtual ~GUpdateRequestLoader();

  // The base keeps no busy state: never busy, and setting answers 1.
  virtual int32_t IsBusy();
  virtual int32_t SetBusy(int32_t flag);
  // Starts the loaded module: 0 or 1 when it runs, anything else when not.
  virtual int32_t Start() = 0;
  // Stops it; a derived class that releases the module here clears the
  // loaded flag (ClearLoaded).
  virtual int32_t Stop() = 0;

  // Loads and starts the module when the printer's data asks for an update.
  // A printer name that is empty or holds a path separator (it would name
  // another printer's key), or a module already loaded, starts nothing.
  void CheckAndStart();
  int32_t IsLoaded() const { return loaded_; }
  // Releases the module when loaded.
  void Unload();

  // The registry key of the local printers, each printer a key below it.
  static const char16_t kPrintersKey[];
  static const char16_t kRequestValue[];

 protected:
  const RWWString& GetPrinterName() const { return printerName_; }
  uintptr_t GetValue() const { return value_; }
  HMODULE GetModule() const { return module_; }
  void SetModulePath(const RWWString& path) { modulePath_ = path; }
  const RWWString& GetModulePath() const { return modulePath_; }
  // Releases the module and clears the loaded flag (for Stop).
  void ClearLoaded();

 private:
  RWWString printerName_;
  uintptr_t value_;
  int32_t loaded_ = 0;
  RWWString modulePath_;
  HMODULE module_ = nullptr;
};

// The entry points of ZKMINST: (printer handle or null, printer name or
// null, 1). InitializeMiniInstaller answers 0 or 1 when it started; the
// answer of KillMiniInstaller is not used.
using GMiniInstallerEntryFn = int32_t (*)(void* printer, const char16_t* printerName, uint32_t flag);

class GMiniInstaller : public GUpdateRequestLoader {
 public:
  // Names "<module directory>\ZKMINST.DLL" and starts it when asked for.
  GMiniInstaller(const RWWString& printerName, void* printer);
  // Stops the installer while it is loaded.
  ~GMiniInstaller() override;

  // "InitializeMiniInstaller" with the printer handle, or with the name when
  // there is no handle; -1 when the entry or both are missing.
  int32_t Start() override;
  // "KillMiniInstaller" with the same arguments, then releases the module.
  int32_t Stop() override;

 private:
  int32_t Call(const char* entry);
};
