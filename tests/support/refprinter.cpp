#include "support/refprinter.h"

#include "model/refmodel.h"
#include "platform/spooler/winspool.h"
#include "services/drvrsrvr.h"
#include "services/prtident.h"

namespace zktest {

ReferencePrinter::ReferencePrinter(FactoryMaker makeFactory) {
  zkmodel::WriteReferenceModel(store_.File("driver.zkd"));
  factory_ = makeFactory ? makeFactory() : new TestFactory;
  server_ = new GDriverServer;
  // The object works for a spooler call with its own printer handle, as
  // the user-interface entry points give it.
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  std::u16string name = TestStore::kPrinter;
  if (!OpenPrinterW(name.data(), &printerHandle_, &defaults)) printerHandle_ = nullptr;
  services_ = server_->AcquireUIObject(
      new GPrinterIdentity(printerHandle_, RWWString(TestStore::kPrinter), 0), handle_);
}

ReferencePrinter::~ReferencePrinter() {
  if (services_) server_->ReleaseUIObject(handle_);
  server_->ClearTables();
  server_->DropSpares();
  delete server_;
  delete factory_;
  if (printerHandle_) ClosePrinter(printerHandle_);
}

}  // namespace zktest
