/*
 * Answers the session's questions about the sheet from the host's record, reading it afresh at
 * each call and keeping only the pointer. A null record is allowed: reads then give null, zero or
 * empty text, and writes do nothing. The configuration, and a name the record lacks, come from the
 * record's driver services, which may be null as well.
 */
#include "pages/uisite.h"

#include "pages/pageset.h"
#include "services/drvsrvcs.h"
#include "services/uiext.h"

GUISessionSite::~GUISessionSite() = default;

GDriverServices* GUIDataSite::GetServices() { return data_ ? data_->services : nullptr; }

MPersistentObject* GUIDataSite::GetDocumentSettings() { return data_ ? data_->documentSettings : nullptr; }

void GUIDataSite::SetDocumentSettings(MPersistentObject* settings) {
  if (data_) data_->documentSettings = settings;
}

MPersistentObject* GUIDataSite::GetConfiguration() {
  GDriverServices* services = GetServices();
  return services ? services->GetPrinterConfiguration() : nullptr;
}

uint32_t GUIDataSite::GetAccess() { return data_ ? data_->access : 0; }

int32_t GUIDataSite::CallDialogHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!data_ || !data_->dialogHook) return 0;
  return data_->dialogHook(window, message, wparam, lparam, data_);
}

// The sheet's own copies of the names, else the printer's.
RWWString GUIDataSite::GetPrinterName() {
  // Only a null pointer leads to the printer's name; an empty text in the record still counts as
  // the sheet's own.
  if (data_ && data_->printerName) return RWWString(data_->printerName);
  GDriverServices* services = GetServices();
  return services ? services->GetPrinterName() : RWWString();
}

RWWString GUIDataSite::GetPortName() {
  if (data_ && data_->portName) return RWWString(data_->portName);
  GDriverServices* services = GetServices();
  return services ? services->GetPortName() : RWWString();
}

// The installed options the device just reported reach the settings as
// the page set's UI_CONFIGTOSETTINGS brings them.
void GUIDataSite::ConfigToSettings() {
  if (data_) zkpages::UI_CONFIGTOSETTINGS(data_);
}
