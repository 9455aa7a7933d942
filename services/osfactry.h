// GOSFactory: the one object through which the framework reaches the
// operating system — per-printer objects, byte streams, locks, the module,
// the locale, temporary files, random numbers, the printer's data values
// and whole objects stored in them, and the registry. Each library makes
// exactly one instance of one concrete class at start-up; GetOSFactory
// answers it.
//
// Also here: GMutex, the framework's lock, and ReportCriticalError, which
// ends the process when a lock fails, memory is exhausted or a handle is
// unknown (through a terminator that tests replace).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "config/cfgcodec.h"
#include "platform/win/wintypes.h"
#include "rw/cstring.h"
#include "rw/defs.h"
#include "rw/wstring.h"
#include "services/osversn.h"

class GCodePageConverter;
class GDriverServices;
class GFontCache;
class GFontImp;
class GFontProvider;
class GLocaleInfo;
class GOutputChannel;
class GPersistentInputStream;
class GPersistentOutputStream;
class GPrinterDataStore;
class GPrinterIdentity;
class MPersistentObject;

// The lock. Acquire waits without a time limit: 0 when taken, anything else
// is a failure (critical error 301 for every caller). Release: 0 when given
// back, -2 on failure (critical error 302).
class GMutex {
 public:
  GMutex() = default;
  GMutex(const GMutex&) = delete;
  GMutex& operator=(const GMutex&) = delete;
  virtual ~GMutex();
  virtual int32_t Acquire() = 0;
  virtual int32_t Release() = 0;
};

// The date-time record of GetLocalTime: eight 16-bit fields.
struct GDateTimeRecord {
  uint16_t year;     // four digits
  uint16_t month;    // 1-12
  uint16_t day;      // of the month
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t reserved;  // stays 0
  uint16_t weekday;   // 0 = Sunday
};

class GOSFactory {
 public:
  // Stream formats of the stream makers: 0 text, 1 native binary.
  static constexpr int32_t kTextFormat = 0;
  static constexpr int32_t kBinaryFormat = 1;
  // The chunk size of stored objects, and the retries of SaveObject.
  static constexpr uint32_t kChunkSize = 248;
  static constexpr int32_t kSaveAttempts = 3;
  // MakeUniqueName gives up after this many names that exist already.
  static constexpr int32_t kUniqueNameRounds = 10000;

  // Deletes the instance registered before and registers this one.
  GOSFactory();
  GOSFactory(const GOSFactory&) = delete;
  GOSFactory& operator=(const GOSFactory&) = delete;
  virtual ~GOSFactory();

  virtual GDriverServices* CreateUIObject(GPrinterIdentity* identity) = 0;
  virtual GDriverServices* CreateRenderDevice(GPrinterIdentity* identity) = 0;
  virtual GDriverServices* MakeErrorDevice(GDriverServices* device);
  virtual GFontCache* CreateFontCache(void* owner) = 0;
  // 1 when the time was available, else 0 (both records zeroed).
  virtual int32_t GetLocalTime(GDateTimeRecord& local, GDateTimeRecord& universal,
                               int16_t& difference) = 0;
  virtual void SetTimeZoneBias(int16_t minutes);
  virtual GOutputChannel* CreateSpoolerChannel(GDriverServices* requester,
                                               const RWWString& outputName, uint32_t bits) = 0;
  virtual GOSVersionInfo GetOSVersion();
  virtual void* CreateRendererObject1() = 0;
  virtual void* CreateRendererObject2() = 0;
  virtual void* CreateRendererObject3() = 0;
  // Stream holders; the caller deletes them. Null when none can be made.
  virtual GPersistentInputStream* CreateMemoryStream(const void* data, uint32_t length,
                                                     int32_t format) = 0;
  virtual GPersistentInputStream* CreateStream(const RWWString& fileName, int32_t format) = 0;
  virtual GPersistentOutputStream* CreateMemoryOutStream(void* buffer, uint32_t size,
                                                         int32_t format) = 0;
  virtual GPersistentOutputStream* CreateOutStream(const RWWString& fileName, int32_t format) = 0;
  // Stores a new lock in an empty holder, once, under the services' own lock.
  virtual void CreateLock(GMutex** holder);
  virtual void SetModuleHandle(HMODULE module);
  virtual HMODULE GetModuleHandle();
  virtual RWWString GetDriverDataFile(GDriverServices* services) = 0;
  virtual GLocaleInfo* ReadLocaleInfo() = 0;
  virtual RWWString GetTempDirectory(GDriverServices* services) = 0;
  virtual RWWString GetModuleDirectory() = 0;
  // directory + separator (when missing) + template with each '&' a random
  // base-36 digit; a name that exists (or, with create, cannot be created)
  // is drawn again. Empty after kUniqueNameRounds failed rounds.
  virtual RWWString MakeUniqueName(const RWWString& directory, const RWWString& nameTemplate,
                                   int32_t create);
  virtual void SeedRandom() = 0;
  virtual int32_t Random() = 0;
  virtual int32_t FileExists(const RWWString& path) = 0;
  virtual int32_t CreateEmptyFile(const RWWString& path) = 0;
  virtual char16_t PathSeparator();
  virtual RWWString UniqueNameTemplate();
  virtual void* Allocate(size_t size);
  virtual void Free(void* block);
  virtual void SetEngineVersion(uint32_t version);
  virtual GPrinterDataStore* CreatePrinterDataStore(GDriverServices* services) = 0;
  virtual int32_t SetPrinterDataDword(GDriverServices* services, const RWWString& name,
                                      uint32_t value) = 0;
  virtual int32_t SetPrinterDataString(GDriverServices* services, const RWWString& name,
                                       const RWWString& value) = 0;
  virtual int32_t WritePrinterDataChunks(GDriverServices* services, const RWWString& name,
                                         const void* bytes, uint32_t size) = 0;
  virtual int32_t SaveObject(GDriverServices* services, const RWWString& name,
                             const MPersistentObject* object);
  virtual uint32_t GetPrinterDataDword(GDriverServices* services, const RWWString& name,
                                       uint32_t defaultValue) = 0;
  virtual RWWString GetPrinterDataString(GDriverServices* services, const RWWString& name,
                                         const RWWString& defaultValue) = 0;
  virtual int32_t ReadPrinterDataChunks(GDriverServices* services, const RWWString& name,
                                        void* buffer, uint32_t size, uint32_t& sizeOut) = 0;
  // A new persistable object, owned by the caller; null when the value is
  // absent or does not hold one whole object (reported as an input error).
  virtual MPersistentObject* RestoreObject(GDriverServices* services, const RWWString& name,
                                           int32_t textFlag);
  virtual RWWString ReadHKLMString(const RWWString& key, const RWWString& name,
                                   const RWWString& defaultValue) = 0;
  virtual uint32_t ReadHKLMDword(const RWWString& key, const RWWString& name,
                                 uint32_t defaultValue) = 0;
  virtual int32_t HKLMKeyExists(const RWWString& key) = 0;
  virtual RWWString ReadHKCUString(const RWWString& key, const RWWString& name,
                                   const RWWString& defaultValue) = 0;
  virtual uint32_t ReadHKCUDword(const RWWString& key, const RWWString& name,
                                 uint32_t defaultValue) = 0;
  virtual int32_t HKCUKeyExists(const RWWString& key) = 0;
  // A new lock, not taken.
  virtual GMutex* NewLockObject() = 0;
  // The library's code-page converter and a glyph provider for a font
  // record, owned by the caller; none in the base (a library without them).
  virtual GCodePageConverter* CreateCodePageConverter();
  virtual GFontProvider* CreateFontProvider(GFontImp* record);
  // Runs change as one update of the printer's data: no other process
  // changes them between what change reads and what it writes, and what it
  // wrote is kept only when it answers true (else all of it is undone where
  // the store allows). 1 when kept.
  virtual int32_t UpdatePrinterData(GDriverServices* services, const std::function<bool()>& change);

  // RestoreObject, and the object only when it is of the kind (IsKindOf);
  // another kind is refused (deleted and reported).
  MPersistentObject* RestoreObjectOfKind(GDriverServices* services, const RWWString& name,
                                         RWClassID kind);

  // The stored form of "DEKBinPool" (-1 until decided, 1 the settings
  // codec, else object persistence).
  int16_t GetCodecChoice() const { return codecChoice_.load(); }

 protected:
  // Makes the services' own lock (the concrete class's constructor).
  void MakeOwnLock();

 private:
  int16_t DecideCodecChoice(GDriverServices* services);
  bool UsesCodec(GDriverServices* services, const RWWString& name);

  RWWString moduleDirectory_;
  HMODULE module_ = nullptr;
  std::atomic<int16_t> codecChoice_{-1};
  std::mutex codecMutex_;  // the codec keeps the defaults of its first read
  GConfigurationStreamCodec codec_;
};

// The library's instance; null before start-up.
GOSFactory* GetOSFactory();

// Types and ids of critical errors.
constexpr int32_t kCriticalEndProcess = 1;  // ends the process
constexpr int32_t kCriticalShutdown = 2;    // shuts the driver server down, then ends
constexpr uint16_t kErrorMemoryExhausted = 101;
constexpr uint16_t kErrorLockAcquire = 301;
constexpr uint16_t kErrorLockRelease = 302;
constexpr uint16_t kErrorUnknownHandle = 501;

// Composes the error's text; type 2 calls GDriverServer::BeginShutdown;
// types 1 and 2 then call the terminator, which ends the process. Any other
// type returns at once. Nothing here allocates: memory exhaustion is
// reported through it.
void ReportCriticalError(int32_t type, uint16_t id, const char* file, int32_t line, const char* text);
// The text ReportCriticalError composes.
RWCString CriticalErrorText(int32_t type, uint16_t id);

// What ends the process (std::abort by default). A test's terminator may
// return: ReportCriticalError then returns to its caller.
using GCriticalTerminator = void (*)(int32_t type, uint16_t id, const char* text);
GCriticalTerminator SetCriticalErrorTerminator(GCriticalTerminator terminator);

// Lock helpers with the critical errors of every GMutex caller.
void AcquireOrReport(GMutex* lock, const char* source, int32_t line);
void ReleaseOrReport(GMutex* lock, const char* source, int32_t line);
