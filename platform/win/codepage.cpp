#include "platform/win/codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <mutex>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<UINT> g_ansiCodePage{1252};
std::atomic<UINT> g_oemCodePage{437};
std::atomic<LANGID> g_systemLanguage{0x0409};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

// UTF-16 crosses iconv as explicit little-endian bytes, so the host order
// never matters.
constexpr const char* kUtf16Name = "UTF-16LE";

UINT Resolve(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return g_ansiCodePage.load(std::memory_order_relaxed);
    case CP_OEMCP:
      return g_oemCodePage.load(std::memory_order_relaxed);
    default:
      return cp;
  }
}

// The iconv name of a Windows code page number; false when there is none.
bool IconvName(UINT cp, char* name, size_t size) {
  switch (cp) {
    case CP_UTF8:
      std::snprintf(name, size, "UTF-8");
      return true;
    case 20127:
      std::snprintf(name, size, "ANSI_X3.4-1968");
      return true;
    case 10000:
      std::snprintf(name, size, "MACINTOSH");
      return true;
    case 20866:
      std::snprintf(name, size, "KOI8-R");
      return true;
    case 21866:
      std::snprintf(name, size, "KOI8-U");
      return true;
    case 51932:
      std::snprintf(name, size, "EUC-JP");
      return true;
    case 51949:
      std::snprintf(name, size, "EUC-KR");
      return true;
    case 54936:
      std::snprintf(name, size, "GB18030");
      return true;
    default:
      break;
  }
  if (cp >= 28591 && cp <= 28606) {
    std::snprintf(name, size, "ISO-8859-%u", cp - 28590);
    return true;
  }
  // 1200/1201 are UTF-16 itself, not a multibyte form; the symbolic values
  // are resolved before we get here.
  if (cp < 37 || cp == 1200 || cp == 1201) return false;
  std::snprintf(name, size, "CP%u", cp);
  return true;
}

iconv_t OpenConverter(UINT cp, bool toUtf16) {
  char name[32];
  if (!IconvName(cp, name, sizeof name)) return kNoConverter;
  return toUtf16 ? iconv_open(kUtf16Name, name) : iconv_open(name, kUtf16Name);
}

// Each thread keeps the few converters it uses: an iconv_t holds conversion
// state and must not be shared unguarded, and opening one per call is slow.
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() {
    for (Entry& e : entries_) {
      if (e.cd != kNoConverter) iconv_close(e.cd);
    }
  }

  iconv_t Get(UINT cp, bool toUtf16) {
    for (Entry& e : entries_) {
      if (e.cd != kNoConverter && e.cp == cp && e.toUtf16 == toUtf16) {
        e.lastUse = ++clock_;
        return e.cd;
      }
    }
    const iconv_t cd = OpenConverter(cp, toUtf16);
    if (cd == kNoConverter) return cd;
    Entry* victim = &entries_[0];
    for (Entry& e : entries_) {
      if (e.cd == kNoConverter) {
        victim = &e;
        break;
      }
      if (e.lastUse < victim->lastUse) victim = &e;
    }
    if (victim->cd != kNoConverter) iconv_close(victim->cd);
    *victim = Entry{cp, toUtf16, cd, ++clock_};
    return cd;
  }

 private:
  struct Entry {
    UINT cp = 0;
    bool toUtf16 = false;
    iconv_t cd = kNoConverter;
    uint64_t lastUse = 0;
  };
  Entry entries_[8];
  uint64_t clock_ = 0;
};

thread_local ConverterCache t_converters;

// Collects converted output into a caller's buffer of cap elements, or only
// counts it when there is no buffer.
template <typename T>
struct Sink {
  T* out;
  size_t cap;
  size_t total = 0;
  bool overflow = false;

  void Put(T value) {
    if (out) {
      if (total < cap) {
        out[total] = value;
      } else {
        overflow = true;
      }
    }
    ++total;
  }
  int64_t Result() const {
    if (overflow) return zkwin::kConvertNoRoom;
    return static_cast<int64_t>(total);
  }
};

// Runs one iconv pass over the given input (or the final flush when input is
// null), handing every produced byte run to emit. Answers false for invalid
// or incomplete input, and, when strict, for a conversion iconv could only
// approximate.
template <typename Emit>
bool Pump(iconv_t cd, const char* input, size_t n, bool strict, Emit emit) {
  char* in = const_cast<char*>(input);
  size_t inLeft = n;
  for (;;) {
    char chunk[512];
    char* out = chunk;
    size_t outLeft = sizeof chunk;
    errno = 0;
    const size_t r = input ? iconv(cd, &in, &inLeft, &out, &outLeft)
                           : iconv(cd, nullptr, nullptr, &out, &outLeft);
    const int err = errno;
    emit(chunk, sizeof chunk - outLeft);
    if (r == static_cast<size_t>(-1)) {
      if (err == E2BIG) continue;
      return false;  // EILSEQ: invalid or unrepresentable; EINVAL: incomplete
    }
    return !(strict && r > 0);
  }
}

}  // namespace

UINT GetACP() { return g_ansiCodePage.load(std::memory_order_relaxed); }

UINT GetOEMCP() { return g_oemCodePage.load(std::memory_order_relaxed); }

LANGID GetSystemDefaultLangID() { return g_systemLanguage.load(std::memory_order_relaxed); }

namespace zkwin {

bool IsCodePageAvailable(UINT cp) {
  cp = Resolve(cp);
  return t_converters.Get(cp, true) != kNoConverter && t_converters.Get(cp, false) != kNoConverter;
}

static bool SetCodePage(std::atomic<UINT>& slot, UINT cp) {
  if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP) return false;
  if (!IsCodePageAvailable(cp)) return false;
  slot.store(cp, std::memory_order_relaxed);
  return true;
}

bool SetAnsiCodePage(UINT cp) { return SetCodePage(g_ansiCodePage, cp); }

void SetSystemLanguage(LANGID language) { g_systemLanguage.store(language, std::memory_order_relaxed); }

namespace {

// The categories the runtime stand-in keeps, "C" until set.
constexpr int kLocaleCategories[] = {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES};
std::mutex g_localeLock;
std::array<std::string, std::size(kLocaleCategories)>& Locales() {
  static std::array<std::string, std::size(kLocaleCategories)> locales{"C", "C", "C", "C", "C", "C"};
  return locales;
}

}  // namespace

void SetRuntimeLocale(int category, const char* name) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(g_localeLock);
  for (size_t i = 0; i < std::size(kLocaleCategories); ++i) {
    if (category == LC_ALL || category == kLocaleCategories[i]) Locales()[i] = name;
  }
}

std::string RuntimeLocale(int category) {
  std::lock_guard<std::mutex> lock(g_localeLock);
  for (size_t i = 0; i < std::size(kLocaleCategories); ++i) {
    if (category == kLocaleCategories[i]) return Locales()[i];
  }
  return std::string();
}

bool SetOemCodePage(UINT cp) { return SetCodePage(g_oemCodePage, cp); }

int64_t MultiByteToUtf16(UINT cp, const char* text, size_t n, char16_t* out, size_t cap) {
  const iconv_t cd = t_converters.Get(Resolve(cp), true);
  if (cd == kNoConverter) return kConvertNoCodePage;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh initial state
  Sink<char16_t> sink{out, out ? cap : 0};
  auto emit = [&sink](const char* bytes, size_t count) {
    // iconv writes whole characters only, so count is even.
    for (size_t i = 0; i + 1 < count; i += 2) {
      sink.Put(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
  };
  if (!Pump(cd, text ? text : "", text ? n : 0, false, emit)) return kConvertInvalid;
  if (!Pump(cd, nullptr, 0, false, emit)) return kConvertInvalid;
  return sink.Result();
}

int64_t Utf16ToMultiByte(UINT cp, const char16_t* text, size_t n, char* out, size_t cap) {
  const iconv_t cd = t_converters.Get(Resolve(cp), false);
  if (cd == kNoConverter) return kConvertNoCodePage;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  Sink<char> sink{out, out ? cap : 0};
  auto emit = [&sink](const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) sink.Put(bytes[i]);
  };
  if (!text) n = 0;
  // The units go to iconv in slices of little-endian bytes; a surrogate pair
  // is never split between two slices.
  constexpr size_t kSlice = 256;
  char bytes[kSlice * 2];
  size_t pos = 0;
  while (pos < n) {
    size_t take = n - pos < kSlice ? n - pos : kSlice;
    if (pos + take < n && (text[pos + take - 1] & 0xFC00) == 0xD800) --take;
    for (size_t i = 0; i < take; ++i) {
      const uint16_t u = text[pos + i];
      bytes[2 * i] = static_cast<char>(u & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    if (!Pump(cd, bytes, take * 2, true, emit)) return kConvertInvalid;
    pos += take;
  }
  if (!Pump(cd, nullptr, 0, true, emit)) return kConvertInvalid;
  return sink.Result();
}

}  // namespace zkwin
