/*
 * Supplies driver objects built from a printer identity, a factory that counts those it makes, and
 * the data file and store entries they can work from. WriteDataFile builds an object tree and
 * streams it out; InstallPrinter ties a data file to a driver and that driver to a printer.
 */
#include "support/osfixture.h"

#include "persist/pcomposite.h"
#include "persist/pstreams.h"
#include "persist/resmap.h"
#include "rw/rwstore.h"
#include "support/recperiph.h"

namespace zktest {

namespace {

// A peripheral the factory can make, for driver data files.
class DataFilePeripheral : public RecordingPeripheral {
  RW_DECLARE_COLLECTABLE(DataFilePeripheral)

 public:
  static constexpr RWClassID kClassId = 0x7E21;  // 0x7E01 is the fuzz harness's pair
  DataFilePeripheral() = default;
  explicit DataFilePeripheral(uint32_t key) { SetKey(key); }
  DataFilePeripheral(const DataFilePeripheral&) = default;
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GPeripheral::IsKindOf(id); }
};

}  // namespace

RW_DEFINE_COLLECTABLE(DataFilePeripheral, DataFilePeripheral::kClassId, "ZkDataFilePeripheral")

std::atomic<int> TestDriver::live{0};

TestDriver::TestDriver(const GPrinterIdentity& identity) : handle_(identity.GetPrinterHandle()) {
  SetNames(identity.GetPrinterName(), identity.GetDriverName(), identity.GetPortName());
  ++live;
}

TestDriver::TestDriver(const std::u16string& printer, HANDLE handle) : handle_(handle) {
  SetNames(RWWString(printer.c_str()), RWWString(), RWWString());
  ++live;
}

TestDriver::~TestDriver() { --live; }

void TestDriver::InvalidateCaches(const GPrinterIdentity* identity) {
  GDriverServices::InvalidateCaches(identity);
  // Without an identity just the base call runs; the names and the handle stay as they were.
  if (!identity) return;
  handle_ = identity->GetPrinterHandle();
  SetNames(identity->GetPrinterName(), identity->GetDriverName(), identity->GetPortName());
}

GPrinterIdentity* TestDriver::GetIdentity() {
  // A new object on each call, made from the current names and handle, so it reflects what
  // InvalidateCaches last set.
  return new GPrinterIdentity(handle_, GetPrinterName(), GetDriverName(), GetPortName(), 0);
}

GDriverServices* TestFactory::CreateUIObject(GPrinterIdentity* identity) {
  ++made;
  return new TestDriver(*identity);
}

void WriteDataFile(const std::string& path, bool wrongKind) {
  auto* root = new MPersistentComposite(0);
  if (wrongKind) {
    // Takes the peripheral's key, 353, so a lookup finds an object there but of another class.
    root->Add(new GResourceMappingList(353));
  } else {
    root->Add(new DataFilePeripheral(353));
  }
  root->Add(new GResourceMappingList(191));
  root->Add(new GResourceMappingList(84));
  {
    // The inner block ends the stream's life before the tree it was written from is deleted.
    GPersistentOutputStream out(RWWString::FromUtf8(path), kBinaryStreamFormat);
    WriteObjectPointerToStream(*out.Stream(), root);
  }
  delete root;
}

void InstallPrinter(const std::u16string& printer, const std::u16string& driver,
                    const std::string& dataFile) {
  TestStore::AddDriver(driver, dataFile);
  TestStore::AddPrinter(printer, driver, u"FILE:");
}

}  // namespace zktest
