#include "support/refprinter.h"

#include "model/refmodel.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"

namespace zktest {

ReferencePrinter::ReferencePrinter(FactoryMaker makeFactory) {
  zkmodel::WriteReferenceModel(store_.File("driver.zkd"));
  factory_ = makeFactory ? makeFactory() : new TestFactory;
  server_ = new GDriverServer;
  services_ = server_->AcquireUIObject(
      new GPrinterIdentity(nullptr, RWWString(TestStore::kPrinter), 0), handle_);
}

ReferencePrinter::~ReferencePrinter() {
  if (services_) server_->ReleaseUIObject(handle_);
  server_->ClearTables();
  server_->DropSpares();
  delete server_;
  delete factory_;
}

}  // namespace zktest
