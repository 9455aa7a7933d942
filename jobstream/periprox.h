// GPeripheralProxy: stands in the peripheral tree for a peripheral that an
// add-on module supplies, and passes commands on to it.
//
// Minimal for now: it wraps a peripheral the caller already has. Loading
// add-on modules by name, its stored form and its factory entry come with
// the add-on support; until then a proxy made for a module holds no add-on
// (IsLoaded is false), which composites treat as a module that failed to
// load.
#pragma once

#include <cstdint>

#include "config/periph.h"
#include "rw/wstring.h"

class GPeripheralProxy : public GPeripheral {
 public:
  static constexpr RWClassID kClassId = 779;

  GPeripheralProxy() = default;
  // Wraps a peripheral the caller has (counted).
  explicit GPeripheralProxy(GPeripheral* addOn);
  GPeripheralProxy(const RWWString& module, int32_t kind, int32_t mode);
  // Shares the add-on.
  GPeripheralProxy(const GPeripheralProxy& other) = default;
  ~GPeripheralProxy() override;

  RWCollectable* NewInstance() const override { return new GPeripheralProxy; }
  RWCollectable* Clone() const override { return new GPeripheralProxy(*this); }
  RWClassID ClassId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GPeripheral::IsKindOf(id); }

  // The add-on's answer when there is one, else the command unchanged.
  GCommand* ProcessCommand(GCommand* command) override;
  uint32_t GetAlteredFeatures() override { return 0; }

  bool IsLoaded() const { return !addOn_.IsEmpty(); }
  GPeripheral* GetAddOn() const { return static_cast<GPeripheral*>(addOn_.Get()); }
  const RWWString& GetModule() const { return module_; }

 private:
  GCountedPtr addOn_;
  RWWString module_;
};
