// Pool memory, semaphores, the debug port, the current thread, code-page
// text, printers and the local time of the kernel-mode engine.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "platform/win/winerror.h"
#include "platform/win/wintime.h"

namespace {

// ---- pool --------------------------------------------------------------------

// Each block carries its tag and a watch word ahead of the caller's bytes;
// the header keeps the caller's bytes 16-byte aligned.
struct alignas(16) PoolHeader {
  uint32_t magic;
  uint32_t tag;
  uint32_t bytes;
  // The four 32-bit words make the header exactly 16 bytes, so `header + 1` is the caller's first
  // byte and stepping back one header from it finds the tag again.
  uint32_t reserved;
};
constexpr uint32_t kPoolMagic = 0x4C4F4F50;  // "POOL"
// Replaces kPoolMagic just before the memory goes back, so that the block no longer passes as a
// live one.
constexpr uint32_t kFreedMagic = 0x44454546;

// Live blocks by tag, without a lock: a slot is claimed for a tag once and
// keeps it. Tags beyond the table share its last slot.
struct TagCount {
  // Means something only once claimed is true; until then 0 is a filler, not a tag.
  std::atomic<uint32_t> tag{0};
  std::atomic<bool> claimed{false};
  std::atomic<int64_t> live{0};
};
constexpr size_t kTagSlots = 64;
TagCount gTags[kTagSlots];

// Hashes the tag to a starting slot and probes onward, wrapping at the end. Tags 1 and 65 both
// start at slot 49, so the later one moves on to slot 50 if that is free. Slots are never given
// back, so the first unclaimed slot proves that the tag has none yet.
TagCount& CountOf(ULONG tag) {
  const size_t start = (tag * 2654435761u) % kTagSlots;
  for (size_t i = 0; i < kTagSlots; ++i) {
    TagCount& slot = gTags[(start + i) % kTagSlots];
    if (slot.claimed.load(std::memory_order_acquire)) {
      if (slot.tag.load(std::memory_order_relaxed) == tag) return slot;
      continue;
    }
    // Claim it: the tag is written before the flag that publishes it.
    static std::mutex claiming;
    std::lock_guard<std::mutex> guard(claiming);
    // Another thread may have claimed the slot between the first look and the lock. If it did so
    // for this same tag, the slot is shared below; otherwise the probe goes on.
    if (!slot.claimed.load(std::memory_order_relaxed)) {
      slot.tag.store(tag, std::memory_order_relaxed);
      slot.claimed.store(true, std::memory_order_release);
      return slot;
    }
    if (slot.tag.load(std::memory_order_relaxed) == tag) return slot;
  }
  return gTags[kTagSlots - 1];
}

// Allocations still granted before refusals start; negative means no limit.
std::atomic<long> gAllocationsLeft{-1};
// Refusals still to make once the allowance is spent (negative: for ever).
std::atomic<long> gRefusalsLeft{-1};
// Only allocations with this tag count and are refused (0: all).
std::atomic<ULONG> gRefusedTag{0};

// Spends the allowance first, then the refusals. After RefuseAllocations(2, 1) two allocations
// pass (2, 1, 0), the third is refused, and the limit goes back to -1, so the fourth passes.
// Allocations with a tag other than the chosen one change no counter.
bool AllocationAllowed(ULONG tag) {
  const ULONG refused = gRefusedTag.load(std::memory_order_relaxed);
  if (refused != 0 && tag != refused) return true;
  long left = gAllocationsLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) break;
    // A failed exchange reloads left, so the loop judges the value another thread has just stored,
    // which may be 0 or the -1 that lifts the limit.
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  if (left < 0) return true;
  long refusals = gRefusalsLeft.load(std::memory_order_relaxed);
  if (refusals < 0) return false;
  while (refusals > 0) {
    if (gRefusalsLeft.compare_exchange_weak(refusals, refusals - 1, std::memory_order_relaxed)) {
      // Whoever takes the last refusal lifts the limit. A thread that finds no refusals left falls
      // through and is allowed.
      if (refusals == 1) gAllocationsLeft.store(-1);
      return false;
    }
  }
  return true;
}

// ---- semaphores -----------------------------------------------------------------

std::atomic<size_t> gLiveSemaphores{0};

// ---- debug port ----------------------------------------------------------------------

struct DebugPort {
  std::mutex lock;
  std::string text;
};

DebugPort& Debug() {
  // Created on first use and never deleted, so code that still runs while the process shuts down
  // finds a live object.
  static DebugPort* port = new DebugPort;
  return *port;
}

// ---- devices ---------------------------------------------------------------------------

struct Device {
  HANDLE printer = nullptr;
  // EngGetPrinterDataFileName hands out a pointer into this string. Map entries stay in place when
  // other devices are added or erased, so the pointer survives those changes.
  std::u16string dataFile;  // kept for the answer of EngGetPrinterDataFileName
};

struct Devices {
  std::mutex lock;
  std::map<HDEV, Device> byHandle;
};

Devices& DeviceTable() {
  static Devices* devices = new Devices;
  return *devices;
}

bool IsEngineDataType(DWORD type) { return type == 1 || type == 3 || type == 4; }

}  // namespace

struct ZKEngSemaphore {
  std::recursive_mutex mutex;
};

PVOID EngAllocMem(ULONG flags, ULONG bytes, ULONG tag) {
  // Asked before malloc, so an attempt spends the allowance even if malloc then fails.
  if (!AllocationAllowed(tag)) return nullptr;
  // A request for 0 bytes still yields a distinct, non-null block, because the header is always
  // part of it. Without FL_ZERO_MEMORY the caller's bytes are left uninitialized.
  void* raw = std::malloc(sizeof(PoolHeader) + static_cast<size_t>(bytes));
  if (!raw) return nullptr;
  auto* header = static_cast<PoolHeader*>(raw);
  *header = PoolHeader{kPoolMagic, tag, bytes, 0};
  void* data = header + 1;
  if (flags & FL_ZERO_MEMORY) std::memset(data, 0, bytes);
  CountOf(tag).live.fetch_add(1, std::memory_order_relaxed);
  return data;
}

void EngFreeMem(PVOID block) {
  if (!block) return;
  PoolHeader* header = static_cast<PoolHeader*>(block) - 1;
  // A block the pool did not hand out, or one freed twice, would corrupt
  // the heap: the engine stops there as the kernel would.
  if (header->magic != kPoolMagic) {
    std::fprintf(stderr, "EngFreeMem: %p is not a live pool block\n", block);
    std::abort();
  }
  header->magic = kFreedMagic;
  // The tag comes from the header, so the count must be settled before the memory is freed.
  CountOf(header->tag).live.fetch_sub(1, std::memory_order_relaxed);
  std::free(header);
}

HSEMAPHORE EngCreateSemaphore() {
  auto* semaphore = new (std::nothrow) ZKEngSemaphore;
  if (semaphore) gLiveSemaphores.fetch_add(1, std::memory_order_relaxed);
  return semaphore;
}

void EngAcquireSemaphore(HSEMAPHORE semaphore) {
  if (semaphore) semaphore->mutex.lock();
}

// Must be called by the thread that holds the semaphore, once for each acquire; unlocking a
// std::recursive_mutex from elsewhere is undefined.
void EngReleaseSemaphore(HSEMAPHORE semaphore) {
  if (semaphore) semaphore->mutex.unlock();
}

// No thread may still hold or wait for the semaphore, since destroying a mutex in use is
// undefined.
void EngDeleteSemaphore(HSEMAPHORE semaphore) {
  if (!semaphore) return;
  delete semaphore;
  gLiveSemaphores.fetch_sub(1, std::memory_order_relaxed);
}

void EngDebugPrint(const char* prefix, const char* format, va_list args) {
  std::string line = prefix ? prefix : "";
  if (format) {
    // The text is formatted twice, first only to measure it. That pass uses up its argument list,
    // so it gets a copy and args stays fresh for the second. For "%d" with 42, n is 2 and the
    // buffer takes 3 chars, the last for the terminator, which is not appended.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
      std::vector<char> text(static_cast<size_t>(n) + 1);
      std::vsnprintf(text.data(), text.size(), format, args);
      line.append(text.data(), static_cast<size_t>(n));
    }
  }
  // Locked only after formatting, so each message is appended in one piece. No line break is
  // added.
  std::lock_guard<std::mutex> guard(Debug().lock);
  Debug().text += line;
}

HANDLE PsGetCurrentThreadId() {
  // Kernel thread ids are multiples of 4; never reused here.
  static std::atomic<uintptr_t> next{4};
  // Runs once per thread, on its first call: the first caller gets 4, the next 8, and each keeps
  // its value for life.
  thread_local const uintptr_t id = next.fetch_add(4, std::memory_order_relaxed);
  return reinterpret_cast<HANDLE>(id);
}

void EngMultiByteToUnicodeN(LPWSTR out, ULONG maxBytes, ULONG* written, const char* text,
                            ULONG textBytes) {
  ULONG n = 0;
  // Counted in UTF-16 units, so 7 bytes make room for 3. A null out leaves no room, and 0 is
  // reported as written.
  const ULONG room = out ? maxBytes / 2 : 0;
  const UINT cp = GetACP();
  // One character at a time, so that a character that does not fit is left
  // out whole; a lead byte takes its trail byte along when they convert.
  for (ULONG i = 0; text && i < textBytes && n < room;) {
    char16_t units[2];
    size_t used = 1;
    int64_t made = zkwin::MultiByteToUtf16(cp, text + i, 1, units, 2);
    if (made <= 0 && i + 1 < textBytes) {
      made = zkwin::MultiByteToUtf16(cp, text + i, 2, units, 2);
      used = 2;
    }
    if (made <= 0) {
      // Only one byte is given up for the '?', so the byte after it gets its own try as the start
      // of a character.
      units[0] = u'?';
      made = 1;
      used = 1;
    }
    // A character that needs two units stops the loop when one is left, rather than leaving half a
    // pair. No terminator is added.
    if (n + static_cast<ULONG>(made) > room) break;
    for (int64_t k = 0; k < made; ++k) out[n++] = units[k];
    i += static_cast<ULONG>(used);
  }
  if (written) *written = n * 2;
}

DWORD EngGetPrinterData(HANDLE printer, LPWSTR name, DWORD* type, BYTE* data, DWORD size,
                        DWORD* needed) {
  DWORD stored = 0;
  DWORD need = 0;
  const DWORD error = GetPrinterDataW(printer, name, &stored, data, size, &need);
  if (needed) *needed = need;
  if (type) *type = stored;
  // Other errors pass through unchanged: stored may then still be 0, which is no engine type, and
  // the check would hide the real error.
  if ((error == ERROR_SUCCESS || error == ERROR_MORE_DATA) && !IsEngineDataType(stored))
    return ERROR_INVALID_PARAMETER;
  return error;
}

DWORD EngSetPrinterData(HANDLE printer, LPWSTR name, DWORD type, BYTE* data, DWORD size) {
  if (!IsEngineDataType(type)) return ERROR_INVALID_PARAMETER;
  return SetPrinterDataW(printer, name, type, data, size);
}

BOOL EngGetPrinter(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  return GetPrinterW(printer, level, buffer, size, needed);
}

LPWSTR EngGetPrinterDataFileName(HDEV device) {
  HANDLE printer = nullptr;
  {
    // The lock covers only the lookup and is not held during the spooler calls below.
    std::lock_guard<std::mutex> guard(DeviceTable().lock);
    auto it = DeviceTable().byHandle.find(device);
    if (it == DeviceTable().byHandle.end()) return nullptr;
    printer = it->second.printer;
  }
  DWORD needed = 0;
  // The first call offers no buffer and only learns the size; the second fills the record.
  GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_2W)) return nullptr;
  std::vector<uint8_t> record(needed);
  if (!GetPrinterDriverW(printer, nullptr, 2, record.data(), needed, &needed)) return nullptr;
  const auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(record.data());
  if (!info->pDataFile) return nullptr;
  std::u16string kernel = zkkernel::KernelName(zkwin::Utf16ToUtf8(info->pDataFile));
  if (kernel.empty()) return nullptr;
  std::lock_guard<std::mutex> guard(DeviceTable().lock);
  // Looked up again because the device may have been unbound while the lock was released; the
  // earlier iterator could be dangling.
  auto it = DeviceTable().byHandle.find(device);
  if (it == DeviceTable().byHandle.end()) return nullptr;
  it->second.dataFile = std::move(kernel);
  return it->second.dataFile.data();
}

void EngQueryLocalTime(ENG_TIME_FIELDS* time) {
  if (!time) return;
  *time = ENG_TIME_FIELDS{};
  zkwin::ZoneTime zone;
  const int64_t now = zkwin::CurrentTime();
  // On failure the fields stay zero, as cleared above. Milliseconds are zero even on success.
  if (now < 0 || !zkwin::BreakDownTime(now, zone)) return;
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become 2025 and 1.
  time->usYear = static_cast<USHORT>(zone.local.tm_year + 1900);
  time->usMonth = static_cast<USHORT>(zone.local.tm_mon + 1);
  time->usDay = static_cast<USHORT>(zone.local.tm_mday);
  time->usHour = static_cast<USHORT>(zone.local.tm_hour);
  time->usMinute = static_cast<USHORT>(zone.local.tm_min);
  time->usSecond = static_cast<USHORT>(zone.local.tm_sec);
  time->usWeekday = static_cast<USHORT>(zone.local.tm_wday);
}

namespace zkkernel {

// Binding again replaces the whole entry, including the stored file name, which ends earlier
// pointers to it.
void BindDevice(HDEV device, HANDLE printer) {
  std::lock_guard<std::mutex> guard(DeviceTable().lock);
  if (printer)
    DeviceTable().byHandle[device] = Device{printer, {}};
  else
    DeviceTable().byHandle.erase(device);
}

std::string DebugOutput() {
  std::lock_guard<std::mutex> guard(Debug().lock);
  return Debug().text;
}

void ClearDebugOutput() {
  std::lock_guard<std::mutex> guard(Debug().lock);
  Debug().text.clear();
}

size_t LiveBlocks(ULONG tag) {
  // Asking about a tag not seen before claims a slot for it, as allocating would.
  const int64_t live = CountOf(tag).live.load(std::memory_order_relaxed);
  return live > 0 ? static_cast<size_t>(live) : 0;
}

void FailAllocationsAfter(long n) {
  gRefusedTag.store(0);
  gRefusalsLeft.store(-1);
  gAllocationsLeft.store(n < 0 ? -1 : n);
}

void RefuseAllocations(long after, long count, ULONG tag) {
  gRefusedTag.store(tag);
  gRefusalsLeft.store(count < 0 ? -1 : count);
  // A count of 0 or a negative after switches the limit off altogether.
  gAllocationsLeft.store(after < 0 || count == 0 ? -1 : after);
}

size_t LiveSemaphores() { return gLiveSemaphores.load(); }

}  // namespace zkkernel
