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
#include <unordered_map>

class MPersistentObject;
class GBrush;
class GPen;

class GFontTable {
 public:
  // The table starts with this many buckets and grows with its entries.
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
  MPersistentObject* Find(uint64_t key) const;
  bool Contains(uint64_t key) const { return entries_.count(key) != 0; }
  // Releases every object.
  void Clear();
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }
  // Each key and object, in no order.
  void ForEach(const std::function<void(uint64_t, MPersistentObject*)>& visit) const;

 private:
  std::unordered_map<uint64_t, MPersistentObject*> entries_;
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
  MPersistentObject* GetCopy(Table table, uint64_t key);
  // The held object itself; null when none.
  MPersistentObject* Find(Table table, uint64_t key);
  bool Contains(Table table, uint64_t key);

  // The text table: fontKey is the engine font's key, slot 0-19. PutFont
  // sets the font's back-end value to 0 first; RemoveFont clears its
  // provider font id.
  virtual void PutFont(uint64_t fontKey, int32_t slot, MPersistentObject* font);
  virtual bool RemoveFont(uint64_t fontKey, int32_t slot);
  virtual MPersistentObject* TakeFont(uint64_t fontKey, int32_t slot);
  virtual MPersistentObject* GetFontCopy(uint64_t fontKey, int32_t slot);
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
