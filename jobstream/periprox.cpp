#include "jobstream/periprox.h"

GPeripheralProxy::GPeripheralProxy(GPeripheral* addOn) : addOn_(addOn) {}

GPeripheralProxy::GPeripheralProxy(const RWWString& module, int32_t, int32_t) : module_(module) {}

GPeripheralProxy::~GPeripheralProxy() = default;

GCommand* GPeripheralProxy::ProcessCommand(GCommand* command) {
  GPeripheral* addOn = GetAddOn();
  return addOn ? addOn->ProcessCommand(command) : command;
}
