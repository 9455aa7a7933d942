// GFontCache: a rendering device's cache of the renderer's font objects,
// made through the operating-system services' font-cache factory. The job
// settings context holds it and empties it when asked to free memory.
//
// Three tables of the same kind; text output uses the second, whose keys
// are an engine font's key (its unique number shifted left by 5) plus a
// character-set slot 0-19. Keys are compared whole, in 64 bits, so that
// two realisations never share an entry. A table holds one counted
// reference to each object it keeps (MPersistentObject's count, an atomic);
// dropping the last deletes the object. A lookup that misses leaves the
// table as it was.
//
// The tables belong to the thread that drives their device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "persist/pobject.h"

class GBrush;
class GPen;

class GFontTable {
 public:
  // The table starts with this many places for groups and doubles when
  // three quarters full.
  static constexpr uint32_t kBuckets = 64;

  GFontTable();
  GFontTable(const GFontTable&) = delete;
  GFontTable& operator=(const GFontTable&) = delete;
  ~GFontTable();

  // Keeps object under key, taking one reference (a new object becomes the
  // table's); the object held there before is released.
  void Put(uint64_t key, MPersistentObject* object);
  // Removes the entry, releasing its object; true when it held one.
  bool Remove(uint64_t key);
  // Removes the entry and hands its reference to the caller; null when
  // the key is not held.
  MPersistentObject* Take(uint64_t key);
  // The object itself (no reference added), or null.
  MPersistentObject* Find(uint64_t key) const {
    const uint64_t base = key & ~kGroupMask;
    const Place* places = places_.get();
    for (uint64_t i = Home(base);; i = (i + 1) & mask_) {
      if (!places[i].count) return nullptr;
      if (places[i].base == base) return groups_[places[i].group].objects[key & kGroupMask];
    }
  }
  bool Contains(uint64_t key) const { return Find(key) != nullptr; }
  // Releases every object.
  void Clear();
  uint32_t GetCount() const { return count_; }
  // Each key and object, in no order.
  void ForEach(const std::function<void(uint64_t, MPersistentObject*)>& visit) const;

 private:
  // Keys are kept in groups of 32 that share all bits but the low five: an
  // engine font's character-set slots are one group, so that the places
  // to search stay few (one per engine font) and small enough to stay
  // cached however many fonts a job realises. The groups lie side by side.
  static constexpr uint64_t kGroupMask = 31;
  struct alignas(64) Group {
    MPersistentObject* objects[kGroupMask + 1] = {};
  };
  // An open-addressed place: the group of one base and its number of
  // objects; a count of 0 marks the place free.
  struct Place {
    uint64_t base = 0;
    uint32_t group = 0;
    uint32_t count = 0;
  };

  uint64_t Home(uint64_t base) const { return ((base >> 5) * 0x9E3779B97F4A7C15ull) >> shift_; }
  // The place holding base, or the free place where it would go.
  uint64_t PlaceOf(uint64_t base) const;
  void Allocate(uint32_t capacity);
  void Grow();
  // Frees place i, moving later places of its run back so that every
  // lookup still reaches them.
  void Vacate(uint64_t i);

  std::unique_ptr<Place[]> places_;
  uint64_t mask_ = 0;
  uint32_t shift_ = 64;
  uint32_t used_ = 0;  // places in use
  uint32_t count_ = 0;
  std::vector<Group> groups_;
  std::vector<uint32_t> freeGroups_;
};

class GFontCache {
 public:
  enum Table : int32_t { kFirst = 0, kText = 1, kThird = 2 };
  static constexpr int32_t kSlots = 20;

  // The key of an engine font's slot in the text table.
  static uint64_t TextKey(uint64_t fontKey, int32_t slot) { return fontKey + static_cast<uint64_t>(slot); }

  // owner: what the factory was given (the rendering device).
  explicit GFontCache(void* owner) : owner_(owner) {}
  GFontCache(const GFontCache&) = delete;
  GFontCache& operator=(const GFontCache&) = delete;
  // Empties the three tables, releasing every object.
  virtual ~GFontCache();

  // The first and third tables.
  void Put(Table table, uint64_t key, MPersistentObject* object);
  bool Remove(Table table, uint64_t key);
  MPersistentObject* Take(Table table, uint64_t key);
  // A copy (Clone) of the held object, the caller's; null when none.
  MPersistentObject* GetCopy(Table table, uint64_t key) {
    MPersistentObject* object = tables_[table].Find(key);
    return object ? static_cast<MPersistentObject*>(object->Clone()) : nullptr;
  }
  // The held object itself; null when none.
  MPersistentObject* Find(Table table, uint64_t key);
  bool Contains(Table table, uint64_t key);

  // The text table: fontKey is the engine font's key, slot 0-19. PutFont
  // sets the font's back-end value to 0 first; RemoveFont clears its
  // provider font id.
  virtual void PutFont(uint64_t fontKey, int32_t slot, MPersistentObject* font);
  virtual bool RemoveFont(uint64_t fontKey, int32_t slot);
  virtual MPersistentObject* TakeFont(uint64_t fontKey, int32_t slot);
  virtual MPersistentObject* GetFontCopy(uint64_t fontKey, int32_t slot) {
    return GetCopy(kText, TextKey(fontKey, slot));
  }
  virtual bool ContainsFont(uint64_t fontKey, int32_t slot);

  static GBrush* MakeNoBrush();
  static GPen* MakeNoPen();

  // Empties the three tables.
  virtual void Clear();
  // The first and third tables are copied into other, the text table is
  // moved there; then this cache is cleared.
  void MoveInto(GFontCache& other);

  void* GetOwner() const { return owner_; }
  uint16_t GetGeneration() const { return generation_; }
  void NextGeneration() { ++generation_; }
  void ResetGeneration() { generation_ = 1; }
  uint32_t GetCount(Table table) const { return tables_[table].GetCount(); }

 protected:
  GFontTable& TableOf(Table table) { return tables_[table]; }
  // The transfers of MoveInto.
  void CopyTable(Table table, GFontCache& other);
  virtual void MoveTextTable(GFontCache& other);

 private:
  void* owner_;
  uint16_t generation_ = 1;
  GFontTable tables_[3];
};
