// GOSFactoryNT: the operating-system services over the platform layer —
// the printer store's printers, printer data and registry, the profile's
// [Intl] section, the environment, files, the clock and semaphores. The
// user-interface and rendering libraries derive their services from it.
//
// Paths: the separator is '/'; every operation that takes a path accepts
// '\' as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>

#include "services/osfactry.h"

class GOSFactoryNT : public GOSFactory {
 public:
  // Names of printer-data values of this layer.
  static constexpr const char16_t* kTempDirectoryValue = u"TempDirectoryLocation";

  GOSFactoryNT();
  ~GOSFactoryNT() override;

  GDriverServices* CreateUIObject(GPrinterIdentity* identity) override;
  GDriverServices* CreateRenderDevice(GPrinterIdentity* identity) override;
  GFontCache* CreateFontCache(void* owner) override;
  // The universal record is the same instant in UTC, its date carried
  // across midnight; the difference is local minus universal minutes.
  int32_t GetLocalTime(GDateTimeRecord& local, GDateTimeRecord& universal,
                       int16_t& difference) override;
  GOutputChannel* CreateSpoolerChannel(GDriverServices* requester, const RWWString& outputName,
                                       uint32_t bits) override;
  void* CreateRendererObject1() override;
  void* CreateRendererObject2() override;
  void* CreateRendererObject3() override;
  GPersistentInputStream* CreateMemoryStream(const void* data, uint32_t length,
                                             int32_t format) override;
  GPersistentInputStream* CreateStream(const RWWString& fileName, int32_t format) override;
  GPersistentOutputStream* CreateMemoryOutStream(void* buffer, uint32_t size,
                                                 int32_t format) override;
  GPersistentOutputStream* CreateOutStream(const RWWString& fileName, int32_t format) override;
  GLocaleInfo* ReadLocaleInfo() override;
  // "TempDirectoryLocation" of the printer, else $TMP, $TEMP, $TMPDIR, "/tmp".
  RWWString GetTempDirectory(GDriverServices* services) override;
  RWWString GetModuleDirectory() override;
  void SeedRandom() override;
  int32_t Random() override;
  int32_t FileExists(const RWWString& path) override;
  int32_t CreateEmptyFile(const RWWString& path) override;
  char16_t PathSeparator() override;
  GPrinterDataStore* CreatePrinterDataStore(GDriverServices* services) override;
  int32_t SetPrinterDataDword(GDriverServices* services, const RWWString& name,
                              uint32_t value) override;
  int32_t SetPrinterDataString(GDriverServices* services, const RWWString& name,
                               const RWWString& value) override;
  // The count and every chunk in one transaction: a reader in any process
  // sees the old object or the new one, and a failure stores nothing.
  int32_t WritePrinterDataChunks(GDriverServices* services, const RWWString& name,
                                 const void* bytes, uint32_t size) override;
  uint32_t GetPrinterDataDword(GDriverServices* services, const RWWString& name,
                               uint32_t defaultValue) override;
  RWWString GetPrinterDataString(GDriverServices* services, const RWWString& name,
                                 const RWWString& defaultValue) override;
  // Reads the count and the chunks from one consistent state. A count that
  // the stored chunks do not bear out, or a chunk of another type or over
  // 248 bytes, is refused (0, reported).
  int32_t ReadPrinterDataChunks(GDriverServices* services, const RWWString& name, void* buffer,
                                uint32_t size, uint32_t& sizeOut) override;
  // Both reads of the base run in one read transaction.
  int32_t UpdatePrinterData(GDriverServices* services, const std::function<bool()>& change) override;
  MPersistentObject* RestoreObject(GDriverServices* services, const RWWString& name,
                                   int32_t textFlag) override;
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
  GMutex* NewLockObject() override;

  // The spooler handle of the services object; null when it has none.
  virtual HANDLE GetPrinterHandle(GDriverServices* services) = 0;

  // The chunk value name "%s:%lu" of a stored object.
  static RWWString ChunkName(const RWWString& name, uint32_t index);

 protected:
  // The driver data file of a printer, by handle or (handle null) by name.
  static RWWString DriverDataFileOf(const RWWString& printerName, HANDLE printer);

 private:
  std::mutex moduleMutex_;
  RWWString moduleDirectory_;
  std::mutex randomMutex_;
  std::minstd_rand random_;
};
