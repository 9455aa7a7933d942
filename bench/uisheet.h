// The reference model's driver services and a sheet's site over its
// default settings, for the benchmarks of the user-interface session.
#pragma once

#include <memory>

#include "config/periph.h"
#include "model/refmodel.h"
#include "pages/uisessn.h"
#include "pages/uisite.h"
#include "persist/pcomposite.h"
#include "services/drvsrvcs.h"

namespace zkbench {

// Works from a configuration tree built in memory. GetUIDriver answers the object itself, while
// the render device and the identity are null, so code run over it must do without both.
class RefServices : public GDriverServices {
 public:
  // The peripheral is taken out of the model, not just looked up, because the unique_ptr destroys
  // the rest of the composite when the constructor returns.
  RefServices() {
    std::unique_ptr<MPersistentComposite> model(zkmodel::BuildReferenceModel());
    SetConfigurationRoot(static_cast<GPeripheral*>(model->RemoveByKey(353)));
  }
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
};

// Borrows the services, which must be non-null and outlive the site, but owns the settings made
// from them.
class RefSite : public GUISessionSite {
 public:
  explicit RefSite(RefServices* services) : services_(services), settings_(services->CreateDefaultSettings()) {}
  ~RefSite() override { GUISession::ObjectDropper()(settings_); }
  GDriverServices* GetServices() override { return services_; }
  MPersistentObject* GetDocumentSettings() override { return settings_; }
  // Only the pointer changes here; the destructor drops whichever object was set last.
  void SetDocumentSettings(MPersistentObject* settings) override { settings_ = settings; }
  MPersistentObject* GetConfiguration() override { return services_->GetPrinterConfiguration(); }
  uint32_t GetAccess() override { return 0; }
  int32_t CallDialogHook(HWND, UINT, WPARAM, LPARAM) override { return 0; }
  RWWString GetPrinterName() override { return RWWString(u"Reference"); }
  RWWString GetPortName() override { return RWWString(u"FILE:"); }
  void ConfigToSettings() override {}

 private:
  RefServices* services_;
  MPersistentObject* settings_;
};

}  // namespace zkbench
