/*
 * Converts character codes through the platform's code pages, tracks which font caches hold which
 * slots of which engine font, and builds the identity of a font face. The registry maps a font key
 * to a list of records, one per device, with a flag for each slot. Registering sets a flag and
 * unregistering clears it, but records and keys go only when a device or a font is forgotten.
 * Forgetting a font calls the caches back; forgetting a device does not.
 */
#include "winnt/ntfntmtr.h"

#include <algorithm>
#include <cstring>

#include "platform/win/codepage.h"
#include "services/osfactry.h"

uint16_t GEngineCodePageConverter::ToUnicode(uint16_t code, int32_t characterSet) {
  char bytes[2];
  size_t n = 0;
  // In a double-byte set 0x8140 becomes the bytes 0x81, 0x40; in other sets the high byte is
  // dropped.
  if (code > 0xFF && IsDoubleByteCharacterSet(characterSet)) bytes[n++] = static_cast<char>(code >> 8);
  bytes[n++] = static_cast<char>(code & 0xFF);
  char16_t unit[2] = {};
  const int64_t made = zkwin::MultiByteToUtf16(CodePageOfCharacterSet(characterSet), bytes, n, unit, 2);
  // The buffer has room for two units, so bytes that make two are seen as such and answer 0.
  return made == 1 ? static_cast<uint16_t>(unit[0]) : 0;
}

uint16_t GEngineCodePageConverter::FromUnicode(uint16_t code, int32_t characterSet) {
  const char16_t unit = static_cast<char16_t>(code);
  char bytes[2] = {};
  const int64_t made = zkwin::Utf16ToMultiByte(CodePageOfCharacterSet(characterSet), &unit, 1, bytes, 2);
  // The cast to unsigned comes first: where char is signed, a byte from 0x80 up would otherwise
  // widen with its high bits set.
  if (made == 1) return static_cast<uint8_t>(bytes[0]);
  if (made == 2) return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
  return 0;
}

// ---- engine font registry ------------------------------------------------------

namespace {

constexpr const char* kNtfntmtrSource = "ntfntmtr";

}  // namespace

GEngineFontConsumer::~GEngineFontConsumer() = default;

GEngineFontRegistry& GEngineFontRegistry::Instance() {
  static GEngineFontRegistry registry;
  return registry;
}

GEngineFontRegistry::GEngineFontRegistry(GMutex* lock) : lock_(lock) {
  // lock_ is settled here and never changes afterwards, so Lock and Unlock always choose the same
  // mutex.
  if (!lock_) {
    if (GOSFactory* factory = GetOSFactory()) lock_ = factory->NewLockObject();
  }
}

GEngineFontRegistry::~GEngineFontRegistry() { delete lock_; }

void GEngineFontRegistry::Lock(int32_t line) {
  if (lock_) {
    AcquireOrReport(lock_, kNtfntmtrSource, line);
  } else {
    own_.lock();
  }
}

void GEngineFontRegistry::Unlock(int32_t line) {
  if (lock_) {
    ReleaseOrReport(lock_, kNtfntmtrSource, line);
  } else {
    own_.unlock();
  }
}

void GEngineFontRegistry::Register(uint64_t key, int32_t slot, GEngineFontConsumer* device) {
  if (slot < 0 || slot >= kSlots || !device) return;
  Lock(__LINE__);
  std::vector<Record>& records = keys_[key];
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.device == device; });
  if (it == records.end()) {
    records.push_back(Record{device, {}});
    // push_back may move the records, so the iterator is taken afresh.
    it = records.end() - 1;
  }
  it->flags[slot] = 1;
  Unlock(__LINE__);
}

// The record stays even with all its flags clear, so a second call for the same slot still returns
// true.
bool GEngineFontRegistry::Unregister(uint64_t key, int32_t slot, GEngineFontConsumer* device) {
  if (slot < 0 || slot >= kSlots) return false;
  bool found = false;
  Lock(__LINE__);
  auto k = keys_.find(key);
  if (k != keys_.end()) {
    for (Record& r : k->second) {
      if (r.device != device) continue;
      r.flags[slot] = 0;
      found = true;
    }
  }
  Unlock(__LINE__);
  return found;
}

bool GEngineFontRegistry::IsRegistered(uint64_t key, int32_t slot, GEngineFontConsumer* device) {
  if (slot < 0 || slot >= kSlots) return false;
  bool held = false;
  Lock(__LINE__);
  auto k = keys_.find(key);
  if (k != keys_.end()) {
    for (const Record& r : k->second) held = held || (r.device == device && r.flags[slot] == 1);
  }
  Unlock(__LINE__);
  return held;
}

void GEngineFontRegistry::ForgetFont(uint64_t key) {
  Lock(__LINE__);
  auto k = keys_.find(key);
  if (k != keys_.end()) {
    for (Record& r : k->second) {
      for (int32_t slot = 0; slot < kSlots; ++slot) {
        if (!r.flags[slot]) continue;
        // DropFont must not call back into the registry: the lock is already held, and a change to
        // the records would upset this loop.
        r.device->DropFont(key, slot);
        r.flags[slot] = 0;
      }
    }
    keys_.erase(k);
  }
  Unlock(__LINE__);
}

// Records hold plain device pointers, so a device must be forgotten before it is destroyed, or
// ForgetFont would call a dead object. Keys stay, even with no records left.
void GEngineFontRegistry::ForgetDevice(GEngineFontConsumer* device) {
  Lock(__LINE__);
  for (auto& [key, records] : keys_) {
    records.erase(std::remove_if(records.begin(), records.end(), [&](const Record& r) { return r.device == device; }),
                  records.end());
  }
  Unlock(__LINE__);
}

void GEngineFontRegistry::CollectMissing(GEngineFontConsumer* a, GEngineFontConsumer* b, std::vector<Pair>& out) {
  Lock(__LINE__);
  for (const auto& [key, records] : keys_) {
    const Record* ra = nullptr;
    const Record* rb = nullptr;
    for (const Record& r : records) {
      if (r.device == a) ra = &r;
      if (r.device == b) rb = &r;
    }
    if (!ra) continue;
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      // A b without a record lacks every slot. If a holds slots 2 and 5 and b holds 5, only slot 2
      // is added; what out already held is kept.
      if (ra->flags[slot] && !(rb && rb->flags[slot])) out.emplace_back(key, slot);
    }
  }
  Unlock(__LINE__);
}

uint32_t GEngineFontRegistry::GetKeyCount() {
  Lock(__LINE__);
  const auto n = static_cast<uint32_t>(keys_.size());
  Unlock(__LINE__);
  return n;
}

// ---- font provider ---------------------------------------------------------------

RW_DEFINE_COLLECTABLE(GFontMetricsNT, GFontMetricsNT::kClassId, "GFontMetricsNT")

bool GFontMetricsNT::IsKindOf(RWClassID id) const { return id == kClassId || GFontProvider::IsKindOf(id); }

ZK_DEFINE_STORED_FIELDS(GFontMetricsNT, GFontProvider)

template <class Ar>
void GFontMetricsNT::StoredFields(Ar& ar) {
  ar.Version(kVersion);
}

// ---- engine font key ---------------------------------------------------------------

GEngineFontKey::GEngineFontKey(FONTOBJ* font) {
  const IFIMETRICS* ifi = font ? FONTOBJ_pifi(font) : nullptr;
  if (!ifi) return;
  const auto* base = reinterpret_cast<const uint8_t*>(ifi);
  if (ifi->dpwszFamilyName > 0) {
    // The name is found by its offset from the start of the metrics. Both bytes of a character
    // must lie within cjThis, which ends a name that has no terminator.
    for (ULONG at = static_cast<ULONG>(ifi->dpwszFamilyName); at + 1 < ifi->cjThis; at += 2) {
      char16_t c;
      std::memcpy(&c, base + at, 2);
      if (c == 0) break;
      family_.push_back(c);
    }
  }
  weight_ = ifi->usWinWeight;
  italic_ = (ifi->fsSelection & 1) != 0;
  face_ = font->iTTUniq;
  // Set last, so an early return leaves the default key. Two such keys compare equal, so check
  // Valid before relying on a match.
  valid_ = true;
}
