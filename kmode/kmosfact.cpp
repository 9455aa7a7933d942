/*
 * Provides the rendering library's operating-system services with graphics-engine calls: printer
 * data, file checks, time, random numbers, locks and the spooler channel. Services that concern a
 * device get a printer handle from it and pass that to the engine. Large binary values travel as a
 * count under the plain name plus numbered chunks, and reader and writer must agree on that
 * layout. One semaphore, moduleLock_, guards both the cached module folder and the table of noted
 * engine devices. The time offset must be stored before the local time is asked for, or both
 * records show the same time.
 */
#include "kmode/kmosfact.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/locinfo.h"
#include "kmode/kmerrdev.h"
#include "kmode/kmfilebuf.h"
#include "persist/outchan.h"
#include "persist/pstreams.h"
#include "kmode/kmruntime.h"
#include "platform/win/winerror.h"
#include "winnt/rdevice.h"

namespace {

// Reader and writer of chunked printer data share this size; a reader with another size refuses
// the chunks already stored.
constexpr uint32_t kChunk = GOSFactory::kChunkSize;
// The registry value types REG_SZ, REG_BINARY and REG_DWORD, by which the engine tags printer
// data.
constexpr DWORD kString = 1, kBinary = 3, kDword = 4;

// A name the engine takes: terminated, writable.
std::u16string Terminated(const RWWString& text) { return std::u16string(text.View()); }

// Creating the semaphore can fail without a report from the constructor; Acquire then answers -1
// and Release -2, so a caller must check Acquire before relying on the lock.
class GEngineMutex : public GMutex {
 public:
  GEngineMutex() : semaphore_(EngCreateSemaphore()) {}
  ~GEngineMutex() override { EngDeleteSemaphore(semaphore_); }
  int32_t Acquire() override {
    if (!semaphore_) return -1;
    EngAcquireSemaphore(semaphore_);
    return 0;
  }
  int32_t Release() override {
    if (!semaphore_) return -2;
    EngReleaseSemaphore(semaphore_);
    return 0;
  }

 private:
  HSEMAPHORE semaphore_;
};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // is the last day of its year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
  // round down, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 1 March of year 0. That date gives era 4
  // and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DaysFromCivil: doy 306 gives mp 10, so d is 1 and m is 1, and the
  // year below moves on by one because January closes the March-based year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Lives outside the class, so factory objects share one sequence. It starts at 0 until SeedRandom
// runs.
std::atomic<uint32_t> gSeed{0};

// The spooler channel of the kernel-mode library: the engine's write; its
// open, start and page end are the base's. The engine starts and ends the
// spooler's pages itself, so a page end here reaches no spooler function.
class GKMSpoolerChannel : public GOutputChannel {
 public:
  static constexpr uint16_t kWriteFailed = 5;

  GKMSpoolerChannel(HANDLE printer, const RWWString& name) : GOutputChannel(name), printer_(printer) {}

  // The first write on an open channel starts it. In a state other than open or started the answer
  // is 0 with nothing written, so callers need to look at the written count as well as the result.
  uint16_t Write(const void* bytes, uint32_t length, uint32_t& written) override {
    written = 0;
    if (!printer_) return kWrongState;
    if (GetState() == kOpen) GOutputChannel::Start();
    // The state is read again because the start just tried may not have taken effect.
    if (GetState() != kStarted) return 0;
    DWORD done = 0;
    const BOOL ok = EngWritePrinter(printer_, const_cast<void*>(bytes), length, &done);
    written = done;
    // Bytes that reached the printer are counted even when the call failed part-way; a short write
    // is reported as a failure below.
    AddToByteCount(done);
    return !ok || done < length ? kWriteFailed : 0;
  }
  bool IsUsable() override { return GetState() != kFinished; }

 private:
  HANDLE printer_;
};

// An address inside this library, for the engine to name its file.
void ModuleAnchor() {}

}  // namespace

// This semaphore covers engineDevices_, moduleKnown_ and moduleDirectory_; the other members are
// used without it.
GKMOSFactory::GKMOSFactory() : moduleLock_(EngCreateSemaphore()) {}

GKMOSFactory::~GKMOSFactory() { EngDeleteSemaphore(moduleLock_); }

GOSVersionInfo GKMOSFactory::GetOSVersion() {
  // Until SetEngineVersion is called the stored version is 0, which falls in the 0x40000 case.
  return GOSVersionInfo(11, engineVersion_ < 0x30000 ? 0x40000 : 0x50000, engineVersion_);
}

void GKMOSFactory::SetEngineVersion(uint32_t version) { engineVersion_ = version; }

GOutputChannel* GKMOSFactory::CreateSpoolerChannel(GDriverServices* requester,
                                                   const RWWString& outputName, uint32_t) {
  // The printer handle is taken once, here, and kept for the channel's life. The result is null
  // when memory runs out.
  return new (std::nothrow) GKMSpoolerChannel(GetPrinterHandle(requester), outputName);
}

GDateTimeRecord GKMOSFactory::UniversalTime(const GDateTimeRecord& local, int16_t offset) {
  GDateTimeRecord utc = local;
  // A record without a real month and day cannot be turned into a day number, so it comes back
  // unchanged, offset not applied.
  if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31) return utc;
  const int64_t days = DaysFromCivil(local.year, local.month, local.day);
  int64_t minutes = days * 1440 + local.hour * 60 + local.minute - offset;
  // Rounds down for times before 1970 too, so the remaining minutes stay within 0 to 1439. Local
  // 1970-01-01 00:30 at offset 60 gives -30 minutes, hence day -1 and minute 1410, which is
  // 1969-12-31 23:30.
  int64_t day = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  minutes -= day * 1440;
  int64_t year;
  unsigned month, dayOfMonth;
  CivilFromDays(day, year, month, dayOfMonth);
  utc.year = static_cast<uint16_t>(year);
  utc.month = static_cast<uint16_t>(month);
  utc.day = static_cast<uint16_t>(dayOfMonth);
  utc.hour = static_cast<uint16_t>(minutes / 60);
  utc.minute = static_cast<uint16_t>(minutes % 60);
  // 11 is Thursday's 4 plus 7; the extra 7 keeps the sum positive when day is negative. Day -1
  // gives 10 % 7 = 3, a Wednesday.
  utc.weekday = static_cast<uint16_t>(((day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return utc;
}

int32_t GKMOSFactory::GetLocalTime(GDateTimeRecord& local, GDateTimeRecord& universal,
                                   int16_t& difference) {
  local = GDateTimeRecord{};
  universal = GDateTimeRecord{};
  difference = offset_;
  ENG_TIME_FIELDS t{};
  EngQueryLocalTime(&t);
  local.year = t.usYear;
  local.month = t.usMonth;
  local.day = t.usDay;
  local.hour = t.usHour;
  local.minute = t.usMinute;
  local.second = t.usSecond;
  local.weekday = t.usWeekday;
  // The universal time is computed from the stored offset and not asked of the engine, so the two
  // records always differ by exactly the reported difference when the date is valid.
  universal = UniversalTime(local, offset_);
  return 1;
}

void GKMOSFactory::SetTimeZoneBias(int16_t minutes) { SetTimeZoneOffset(minutes); }

int16_t GKMOSFactory::SetTimeZoneOffset(int16_t minutes) {
  offset_ = minutes;
  return minutes;
}

GPersistentInputStream* GKMOSFactory::CreateStream(const RWWString& fileName, int32_t format) {
  const std::u16string name = Terminated(fileName);
  auto* file = new (std::nothrow) KMIFStream(name.c_str(), KMFileBuf::kBinary);
  auto* holder = new (std::nothrow) GPersistentInputStream(file, format);
  // Without a holder nothing else refers to the file stream, so it is deleted here.
  if (!holder) delete file;
  return holder;
}

GPersistentOutputStream* GKMOSFactory::CreateOutStream(const RWWString& fileName,
                                                       int32_t format) {
  const std::u16string name = Terminated(fileName);
  auto* file = new (std::nothrow) KMOFStream(name.c_str(), KMFileBuf::kBinary);
  auto* holder = new (std::nothrow) GPersistentOutputStream(file, format);
  if (!holder) delete file;
  return holder;
}

void GKMOSFactory::NoteEngineDevice(HANDLE printer, HDEV device) {
  // Keeps one entry per printer handle: a second note for the same handle replaces the device, so
  // GetDriverDataFile finds the latest.
  KMSemaphoreHold hold(moduleLock_);
  for (auto& entry : engineDevices_) {
    if (entry.first == printer) {
      entry.second = device;
      return;
    }
  }
  engineDevices_.emplace_back(printer, device);
}

RWWString GKMOSFactory::GetDriverDataFile(GDriverServices* services) {
  // Gives null both for missing services or device and for a render device of another type; either
  // way the noted table is tried next.
  auto* device = dynamic_cast<GRenderDevice*>(services ? services->GetRenderDevice() : nullptr);
  HDEV engineDevice = device ? device->GetEngineDevice() : nullptr;
  if (!engineDevice && services) {
    const HANDLE printer = GetPrinterHandle(services);
    // Held for the table search alone; the engine is asked for the name after the lock is dropped.
    KMSemaphoreHold hold(moduleLock_);
    for (const auto& entry : engineDevices_)
      if (entry.first == printer) engineDevice = entry.second;
  }
  const WCHAR* name = engineDevice ? EngGetPrinterDataFileName(engineDevice) : nullptr;
  return name ? RWWString(name) : RWWString();
}

GLocaleInfo* GKMOSFactory::ReadLocaleInfo() { return new (std::nothrow) GLocaleInfo; }

RWWString GKMOSFactory::GetTempDirectory(GDriverServices* services) {
  // A missing value, one of another type and an empty one all come back empty, so one test picks
  // the default folder.
  RWWString directory = GetPrinterDataString(services, kTempDirectoryValue, RWWString());
  if (!directory.Length()) directory = RWWString(kDefaultTempDirectory);
  // The spool code makes its folders and files through the host's C
  // runtime: it gets the host folder the kernel name stands for (the name
  // itself when the engine refuses it).
  const std::optional<std::string> host = zkkernel::HostPath(directory.View());
  return host ? RWWString::FromUtf8(*host) : directory;
}

RWWString GKMOSFactory::GetModuleDirectory() {
  // Held through the whole lookup, so concurrent first callers cannot fill moduleDirectory_ at the
  // same time.
  KMSemaphoreHold hold(moduleLock_);
  if (!moduleKnown_) {
    WCHAR path[MAX_PATH + 1];
    // The file this code was loaded from.
    if (EngGetFilePath(reinterpret_cast<HANDLE>(&ModuleAnchor), &path)) {
      std::u16string text(path);
      // Cuts at the last separator and drops it: \SystemRoot\System32\a.dll becomes
      // \SystemRoot\System32. A path without a separator gives an empty folder.
      const size_t cut = text.find_last_of(u"\\/");
      moduleDirectory_ = cut == std::u16string::npos ? RWWString()
                                                     : RWWString(text.data(), static_cast<uint32_t>(cut));
    }
    // Set even when the engine gave no path, so a failed lookup is kept as an empty folder and not
    // tried again.
    moduleKnown_ = true;
  }
  return moduleDirectory_;
}

void GKMOSFactory::SeedRandom() {
  GDateTimeRecord local{}, universal{};
  int16_t difference = 0;
  GetLocalTime(local, universal, difference);
  // Packs the fields side by side: day from bit 27, hour from 22, minute from 16, second from 10,
  // and reserved in the low bits. The first of a month at 00:00:01 with reserved 0 gives
  // 0x08000400.
  const uint32_t seed = ((((static_cast<uint32_t>(local.day) << 17) | local.second) << 10) |
                         (static_cast<uint32_t>(local.hour) << 22) |
                         (static_cast<uint32_t>(local.minute) << 16) | local.reserved);
  gSeed.store(seed, std::memory_order_relaxed);
}

int32_t GKMOSFactory::Random() {
  // The product wraps modulo 2^32, which the generator relies on. The result is bits 16 to 30, a
  // range of 0 to 32767, because the low bits of such a sequence repeat quickly. From seed 0 the
  // first two answers are 0 and 346.
  const uint32_t seed = gSeed.load(std::memory_order_relaxed) * 22695477u + 1u;
  gSeed.store(seed, std::memory_order_relaxed);
  return static_cast<int32_t>((seed >> 16) & 0x7FFF);
}

int32_t GKMOSFactory::FileExists(const RWWString& path) {
  std::u16string name = Terminated(path);
  // Existence is tested by mapping the file, so a file the engine refuses to load reads as absent
  // whatever the reason.
  HANDLE module = EngLoadModule(name.data());
  if (!module) return 0;
  EngFreeModule(module);
  return 1;
}

int32_t GKMOSFactory::CreateEmptyFile(const RWWString& path) {
  std::u16string name = Terminated(path);
  // Asks the engine for a one-byte writable mapping and frees it at once; no byte is written
  // through the view here.
  HANDLE module = EngLoadModuleForWrite(name.data(), 1);
  if (!module) return 0;
  EngFreeModule(module);
  return 1;
}

int32_t GKMOSFactory::SetPrinterDataDword(GDriverServices* services, const RWWString& name,
                                          uint32_t value) {
  std::u16string key = Terminated(name);
  // Low byte first whatever the machine's order: 0x12345678 is stored as 78 56 34 12, and
  // GetPrinterDataDword puts it together the same way.
  BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                   static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return EngSetPrinterData(GetPrinterHandle(services), key.data(), kDword, bytes, 4) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
}

int32_t GKMOSFactory::SetPrinterDataString(GDriverServices* services, const RWWString& name,
                                           const RWWString& value) {
  std::u16string key = Terminated(name);
  std::u16string text = Terminated(value);
  // The text's characters alone: the kernel value has no terminator.
  std::vector<BYTE> bytes;
  // Stops at the first null character, so text after an embedded one is not stored. "AB" becomes
  // the four bytes 41 00 42 00.
  for (const char16_t c : text) {
    if (c == u'\0') break;
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  // An empty vector may have a null data pointer; this byte gives the engine a valid address while
  // the length passed is 0.
  BYTE none = 0;
  return EngSetPrinterData(GetPrinterHandle(services), key.data(), kString, bytes.empty() ? &none : bytes.data(),
                           static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS
             ? 1
             : 0;
}

int32_t GKMOSFactory::WritePrinterDataChunks(GDriverServices* services, const RWWString& name,
                                             const void* bytes, uint32_t size) {
  if (!bytes && size) return 0;
  // There is always a last chunk shorter than kChunk, possibly empty. With 248-byte chunks, 500
  // bytes make 248, 248 and 4, 496 bytes make two full chunks and an empty one, and 0 bytes make
  // one empty chunk.
  const uint32_t count = size / kChunk + 1;
  if (!SetPrinterDataDword(services, name, count)) return 0;
  HANDLE printer = GetPrinterHandle(services);
  const auto* data = static_cast<const BYTE*>(bytes);
  uint32_t left = size;
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string key = Terminated(ChunkName(name, i));
    const uint32_t n = left < kChunk ? left : kChunk;
    if (EngSetPrinterData(printer, key.data(), kBinary, const_cast<BYTE*>(data), n) !=
        ERROR_SUCCESS)
      return 0;
    // The pointer is null only when size is 0, where the single empty chunk needs no data.
    if (data) data += n;
    left -= n;
  }
  return 1;
}

uint32_t GKMOSFactory::GetPrinterDataDword(GDriverServices* services, const RWWString& name,
                                           uint32_t defaultValue) {
  std::u16string key = Terminated(name);
  DWORD type = 0, needed = 0;
  BYTE bytes[4] = {};
  // A value that is missing, of another type or not exactly four bytes long gives the default.
  if (EngGetPrinterData(GetPrinterHandle(services), key.data(), &type, bytes, 4, &needed) !=
          ERROR_SUCCESS ||
      type != kDword || needed != 4)
    return defaultValue;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

RWWString GKMOSFactory::GetPrinterDataString(GDriverServices* services, const RWWString& name,
                                             const RWWString& defaultValue) {
  std::u16string key = Terminated(name);
  HANDLE printer = GetPrinterHandle(services);
  DWORD type = 0, needed = 0;
  std::vector<BYTE> bytes(256);
  DWORD answer = EngGetPrinterData(printer, key.data(), &type, bytes.data(),
                                   static_cast<DWORD>(bytes.size()), &needed);
  // Values over 256 bytes take a second call with the reported size. Should the value have grown
  // in between, that call fails and the default is returned.
  if (answer == ERROR_MORE_DATA && type == kString) {
    bytes.resize(needed);
    answer = EngGetPrinterData(printer, key.data(), &type, bytes.data(), needed, &needed);
  }
  if (answer != ERROR_SUCCESS || type != kString) return defaultValue;
  std::u16string text;
  // Takes whole pairs only, so an odd last byte is ignored, and stops at a null character, so
  // values stored with or without a terminator read alike.
  for (DWORD i = 0; i + 1 < needed; i += 2) {
    const auto c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return text.empty() ? defaultValue : RWWString(text.data(), static_cast<uint32_t>(text.size()));
}

int32_t GKMOSFactory::ReadPrinterDataChunks(GDriverServices* services, const RWWString& name,
                                            void* buffer, uint32_t size, uint32_t& sizeOut) {
  const uint32_t count = GetPrinterDataDword(services, name, 0);
  // The upper bound keeps count * kChunk within 32 bits; with 248-byte chunks it is 17318416.
  if (count == 0 || count > 0xFFFFFFFFu / kChunk) return 0;
  const uint32_t most = count * kChunk;
  HANDLE printer = GetPrinterHandle(services);
  // The count is believed only as far as its last chunk is stored: a
  // forged count asks the caller for no room.
  {
    std::u16string key = Terminated(ChunkName(name, count - 1));
    DWORD type = 0, needed = 0;
    const DWORD answer = EngGetPrinterData(printer, key.data(), &type, nullptr, 0, &needed);
    if ((answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) || type != kBinary || needed > kChunk) return 0;
  }
  // Without a buffer or size this is a size query and answers 1; a real buffer that is too small
  // answers 0. Both report full chunks, an upper bound: 500 stored bytes report 744, while a
  // complete read reports 500.
  if (!buffer || size == 0 || size < most) {
    sizeOut = most;
    return buffer && size ? 0 : 1;
  }
  auto* out = static_cast<BYTE*>(buffer);
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::u16string key = Terminated(ChunkName(name, i));
    // Each call may write a full kChunk at out + total. That fits because earlier chunks had to be
    // exactly kChunk long, so total is i * kChunk and the buffer holds count of them.
    DWORD type = 0, needed = 0;
    // At most one chunk's worth: a longer value is not one of ours.
    if (EngGetPrinterData(printer, key.data(), &type, out + total, kChunk, &needed) !=
            ERROR_SUCCESS ||
        type != kBinary || (i + 1 < count && needed != kChunk))
      return 0;
    total += needed;
  }
  // Set only after the last chunk; a refusal in the loop leaves sizeOut alone, though the buffer
  // may already hold some chunks.
  sizeOut = total;
  return 1;
}

// Key and name are ignored in these lookups: a caller sees the same answer as for a value that is
// not there.
RWWString GKMOSFactory::ReadHKLMString(const RWWString&, const RWWString&,
                                       const RWWString& defaultValue) {
  return defaultValue;
}
uint32_t GKMOSFactory::ReadHKLMDword(const RWWString&, const RWWString&, uint32_t defaultValue) {
  return defaultValue;
}
int32_t GKMOSFactory::HKLMKeyExists(const RWWString&) { return 0; }
RWWString GKMOSFactory::ReadHKCUString(const RWWString&, const RWWString&,
                                       const RWWString& defaultValue) {
  return defaultValue;
}
uint32_t GKMOSFactory::ReadHKCUDword(const RWWString&, const RWWString&, uint32_t defaultValue) {
  return defaultValue;
}
int32_t GKMOSFactory::HKCUKeyExists(const RWWString&) { return 0; }

// Null when memory runs out; a lock whose semaphore could not be made is still returned and shows
// it through Acquire.
GMutex* GKMOSFactory::NewLockObject() { return new (std::nothrow) GEngineMutex; }

GDriverServices* GKMOSFactory::MakeErrorDevice(GDriverServices* device) {
  GDriverServices* error = new (std::nothrow) GErrorDevice(device);
  return error ? error : device;
}
