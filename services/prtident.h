// GPrinterIdentity: which printer an entry call is about — the spooler's
// printer handle (not owned), the printer's name, its driver and port names,
// and one integer value.
#pragma once

#include <cstdint>

#include "platform/win/wintypes.h"
#include "rw/wstring.h"

class GIdentityBase {
 public:
  GIdentityBase() = default;
  GIdentityBase(const GIdentityBase&) = default;
  GIdentityBase& operator=(const GIdentityBase&) = default;
  virtual ~GIdentityBase();
  virtual int32_t IsSameAs(const GIdentityBase& other) const;
  virtual int32_t IsSameDriver(const GIdentityBase& other) const = 0;
};

class GPrinterIdentity : public GIdentityBase {
 public:
  // Fills the driver and port names from the spooler (opening the printer
  // by name for the call when the handle is null); the spooler's name of
  // the printer replaces an empty or different one.
  GPrinterIdentity(HANDLE printer, const RWWString& printerName, int32_t value);
  GPrinterIdentity(HANDLE printer, const RWWString& printerName, const RWWString& driverName,
                   const RWWString& portName, int32_t value);
  GPrinterIdentity(const GPrinterIdentity&) = default;
  GPrinterIdentity& operator=(const GPrinterIdentity&) = default;
  ~GPrinterIdentity() override;

  HANDLE GetPrinterHandle() const { return printer_; }
  const RWWString& GetPrinterName() const { return printerName_; }
  const RWWString& GetDriverName() const { return driverName_; }
  const RWWString& GetPortName() const { return portName_; }
  int32_t GetValue() const { return value_; }

  // All five fields equal.
  int32_t IsSameAs(const GIdentityBase& other) const override;
  // Driver names equal.
  int32_t IsSameDriver(const GIdentityBase& other) const override;

 private:
  HANDLE printer_;
  RWWString printerName_;
  RWWString driverName_;
  RWWString portName_;
  int32_t value_;
};
