// The renderer's font metrics: the engine font registry, the font provider
// and the engine font key; and the rendering library's code-page converter
// (character codes of the framework's character sets to Unicode and back,
// through the platform's code pages).
//
// The registry records which device font cache holds which character-set
// slots of which engine font, so that destroying a font, resetting a device
// or deleting a cache drops exactly those objects. Keys are an engine
// font's unique number shifted left by 5, in 64 bits: realisations never
// share one. Every operation runs under the registry's lock; a cache is
// called back (DropFont) while the lock is held, and only queues the drop
// for its own thread (see rdfntcch.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jobstream/fontprov.h"
#include "jobstream/unicode.h"
#include "platform/engine/ddi.h"

class GMutex;

class GEngineCodePageConverter : public GCodePageConverter {
 public:
  // The low byte in the set's code page; a code above 0xFF in a
  // double-byte set is its lead byte (high) and trail byte (low). 0 when
  // the bytes make no single character.
  uint16_t ToUnicode(uint16_t code, int32_t characterSet) override;
  // One byte out answers it, two answer lead x 256 + trail; 0 when the
  // code page lacks the character.
  uint16_t FromUnicode(uint16_t code, int32_t characterSet) override;
};

// What holds fonts of engine fonts: told when the registry forgets one.
class GEngineFontConsumer {
 public:
  virtual ~GEngineFontConsumer();
  // Drop the font of (key, slot) without touching the registry. Called
  // under the registry's lock, from any thread.
  virtual void DropFont(uint64_t key, int32_t slot) = 0;
};

class GEngineFontRegistry {
 public:
  static constexpr int32_t kSlots = 20;
  using Pair = std::pair<uint64_t, int32_t>;

  // The key of an engine font: its unique number shifted left by 5.
  static uint64_t KeyOf(const FONTOBJ* font) { return font ? uint64_t{font->iUniq} << 5 : 0; }

  // The process's registry, made at the first use.
  static GEngineFontRegistry& Instance();

  // lock: owned; null takes one from the operating-system services, and
  // without them a lock of the registry's own.
  explicit GEngineFontRegistry(GMutex* lock = nullptr);
  GEngineFontRegistry(const GEngineFontRegistry&) = delete;
  GEngineFontRegistry& operator=(const GEngineFontRegistry&) = delete;
  ~GEngineFontRegistry();

  void Register(uint64_t key, int32_t slot, GEngineFontConsumer* device);
  // Clears the slot's flag; whether the device's record existed.
  bool Unregister(uint64_t key, int32_t slot, GEngineFontConsumer* device);
  bool IsRegistered(uint64_t key, int32_t slot, GEngineFontConsumer* device);
  // Every device holding a slot of the key drops it; the key goes.
  void ForgetFont(uint64_t key);
  // The device's records go from every key.
  void ForgetDevice(GEngineFontConsumer* device);
  // The (key, slot) pairs flagged for a and not for b.
  void CollectMissing(GEngineFontConsumer* a, GEngineFontConsumer* b, std::vector<Pair>& out);
  uint32_t GetKeyCount();

 private:
  struct Record {
    GEngineFontConsumer* device;
    uint32_t flags[kSlots];
  };
  void Lock(int32_t line);
  void Unlock(int32_t line);

  GMutex* lock_;  // owned
  std::mutex own_;
  std::unordered_map<uint64_t, std::vector<Record>> keys_;
};

// The renderer's font provider: it answers no metrics (they come from the
// engine's IFIMETRICS).
class GFontMetricsNT : public GFontProvider {
  RW_DECLARE_COLLECTABLE(GFontMetricsNT)

 public:
  static constexpr RWClassID kClassId = 868;
  static constexpr uint32_t kVersion = 1;

  GFontMetricsNT() = default;
  GFontMetricsNT(const GFontMetricsNT& other) = default;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  int32_t GetCharWidthRange(GProviderFontId, uint16_t, uint16_t, int16_t*) override { return 0; }
  int32_t GetCharWidth(GProviderFontId, uint16_t, int16_t&) override { return 0; }
  int32_t QueryCellFirst(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
  int32_t QueryCellSecond(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
};

// The identity of a face that the TrueType font-file pool shares a file
// for: family name, weight, italic bit, and the engine's identity of the
// face's file (two files of one family name never share).
class GEngineFontKey {
 public:
  GEngineFontKey() = default;
  // False key (Valid false) without a font or its metrics.
  explicit GEngineFontKey(FONTOBJ* font);
  bool Valid() const { return valid_; }
  bool operator==(const GEngineFontKey& other) const = default;

  const std::u16string& GetFamilyName() const { return family_; }
  uint16_t GetWeight() const { return weight_; }
  bool IsItalic() const { return italic_; }

 private:
  bool valid_ = false;
  std::u16string family_;
  uint16_t weight_ = 0;
  bool italic_ = false;
  ULONG face_ = 0;
};
