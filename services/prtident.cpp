/*
 * Records which printer a call concerns, taking the driver and port names either from the spooler
 * or from the caller, and compares two such records. The names are copied at construction and do
 * not follow later changes in the spooler.
 */
#include "services/prtident.h"

#include <vector>

#include "platform/spooler/winspool.h"
#include "services/spoolblk.h"

GIdentityBase::~GIdentityBase() = default;

int32_t GIdentityBase::IsSameAs(const GIdentityBase&) const { return 0; }

GPrinterIdentity::GPrinterIdentity(HANDLE printer, const RWWString& printerName, int32_t value)
    : printer_(printer), printerName_(printerName), value_(value) {
  bool opened = false;
  if (!printer_) {
    const std::u16string name(printerName_.View());
    // On failure the driver and port names stay empty and the printer name stays as given.
    if (!OpenPrinterW(name.c_str(), &printer_, nullptr)) return;
    opened = true;
  }
  DWORD size = 0;
  auto block = zksvc::SpoolerBlock(
      [this](uint8_t* b, DWORD room, DWORD* needed) { return GetPrinterW(printer_, 2, b, room, needed); }, &size);
  // A block too short for the structure is not read, so the fields keep what they had.
  if (block && size >= sizeof(PRINTER_INFO_2W)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(block.get());
    const RWWString spoolerName(info->pPrinterName ? info->pPrinterName : u"");
    if (printerName_.IsEmpty() || printerName_.Compare(spoolerName) != 0) {
      printerName_ = spoolerName;
    }
    // The spooler's strings lie inside the block, so they are copied before it is freed.
    driverName_ = RWWString(info->pDriverName ? info->pDriverName : u"");
    portName_ = RWWString(info->pPortName ? info->pPortName : u"");
  }
  // Only a handle opened here is closed and cleared; the caller's handle stays open and stored.
  if (opened) {
    ClosePrinter(printer_);
    printer_ = nullptr;
  }
}

GPrinterIdentity::GPrinterIdentity(HANDLE printer, const RWWString& printerName,
                                   const RWWString& driverName, const RWWString& portName,
                                   int32_t value)
    : printer_(printer),
      printerName_(printerName),
      driverName_(driverName),
      portName_(portName),
      value_(value) {}

GPrinterIdentity::~GPrinterIdentity() = default;

int32_t GPrinterIdentity::IsSameAs(const GIdentityBase& other) const {
  const auto* o = dynamic_cast<const GPrinterIdentity*>(&other);
  // The handle counts too, so two handles to one printer make different identities.
  return o && printer_ == o->printer_ && printerName_.Compare(o->printerName_) == 0 &&
                 value_ == o->value_ && driverName_.Compare(o->driverName_) == 0 &&
                 portName_.Compare(o->portName_) == 0
             ? 1
             : 0;
}

int32_t GPrinterIdentity::IsSameDriver(const GIdentityBase& other) const {
  const auto* o = dynamic_cast<const GPrinterIdentity*>(&other);
  return o && driverName_.Compare(o->driverName_) == 0 ? 1 : 0;
}
