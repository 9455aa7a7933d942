// The rendering library's output: the provider registered as "Basic
// Spooler" and its two channels. A document with driver services writes
// into the spooler job of the device's printer handle (the engine starts
// and ends the job itself; the driver writes data and page ends); a
// document without them writes a file named by the channel name.
#pragma once

#include <cstdint>
#include <fstream>

#include "persist/outchan.h"
#include "platform/win/wintypes.h"
#include "services/provreg.h"

class GSpoolerProvider : public GProvider {
  RW_DECLARE_COLLECTABLE(GSpoolerProvider)

 public:
  static constexpr RWClassID kClassId = 953;
  static constexpr uint32_t kVersion = 1;
  static constexpr const char* kRegisteredName = "Basic Spooler";

  GSpoolerProvider() = default;
  ~GSpoolerProvider() override;

  ZK_DECLARE_STORED_FIELDS
  RWClassID GetTypeId() const override { return kClassId; }
  bool IsKindOf(RWClassID id) const override;
  // Only the object itself.
  bool IsEqualTo(const MPersistentObject* other) const override { return other == this; }

  // With driver services the operating-system services' spooler channel,
  // otherwise a file channel on the output name.
  GOutputChannel* OpenChannel(GDriverServices* requester, const RWCString& name, uint32_t bits,
                              const RWWString& outputName) override;
  uint32_t GetCapabilities() override { return 3; }
};

// Writes into the spooler job of a printer handle.
class GSpoolerChannel : public GOutputChannel {
 public:
  // Codes of its own.
  static constexpr uint16_t kWriteFailed = 5;

  GSpoolerChannel(HANDLE printer, const RWWString& name) : GOutputChannel(name), printer_(printer) {}
  ~GSpoolerChannel() override;

  // closed -> started at once.
  uint16_t Open(const RWWString& document) override;
  // Without a printer handle 1 (a started channel falls back to open).
  uint16_t Start() override;
  // 5 when the spooler refuses the bytes or takes fewer than asked.
  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override;
  // Ends the spooler's page too; 1 when it refuses.
  uint16_t EndPage() override;
  bool IsUsable() override { return GetState() != kFinished; }

  HANDLE GetPrinter() const { return printer_; }

 private:
  HANDLE printer_;
};

// Writes a file named by the channel name (UTF-8 on this system).
class GFileChannel : public GOutputChannel {
 public:
  explicit GFileChannel(const RWWString& name) : GOutputChannel(name) {}
  ~GFileChannel() override;

  // Creates (or truncates) the file; 1 when it cannot be opened.
  uint16_t Open(const RWWString& document) override;
  // 1 when not started or the stream failed.
  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override;
  // Closes the file once the channel is closed.
  uint16_t End() override;
  // Flushes and closes the file; the channel takes nothing more.
  uint16_t Abort() override;
  bool IsUsable() override { return !file_.fail(); }

 private:
  std::ofstream file_;
};

// The process's provider while the library is started (DrvEnableDriver to
// DrvDisableDriver); null otherwise.
GSpoolerProvider* GetSpoolerProvider();
