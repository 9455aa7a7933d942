#include "pages/uisite.h"

#include "services/drvsrvcs.h"
#include "services/uiext.h"

GUISessionSite::~GUISessionSite() = default;

GDriverServices* GUIDataSite::GetServices() { return data_ ? data_->driver : nullptr; }

MPersistentObject* GUIDataSite::GetDocumentSettings() { return data_ ? data_->documentSettings : nullptr; }

void GUIDataSite::SetDocumentSettings(MPersistentObject* settings) {
  if (data_) data_->documentSettings = settings;
}

MPersistentObject* GUIDataSite::GetConfiguration() {
  GDriverServices* services = GetServices();
  return services ? services->GetPrinterConfiguration() : nullptr;
}

// The host's record carries no access bits yet: full access.
uint32_t GUIDataSite::GetAccess() { return 0; }

// Nor a dialog hook.
int32_t GUIDataSite::CallDialogHook(HWND, UINT, WPARAM, LPARAM) { return 0; }

RWWString GUIDataSite::GetPrinterName() {
  GDriverServices* services = GetServices();
  return services ? services->GetPrinterName() : RWWString();
}

RWWString GUIDataSite::GetPortName() {
  GDriverServices* services = GetServices();
  return services ? services->GetPortName() : RWWString();
}

// The page set's own UI_CONFIGTOSETTINGS comes with the page set.
void GUIDataSite::ConfigToSettings() {}
