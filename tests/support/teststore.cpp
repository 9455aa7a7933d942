#include "support/teststore.h"

#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"

namespace zktest {

TestStore::TestStore(const std::string& dataFile) {
  zkspool::SetStoreDirectory(dir_.Path() + "/store");
  AddDriver(kDriver, dataFile.empty() ? dir_.File("driver.zkd") : dataFile);
  AddPrinter(kPrinter, kDriver, kPort);
}

TestStore::~TestStore() { zkspool::SetStoreDirectory(""); }

bool TestStore::AddDriver(const std::u16string& name, const std::string& dataFile) {
  std::u16string env = u"Linux x86-64", path = zkwin::Utf8ToUtf16(dataFile), n = name;
  std::u16string module = u"/usr/lib/zkprint/ZKUI3.so";
  DRIVER_INFO_2W info{3, n.data(), env.data(), module.data(), path.data(), module.data()};
  return AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != FALSE;
}

bool TestStore::AddPrinter(const std::u16string& name, const std::u16string& driver,
                           const std::u16string& port) {
  std::u16string n = name, d = driver, p = port;
  PRINTER_INFO_2W info{};
  info.pPrinterName = n.data();
  info.pDriverName = d.data();
  info.pPortName = p.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!h) return false;
  ClosePrinter(h);
  return true;
}

}  // namespace zktest
