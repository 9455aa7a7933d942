/*
 * Stores an object in a scratch printer's data as a count and a series of chunks, all dictated by
 * the input, and has the driver's factory read it back. The store, printer and factory are set up
 * once per process and shared by all runs, so each run first empties the printer data. Raw reads
 * are checked against what was really stored. If an object can be restored, it must then survive
 * being saved and restored again.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "persist/pobject.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "services/drvsrvcs.h"
#include "services/osfactnt.h"

namespace {

constexpr const char16_t* kPrinter = u"Fuzz Printer";

// The least a driver service can be here: it carries the printer handle and has no render device
// or identity.
class FuzzServices : public GDriverServicesNT {
 public:
  explicit FuzzServices(HANDLE printer) : printer_(printer) {}
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  HANDLE GetPrinterHandle() override { return printer_; }

 private:
  HANDLE printer_;
};

// Finds the printer through the services object it is given; one that is not a GDriverServicesNT
// yields a null handle.
class FuzzFactory : public GOSFactoryNT {
 public:
  RWWString GetDriverDataFile(GDriverServices*) override { return RWWString(); }
  HANDLE GetPrinterHandle(GDriverServices* services) override {
    auto* nt = dynamic_cast<GDriverServicesNT*>(services);
    return nt ? nt->GetPrinterHandle() : nullptr;
  }
};

// Allocated on the heap and never freed, so the path is still there when the exit handler runs.
std::string* storeDirectory = nullptr;
void RemoveStore() {
  // Removal errors go into ec and are dropped, so cleanup at exit does not throw for them.
  std::error_code ec;
  if (storeDirectory) std::filesystem::remove_all(*storeDirectory, ec);
}

struct Setup {
  FuzzFactory* factory = nullptr;
  HANDLE printer = nullptr;
  FuzzServices* services = nullptr;

  // The order matters: the store directory is set before any spooler call, and the driver is
  // installed before the printer that names it.
  Setup() {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                      "/zkfuzz-prtchunks-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so dir holds the real path only after this
    // call.
    if (!mkdtemp(dir.data())) std::abort();
    zkspool::SetStoreDirectory(dir);
    storeDirectory = new std::string(dir);
    std::atexit(&RemoveStore);
    // Local copies, because the info structures take pointers to writable characters.
    std::u16string driver = u"Fuzz Driver", port = u"FILE:", name = kPrinter;
    DRIVER_INFO_2W info{3, driver.data(), nullptr, nullptr, nullptr, nullptr};
    AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    PRINTER_INFO_2W p{};
    p.pPrinterName = name.data();
    p.pDriverName = driver.data();
    p.pPortName = port.data();
    printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    if (!printer) std::abort();
    factory = new FuzzFactory;
    services = new FuzzServices(printer);
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

// The bytes of the object stored under name.
std::vector<uint8_t> StoredBytes(Setup& setup, const RWWString& name) {
  // Reads in two steps: a null buffer asks for the room needed, then the second call fills it. The
  // result is cut to the bytes actually read, which may be fewer than the room announced.
  uint32_t room = 0;
  if (setup.factory->ReadPrinterDataChunks(setup.services, name, nullptr, 0, room) != 1) std::abort();
  std::vector<uint8_t> bytes(room);
  uint32_t got = 0;
  if (setup.factory->ReadPrinterDataChunks(setup.services, name, bytes.data(), room, got) != 1) std::abort();
  bytes.resize(got);
  return bytes;
}

}  // namespace

ZkFuzzOutcome ZkFuzzPrtChunks(const uint8_t* data, size_t size) {
  Setup& setup = TheSetup();
  if (size < 4) return kZkRoundTripped;  // nothing stored
  // Chunks left from an earlier run would otherwise make the result depend on the order of inputs.
  zkspool::Statement("DELETE FROM printer_data").Run();
  // Four bytes, lowest first. The last is made unsigned before the shift, since 128 or more would
  // not fit a signed int. The count is stored as given and need not agree with the chunks written
  // below.
  const uint32_t count = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const RWWString name(u"Obj");
  setup.factory->SetPrinterDataDword(setup.services, name, count);
  uint64_t stored = 0;
  size_t at = 4;
  // REG_BINARY fills three of the five slots, so most chunks get that type while some get another.
  static const DWORD kTypes[] = {REG_BINARY, REG_BINARY, REG_BINARY, REG_SZ, REG_DWORD};
  // Each chunk has a length byte and a type byte. Requiring both keeps size - at - 2 from
  // wrapping; a length beyond the input is cut to what is left. At most 64 chunks are written.
  for (uint32_t index = 0; at + 2 <= size && index < 64; ++index) {
    const size_t length = std::min<size_t>(data[at], size - at - 2);
    const DWORD type = kTypes[data[at + 1] % 5];
    const std::u16string chunk(GOSFactoryNT::ChunkName(name, index).View());
    SetPrinterDataW(setup.printer, chunk.c_str(), type, data + at + 2, static_cast<DWORD>(length));
    stored += length;
    at += 2 + length;
  }
  // The raw reader never reports more than the chunks hold, and a size
  // query never asks for room the store does not bear out.
  std::vector<uint8_t> buffer(1024);
  uint32_t got = 0;
  if (setup.factory->ReadPrinterDataChunks(setup.services, name, buffer.data(), 1024, got) == 1 &&
      got > stored) {
    std::abort();
  }
  uint32_t room = 0;
  // The stored count can claim billions of chunks, but no more than 64 exist, so the room asked
  // for is held to 65 chunks.
  if (setup.factory->ReadPrinterDataChunks(setup.services, name, nullptr, 0, room) == 1 &&
      room > 65 * GOSFactory::kChunkSize) {
    std::abort();
  }
  MPersistentObject* object = setup.factory->RestoreObject(setup.services, name, 0);
  // Most arbitrary bytes need not form an object, so a null result is an ordinary refusal.
  if (!object) return kZkRefused;
  // What restored is stored again and restores as an object that holds the
  // same: an equal one, or, for a class whose equality is its identity (the
  // spooler provider), one that stores the same bytes again.
  const RWWString again(u"Again"), third(u"Third");
  // Saved under a new name, so nothing left of the input's chunks can take part in the second
  // restore.
  if (setup.factory->SaveObject(setup.services, again, object) != 1) std::abort();
  MPersistentObject* second = setup.factory->RestoreObject(setup.services, again, 0);
  if (!second || second->ClassId() != object->ClassId()) std::abort();
  if (!second->IsEqualTo(object)) {
    // The second object is saved once more, and both saves must give identical bytes. This is the
    // only check of content when IsEqualTo says no.
    if (setup.factory->SaveObject(setup.services, third, second) != 1) std::abort();
    if (StoredBytes(setup, again) != StoredBytes(setup, third)) std::abort();
  }
  MPersistentObject::DeleteIfUnheld(second);
  MPersistentObject::DeleteIfUnheld(object);
  return kZkRoundTripped;
}
