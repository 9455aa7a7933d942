// GUIOSFactoryNT: the operating-system services of the user-interface
// libraries. The printer-bound answers come from the services object's
// user-interface driver (its printer name and the handle of the current
// spooler call).
#pragma once

#include "services/osfactnt.h"

class GUIOSFactoryNT : public GOSFactoryNT {
 public:
  // Makes the user-interface driver object of the identity's printer; null
  // when memory is exhausted.
  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override;
  RWWString GetDriverDataFile(GDriverServices* services) override;
  HANDLE GetPrinterHandle(GDriverServices* services) override;
};
