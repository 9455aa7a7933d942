// GPeripheralProxy: stands in the peripheral tree for a peripheral that an
// add-on module supplies, for the length of one document. It loads the
// module from the driver's module directory, asks its creation entry for
// the peripheral, passes every command on to it, and gives it back through
// the release entry before the module is unloaded.
//
// Module interface (exported C names by add-on kind, see EntryNames): the
// creation entry receives a block of two pointer-sized arguments, both 0,
// and answers a new peripheral or null; the release entry receives a block
// of one argument, the peripheral, which the module owns from then on.
#pragma once

#include <cstdint>
#include <memory>

#include "config/periph.h"
#include "persist/dynlib.h"
#include "persist/fields.h"
#include "rw/wstring.h"

class GPeripheralProxy : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GPeripheralProxy)

 public:
  static constexpr RWClassID kClassId = 779;
  static constexpr uint32_t kVersion = 1;
  // Add-on modes: one peripheral for the proxy's life, one per command, none.
  static constexpr int32_t kPerCommand = 0;
  static constexpr int32_t kPerProxy = 1;
  static constexpr int32_t kNoAddOns = 2;

  GPeripheralProxy();
  // Wraps a peripheral the caller has (counted); no module.
  explicit GPeripheralProxy(GPeripheral* addOn);
  // Mode kPerProxy makes the add-on at once.
  GPeripheralProxy(const RWWString& module, int32_t kind, int32_t mode);
  // Shares the add-on and the loaded module.
  GPeripheralProxy(const GPeripheralProxy& other);
  GPeripheralProxy& operator=(const GPeripheralProxy&) = delete;
  // Releases the add-on through the module and unloads it.
  ~GPeripheralProxy() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GPeripheral::IsKindOf(id); }
  bool IsEqualTo(const MPersistentObject* other) const override;

  GCommand* ProcessCommand(GCommand* command) override;
  // An add-on's handling of a list is its own.
  bool TakesListsChildByChild() const override { return false; }
  uint32_t GetAlteredFeatures() override { return 0; }

  bool IsLoaded() const { return !addOn_.IsEmpty(); }
  GPeripheral* GetAddOn() const { return static_cast<GPeripheral*>(addOn_.Get()); }
  const RWWString& GetModule() const { return module_->GetPath(); }
  const RWCString& GetCreateEntry() const { return createEntry_; }
  const RWCString& GetReleaseEntry() const { return releaseEntry_; }
  int32_t GetKind() const { return kind_; }
  int32_t GetMode() const { return mode_; }

  // The entry names of an add-on kind; both empty for a kind without add-ons.
  static void EntryNames(int32_t kind, RWCString& create, RWCString& release);

 private:
  void MakeAddOn();
  void ReleaseAddOn();

  GCountedPtr addOn_;
  RWCString createEntry_;
  RWCString releaseEntry_;
  int32_t kind_ = 6;
  int32_t mode_ = kNoAddOns;
  // Shared by copies, so that the module stays loaded while any of them
  // can still use the add-on.
  std::shared_ptr<GDynamicLibrary> module_;
};
