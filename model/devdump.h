// Prints a device mode: its public fields, its private header and the
// settings tree of its stream, read against the reference printer. The
// bytes are untrusted and read as the driver reads an application's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <ostream>

#include "model/objdump.h"
#include "services/drvsrvcs.h"

namespace zkmodel {

// The reference printer's services without a spooler or printer store:
// device modes are built from its defaults and read against its
// configuration.
class ReferenceServices : public GDriverServicesNT {
 public:
  ReferenceServices();
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  HANDLE GetPrinterHandle() override { return nullptr; }
};

// What a driver gets of a device mode an application sent as size bytes:
// exactly the dmSize + dmDriverExtra bytes the sender vouches for (at least
// the header that holds those sizes), the rest zero.
std::vector<uint8_t> SenderDevMode(const uint8_t* data, size_t size);

// True when the bytes have the size and header of this driver's device mode.
bool LooksLikeDevMode(const void* bytes, size_t size);

// ok when a settings tree was read from the stream (the public fields are
// printed in any case); the failure names what could not be read.
DumpResult DumpDevMode(const void* bytes, size_t size, std::ostream& out);

}  // namespace zkmodel
