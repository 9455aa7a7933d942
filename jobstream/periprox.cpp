#include "jobstream/periprox.h"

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

GPeripheralProxy::GPeripheralProxy(GPeripheral* addOn) : addOn_(addOn) {}

GPeripheralProxy::GPeripheralProxy(const RWWString& module, int32_t, int32_t) : module_(module) {}

GPeripheralProxy::~GPeripheralProxy() = default;

GCommand* GPeripheralProxy::ProcessCommand(GCommand* command) {
  GPeripheral* addOn = GetAddOn();
  return addOn ? addOn->ProcessCommand(command) : command;
}
