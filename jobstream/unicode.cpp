/*
 * Maps character sets to Windows code pages and keeps the one code-page converter of the process.
 * The converter is made on first use under a lock from the operating-system services, and later
 * calls get it from an atomic pointer without locking.
 */
#include "jobstream/unicode.h"

#include <atomic>
#include <mutex>

#include "services/osfactry.h"

namespace {

constexpr const char* kUnicodeSource = "unicode";

std::atomic<GCodePageConverter*> g_converter{nullptr};
// The creation lock, made once from the services; the mutex only keeps two
// first callers from making two.
std::mutex g_lockMaking;
GMutex* g_lock = nullptr;

GMutex* CreationLock(GOSFactory& os) {
  const std::lock_guard<std::mutex> guard(g_lockMaking);
  if (!g_lock) os.CreateLock(&g_lock);
  return g_lock;
}

// Defined after g_lockMaking and so destroyed before it, which leaves that mutex usable during the
// deletion.
struct ConverterCleanup {
  ~ConverterCleanup() { DeleteCodePageConverter(); }
} g_cleanup;

}  // namespace

uint32_t CodePageOfCharacterSet(int32_t characterSet) {
  switch (characterSet) {
    case 4:
      return 1252;
    case 5:
      return 1250;
    case 6:
      return 1254;
    case 7:
      return 1253;
    case 8:
      return 1255;
    case 9:
      return 1256;
    case 12:
      return 1257;
    case 14:
      return 1251;
    case 15:
      return 874;
    case 17:
      return 932;
    case 18:
    case 19:
      return 936;
    case 20:
    case 21:
      return 949;
    case 22:
      return 1361;
    case 23:
      return 950;
    default:
      return 0;
  }
}

bool IsDoubleByteCharacterSet(int32_t characterSet) {
  return characterSet >= gcharset::kJapanese && characterSet <= gcharset::kTraditionalChinese;
}

GCodePageConverter::~GCodePageConverter() = default;

GCodePageConverter* GetCodePageConverter() {
  // The acquire pairs with the release store below, so a caller that sees the pointer also sees
  // the finished converter.
  if (GCodePageConverter* made = g_converter.load(std::memory_order_acquire)) return made;
  GOSFactory* os = GetOSFactory();
  if (!os) return nullptr;
  GMutex* lock = CreationLock(*os);
  AcquireOrReport(lock, kUnicodeSource, __LINE__);
  // Another thread may have made it while this one waited. A null from the services leaves the
  // pointer null, and the next call asks again.
  if (!g_converter.load(std::memory_order_relaxed)) {
    g_converter.store(os->CreateCodePageConverter(), std::memory_order_release);
  }
  ReleaseOrReport(lock, kUnicodeSource, __LINE__);
  return g_converter.load(std::memory_order_acquire);
}

// Pointers handed out earlier dangle after this, so no caller may still be converting.
void DeleteCodePageConverter() {
  delete g_converter.exchange(nullptr);
  const std::lock_guard<std::mutex> guard(g_lockMaking);
  delete g_lock;
  g_lock = nullptr;
}
