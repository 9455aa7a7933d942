#include "services/drvsrvcs.h"

#include "config/gconfig.h"
#include "config/periph.h"
#include "persist/resmap.h"

namespace {
constexpr uint32_t kPrinterNodeKey = 76;

template <class T>
void Replace(T*& held, T* next) {
  if (held == next) return;
  delete held;
  held = next;
}
}  // namespace

GDriverServices::~GDriverServices() {
  delete root_;
  delete formMapping_;
  delete trayMapping_;
  delete mediaTypeMapping_;
}

void GDriverServices::InvalidateCaches(const GPrinterIdentity*) { cachesStale_ = 1; }

int32_t GDriverServices::FreeMemory() { return 0; }

MPersistentObject* GDriverServices::CreateDefaultSettings() { return nullptr; }

MPersistentObject* GDriverServices::GetPrinterConfiguration() {
  GPeripheral* node = GetPrinterNode();
  return node ? node->GetConfiguration() : nullptr;
}

GPeripheral* GDriverServices::GetPrinterNode() const {
  if (!root_) return nullptr;
  MPersistentObject* node = root_->FindByKey(kPrinterNodeKey);
  return node && node->IsKindOf(GPeripheral::kKindId) ? static_cast<GPeripheral*>(node) : nullptr;
}

void GDriverServices::SetConfigurationRoot(GPeripheral* root) { Replace(root_, root); }
void GDriverServices::SetFormMapping(GResourceMappingList* m) { Replace(formMapping_, m); }
void GDriverServices::SetTrayMapping(GResourceMappingList* m) { Replace(trayMapping_, m); }
void GDriverServices::SetMediaTypeMapping(GResourceMappingList* m) { Replace(mediaTypeMapping_, m); }

void GDriverServices::SetNames(const RWWString& printer, const RWWString& driver,
                               const RWWString& port) {
  printerName_ = printer;
  driverName_ = driver;
  portName_ = port;
}
