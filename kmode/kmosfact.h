// GKMOSFactory: the operating-system services of the kernel-mode rendering
// library, on the graphics engine's services alone: printer data through
// EngGetPrinterData / EngSetPrinterData, files through the module services,
// the local time through EngQueryLocalTime. There is no registry: its
// operations answer their defaults.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "winnt/rdosfact.h"

class GKMOSFactory : public GRenderOSFactoryNT {
 public:
  static constexpr const char16_t* kDefaultTempDirectory = u"\\SystemRoot\\System32\\Spool\\Printers";

  GKMOSFactory();
  ~GKMOSFactory() override;

  // Platform code 11; version 0x40000 below engine version 0x30000, else
  // 0x50000; the engine's version as build.
  GOSVersionInfo GetOSVersion() override;
  // Keeps the version the engine reports.
  void SetEngineVersion(uint32_t version) override;
  uint32_t GetEngineVersion() const { return engineVersion_; }
  // A channel that writes with EngWritePrinter on the printer handle of the
  // requester's device; opening does not start it and a page end reaches
  // no spooler function (the engine ends the spooler's pages).
  GOutputChannel* CreateSpoolerChannel(GDriverServices* requester, const RWWString& outputName,
                                       uint32_t bits) override;

  // The engine's local time; the universal record is it minus the stored
  // offset, the date carried across midnight. Answers 1.
  int32_t GetLocalTime(GDateTimeRecord& local, GDateTimeRecord& universal,
                       int16_t& difference) override;
  // Minutes of local time ahead of universal time (0 until set).
  void SetTimeZoneBias(int16_t minutes) override;
  int16_t SetTimeZoneOffset(int16_t minutes);
  // The universal record of a local one at the offset (local minus
  // universal minutes).
  static GDateTimeRecord UniversalTime(const GDateTimeRecord& local, int16_t offset);

  // Files by their kernel names through the kernel-mode file buffer.
  GPersistentInputStream* CreateStream(const RWWString& fileName, int32_t format) override;
  GPersistentOutputStream* CreateOutStream(const RWWString& fileName, int32_t format) override;
  // The engine's name of the device's driver data file: of the device's
  // engine device, or, while the device is being made, of the one last
  // noted for its printer handle.
  RWWString GetDriverDataFile(GDriverServices* services) override;
  void NoteEngineDevice(HANDLE printer, HDEV device);
  // A new locale with its defaults: the fixed United States locale.
  GLocaleInfo* ReadLocaleInfo() override;
  // The host folder of "TempDirectoryLocation" of the printer, else of
  // kDefaultTempDirectory, below the engine's file root.
  RWWString GetTempDirectory(GDriverServices* services) override;
  // The folder of the library's file, taken once.
  RWWString GetModuleDirectory() override;
  // The seed from the local time; then the 32-bit linear congruence.
  void SeedRandom() override;
  int32_t Random() override;
  int32_t FileExists(const RWWString& path) override;
  int32_t CreateEmptyFile(const RWWString& path) override;

  int32_t SetPrinterDataDword(GDriverServices* services, const RWWString& name,
                              uint32_t value) override;
  // The characters and their terminator.
  int32_t SetPrinterDataString(GDriverServices* services, const RWWString& name,
                               const RWWString& value) override;
  // The count, then the chunks; a failure half-way keeps what was written.
  int32_t WritePrinterDataChunks(GDriverServices* services, const RWWString& name,
                                 const void* bytes, uint32_t size) override;
  uint32_t GetPrinterDataDword(GDriverServices* services, const RWWString& name,
                               uint32_t defaultValue) override;
  RWWString GetPrinterDataString(GDriverServices* services, const RWWString& name,
                                 const RWWString& defaultValue) override;
  // A count the chunks do not bear out (a chunk missing, of another type,
  // over 248 bytes, or short before the last) is refused with 0.
  int32_t ReadPrinterDataChunks(GDriverServices* services, const RWWString& name, void* buffer,
                                uint32_t size, uint32_t& sizeOut) override;

  RWWString ReadHKLMString(const RWWString& key, const RWWString& name,
                           const RWWString& defaultValue) override;
  uint32_t ReadHKLMDword(const RWWString& key, const RWWString& name,
                         uint32_t defaultValue) override;
  int32_t HKLMKeyExists(const RWWString& key) override;
  RWWString ReadHKCUString(const RWWString& key, const RWWString& name,
                           const RWWString& defaultValue) override;
  uint32_t ReadHKCUDword(const RWWString& key, const RWWString& name,
                         uint32_t defaultValue) override;
  int32_t HKCUKeyExists(const RWWString& key) override;
  // A lock over an engine semaphore.
  GMutex* NewLockObject() override;
  // A GErrorDevice around the device that could not be made; the device
  // itself when there is no memory for one.
  GDriverServices* MakeErrorDevice(GDriverServices* device) override;

 private:
  int16_t offset_ = 0;
  uint32_t engineVersion_ = 0;
  HSEMAPHORE moduleLock_;
  bool moduleKnown_ = false;
  RWWString moduleDirectory_;
  // Printer handles and the engine devices being made for them (a few).
  std::vector<std::pair<HANDLE, HDEV>> engineDevices_;
};
