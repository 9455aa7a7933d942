/*
 * Answers printer-bound questions by going from a services object to its user-interface driver and
 * asking that for the printer name and handle. CreateUIObject makes such a driver from an
 * identity. The two getters share one lookup and give an empty string or a null handle when it
 * finds none.
 */
#include "winnt40/uiosfact.h"

#include <new>

#include "services/drvsrvcs.h"
#include "services/prtident.h"
#include "winnt40/ntuidrv.h"

namespace {

// Null services, no driver, or a driver of another class all give null.
GDriverServicesNT* UIDriverOf(GDriverServices* services) {
  GDriverServices* ui = services ? services->GetUIDriver() : nullptr;
  return dynamic_cast<GDriverServicesNT*>(ui);
}

}  // namespace

GDriverServices* GUIOSFactoryNT::CreateUIObject(GPrinterIdentity* identity) {
  if (!identity) return nullptr;
  auto* driver = new (std::nothrow) GNTUIDriver(identity->GetPrinterHandle(), identity->GetPrinterName(),
                                                identity->GetDriverName(), identity->GetPortName(), 1);
  return driver;
}

RWWString GUIOSFactoryNT::GetDriverDataFile(GDriverServices* services) {
  GDriverServicesNT* ui = UIDriverOf(services);
  return ui ? DriverDataFileOf(ui->GetPrinterName(), ui->GetPrinterHandle()) : RWWString();
}

HANDLE GUIOSFactoryNT::GetPrinterHandle(GDriverServices* services) {
  GDriverServicesNT* ui = UIDriverOf(services);
  return ui ? ui->GetPrinterHandle() : nullptr;
}
