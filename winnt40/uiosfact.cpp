#include "winnt40/uiosfact.h"

#include "services/drvsrvcs.h"

namespace {

GDriverServicesNT* UIDriverOf(GDriverServices* services) {
  GDriverServices* ui = services ? services->GetUIDriver() : nullptr;
  return dynamic_cast<GDriverServicesNT*>(ui);
}

}  // namespace

GDriverServices* GUIOSFactoryNT::CreateUIObject(GPrinterIdentity*) { return nullptr; }

RWWString GUIOSFactoryNT::GetDriverDataFile(GDriverServices* services) {
  GDriverServicesNT* ui = UIDriverOf(services);
  return ui ? DriverDataFileOf(ui->GetPrinterName(), ui->GetPrinterHandle()) : RWWString();
}

HANDLE GUIOSFactoryNT::GetPrinterHandle(GDriverServices* services) {
  GDriverServicesNT* ui = UIDriverOf(services);
  return ui ? ui->GetPrinterHandle() : nullptr;
}
