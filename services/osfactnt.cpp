/*
 * Answers the program's operating-system questions: locks, time, streams, locale, files, random
 * numbers, registry and printer data. Failures come back as defaults, null, 0 or small negative
 * numbers, not as system error codes. Printer data goes through a handle that PrinterFor borrows
 * from the services object or, for some operations, opens for the length of the call. A binary
 * object is stored as a count under its name with numbered chunks beside it, written and read
 * inside store transactions so that a reader does not meet half of a change. The module directory
 * and the random generator are shared state, each behind its own mutex.
 */
#include "services/osfactnt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "config/locinfo.h"
#include "persist/pstreams.h"
#include "platform/spooler/registry.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "platform/win/module.h"
#include "platform/win/winpath.h"
#include "platform/win/winsync.h"
#include "platform/win/wintime.h"
#include "rw/rwerr.h"
#include "services/drvsrvcs.h"
#include "services/prtdata.h"

namespace {

// The lock object: a semaphore of count 1.
class GSemaphoreMutex : public GMutex {
 public:
  // The count starts at its maximum of 1, so the first Acquire passes and the next one waits. A
  // semaphore has no owner: a thread that acquires twice without a release waits for itself for
  // ever, and a Release of a free lock fails because the count would pass 1.
  GSemaphoreMutex() : semaphore_(CreateSemaphoreW(nullptr, 1, 1, nullptr)) {}
  ~GSemaphoreMutex() override {
    if (semaphore_) CloseHandle(semaphore_);
  }
  int32_t Acquire() override {
    return WaitForSingleObject(semaphore_, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
  }
  // The -2 keeps a failed release apart from the -1 of a failed wait.
  int32_t Release() override { return ReleaseSemaphore(semaphore_, 1, nullptr) ? 0 : -2; }

 private:
  HANDLE semaphore_;
};

std::u16string Wide(const RWWString& text) { return std::u16string(text.View()); }

RWWString FromUtf8(const std::string& text) { return RWWString::FromUtf8(text); }

RWWString NativeName(const RWWString& path) {
  return FromUtf8(zkwin::NativePath(std::u16string_view(path.View())));
}

// The printer handle of an operation: the services object's, or one opened
// by the printer's name for the operation and closed again.
class PrinterFor {
 public:
  // Without a services object the handle stays null whatever openWhenNull says, and the spooler
  // call that follows is given null. A handle borrowed from the services object must stay open
  // after the operation; opened_ marks the one case where the destructor has to close it.
  PrinterFor(GOSFactoryNT& factory, GDriverServices* services, bool openWhenNull) {
    handle_ = services ? factory.GetPrinterHandle(services) : nullptr;
    if (!handle_ && openWhenNull && services) {
      const std::u16string name = Wide(services->GetPrinterName());
      PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
      if (OpenPrinterW(name.c_str(), &handle_, &defaults)) opened_ = true;
    }
  }
  ~PrinterFor() {
    if (opened_) ClosePrinter(handle_);
  }
  PrinterFor(const PrinterFor&) = delete;
  PrinterFor& operator=(const PrinterFor&) = delete;
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
  bool opened_ = false;
};

bool SetDword(HANDLE printer, const std::u16string& name, uint32_t value) {
  // Shifts lay the bytes out low byte first, so the stored form does not depend on the machine's
  // byte order: 0x00010203 becomes 03 02 01 00.
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                         static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return SetPrinterDataW(printer, name.c_str(), REG_DWORD, bytes, 4) == ERROR_SUCCESS;
}

bool GetDword(HANDLE printer, const std::u16string& name, uint32_t& value) {
  BYTE bytes[4];
  DWORD type = 0, needed = 0;
  // Type and size must both fit: four bytes of binary or a shorter value are refused. On refusal
  // value is left untouched, and the callers use their default or give up.
  if (GetPrinterDataW(printer, name.c_str(), &type, bytes, 4, &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || needed != 4) {
    return false;
  }
  // The top byte is widened before its shift; as a plain int, 0x80 << 24 would run into the sign
  // bit.
  value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

void RefuseChunks(const char* why) { RWReportInputError(RWEnvironmentError(why)); }

// A registry value of a root key; false when the key or value is absent.
bool ReadRegistry(HKEY root, const RWWString& key, const RWWString& name, DWORD& type,
                  std::vector<uint8_t>& bytes) {
  HKEY open = nullptr;
  const std::u16string path = Wide(key), value = Wide(name);
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &open) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  // The first query asks for the size alone, the second fills the buffer. A value that grew in
  // between makes the second fail and is then treated like an absent one; a value that shrank is
  // cut to its new size below.
  bool ok = RegQueryValueExW(open, value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    bytes.resize(size);
    ok = RegQueryValueExW(open, value.c_str(), nullptr, &type, bytes.data(), &size) ==
         ERROR_SUCCESS;
    bytes.resize(size);
  }
  RegCloseKey(open);
  return ok;
}

// Text of size bytes of UTF-16 up to its first 0; never past the bytes.
RWWString TextOf(const uint8_t* bytes, size_t size) {
  std::u16string text;
  // The test i + 1 < size drops an odd last byte. The bytes 41 00 42 00 00 00 give "AB", and so do
  // 41 00 42 00 07, which hold no terminator.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    text += c;
  }
  return RWWString(text.data(), static_cast<uint32_t>(text.size()));
}

RWWString ReadRegistryString(HKEY root, const RWWString& key, const RWWString& name,
                             const RWWString& defaultValue) {
  DWORD type = 0;
  std::vector<uint8_t> bytes;
  // A REG_SZ of no bytes gives the default, while one that holds just its terminator gives an
  // empty string.
  if (!ReadRegistry(root, key, name, type, bytes) || type != REG_SZ || bytes.empty()) {
    return defaultValue;
  }
  return TextOf(bytes.data(), bytes.size());
}

uint32_t ReadRegistryDword(HKEY root, const RWWString& key, const RWWString& name,
                           uint32_t defaultValue) {
  DWORD type = 0;
  std::vector<uint8_t> bytes;
  if (!ReadRegistry(root, key, name, type, bytes) || type != REG_DWORD || bytes.size() != 4) {
    return defaultValue;
  }
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int32_t KeyExists(HKEY root, const RWWString& key) {
  HKEY open = nullptr;
  const std::u16string path = Wide(key);
  // A key that exists but cannot be opened for reading also answers 0.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &open) != ERROR_SUCCESS) return 0;
  RegCloseKey(open);
  return 1;
}

void Fill(GDateTimeRecord& record, const std::tm& t) {
  // std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The weekday
  // needs no shift and keeps 0 for Sunday.
  record.year = static_cast<uint16_t>(t.tm_year + 1900);
  record.month = static_cast<uint16_t>(t.tm_mon + 1);
  record.day = static_cast<uint16_t>(t.tm_mday);
  record.hour = static_cast<uint16_t>(t.tm_hour);
  record.minute = static_cast<uint16_t>(t.tm_min);
  record.second = static_cast<uint16_t>(t.tm_sec);
  record.reserved = 0;
  record.weekday = static_cast<uint16_t>(t.tm_wday);
}

std::atomic<uint32_t> seedCounter{0};

}  // namespace

GOSFactoryNT::GOSFactoryNT() { MakeOwnLock(); }

GOSFactoryNT::~GOSFactoryNT() = default;

// ------------------------------------------------------------ factories of other libraries

GDriverServices* GOSFactoryNT::CreateUIObject(GPrinterIdentity*) { return nullptr; }
// This and the makers below it in this section answer null whatever the arguments, so a caller has
// to test the result before using it.
GDriverServices* GOSFactoryNT::CreateRenderDevice(GPrinterIdentity*) { return nullptr; }
GFontCache* GOSFactoryNT::CreateFontCache(void*) { return nullptr; }
GOutputChannel* GOSFactoryNT::CreateSpoolerChannel(GDriverServices*, const RWWString&, uint32_t) {
  return nullptr;
}
void* GOSFactoryNT::CreateRendererObject1() { return nullptr; }
void* GOSFactoryNT::CreateRendererObject2() { return nullptr; }
void* GOSFactoryNT::CreateRendererObject3() { return nullptr; }

// ------------------------------------------------------------ time

int32_t GOSFactoryNT::GetLocalTime(GDateTimeRecord& local, GDateTimeRecord& universal,
                                   int16_t& difference) {
  // Cleared before the clock is read, so that an answer of 0 leaves zeros and not the caller's old
  // values.
  local = GDateTimeRecord{};
  universal = GDateTimeRecord{};
  difference = 0;
  zkwin::ZoneTime t;
  if (!zkwin::BreakDownTime(zkwin::CurrentTime(), t)) return 0;
  Fill(local, t.local);
  Fill(universal, t.universal);
  difference = static_cast<int16_t>(t.offsetMinutes);
  return 1;
}

// ------------------------------------------------------------ streams

GPersistentInputStream* GOSFactoryNT::CreateMemoryStream(const void* data, uint32_t length,
                                                         int32_t format) {
  // When there is no memory for the object, nothrow new answers null, which callers must test for.
  // The factory keeps no pointer to the stream, so deleting it falls to the caller. The same holds
  // for the three stream makers below.
  return new (std::nothrow) GPersistentInputStream(data, length, format);
}

GPersistentInputStream* GOSFactoryNT::CreateStream(const RWWString& fileName, int32_t format) {
  return new (std::nothrow) GPersistentInputStream(NativeName(fileName), format);
}

GPersistentOutputStream* GOSFactoryNT::CreateMemoryOutStream(void* buffer, uint32_t size,
                                                             int32_t format) {
  return new (std::nothrow) GPersistentOutputStream(buffer, size, format);
}

GPersistentOutputStream* GOSFactoryNT::CreateOutStream(const RWWString& fileName, int32_t format) {
  return new (std::nothrow) GPersistentOutputStream(NativeName(fileName), format);
}

// ------------------------------------------------------------ environment

GLocaleInfo* GOSFactoryNT::ReadLocaleInfo() {
  auto* info = new (std::nothrow) GLocaleInfo;
  if (!info) return nullptr;
  for (int i = 0; i < GLocaleInfo::kNumberCount; ++i) {
    const std::u16string key = zkwin::Utf8ToUtf16(GLocaleInfo::kNumberKeys[i]);
    // An entry missing from the "Intl" section takes the default at the same index, so the key and
    // default tables must stay in step. The text loop below relies on the same pairing.
    info->SetNumber(i, GetProfileIntW(u"Intl", key.c_str(),
                                      static_cast<INT>(GLocaleInfo::kNumberDefaults[i])));
  }
  for (int i = 0; i < GLocaleInfo::kTextCount; ++i) {
    const std::u16string key = zkwin::Utf8ToUtf16(GLocaleInfo::kTextKeys[i]);
    const std::u16string fallback = zkwin::Utf8ToUtf16(GLocaleInfo::kTextDefaults[i]);
    char16_t buffer[128];
    // The buffer holds 127 characters and the terminator; a longer setting is cut. n leaves the
    // terminator out. The multibyte text made from it is a temporary, so the pointer given to
    // SetText is valid only until that call returns.
    const DWORD n = GetProfileStringW(u"Intl", key.c_str(), fallback.c_str(), buffer, 128);
    info->SetText(i, RWWString(buffer, n).ToMultibyte().Data());
  }
  return info;
}

RWWString GOSFactoryNT::GetTempDirectory(GDriverServices* services) {
  // The printer's own setting goes before the environment. A variable set to an empty text is
  // passed over like one that is not set, and the fixed directory is the last resort.
  RWWString directory = GetPrinterDataString(services, RWWString(kTempDirectoryValue), RWWString());
  if (!directory.IsEmpty()) return directory;
  for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    // File names are in the system's encoding (UTF-8), not the ANSI code page.
    if (value && *value) return RWWString::FromUtf8(value);
  }
  return RWWString(u"/tmp");
}

RWWString GOSFactoryNT::GetModuleDirectory() {
  std::lock_guard<std::mutex> lock(moduleMutex_);
  // Looked up on first use and kept; an empty answer is asked for again next time. Trailing
  // slashes go because callers append their own separator, as GMiniInstaller does with
  // "\ZKMINST.DLL", but a lone "/" stays. The result is a copy made while the lock is still held.
  if (moduleDirectory_.IsEmpty()) {
    std::string directory = zkwin::GetModuleDirectory();
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    moduleDirectory_ = FromUtf8(directory);
  }
  return moduleDirectory_;
}

void GOSFactoryNT::SeedRandom() {
  // The time alone would repeat the names of two calls in one second.
  const uint64_t seed = static_cast<uint64_t>(zkwin::CurrentTime()) ^
                        (static_cast<uint64_t>(getpid()) << 20) ^
                        (static_cast<uint64_t>(seedCounter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
  std::lock_guard<std::mutex> lock(randomMutex_);
  // Folding the high half in keeps bits that the cut to 32 would lose: process id 4096 shifted by
  // 20 is exactly 2 to the 32nd, which has no bit in the low half and would not change the seed at
  // all.
  random_.seed(static_cast<uint32_t>(seed ^ (seed >> 32)));
}

int32_t GOSFactoryNT::Random() {
  std::lock_guard<std::mutex> lock(randomMutex_);
  // The answer lies between 0 and 32767. The generator changes its state with each draw, so
  // drawing needs the same lock as seeding.
  return static_cast<int32_t>(random_() % 32768);
}

int32_t GOSFactoryNT::FileExists(const RWWString& path) {
  const std::string name = zkwin::NativePath(std::u16string_view(path.View()));
  struct stat st;
  // stat follows links: a link to a file counts as that file, while a dangling link or one to a
  // directory gives 0. An empty native name is refused before the system is asked.
  return !name.empty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int32_t GOSFactoryNT::CreateEmptyFile(const RWWString& path) {
  const std::string name = zkwin::NativePath(std::u16string_view(path.View()));
  if (name.empty()) return 0;
  // Mode 0600 gives a newly made file to its owner alone. The descriptor is closed at once, as
  // only the file itself is wanted.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

char16_t GOSFactoryNT::PathSeparator() { return zkwin::kPathSeparator; }

GMutex* GOSFactoryNT::NewLockObject() { return new (std::nothrow) GSemaphoreMutex; }

// ------------------------------------------------------------ printer data

RWWString GOSFactoryNT::ChunkName(const RWWString& name, uint32_t index) {
  char number[16];
  // The longest suffix, ":4294967295", takes 11 characters and a terminator, so 16 are enough. The
  // chunks of "Name" are "Name:0", "Name:1" and so on. GetPrinterDataPiecesW is given just the
  // bare name, so a change of this form must be matched there.
  std::snprintf(number, sizeof number, ":%lu", static_cast<unsigned long>(index));
  std::u16string text = Wide(name);
  for (const char* c = number; *c; ++c) text += static_cast<char16_t>(*c);
  return RWWString(text.data(), static_cast<uint32_t>(text.size()));
}

GPrinterDataStore* GOSFactoryNT::CreatePrinterDataStore(GDriverServices* services) {
  return new (std::nothrow) GPrinterDataStore(services, this);
}

int32_t GOSFactoryNT::SetPrinterDataDword(GDriverServices* services, const RWWString& name,
                                          uint32_t value) {
  PrinterFor printer(*this, services, true);
  return SetDword(printer.Handle(), Wide(name), value) ? 1 : 0;
}

int32_t GOSFactoryNT::SetPrinterDataString(GDriverServices* services, const RWWString& name,
                                           const RWWString& value) {
  // Unlike the number and chunk operations, text goes only through a handle the services object
  // already has; none is opened by name. GetPrinterDataString follows the same rule.
  PrinterFor printer(*this, services, false);
  const std::u16string text = Wide(value);
  std::vector<BYTE> bytes;
  // Each character is stored low byte first and no terminator is added here: "AB" is passed as 41
  // 00 42 00. A reader therefore has to go by the size, as TextOf does.
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return SetPrinterDataW(printer.Handle(), Wide(name).c_str(), REG_SZ, bytes.data(),
                         static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS
             ? 1
             : 0;
}

int32_t GOSFactoryNT::WritePrinterDataChunks(GDriverServices* services, const RWWString& name,
                                             const void* bytes, uint32_t size) {
  if (size && !bytes) return 0;
  PrinterFor printer(*this, services, true);
  // Declared after the printer, so it ends before the handle is closed. Each return ahead of
  // Commit gives up the whole change, the new count included.
  zkspool::Transaction transaction(true);
  // There is at least one chunk, and the last is always shorter than kChunkSize. An empty object
  // has one empty chunk; a size of exactly two chunks gives a count of 3, the third one empty.
  const uint32_t count = size / kChunkSize + 1;
  if (!SetDword(printer.Handle(), Wide(name), count)) return 0;
  const auto* at = static_cast<const BYTE*>(bytes);
  uint32_t left = size;
  for (uint32_t index = 0; index < count; ++index) {
    const uint32_t n = left < kChunkSize ? left : kChunkSize;
    const std::u16string chunk = Wide(ChunkName(name, index));
    if (SetPrinterDataW(printer.Handle(), chunk.c_str(), REG_BINARY, at, n) != ERROR_SUCCESS) {
      return 0;  // rolled back: the old object stays whole
    }
    at += n;
    left -= n;
  }
  // Chunks of a longer object stored before go with it; the run stops at the
  // first one missing, so a forged count costs nothing.
  for (uint32_t index = count; index != 0; ++index) {
    // The index wraps to 0 after its largest value, which ends the loop even if no chunk is ever
    // found missing.
    const std::u16string chunk = Wide(ChunkName(name, index));
    const DWORD rc = DeletePrinterDataW(printer.Handle(), chunk.c_str());
    // When an object shrinks from five chunks to three, ":3" and ":4" are deleted and ":5" is the
    // first one missing. Any other error gives up the write, so that no stale chunk is left behind
    // a committed count.
    if (rc == ERROR_FILE_NOT_FOUND) break;
    if (rc != ERROR_SUCCESS) return 0;
  }
  return transaction.Commit() ? 1 : 0;
}

uint32_t GOSFactoryNT::GetPrinterDataDword(GDriverServices* services, const RWWString& name,
                                           uint32_t defaultValue) {
  PrinterFor printer(*this, services, true);
  uint32_t value = 0;
  return GetDword(printer.Handle(), Wide(name), value) ? value : defaultValue;
}

RWWString GOSFactoryNT::GetPrinterDataString(GDriverServices* services, const RWWString& name,
                                             const RWWString& defaultValue) {
  PrinterFor printer(*this, services, false);
  const std::u16string value = Wide(name);
  DWORD type = 0, needed = 0;
  // Called without a buffer just to learn type and size, so ERROR_MORE_DATA is an expected answer
  // here and not a failure.
  const DWORD first = GetPrinterDataW(printer.Handle(), value.c_str(), &type, nullptr, 0, &needed);
  if ((first != ERROR_SUCCESS && first != ERROR_MORE_DATA) || type != REG_SZ || needed == 0) {
    return defaultValue;
  }
  // Another process may store a longer value between the two calls: ask
  // again for the size it needs now.
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Two bytes of zeros beyond the value end a text stored without its 0.
    std::vector<uint8_t> buffer(static_cast<size_t>(needed) + 2, 0);
    const DWORD room = needed + 2;
    DWORD size = 0;
    const DWORD rc = GetPrinterDataW(printer.Handle(), value.c_str(), &type, buffer.data(), room, &size);
    // Each retry needs a size larger than the room just offered. With needed at 8 the room is 10;
    // if the value has grown to 20, the next round offers 22. ERROR_MORE_DATA without a larger
    // size falls through to the default, since asking again would gain nothing.
    if (rc == ERROR_MORE_DATA && size > room) {
      needed = size;
      continue;
    }
    if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0) return defaultValue;
    return TextOf(buffer.data(), size);
  }
  return defaultValue;
}

int32_t GOSFactoryNT::ReadPrinterDataChunks(GDriverServices* services, const RWWString& name,
                                            void* buffer, uint32_t size, uint32_t& sizeOut) {
  PrinterFor printer(*this, services, true);
  // One transaction covers the count and the chunks, so that a writer cannot replace the object
  // between the two reads.
  zkspool::Transaction transaction(false);
  uint32_t count = 0;
  if (!GetDword(printer.Handle(), Wide(name), count) || count == 0) return 0;
  // The product is taken in 64 bits because a stored count can be any 32-bit number. A result past
  // 32 bits is refused, since sizeOut could not hold it.
  const uint64_t room = static_cast<uint64_t>(count) * kChunkSize;
  if (room > 0xFFFFFFFFu) {
    RefuseChunks("printer-data object: the chunk count is not borne out by its chunks");
    return 0;
  }
  // All chunks in one query: the count is believed only as far as chunks
  // are stored for it, so a forged count asks for no room.
  const bool reading = buffer && size != 0 && size >= room;
  DWORD total = 0;
  // The query also runs without a buffer, so a caller who asks only for the size still has the
  // stored chunks checked against the count before any room is promised.
  const DWORD rc = GetPrinterDataPiecesW(printer.Handle(), Wide(name).c_str(), count, kChunkSize,
                                         reading ? static_cast<BYTE*>(buffer) : nullptr, size, &total);
  if (rc != ERROR_SUCCESS) {
    RefuseChunks(rc == ERROR_INVALID_DATA ? "printer-data object: a chunk is too long or not binary"
                                          : "printer-data object: the chunk count is not borne out by its chunks");
    return 0;
  }
  // Callers ask twice. Without a buffer they get 1 and the room to provide, counted in full
  // chunks; a buffer that is too small gets the same size but 0. An object of two chunks and 10
  // bytes asks for three full chunks here, and the reading call then sets sizeOut to the bytes
  // really stored.
  if (!reading) {
    sizeOut = static_cast<uint32_t>(room);
    return !buffer || size == 0 ? 1 : 0;
  }
  sizeOut = total;
  return 1;
}

// One write transaction of the store: other writers wait for it, and a
// change that fails leaves nothing of itself.
int32_t GOSFactoryNT::UpdatePrinterData(GDriverServices*, const std::function<bool()>& change) {
  zkspool::Transaction transaction(true);
  // The tests run in this order so that change is not called without an open transaction, and an
  // empty function object, which would throw when called, is refused first. A change that answers
  // false returns ahead of Commit.
  if (!transaction.IsOpen() || !change || !change()) return 0;
  return transaction.Commit() ? 1 : 0;
}

MPersistentObject* GOSFactoryNT::RestoreObject(GDriverServices* services, const RWWString& name,
                                               int32_t textFlag) {
  // Held until the base class's restore has returned, so that the reads made during it belong to
  // one state of the store.
  zkspool::Transaction transaction(false);
  return GOSFactory::RestoreObject(services, name, textFlag);
}

// ------------------------------------------------------------ registry

RWWString GOSFactoryNT::ReadHKLMString(const RWWString& key, const RWWString& name,
                                       const RWWString& defaultValue) {
  return ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, defaultValue);
}

uint32_t GOSFactoryNT::ReadHKLMDword(const RWWString& key, const RWWString& name,
                                     uint32_t defaultValue) {
  return ReadRegistryDword(HKEY_LOCAL_MACHINE, key, name, defaultValue);
}

int32_t GOSFactoryNT::HKLMKeyExists(const RWWString& key) { return KeyExists(HKEY_LOCAL_MACHINE, key); }

RWWString GOSFactoryNT::ReadHKCUString(const RWWString& key, const RWWString& name,
                                       const RWWString& defaultValue) {
  return ReadRegistryString(HKEY_CURRENT_USER, key, name, defaultValue);
}

uint32_t GOSFactoryNT::ReadHKCUDword(const RWWString& key, const RWWString& name,
                                     uint32_t defaultValue) {
  return ReadRegistryDword(HKEY_CURRENT_USER, key, name, defaultValue);
}

int32_t GOSFactoryNT::HKCUKeyExists(const RWWString& key) { return KeyExists(HKEY_CURRENT_USER, key); }

// ------------------------------------------------------------ driver data file

RWWString GOSFactoryNT::DriverDataFileOf(const RWWString& printerName, HANDLE printer) {
  bool opened = false;
  if (!printer) {
    const std::u16string name = Wide(printerName);
    // Opened with no defaults, so no particular access is asked for; PrinterFor, which also serves
    // writes, asks for full access. If the open fails the answer is an empty path.
    if (!OpenPrinterW(name.c_str(), &printer, nullptr)) return RWWString();
    opened = true;
  }
  RWWString path;
  DWORD needed = 0;
  // This call is expected to fail: it only reports the size needed. If that stays 0, the path
  // stays empty.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed) {
    std::vector<uint8_t> buffer(needed);
    if (GetPrinterDriverW(printer, nullptr, 2, buffer.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
      // pDataFile points into buffer, so the path has to be built before the buffer goes out of
      // scope. A driver without a data file leaves it empty.
      if (info->pDataFile) path = RWWString(info->pDataFile);
    }
  }
  // Only a handle opened above is closed; one passed in still belongs to the caller.
  if (opened) ClosePrinter(printer);
  return path;
}
