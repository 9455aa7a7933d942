/*
 * Redirects the process's printer store to a temporary directory, then installs a driver and a
 * printer there.
 */
#include "support/teststore.h"

#include "model/install.h"
#include "platform/spooler/store.h"

namespace zktest {

TestStore::TestStore(const std::string& dataFile) {
  // Set before the installs, so that they go into this store.
  zkspool::SetStoreDirectory(dir_.Path() + "/store");
  AddDriver(kDriver, dataFile.empty() ? dir_.File("driver.zkd") : dataFile);
  AddPrinter(kPrinter, kDriver, kPort);
}

// Runs before dir_ is destroyed, so the store is redirected before its files are deleted.
TestStore::~TestStore() { zkspool::SetStoreDirectory(""); }

bool TestStore::AddDriver(const std::u16string& name, const std::string& dataFile) {
  return zkmodel::AddDriver(name, dataFile);
}

bool TestStore::AddPrinter(const std::u16string& name, const std::u16string& driver,
                           const std::u16string& port) {
  return zkmodel::AddPrinter(name, driver, port);
}

}  // namespace zktest
